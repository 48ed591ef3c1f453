/*
 * Keeps a WebSocket to the server and turns its text messages into signals. setup() checks the
 * endpoint and opens the socket, onConnected() sends the credentials, and the server's
 * "authenticated" makes the connection ready and starts the ping timer. The handlers share
 * _failed, which marks an attempt as already ended, and closeWebSocket(), which drops the socket
 * silently. After a failure nothing here reconnects: setup() has to be called again.
 */
#include "pushnotifications.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "capabilities.h"
#include "creds/abstractcredentials.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QWebSocket>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcPushNotifications, "holvane.sync.pushnotifications", QtInfoMsg)

    int portOf(const QUrl &url)
    {
        // Fills in the scheme's default port so that explicit and implied ports compare equal: wss
        // without a port and https with port 443 both give 443.
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
            return url.port(443);
        return url.port(80);
    }
}

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // Only the interval is set here; the timer starts once the server has accepted the
    // credentials.
    _pingTimer.setInterval(30 * 1000);
    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::onPing);
}

PushNotifications::~PushNotifications()
{
    closeWebSocket();
}

void PushNotifications::setPingInterval(int msecs)
{
    _pingTimer.setInterval(msecs);
}

bool PushNotifications::endpointMatchesAccount(const QUrl &webSocketUrl, const QUrl &accountUrl)
{
    // An https account accepts only wss, so its credentials can't go out over an unencrypted
    // socket. With no port in the account URL, a wss endpoint on 443 matches and one on 8443
    // doesn't.
    const QString expectedScheme = accountUrl.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws");
    return webSocketUrl.isValid() && webSocketUrl.scheme() == expectedScheme
        && webSocketUrl.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0 && portOf(webSocketUrl) == portOf(accountUrl);
}

void PushNotifications::setup()
{
    // Drops the socket of an earlier attempt, so setup() can be called repeatedly.
    closeWebSocket();
    _isReady = false;
    _failed = false;

    const QUrl url = _account->capabilities().pushNotificationsWebSocketUrl();
    if (!endpointMatchesAccount(url, _account->url())) {
        qCWarning(lcPushNotifications) << "Not sending credentials to a push endpoint outside the account's server:" << url.host();
        _failed = true;
        // Emitted from the event loop, so a caller that connects to the signal right after setup()
        // still receives it.
        QTimer::singleShot(0, this, &PushNotifications::authenticationFailed);
        return;
    }

    _webSocket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _webSocket->setProxy(_account->networkAccessManager()->proxy());
    // A message is read whole, like any answer of the server: no bigger than one.
    _webSocket->setMaxAllowedIncomingFrameSize(AbstractNetworkJob::defaultMaxAnswerSize);
    _webSocket->setMaxAllowedIncomingMessageSize(AbstractNetworkJob::defaultMaxAnswerSize);
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onDisconnected);
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onTextMessageReceived);
    connect(_webSocket, &QWebSocket::pong, this, [this] { _pongPending = false; });
    connect(_webSocket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        const auto approved = _account->approvedCerts();
        // Each error must belong to a certificate approved for the account. One error without a
        // certificate, or with another one, is enough to leave them all in force.
        const bool allApproved = std::all_of(errors.cbegin(), errors.cend(), [&approved](const QSslError &error) {
            return !error.certificate().isNull() && approved.contains(error.certificate());
        });
        if (allApproved)
            _webSocket->ignoreSslErrors(errors);
        else
            qCWarning(lcPushNotifications) << "TLS errors on the push connection:" << errors;
    });

    qCInfo(lcPushNotifications) << "Opening the push connection to" << url.host();
    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("wss"))
        request.setSslConfiguration(_account->getOrCreateSslConfig());
    _webSocket->open(request);
}

