/*
 * Logs a user in through the browser: one POST fetches a login link and a poll token, then a
 * timer-driven POST asks whether the login is done. Both answers pass through handleResponse(),
 * which reports failures other than 404 and returns an empty object that the two read functions
 * turn into no value. _isBusy lets one request run at a time, and _hasToken keeps the timer and
 * slotPollNow() from polling without a current token. A fetch must succeed before a poll can go
 * out, and a granted or refused login clears the token, so a further attempt needs a new fetch.
 */
#include "flow2auth.h"

#include "guiutility.h"

#include "libsync/abstractnetworkjob.h"
#include "libsync/account.h"
#include "libsync/simplenetworkjob.h"
#include "csync/utility.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcFlow2auth, "holvane.sync.credentials.flow2auth", QtInfoMsg)

    void limitTimeout(SimpleNetworkJob *job)
    {
        // This can only lower the limit: 60000 ms becomes 30000 ms, while 10000 ms stays as it is.
        if (job && job->timeoutMsec() > Flow2Auth::requestTimeoutMs) {
            job->setTimeout(Flow2Auth::requestTimeoutMs);
        }
    }
}

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _browserOpener([](const QUrl &url) { return Utility::openBrowser(url, nullptr); })
{
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

Flow2Auth::~Flow2Auth() = default;

void Flow2Auth::start()
{
    fetchNewToken(OpenBrowser);
}

void Flow2Auth::openBrowser()
{
    fetchNewToken(OpenBrowser);
}

void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(CopyLink);
}

QByteArray Flow2Auth::pollRequestBody(const QString &pollToken)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), pollToken);
    // Full encoding leaves only ASCII, so toLatin1() loses nothing: the token "aé" becomes
    // "token=a%C3%A9".
    return query.query(QUrl::FullyEncoded).toLatin1();
}

void Flow2Auth::fetchNewToken(TokenAction action)
{
    if (_isBusy) {
        return;
    }
    _isBusy = true;
    // From here until the new token is stored, a timer still running for an earlier token does
    // nothing on its ticks.
    _hasToken = false;
    Q_EMIT statusChanged(FetchingToken, 0);

    const QUrl url = Utility::concatUrlPath(QUrl(_account->url().toString()), QStringLiteral("/index.php/login/v2"));
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    req.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());

    auto *job = _account->sendRequest("POST", url, req);
    limitTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, action](QNetworkReply *reply) { handleTokenReply(reply, action); });
}

void Flow2Auth::handleTokenReply(QNetworkReply *reply, TokenAction action)
{
    const std::optional<LoginStart> start = readLoginStart(handleResponse(reply));
    // The timer is stopped because the fetch may have been started while an older token was being
    // polled; with _hasToken already false, that token is given up.
    if (!start) {
        _pollTimer.stop();
        _isBusy = false;
        return;
    }

    _loginUrl = start->loginUrl;
    if (_account->isUsernamePrefillSupported()) {
        // The name from the credentials wins; getCurrentUserName() is the fallback. The name is
        // added to the query the link already has, so a link ending in "?a=1" then ends in
        // "?a=1&user=alice".
        QString userName = _account->userFromCredentials();
        if (userName.isEmpty()) {
            userName = Utility::getCurrentUserName();
        }
        if (!userName.isEmpty()) {
            QUrlQuery query(_loginUrl);
            query.addQueryItem(QStringLiteral("user"), userName);
            _loginUrl.setQuery(query);
        }
    }

    _pollToken = start->pollToken;
    _pollEndpoint = start->pollEndpoint;
    qCInfo(lcFlow2auth) << "setting login flow poll timer interval to" << _pollTimer.interval() << "msec";

    _secondsInterval = pollIntervalSeconds;
    _secondsLeft = _secondsInterval;
    Q_EMIT statusChanged(PollCountdown, static_cast<int>(_secondsLeft));
    if (!_pollTimer.isActive()) {
        _pollTimer.start();
    }

    switch (action) {
    case OpenBrowser:
        // A browser that fails to open does not end the run: polling goes on, and the link stays
        // available through authorisationLink().
        if (!_browserOpener(_loginUrl)) {
            Q_EMIT result(NotSupported);
        }
        break;
    case CopyLink:
        if (auto *clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(_loginUrl.toString(QUrl::FullyEncoded));
        }
        Q_EMIT statusChanged(LinkCopied, 0);
        break;
    }

    _isBusy = false;
    _hasToken = true;
}

