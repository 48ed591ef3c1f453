#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>

#include <chrono>
#include <memory>

class QIODevice;
class QNetworkReply;
class QNetworkRequest;

namespace Vyn {

class CurlWorker;

/**
 * Sends file transfers through libcurl on one worker thread, over connections kept open and
 * reused (HTTP/1.1 keep-alive; HTTP/2 over TLS, multiplexed, where the server offers it). The
 * replies are QNetworkReply objects (see CurlReply) on the thread that sends.
 *
 * The request goes out with its raw headers exactly as given: no credentials, cookies, proxy or
 * Accept-Encoding of this class's own. Redirects are not followed by curl; the reply follows
 * them as the request's redirect policy says (for UserVerifiedRedirectPolicy once its owner
 * emits redirectAllowed()).
 */
class CurlTransfers : public QObject
{
    Q_OBJECT
public:
    explicit CurlTransfers(QObject *parent = nullptr);
    /// Ends what still runs and joins the worker; replies still alive end with
    /// OperationCanceledError.
    ~CurlTransfers() override;

    /**
     * Sends @p verb to request.url() with the request's raw headers. @p body may be null; when
     * given it is read on this thread, never on the worker: it may answer 0 bytes now and emit
     * readyRead() later. Its size() less its position is the length sent (the request's
     * Content-Length for a sequential device). The reply has no parent; the caller deletes it.
     */
    QNetworkReply *send(const QByteArray &verb, const QNetworkRequest &request, QIODevice *body = nullptr);

    /// No progress for this long ends a transfer with TimeoutError (0: never), for transfers sent
    /// afterwards. A request's own transfer timeout wins.
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }
    std::chrono::milliseconds transferTimeout() const { return m_transferTimeout; }

    /// Replies sent and not yet finished, aborted or deleted.
    int running() const;

    /**
     * Certificates trusted beside the system's, for transfers sent afterwards: the ones the user
     * approved. curl takes them as trust anchors and still checks the server's name and the
     * validity period.
     */
    void setTrustedCertificates(const QList<QSslCertificate> &certificates);
    /**
     * Whether curl can reach @p host trusting @p certificates as setTrustedCertificates() makes
     * it: each names the host, is within its validity period and passes curl's TLS checks as the
     * server's certificate (for servers, strong enough for the configured security level). A
     * certificate approved for another fault (another name, expired, not for servers) is for
     * Qt's layer, which accepts exactly the faults the user approved.
     */
    [[nodiscard]] static bool canTrust(const QList<QSslCertificate> &certificates, const QString &host);

private:
    std::shared_ptr<CurlWorker> m_worker;
    QList<QSslCertificate> m_trusted;
    std::chrono::milliseconds m_transferTimeout{0};
};

} // namespace Vyn
