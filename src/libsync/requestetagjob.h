#pragma once

#include "abstractnetworkjob.h"

#include <QDateTime>

namespace Vyn {

/**
 * Reads the ETag of a server path (PROPFIND of "getetag", depth 0), relative to the account's
 * WebDAV root. Only success is reported (etagRetrieved); after a
 * failure or time-out the job just goes away, like after success.
 */
class RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    /// The ETag without quotes, and the server's time of the answer (now when it sent none).
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);

protected:
    bool finished() override;
};

} // namespace Vyn