void Flow2Auth::slotPollTimerTimeout()
{
    if (_isBusy || !_hasToken) {
        return;
    }
    _isBusy = true;

    // With the countdown at 3, the ticks leave 2, 1 and 0, and the tick reaching 0 sends the poll.
    // _isBusy then stays true until handlePollReply(), so ticks during a slow request neither
    // count nor send a second one.
    --_secondsLeft;
    if (_secondsLeft > 0) {
        Q_EMIT statusChanged(PollCountdown, static_cast<int>(_secondsLeft));
        _isBusy = false;
        return;
    }
    Q_EMIT statusChanged(PollNow, 0);

    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));

    auto *body = new QBuffer;
    body->setData(pollRequestBody(_pollToken));

    auto *job = _account->sendRequest("POST", QUrl(_pollEndpoint), req, body);
    // The buffer has to live as long as the request reads from it; as a child of the job it is
    // deleted with the job.
    body->setParent(job);
    limitTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::handlePollReply);
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken) {
        return;
    }
    // The shared tick code takes this 1 down to 0 and so polls at once.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

void Flow2Auth::handlePollReply(QNetworkReply *reply)
{
    const std::optional<LoginGrant> grant = readLoginGrant(handleResponse(reply));
    // Not logged in yet, or a failed request: both restart the countdown at 3 with the same token.
    if (!grant) {
        _secondsLeft = _secondsInterval;
        Q_EMIT statusChanged(PollCountdown, static_cast<int>(_secondsLeft));
        _isBusy = false;
        return;
    }
    const auto &[serverUrl, loginName, appPassword] = *grant;

    if (!_account->isOwnOrigin(serverUrl)) {
        // The app password is for the server that issued it; moving the account to another
        // server, or another port of this one, would hand the password to whoever answers there.
        qCWarning(lcFlow2auth) << "Refusing the login: the flow named the server" << serverUrl.toString(QUrl::RemoveUserInfo)
                               << "instead of" << _account->url().toString(QUrl::RemoveUserInfo);
        // The server hands the app password out once: this token is used up.
        _pollTimer.stop();
        // The state is reset before result() here, so a slot may start a new login straight from
        // the signal.
        _loginUrl.clear();
        _pollToken.clear();
        _pollEndpoint.clear();
        _isBusy = false;
        _hasToken = false;
        Q_EMIT result(Error, tr("The login named the server \"%1\", which is not the server of this account (\"%2\"). "
                                "The login was not applied. Please contact your administrator.")
                                 .arg(serverUrl.toDisplayString(QUrl::RemoveUserInfo), _account->url().toDisplayString(QUrl::RemoveUserInfo)));
        return;
    }

    _pollTimer.stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName << ", server: " << serverUrl.toString();
    _account->setUrl(serverUrl);
    Q_EMIT result(LoggedIn, QString(), loginName, appPassword);

    // Reached only after directly connected slots of result() have run. Such a slot must not
    // delete this object at once, but use deleteLater().
    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
}

std::optional<Flow2Auth::LoginStart> Flow2Auth::readLoginStart(const QJsonObject &json)
{
    const QJsonObject poll = json.value(QLatin1String("poll")).toObject();
    LoginStart start{QUrl(json.value(QLatin1String("login")).toString()), poll.value(QLatin1String("token")).toString(),
                     poll.value(QLatin1String("endpoint")).toString()};
    // A JSON value that is absent or not a string reads as an empty string, so one test covers
    // missing, empty and mistyped parts.
    if (start.loginUrl.isEmpty() || start.pollToken.isEmpty() || start.pollEndpoint.isEmpty())
        return std::nullopt;
    return start;
}

