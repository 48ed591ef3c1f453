#pragma once

#include "abstractnetworkjob.h"

namespace Vyn {

/**
 * Sends one prepared request and hands the reply back, whatever the outcome.
 * Made and started by Account::sendRequest.
 */
class SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(const AccountPtr &account, QObject *parent = nullptr);

    /// Sets the request up; start() then sends it.
    void prepareRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req = QNetworkRequest(), QIODevice *requestBody = nullptr);
    void prepareRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req, const QByteArray &requestBody);

    void start() override;

Q_SIGNALS:
    /// Exactly once per job, after success, error or time-out.
    void finishedSignal(QNetworkReply *reply);

protected:
    bool finished() override;

private:
    QByteArray _verb;
    QUrl _url;
    QNetworkRequest _request;
    QIODevice *_requestBody = nullptr;
    QByteArray _requestData;
    bool _hasRequestData = false;
};

} // namespace Vyn
