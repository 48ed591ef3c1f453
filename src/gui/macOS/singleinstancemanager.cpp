#include "singleinstancemanager.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <memory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSingleInstance, "holvane.gui.singleinstance", QtInfoMsg)

constexpr int probeTimeoutMs = 500;
}

SingleInstanceManager::SingleInstanceManager(QObject *parent)
    : QObject(parent)
{
    const QString path = socketPath();

    {
        QLocalSocket probe;
        probe.connectToServer(path, QIODevice::ReadWrite);
        if (probe.waitForConnected(probeTimeoutMs)) {
            probe.disconnectFromServer();
            qCInfo(lcSingleInstance) << "Found running instance at" << path;
            return;
        }
    }

    // Nobody answers: whatever is left at the path belongs to a dead instance.
    QLocalServer::removeServer(path);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (_server->listen(path)) {
        qCInfo(lcSingleInstance) << "Primary instance listening on" << path;
        connect(_server, &QLocalServer::newConnection, this, &SingleInstanceManager::onNewConnection);
    } else {
        qCWarning(lcSingleInstance).noquote()
            << "Could not listen on" << path << ":" << _server->errorString() << QStringLiteral("\u2013 assuming primary instance");
    }
    _primary = true;
}

SingleInstanceManager::~SingleInstanceManager()
{
    if (_server) {
        _server->close();
        QLocalServer::removeServer(socketPath());
    }
}

QString SingleInstanceManager::socketPath()
{
    return QDir::homePath() + QStringLiteral("/si");
}

bool SingleInstanceManager::sendMessage(const QByteArray &message, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeoutMs)) {
        qCWarning(lcSingleInstance) << "sendMessage: could not connect to primary instance";
        return false;
    }
    socket.write(message);
    const bool written = message.isEmpty() || socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return written;
}

void SingleInstanceManager::onNewConnection()
{
    while (_server->hasPendingConnections()) {
        QLocalSocket *socket = _server->nextPendingConnection();
        // Each connection collects its own message until the peer hangs up.
        auto buffer = std::make_shared<QByteArray>();
        auto overflow = std::make_shared<bool>(false);

        auto readAvailable = [socket, buffer, overflow] {
            if (*overflow) {
                socket->readAll();
                return;
            }
            buffer->append(socket->readAll());
            if (buffer->size() > maxMessageSize) {
                qCWarning(lcSingleInstance) << "Dropping a message of more than" << maxMessageSize << "bytes";
                *overflow = true;
                buffer->clear();
                socket->abort();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, readAvailable);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer, overflow, readAvailable] {
            readAvailable(); // data that arrived together with the hang-up
            if (!*overflow && !buffer->isEmpty())
                Q_EMIT messageReceived(*buffer);
            buffer->clear();
            *overflow = true; // nothing more from this connection
            socket->deleteLater();
        });
    }
}

} // namespace Vyn
