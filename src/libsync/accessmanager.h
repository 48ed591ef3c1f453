#pragma once

#include <QNetworkAccessManager>

namespace Vyn {

/**
 * The network access manager of the sync library: every request it sends carries the client's
 * user agent and a unique "X-Request-ID" header (unless the caller set them). Can be created on
 * any thread.
 */
class AccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    explicit AccessManager(QObject *parent = nullptr);

    /// A fresh request id, as sent in "X-Request-ID".
    [[nodiscard]] static QByteArray generateRequestId();

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;
};

} // namespace Vyn
