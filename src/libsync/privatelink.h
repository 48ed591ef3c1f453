#pragma once

#include "accountfwd.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

namespace Vyn {

/**
 * Finds the private link of a file: the "privatelink" property of the server when it has one,
 * else the link made from the numeric file id. Calls `targetFun` once, in the context of
 * `target` (not at all when target is gone); the link is empty when neither is known.
 */
void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath, const QByteArray &numericFileId, QObject *target,
                         const std::function<void(const QString &url)> &targetFun);

} // namespace Vyn