std::optional<Flow2Auth::LoginGrant> Flow2Auth::readLoginGrant(const QJsonObject &json)
{
    LoginGrant grant{QUrl(json.value(QLatin1String("server")).toString()), json.value(QLatin1String("loginName")).toString(),
                     json.value(QLatin1String("appPassword")).toString()};
    if (grant.serverUrl.isEmpty() || grant.loginName.isEmpty() || grant.appPassword.isEmpty())
        return std::nullopt;
    return grant;
}

QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply)
{
    if (!reply) {
        Q_EMIT result(Error, tr("An unexpected error occurred when trying to access the server. Please try to access it again later or contact your "
                                "server administrator if the issue continues."));
        return {};
    }

    const QByteArray replyData = reply->readAll();
    QJsonParseError jsonParseError{};
    const QJsonObject json = QJsonDocument::fromJson(replyData, &jsonParseError).object();
    const bool ok = reply->error() == QNetworkReply::NoError && jsonParseError.error == QJsonParseError::NoError;

    // The "server" field comes with a poll's grant and the poll endpoint with the answer to a
    // fetch, so one check serves both. After an HTTPS start, an address with the scheme http, or
    // an answer naming neither, gives Error and an empty object.
    if (ok && !json.isEmpty() && _enforceHttps) {
        QString serverUrl = json.value(QLatin1String("server")).toString();
        if (serverUrl.isEmpty()) {
            serverUrl = json.value(QLatin1String("poll")).toObject().value(QLatin1String("endpoint")).toString();
        }
        if (!serverUrl.isEmpty()) {
            qCDebug(lcFlow2auth) << "Server url returned is" << serverUrl;
        }
        if (serverUrl.isEmpty() || QUrl(serverUrl).scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Returned server url | poll endpoint does not start with https";
            Q_EMIT result(Error, tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. "
                                    "Login will not be possible because this might be a security issue. Please contact your administrator."));
            return {};
        }
    }

    if (ok) {
        return json;
    }

    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString unexpected = tr("An unexpected error occurred when trying to access the server. "
                                  "Please try to access it again later or contact your server administrator if the issue continues.");
    QString errorReason;
    // The order matters: 503 comes first, since a maintenance answer may also carry a JSON error
    // or fail to parse and would then get a less helpful text.
    if (httpStatus == 503) {
        errorReason = tr("The server is temporarily unavailable because it is in maintenance mode. Please try again once maintenance has finished.");
    } else if (const QString jsonError = json.value(QLatin1String("error")).toString(); !jsonError.isEmpty()) {
        qCWarning(lcFlow2auth) << "Error returned from JSON:" << jsonError;
        errorReason = unexpected;
    } else if (reply->error() != QNetworkReply::NoError) {
        const QString hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply);
        qCWarning(lcFlow2auth) << "Error string returned from the server:" << (hsts.isEmpty() ? reply->errorString() : hsts);
        errorReason = unexpected;
    } else {
        errorReason = tr("We couldn't parse the server response. Please try connecting again later or contact your server administrator if the issue "
                         "continues.");
    }

    qCDebug(lcFlow2auth) << "Error when requesting:" << reply->url() << "- json returned:" << json << "- http status code:" << httpStatus
                         << "- error:" << jsonParseError.errorString();

    // The login flow answers 404 to a poll until the user has logged in, so that case returns the
    // empty object silently and polling goes on.
    if (reply->error() != QNetworkReply::ContentNotFoundError) {
        Q_EMIT result(Error, errorReason);
    }
    return {};
}

} // namespace Vyn
