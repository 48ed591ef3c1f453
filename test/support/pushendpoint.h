#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QWebSocket;
class QWebSocketServer;

namespace Vyn::Test {

class TestServer;

/**
 * The server's push endpoint on a TestServer: WebSocket connections to "/push/ws" on the
 * server's own port (the client sends its credentials only to its account's server) log in
 * with the user and password given, as the push server does ("authenticated", else
 * "err: Invalid credentials"), and then receive what the test sends.
 *
 *     PushEndpoint push(server, login.user, login.password);
 *     account->setCapabilities(push.capabilities({"activities", "notifications"}));
 *     ... wait for Account::pushNotificationsReady ...
 *     push.send("notify_notification");
 *
 * The upgraded connections keep the server's sockets: destroy the endpoint before the server.
 */
class PushEndpoint : public QObject
{
    Q_OBJECT
public:
    PushEndpoint(TestServer &server, const QString &user, const QString &password);
    ~PushEndpoint() override;

    /// "ws://127.0.0.1:<port>/push/ws" (wss for a TLS server).
    [[nodiscard]] QUrl url() const;
    /// Capabilities that offer push of these types ("files", "activities", "notifications")
    /// at this endpoint, for Account::setCapabilities.
    [[nodiscard]] QVariantMap capabilities(const QStringList &types) const;

    /// Logged-in clients still connected, in the order they logged in.
    [[nodiscard]] int clientCount() const;
    /// Sends a text message to every logged-in client, or only to the one at @p client.
    void send(const QString &message);
    void sendTo(int client, const QString &message);
    /// Closes every client connection (the push connection is lost).
    void closeClients();

private:
    void acceptClients();

    TestServer &_server;
    QString _user;
    QString _password;
    QWebSocketServer *_webSockets;
    QList<QPointer<QWebSocket>> _clients;
};

} // namespace Vyn::Test
