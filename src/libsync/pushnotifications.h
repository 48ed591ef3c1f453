#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

class QWebSocket;

namespace Vyn {

class Account;

/**
 * The account's push connection: a WebSocket to the server's push endpoint that announces
 * changed files, activities and notifications. The account's credentials are sent only when
 * the endpoint is on the account's own host and port (ws for http, wss for https).
 */
class PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    /// Connects to the endpoint from the account's capabilities.
    void setup();
    /// Connected and authenticated.
    bool isReady() const { return _isReady; }

    /// How often the connection is checked with a ping; a missing answer counts as a lost connection.
    void setPingInterval(int msecs);

    /// Whether credentials may be sent to this push endpoint of the account.
    static bool endpointMatchesAccount(const QUrl &webSocketUrl, const QUrl &accountUrl);

Q_SIGNALS:
    void ready();
    void filesChanged(Vyn::Account *account);
    void activitiesChanged(Vyn::Account *account);
    void notificationsChanged(Vyn::Account *account);
    void fileIdsChanged(Vyn::Account *account, const QList<qint64> &fileIds);
    /// The server refused the credentials (or the endpoint was not trusted with them).
    void authenticationFailed();
    /// The connection closed or stopped answering.
    void connectionLost();

private:
    void onConnected();
    void onDisconnected();
    void onTextMessageReceived(const QString &message);
    void onPing();
    void closeWebSocket();

    Account *_account = nullptr;
    QWebSocket *_webSocket = nullptr;
    QTimer _pingTimer;
    bool _pongPending = false;
    bool _isReady = false;
    bool _failed = false;
};

} // namespace Vyn
