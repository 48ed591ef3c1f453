#pragma once

#include "abstractnetworkjob.h"

namespace Vyn {

/**
 * Creates a folder (MKCOL). The path is relative to the account's WebDAV root. Ends with
 * finishedWithoutError, or with finishedWithError followed by networkError.
 */
class MkColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit MkColJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    /// Extra request headers (for example an end-to-end token).
    void setExtraHeaders(const QMap<QByteArray, QByteArray> &headers) { _extraHeaders = headers; }

    void start() override;

Q_SIGNALS:
    void finishedWithoutError();
    void finishedWithError(QNetworkReply *reply);

protected:
    bool finished() override;

private:
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace Vyn
