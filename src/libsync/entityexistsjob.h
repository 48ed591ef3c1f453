#pragma once

#include "abstractnetworkjob.h"

namespace Vyn {

/**
 * Asks whether an item exists (HEAD). The path is relative to the account URL (the WebDAV path
 * included). Ends with exists(reply): no error means it exists, ContentNotFoundError (203)
 * that it does not; anything else is a failure.
 */
class EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void exists(QNetworkReply *reply);

protected:
    bool finished() override;
};

} // namespace Vyn
