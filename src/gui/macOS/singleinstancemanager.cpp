/*
 * Decides at construction whether this process is the user's first instance, by connecting to a
 * local socket and listening on it when nobody answers. The outcome rests in _primary and
 * _errorString: a successful listen sets the first, a failure fills the second, and an answered
 * probe leaves both as they were. A later process calls sendMessage(), whose hang-up marks the end
 * of the message. The listening side gathers bytes per connection and emits messageReceived() on
 * that hang-up, driven by socket signals.
 */
#include "singleinstancemanager.h"

#include "csync/filesystem.h"
#include "libsync/theme.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSingleInstance, "holvane.gui.singleinstance", QtInfoMsg)

constexpr int probeTimeoutMs = 500;

// The program's folder in the user's runtime directory; empty when there is no runtime directory.
QString singleInstanceFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    return runtime + QLatin1Char('/') + Theme::instance()->appName();
}

enum class AtSocketPath { Nothing, SocketOfThisUser, SomethingElse };

// Sorts what is at the path into free, removable or foreign, so that listen() deletes nothing but
// a socket owned by the effective user.
AtSocketPath whatIsAtSocketPath(const QString &path)
{
    // lstat() does not follow symbolic links, so a link at the path counts as SomethingElse even
    // when it leads to a socket of this user.
    struct stat status {};
    // Only ENOENT shows that the path is free. Another error, such as EACCES, counts as
    // SomethingElse, and listen() then gives up.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? AtSocketPath::Nothing : AtSocketPath::SomethingElse;
    return S_ISSOCK(status.st_mode) && status.st_uid == ::geteuid() ? AtSocketPath::SocketOfThisUser : AtSocketPath::SomethingElse;
}
} // namespace

SingleInstanceManager::SingleInstanceManager(QObject *parent)
    : QObject(parent)
{
    const QString path = socketPath();
    if (path.isEmpty()) {
        _errorString = tr("There is no runtime directory for the socket through which instances of the program find each other.");
    } else if (QString error; !FileSystem::makePrivateFolder(QFileInfo(path).path(), &error)) {
        _errorString = error;
    } else {
        QLocalSocket probe;
        probe.connectToServer(path, QIODevice::ReadWrite);
        if (probe.waitForConnected(probeTimeoutMs)) {
            // The probe hangs up without writing, so the primary's buffer for it stays empty and
            // no messageReceived() is emitted there.
            probe.disconnectFromServer();
            qCInfo(lcSingleInstance) << "Found running instance at" << path;
            return;
        }
        listen(path);
    }
    if (failed())
        qCWarning(lcSingleInstance).noquote() << "Could not make the single-instance socket:" << _errorString;
}

void SingleInstanceManager::listen(const QString &path)
{
    // Nobody answers: a socket left at the path belongs to an instance that ended without removing
    // it. Anything else there is not ours to remove.
    switch (whatIsAtSocketPath(path)) {
    case AtSocketPath::Nothing:
        break;
    case AtSocketPath::SocketOfThisUser:
        QLocalServer::removeServer(path);
        break;
    case AtSocketPath::SomethingElse:
        _errorString = tr("\"%1\" is not a socket of the program; it was left as it is.").arg(QDir::toNativeSeparators(path));
        return;
    }
    _server = new QLocalServer(this);
    // The access option takes effect when the socket is created, so it has to be set before
    // listen().
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(path)) {
        _errorString = tr("Could not listen on \"%1\": %2").arg(QDir::toNativeSeparators(path), _server->errorString());
        // A null _server tells the destructor that there is nothing to close.
        delete _server;
        _server = nullptr;
        return;
    }
    qCInfo(lcSingleInstance) << "Primary instance listening on" << path;
    connect(_server, &QLocalServer::newConnection, this, &SingleInstanceManager::onNewConnection);
    _primary = true;
}

SingleInstanceManager::~SingleInstanceManager()
{
    // Closing the server removes its socket file.
    if (_server)
        _server->close();
}

QString SingleInstanceManager::socketPath()
{
    const QString folder = singleInstanceFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/si");
}

// The time-out applies to each wait separately: with 1000 ms, connecting, writing and
// disconnecting can together take about 3000 ms.
bool SingleInstanceManager::sendMessage(const QByteArray &message, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(timeoutMs)) {
        qCWarning(lcSingleInstance) << "sendMessage: could not connect to primary instance";
        return false;
    }
    socket.write(message);
    // waitForBytesWritten() returns false when nothing is pending, so an empty message is counted
    // as written without waiting.
    const bool written = message.isEmpty() || socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return written;
}

void SingleInstanceManager::onNewConnection()
{
    // One newConnection signal may stand for several waiting peers, so the queue is emptied each
    // time.
    while (_server->hasPendingConnections()) {
        QLocalSocket *socket = _server->nextPendingConnection();
        // Each connection collects its own message until the peer hangs up.
        auto buffer = std::make_shared<QByteArray>();
        // Both handlers below share the buffer and this flag through shared pointers, because they
        // run after this method has returned.
        auto overflow = std::make_shared<bool>(false);

        auto readAvailable = [socket, buffer, overflow] {
            if (*overflow) {
                socket->readAll();
                return;
            }
            buffer->append(socket->readAll());
            // A message of exactly 1048576 bytes is still accepted; one byte more drops it.
            if (buffer->size() > maxMessageSize) {
                qCWarning(lcSingleInstance) << "Dropping a message of more than" << maxMessageSize << "bytes";
                *overflow = true;
                buffer->clear();
                // abort() can emit disconnected at once, which re-enters readAvailable; the flag
                // is already set by then, so the cut-off message is not delivered.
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
            // The socket is still emitting its own signal here, so deletion waits for the event
            // loop.
            socket->deleteLater();
        });
    }
}

} // namespace Vyn
