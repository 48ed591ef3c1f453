#pragma once

#include "abstractnetworkjob.h"

#include <QDateTime>

namespace Vyn {

/**
 * Reads the ETag of a server path (PROPFIND of "getetag", depth 0), relative to the account's
 * WebDAV root. Only an answer is reported (etagRetrieved), with an empty ETag when the server
 * names none for the path (as plain WebDAV servers do for folders); after a failure or time-out
 * the job just goes away, like after an answer.
 */
class RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    /// The ETag without quotes (empty: the server names none), and the server's time of the
    /// answer (now when it sent none).
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);

protected:
    bool finished() override;
};

} // namespace Vyn
