/*
 * Serves WebSocket clients on the port of the HTTP test server, which hands connections for the
 * push path to the WebSocket server for the upgrade. Each client must then send the user and the
 * password as its first two messages; only after a match does it join the list that the send and
 * close methods work on.
 */
#include "pushendpoint.h"

#include "testserver.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace Vyn::Test {

namespace {
const QString pushEndpointPath = QStringLiteral("/push/ws");
} // namespace

PushEndpoint::PushEndpoint(TestServer &server, const QString &user, const QString &password)
    : _server(server)
    , _user(user)
    , _password(password)
    , _webSockets(new QWebSocketServer(QStringLiteral("push"),
          server.isTls() ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this))
{
    connect(_webSockets, &QWebSocketServer::newConnection, this, &PushEndpoint::acceptClients);
    _server.setConnectionHandler(pushEndpointPath, [this](QTcpSocket *socket) { _webSockets->handleConnection(socket); });
}

PushEndpoint::~PushEndpoint()
{
    // The installed handler captures this, so it must not stay in the server beyond the endpoint's
    // life.
    _server.setConnectionHandler(QString(), {});
}

QUrl PushEndpoint::url() const
{
    QUrl url = _server.url(pushEndpointPath);
    url.setScheme(_server.isTls() ? QStringLiteral("wss") : QStringLiteral("ws"));
    return url;
}

QVariantMap PushEndpoint::capabilities(const QStringList &types) const
{
    return {{QStringLiteral("notify_push"),
        QVariantMap{{QStringLiteral("type"), types},
            {QStringLiteral("endpoints"), QVariantMap{{QStringLiteral("websocket"), url().toString()}}}}}};
}

void PushEndpoint::acceptClients()
{
    while (QWebSocket *client = _webSockets->nextPendingConnection()) {
        client->setParent(this); // handed over without an owner
        // Each connection has its own list, kept alive by the lambda that holds it.
        auto messages = std::make_shared<QStringList>();
        connect(client, &QWebSocket::textMessageReceived, this, [this, client, messages](const QString &message) {
            messages->append(message);
            // Message 1 is the user, message 2 the password. The check runs once, at size 2, so
            // later messages change nothing and a refused client cannot retry on the same
            // connection.
            if (messages->size() != 2)
                return;
            if (messages->at(0) == _user && messages->at(1) == _password) {
                _clients.append(client);
                client->sendTextMessage(QStringLiteral("authenticated"));
            } else {
                client->sendTextMessage(QStringLiteral("err: Invalid credentials"));
            }
        });
        connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
    }
}

int PushEndpoint::clientCount() const
{
    int count = 0;
    // Entries are never removed: a deleted client leaves a null pointer, and a disconnected one
    // may still await deletion, hence both tests.
    for (const auto &client : _clients) {
        if (client && client->state() == QAbstractSocket::ConnectedState)
            ++count;
    }
    return count;
}

void PushEndpoint::send(const QString &message)
{
    for (const auto &client : std::as_const(_clients)) {
        if (client)
            client->sendTextMessage(message);
    }
}

void PushEndpoint::sendTo(int client, const QString &message)
{
    // Positions stay fixed when clients leave: if 0 and 1 logged in and 0 has gone, the other is
    // still at 1, although clientCount() gives 1.
    if (client >= 0 && client < _clients.size() && _clients.at(client))
        _clients.at(client)->sendTextMessage(message);
}

void PushEndpoint::closeClients()
{
    for (const auto &client : std::as_const(_clients)) {
        if (client)
            client->close();
    }
}

} // namespace Vyn::Test
