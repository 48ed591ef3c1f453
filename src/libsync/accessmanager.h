#pragma once

#include <QList>
#include <QNetworkAccessManager>

#include <optional>

class QSslCertificate;
class QSslKey;

namespace Vyn {

class Account;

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

    /**
     * @p request as this manager sends it: with the client's user agent and a request id, and in
     * managers of an account's credentials with those credentials (see addCredentials()). Every
     * request of this manager goes through it; a transfer the account sends by another way takes
     * its headers from here too, so that both ways send the same.
     */
    [[nodiscard]] virtual QNetworkRequest prepareRequest(const QNetworkRequest &request) const;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

    /**
     * Puts an account's credentials on @p request, but only when it goes to the account's own
     * origin (the scheme, host and port of the account URL): a request to anywhere else (a link,
     * an avatar, a redirect target) gets neither the header nor the certificate. Without an
     * account nothing is added.
     *
     * @p authorization, unless empty, becomes the "Authorization" header of a request that is not
     * marked anonymous (QNetworkRequest::User set). The client certificate and key are used when
     * neither is null; with @p caCertificates the request then trusts the system's CA
     * certificates followed by those.
     */
    static void addCredentials(QNetworkRequest &request, const Account *account, const QByteArray &authorization,
                               const QSslCertificate &certificate, const QSslKey &key,
                               const std::optional<QList<QSslCertificate>> &caCertificates = std::nullopt);
};

} // namespace Vyn
