#pragma once

#include <QList>
#include <QSharedPointer>

namespace Vyn {

class SyncFileItem;

/// Items travel shared: one object reaches every receiver of a signal (see SyncFileItem).
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QList<SyncFileItemPtr>;

} // namespace Vyn