void PushNotifications::onConnected()
{
    auto *credentials = _account->credentials();
    if (!credentials) {
        qCWarning(lcPushNotifications) << "No credentials for the push connection";
        _failed = true;
        // State is settled and the socket closed before the signal, because a slot may call
        // setup() directly; closing afterwards would destroy the new socket.
        closeWebSocket();
        Q_EMIT authenticationFailed();
        return;
    }
    // The server expects two separate messages, user first and then password. Its reply arrives in
    // onTextMessageReceived().
    _webSocket->sendTextMessage(credentials->user());
    _webSocket->sendTextMessage(credentials->password());
}

void PushNotifications::onDisconnected()
{
    // Read before it is set below, so a repeated disconnect doesn't report the loss twice. The
    // socket object itself stays until the next closeWebSocket().
    const bool wasFailed = _failed;
    _isReady = false;
    _pingTimer.stop();
    if (!wasFailed) {
        qCInfo(lcPushNotifications) << "Push connection lost";
        _failed = true;
        Q_EMIT connectionLost();
    }
}

void PushNotifications::onTextMessageReceived(const QString &message)
{
    if (message == QLatin1String("authenticated")) {
        qCInfo(lcPushNotifications) << "Push connection ready";
        _isReady = true;
        _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));
        // Clears a leftover flag, otherwise the first timer tick would take the connection for
        // dead instead of sending a ping.
        _pongPending = false;
        _pingTimer.start();
        Q_EMIT ready();
    } else if (message.startsWith(QLatin1String("err: "))) {
        qCWarning(lcPushNotifications) << "The push server refused the connection:" << message.mid(5);
        _isReady = false;
        _failed = true;
        closeWebSocket();
        Q_EMIT authenticationFailed();
    } else if (message == QLatin1String("notify_file")) {
        Q_EMIT filesChanged(_account);
    } else if (message.startsWith(QLatin1String("notify_file_id "))) {
        // 15 is the length of the prefix with its space, so "notify_file_id [12,34]" yields the
        // ids 12 and 34. Text that isn't a JSON array gives an empty array and ends in
        // filesChanged.
        const auto array = QJsonDocument::fromJson(message.mid(15).toUtf8()).array();
        QList<qint64> fileIds;
        for (const auto &value : array) {
            if (value.isDouble())
                fileIds.append(value.toInteger());
        }
        // The ids let a listener sync only the folders that know them; without readable ids every folder must look.
        if (fileIds.isEmpty())
            Q_EMIT filesChanged(_account);
        else
            Q_EMIT fileIdsChanged(_account, fileIds);
    } else if (message == QLatin1String("notify_activity")) {
        Q_EMIT activitiesChanged(_account);
    } else if (message == QLatin1String("notify_notification")) {
        Q_EMIT notificationsChanged(_account);
    } else {
        qCDebug(lcPushNotifications) << "Ignoring push message" << message.left(40);
    }
}

void PushNotifications::onPing()
{
    if (!_webSocket)
        return;
    // The ping of the previous tick is still unanswered. At the default 30 seconds, a ping sent at
    // 0:30 without a pong is reported as a loss at 1:00.
    if (_pongPending) {
        qCWarning(lcPushNotifications) << "The push server stopped answering";
        _isReady = false;
        _failed = true;
        closeWebSocket();
        Q_EMIT connectionLost();
        return;
    }
    _pongPending = true;
    _webSocket->ping();
}

void PushNotifications::closeWebSocket()
{
    // Leaves _isReady and _failed to the callers, and does nothing more when there is no socket.
    _pingTimer.stop();
    if (!_webSocket)
        return;
    auto *webSocket = _webSocket;
    _webSocket = nullptr;
    // Must precede abort(), whose disconnected signal would otherwise reach onDisconnected() and
    // could report a deliberate close as a lost connection.
    webSocket->disconnect(this);
    webSocket->abort();
    // Deletion is deferred because this can run inside a handler of the socket's own signal.
    webSocket->deleteLater();
}

} // namespace Vyn
