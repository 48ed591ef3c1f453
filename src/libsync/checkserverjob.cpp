/*
 * Fetches the status document and decides whether a server installation answers there. finished()
 * passes the reply through a chain of tests: timeout, transport error or status, then JSON
 * content. The first test that fails emits its signal and returns, so one signal goes out per
 * request. Only a reply that passes them all has its final URL turned back into a base URL.
 */
#include "checkserverjob.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcCheckServerJob, "holvane.sync.networkjob.checkserver", QtInfoMsg)

    const QString statusPhp = QStringLiteral("status.php");
}

CheckServerJob::CheckServerJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, statusPhp, parent)
{
    setIgnoreCredentialFailure(true);
    setErrorAfterFinished(true);
    // Where the server answers is what this job finds out: the caller looks at where it went.
    setFollowRedirectsToOtherOrigins(true);
}

void CheckServerJob::start()
{
    sendRequest("GET", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

QString CheckServerJob::version(const QJsonObject &info)
{
    return info.value(QStringLiteral("version")).toString();
}

QString CheckServerJob::versionString(const QJsonObject &info)
{
    return info.value(QStringLiteral("versionstring")).toString();
}

bool CheckServerJob::installed(const QJsonObject &info)
{
    // Only a JSON true counts: a missing key, or the text "true", gives false.
    return info.value(QStringLiteral("installed")).toBool();
}

bool CheckServerJob::finished()
{
    QNetworkReply *finishedReply = reply();
    if (timedOut()) {
        Q_EMIT timeout(finishedReply->url());
        return true;
    }

    const int status = httpStatusCode();
    // Other success codes count as not found too: a 204, say, brings no document to read.
    if (finishedReply->error() != QNetworkReply::NoError || status != 200) {
        qCInfo(lcCheckServerJob) << "No server status at" << finishedReply->url().host() << "HTTP" << status << finishedReply->error();
        Q_EMIT instanceNotFound(finishedReply);
        return true;
    }

    QJsonParseError parseError;
    const auto json = QJsonDocument::fromJson(replyBody(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject() || !installed(json.object())) {
        qCWarning(lcCheckServerJob) << "The status document is not one of a server installation:" << parseError.errorString();
        Q_EMIT instanceNotFound(finishedReply);
        return true;
    }

    QUrl foundAt = finishedReply->url();
    QString foundPath = foundAt.path(QUrl::FullyDecoded);
    // The path "/cloud/status.php" becomes "/cloud/" and then "/cloud"; "/status.php" becomes "/",
    // which ends as an empty path below.
    if (foundPath.endsWith(statusPhp))
        foundPath.chop(statusPhp.size());
    if (foundPath.endsWith(QLatin1Char('/')) && foundPath.size() > 1)
        foundPath.chop(1);
    // The path was taken out fully decoded, so it goes back in DecodedMode; otherwise a literal
    // percent sign could be read as the start of an escape.
    foundAt.setPath(foundPath == QLatin1String("/") ? QString() : foundPath, QUrl::DecodedMode);
    foundAt.setQuery(QString());
    Q_EMIT instanceFound(foundAt, json.object());
    return true;
}

} // namespace Vyn
