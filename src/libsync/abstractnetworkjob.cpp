/*
 * Sends a job's HTTP request through its account and steers the reply to one end. sendRequest()
 * stores verb, request and body and lets adoptReply() wire up the reply; slotFinished() then
 * either has followRedirect() send the stored request again, or reports errors and asks the
 * subclass's finished() whether the job is over. A time-out takes the same path, as aborting the
 * reply also ends in slotFinished(). The flags _timedOut and _redirectRefused, set on the way,
 * decide which text errorString() gives.
 */
#include "abstractnetworkjob.h"

#include "account.h"
#include "networkerrortext.h"

#include "common/boundedxmlreader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHstsPolicy>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcNetworkJob, "holvane.sync.networkjob", QtInfoMsg)

    constexpr auto termsNotSignedException = "QUA\\TermsOfService\\TermsNotSignedException";

    // The server's message from an OCS JSON body or a WebDAV error body.
    QString messageFromBody(const QByteArray &body)
    {
        // A body that parses as a JSON object is answered from ocs.meta.message alone, even when
        // that is missing and the result is empty. Everything else, a JSON array included, goes on
        // to the XML reader.
        QJsonParseError parseError;
        const auto json = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error == QJsonParseError::NoError && json.isObject()) {
            const auto meta = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject();
            return meta.value(QStringLiteral("message")).toString();
        }
        BoundedXmlReader reader(body);
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("message"))
                return reader.readElementText().trimmed();
        }
        return {};
    }

    QString describe(const QByteArray &verb, const QUrl &url)
    {
        // Paths and queries can carry tokens: log where a request goes, not what it asks for.
        return QStringLiteral("%1 %2").arg(QString::fromLatin1(verb), url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery));
    }
}

int AbstractNetworkJob::httpTimeout = 0;

QUrl joinUrlPath(const QUrl &base, const QString &relativePath)
{
    QUrl url = base;
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QString relative = relativePath;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    url.setPath(path + relative, QUrl::DecodedMode);
    return url;
}

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    _timer.setSingleShot(true);
    // Read once per job, so a later change of httpTimeout reaches only jobs created after it. The
    // value is in seconds and the timer counts milliseconds: 0 falls back to 300 and gives 300000.
    _timer.setInterval((httpTimeout > 0 ? httpTimeout : defaultHttpTimeout) * 1000);
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    // The job may hold the last reference to its account while it is itself a child of an
    // object that the account owns (its credentials, its connectors): the account then goes
    // away from the event loop, not in the middle of this destructor.
    if (_account && QCoreApplication::instance() && !QCoreApplication::closingDown())
        QTimer::singleShot(0, QCoreApplication::instance(), [account = std::move(_account)] { Q_UNUSED(account) });
}

void AbstractNetworkJob::start()
{
    // One interval covers the whole job: following a redirect does not start the timer again.
    _timer.start();
    if (_reply)
        qCDebug(lcNetworkJob) << metaObject()->className() << "started:" << describe(_verb, _reply->url());
}

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    _timer.setInterval(std::chrono::milliseconds(msec));
    if (_timer.isActive())
        _timer.start();
}

QDateTime AbstractNetworkJob::responseQTimestamp() const
{
    // A missing or unreadable "Date" header gives an invalid QDateTime, so check isValid() before
    // calculating with it.
    return QDateTime::fromString(QString::fromLatin1(_responseTimestamp), Qt::RFC2822Date);
}

QString AbstractNetworkJob::errorString() const
{
    // The order counts: a time-out aborts the reply, which would otherwise read as a cancelled
    // operation, and a refused redirect has no network error, so it would otherwise be reported as
    // a plain 3xx status.
    if (_timedOut)
        return NetworkErrorText::timedOut();
    if (!_reply)
        return tr("Unknown error: network reply was deleted");
    if (_redirectRefused)
        return NetworkErrorText::redirectRefused();
    if (_reply->error() == QNetworkReply::NoError) {
        const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Reached by redirects that were not followed, for example after too many hops: Qt reports
        // no error for them, and the text becomes something like: Server replied "302 Found".
        if (status >= 300) {
            return tr("Server replied \"%1 %2\"")
                .arg(status)
                .arg(_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        }
        return {};
    }
    // Only a time-out aborts the reply: the job's own, or the transfer timeout of Qt's layer.
    return NetworkErrorText::ofReply(_reply);
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QByteArray replyData = replyBody();
    if (body)
        *body = replyData;
    const QString message = messageFromBody(replyData);
    return message.isEmpty() ? errorString() : message;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body)
{
    BoundedXmlReader reader(body);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("exception"))
            return reader.readElementText().trimmed();
    }
    return {};
}

