#include "curltransfers.h"

#include "curlreply.h"
#include "curlworker.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <QHostAddress>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcCurlTransfers, "holvane.sync.curltransfers", QtInfoMsg)

namespace {

struct X509Free
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct X509StoreFree
{
    void operator()(X509_STORE *store) const { X509_STORE_free(store); }
};
struct X509StoreCtxFree
{
    void operator()(X509_STORE_CTX *context) const { X509_STORE_CTX_free(context); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr toX509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, long(der.size())));
}

/// The security level OpenSSL's configuration gives a client's TLS connections, as libcurl's.
int clientSecurityLevel()
{
    static const int level = [] {
        SSL_CTX *context = SSL_CTX_new(TLS_client_method());
        const int configured = context ? SSL_CTX_get_security_level(context) : 1;
        SSL_CTX_free(context);
        return configured;
    }();
    return level;
}

/**
 * Whether libcurl's TLS layer takes @p certificate, offered by @p host, with the approved
 * certificates in @p anchors as trust anchors (partial chains allowed, as libcurl does): it must
 * be for servers, name the host, and meet the configured security level (key size, digest).
 */
bool verifiesAsServer(X509_STORE *anchors, X509 *certificate, const QString &host)
{
    std::unique_ptr<X509_STORE_CTX, X509StoreCtxFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), anchors, certificate, nullptr) != 1)
        return false;
    X509_STORE_CTX_set_default(context.get(), "ssl_server");
    X509_VERIFY_PARAM *parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_auth_level(parameters, clientSecurityLevel());
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull() ? X509_VERIFY_PARAM_set1_host(parameters, name.constData(), size_t(name.size())) == 1
                                                    : X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData()) == 1;
    if (!named)
        return false;
    if (X509_verify_cert(context.get()) == 1)
        return true;
    qCDebug(lcCurlTransfers) << "An approved certificate for" << host << "is not one libcurl takes:"
                             << X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    return false;
}

} // namespace

CurlTransfers::CurlTransfers(QObject *parent)
    : QObject(parent)
    , m_worker(std::make_shared<CurlWorker>())
{
}

CurlTransfers::~CurlTransfers()
{
    qCDebug(lcCurlTransfers) << "Stopping with" << running() << "transfers under way";
    m_worker->stop();
}

QNetworkReply *CurlTransfers::send(const QByteArray &verb, const QNetworkRequest &request, QIODevice *body)
{
    using namespace std::chrono;
    const milliseconds timeout = request.transferTimeout() > 0 ? milliseconds(request.transferTimeout()) : m_transferTimeout;
    // curl measures a stall in whole seconds.
    const long timeoutSeconds = timeout.count() > 0 ? long(ceil<seconds>(timeout).count()) : 0;
    m_worker->running.fetch_add(1);
    return new CurlReply(m_worker, verb, request, body, timeoutSeconds);
}

int CurlTransfers::running() const
{
    return m_worker->running.load();
}

void CurlTransfers::setTrustedCertificates(const QList<QSslCertificate> &certificates)
{
    if (certificates == m_trusted)
        return;
    m_trusted = certificates;
    QByteArray pem;
    if (!certificates.isEmpty()) {
        // curl reads no other bundle once it is given one: the system's go along.
        for (const QSslCertificate &certificate : QSslConfiguration::systemCaCertificates() + certificates)
            pem += certificate.toPem();
    }
    qCInfo(lcCurlTransfers) << "Trusting" << certificates.size() << "approved certificates beside the system's";
    m_worker->setCaBundle(pem);
}

bool CurlTransfers::canTrust(const QList<QSslCertificate> &certificates, const QString &host)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto namesHost = [&host](const QString &name) {
        if (name.compare(host, Qt::CaseInsensitive) == 0)
            return true;
        // "*.example.com" stands for one label in front of "example.com".
        const qsizetype dot = host.indexOf(QLatin1Char('.'));
        return name.startsWith(QLatin1String("*.")) && dot > 0
            && QStringView(name).mid(1).compare(QStringView(host).mid(dot), Qt::CaseInsensitive) == 0;
    };
    const bool named = std::all_of(certificates.cbegin(), certificates.cend(), [&](const QSslCertificate &certificate) {
        if (certificate.isNull() || certificate.effectiveDate() > now || certificate.expiryDate() < now)
            return false;
        const auto alternativeNames = certificate.subjectAlternativeNames();
        // Where the certificate has other names, its common name does not count.
        const QStringList names = alternativeNames.isEmpty() ? certificate.subjectInfo(QSslCertificate::CommonName)
                                                             : QStringList(alternativeNames.cbegin(), alternativeNames.cend());
        return std::any_of(names.cbegin(), names.cend(), namesHost);
    });
    if (!named || certificates.isEmpty())
        return named;
    // Each must also pass libcurl's own checks, or the first transfer would fail where Qt's layer
    // accepts what the user approved.
    std::unique_ptr<X509_STORE, X509StoreFree> anchors(X509_STORE_new());
    std::vector<X509Ptr> approved;
    for (const QSslCertificate &certificate : certificates) {
        X509Ptr x509 = toX509(certificate);
        if (!anchors || !x509 || X509_STORE_add_cert(anchors.get(), x509.get()) != 1)
            return false;
        approved.push_back(std::move(x509));
    }
    return std::all_of(approved.cbegin(), approved.cend(),
                       [&](const X509Ptr &certificate) { return verifiesAsServer(anchors.get(), certificate.get(), host); });
}

} // namespace Vyn
