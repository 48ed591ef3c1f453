#include "curltransfers.h"

#include "curlreply.h"
#include "curlworker.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <algorithm>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcCurlTransfers, "holvane.sync.curltransfers", QtInfoMsg)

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
    return std::all_of(certificates.cbegin(), certificates.cend(), [&](const QSslCertificate &certificate) {
        if (certificate.isNull() || certificate.effectiveDate() > now || certificate.expiryDate() < now)
            return false;
        const auto alternativeNames = certificate.subjectAlternativeNames();
        // Where the certificate has other names, its common name does not count.
        const QStringList names = alternativeNames.isEmpty() ? certificate.subjectInfo(QSslCertificate::CommonName)
                                                             : QStringList(alternativeNames.cbegin(), alternativeNames.cend());
        return std::any_of(names.cbegin(), names.cend(), namesHost);
    });
}

} // namespace Vyn