QString AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError || !reply->manager())
        return {};
    const auto *manager = reply->manager();
    if (!manager->isStrictTransportSecurityEnabled())
        return {};
    const QString host = reply->url().host();
    const auto policies = manager->strictTransportSecurityHosts();
    for (const auto &policy : policies) {
        if (policy.isExpired())
            continue;
        const QString policyHost = policy.host();
        // The leading dot keeps the match on whole labels: a policy for "example.com" with
        // subdomains covers "cloud.example.com" but not "myexample.com".
        if (host == policyHost || (policy.includesSubDomains() && host.endsWith(QLatin1Char('.') + policyHost))) {
            return tr("The server enforces strict transport security and does not accept untrusted certificates. "
                      "Find an administrator to resolve this issue.");
        }
    }
    return {};
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    _verb = verb;
    // Stored before the changes below, which touch only the local copy. A redirect thus starts
    // from the caller's request, and the anonymous mark set for one origin does not stick to the
    // next hop.
    _request = req;
    _requestBody = requestBody;
    _redirectCount = 0;

    req.setUrl(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!_account->isOwnOrigin(url)) {
        // Another origin never sees the account's credentials.
        req.setAttribute(QNetworkRequest::User, true);
        // A null value removes an "Authorization" header the caller set itself, while the User
        // attribute above keeps AccessManager::addCredentials() from adding one.
        req.setRawHeader("Authorization", QByteArray());
    }
    // A redirect sends the same device again after the first request has read it, so it has to
    // start from the beginning; a sequential device cannot be rewound.
    if (requestBody && !requestBody->isSequential())
        requestBody->seek(0);
    auto *reply = _account->sendRawRequest(verb, url, req, requestBody);
    adoptReply(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody)
{
    delete _ownedBody;
    // The buffer has to outlive this call, because the reply reads from it later and a redirect
    // may send it once more. It therefore belongs to the job.
    _ownedBody = new QBuffer(this);
    _ownedBody->setData(requestBody);
    _ownedBody->open(QIODevice::ReadOnly);
    return sendRequest(verb, url, req, _ownedBody);
}

void AbstractNetworkJob::adoptReply(QNetworkReply *reply)
{
    // A redirect gets here from within the old reply's finished() signal, so that reply may only
    // be deleted later; disconnecting it first keeps its signals away from the job.
    if (_reply && _reply != reply) {
        _reply->disconnect(this);
        _reply->deleteLater();
    }
    _reply = reply;
    // The remembered body belongs to the previous reply; without this reset replyBody() would hand
    // out the redirect's body as the answer.
    _body.clear();
    _bodyRead = false;
    if (!reply)
        return;
    reply->setParent(this);
    NetworkErrorText::limitAnswer(reply, _maxAnswerSize);
    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    newReplyHook(reply);
}

QByteArray AbstractNetworkJob::replyBody()
{
    // Before the reply has ended this returns an empty array and remembers nothing, so a later
    // call still gets the full body.
    if (!_bodyRead && _reply && !_reply->isRunning() && _reply->isOpen()) {
        _body = _reply->readAll();
        _bodyRead = true;
    }
    return _body;
}

int AbstractNetworkJob::httpStatusCode() const
{
    return _reply ? _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    if (relativePath.startsWith(QLatin1String("http://")) || relativePath.startsWith(QLatin1String("https://")))
        return QUrl(relativePath);
    return joinUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return joinUrlPath(_account->davUrl(), relativePath);
}

void AbstractNetworkJob::slotTimeout()
{
    // Set before onTimedOut(), because abort() can run slotFinished() before it returns, and both
    // the redirect check there and errorString() look at this flag.
    _timedOut = true;
    qCWarning(lcNetworkJob) << metaObject()->className() << "timed out after" << _timer.interval() << "ms"
                            << (_reply ? describe(_verb, _reply->url()) : QString());
    onTimedOut();
}

void AbstractNetworkJob::onTimedOut()
{
    if (_reply && _reply->isRunning()) {
        _reply->abort(); // ends through slotFinished with OperationCanceledError
    } else if (!_reply && !_isFinished) {
        // Without a reply no finished() signal will come, so the job has to be ended here.
        endJob();
    }
}

bool AbstractNetworkJob::followRedirect(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // Returning false, here and below, makes slotFinished() treat this reply as the final one. 304
    // lies in the 3xx range but answers a conditional request and is no redirect.
    if (target.isEmpty() || status < 300 || status > 399 || status == 304 || reply->error() != QNetworkReply::NoError)
        return false;
    // The count holds the hops already followed: with 10 of them done, the eleventh redirect is
    // not followed.
    if (_redirectCount >= maxRedirects) {
        qCWarning(lcNetworkJob) << "Too many redirects, giving up at" << describe(_verb, reply->url());
        return false;
    }
    const QUrl resolved = reply->url().resolved(target);
    if (resolved.scheme() != QLatin1String("http") && resolved.scheme() != QLatin1String("https")) {
        qCWarning(lcNetworkJob) << "Refusing a redirect to the scheme" << resolved.scheme();
        return false;
    }
    if (reply->url().scheme() == QLatin1String("https") && resolved.scheme() == QLatin1String("http")) {
        qCWarning(lcNetworkJob) << "Refusing a redirect from https to http:" << describe(_verb, resolved);
        return false;
    }
    // Only the step away from the account's origin is checked. Once a job is on another origin,
    // its requests carry no credentials and further hops may go anywhere the checks above allow.
    if (!_followRedirectsToOtherOrigins && _account->isOwnOrigin(reply->url()) && !_account->isOwnOrigin(resolved)) {
        qCWarning(lcNetworkJob) << "Refusing a redirect of" << describe(_verb, reply->url()) << "to another origin:" << describe(_verb, resolved);
        _redirectRefused = true;
        return false;
    }

    ++_redirectCount;
    qCInfo(lcNetworkJob) << "Redirected" << describe(_verb, reply->url()) << "to" << describe(_verb, resolved);
    Q_EMIT redirected(reply, resolved, _redirectCount);

    QByteArray verb = _verb;
    QIODevice *body = _requestBody;
    // A POST answered with 302 goes on as a GET without body, and 303 does this for every verb. A
    // PROPFIND with 301 or a POST with 307 keeps its verb and body.
    if (status == 303 || ((status == 301 || status == 302) && verb == "POST")) {
        verb = "GET";
        body = nullptr;
    }
    // sendRequest() sets the counter back to 0 as for a new request; without restoring it the
    // limit of maxRedirects would never be reached.
    const int count = _redirectCount;
    sendRequest(verb, resolved, _request, body);
    _redirectCount = count;
    return true;
}

void AbstractNetworkJob::slotFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != _reply || _isFinished)
        return;

    _responseTimestamp = reply->rawHeader("Date");
    if (_followRedirects && !_timedOut && followRedirect(reply))
        return;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ownOrigin = _account->isOwnOrigin(reply->url());
    // A 401 from another origin says nothing about the account's credentials, so the signal below
    // also needs ownOrigin.
    const bool credentialsRefused = reply->error() == QNetworkReply::AuthenticationRequiredError || status == 401;
    if (credentialsRefused && ownOrigin && !_ignoreCredentialFailure) {
        qCWarning(lcNetworkJob) << "The server refused the credentials:" << describe(_verb, reply->url());
        Q_EMIT _account->invalidCredentials();
    }
    // replyBody() empties the reply here, so finished() has to take the body of a 403 from
    // replyBody() too, not from the reply itself.
    if (status == 403 && ownOrigin && errorStringParsingBodyException(replyBody()) == QLatin1String(termsNotSignedException))
        Q_EMIT _account->termsOfServiceNeedToBeChecked();

    // Worked out before finished() runs, as the subclass may let go of the reply there. A refused
    // login the job was told to ignore is not reported as a network error either.
    const bool reportError =
        _reportNetworkErrors && reply->error() != QNetworkReply::NoError && !(credentialsRefused && _ignoreCredentialFailure);
    if (reply->error() != QNetworkReply::NoError) {
        qCInfo(lcNetworkJob) << metaObject()->className() << "failed:" << describe(_verb, reply->url()) << "HTTP" << status << reply->error();
    }
    if (reportError && !_errorAfterFinished)
        Q_EMIT networkError(reply);

    // With false the job lives on and its timer keeps running, until the subclass calls endJob()
    // or a further reply ends it.
    const bool done = finished();
    if (!done)
        return;
    if (reportError && _errorAfterFinished && _reply)
        Q_EMIT networkError(_reply);
    endJob();
}

void AbstractNetworkJob::endJob()
{
    // The flag makes slotFinished() ignore late signals. Deletion is deferred because
    // slotFinished() or a subclass method may still be running on this object.
    _isFinished = true;
    _timer.stop();
    deleteLater();
}

} // namespace Vyn
