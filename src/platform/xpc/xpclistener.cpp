/*
 * Listens on a local socket from a thread of its own and passes on the connections that qualify.
 * resume() starts the thread and creates the server on it; each descriptor then goes to take(),
 * which checks the peer and keeps the new connection in `waiting`. The connection's first callback
 * posts offer() to the listener's thread, where the delegate decides whether it moves to
 * `accepted`; its second one removes it through forget(). The mutex guards the delegate and both
 * lists.
 */
#include "xpclistener.h"

#include "xpcpeercheck.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Vyn::Platform {

static Q_LOGGING_CATEGORY(lcXpcListener, "holvane.platform.xpc.listener", QtInfoMsg)

namespace {
// Hands over the raw descriptor where the base class would wrap it in a QLocalSocket, so that the
// peer can be checked first. Nothing joins the server's pending connections, and whoever receives
// the descriptor has to close it.
class XpcLocalServer : public QLocalServer
{
public:
    std::function<void(int)> onDescriptor;

protected:
    void incomingConnection(quintptr socketDescriptor) override { onDescriptor(static_cast<int>(socketDescriptor)); }
};
} // namespace

struct XpcListenerCore : std::enable_shared_from_this<XpcListenerCore>
{
    QString socketPath;
    QByteArray token;
    QThread thread;
    QObject *context = nullptr; // lives on the listener's thread
    // Created and deleted on the listener's thread; null means that nothing is listening.
    XpcLocalServer *server = nullptr;
    QMutex mutex;
    XpcListener::Delegate delegate;
    std::vector<std::shared_ptr<XpcConnection>> accepted;
    std::vector<std::shared_ptr<XpcConnection>> waiting; // showed no token yet

    void take(int descriptor)
    {
        QString why;
        // A refused descriptor is closed right here, since no connection has taken it over yet.
        if (!XpcPeerCheck::verify(descriptor, &why)) {
            qCWarning(lcXpcListener).noquote() << "Refused a peer on" << socketPath << "-" << why;
            ::close(descriptor);
            return;
        }
        // The core holds the connections and they hold these callbacks, so a shared pointer in
        // them would form a cycle that keeps both alive.
        std::weak_ptr<XpcListenerCore> weakCore = weak_from_this();
        auto connection = XpcConnection::fromAcceptedSocket(descriptor, token,
            [weakCore](const std::shared_ptr<XpcConnection> &connection) {
                if (const auto core = weakCore.lock()) {
                    // Queued even when already on the listener's thread, so the callback returns
                    // to the connection before the delegate runs. The core is locked anew inside,
                    // as it may go while the call waits.
                    QMetaObject::invokeMethod(core->context, [weakCore, connection] {
                        if (const auto core = weakCore.lock())
                            core->offer(connection);
                    }, Qt::QueuedConnection);
                }
            },
            [weakCore](XpcConnection *connection) {
                if (const auto core = weakCore.lock())
                    core->forget(connection);
            });
        // The local pointer ends with this function; from here on `waiting` keeps the connection
        // alive until offer() or forget() removes it.
        QMutexLocker lock(&mutex);
        waiting.push_back(connection);
    }

    void offer(const std::shared_ptr<XpcConnection> &connection)
    {
        XpcListener::Delegate decide;
        {
            QMutexLocker lock(&mutex);
            std::erase(waiting, connection);
            // Copied under the lock but called without it: a delegate that calls setDelegate(), or
            // ends the connection and so reaches forget(), would otherwise deadlock on this
            // non-recursive mutex.
            decide = delegate;
        }
        // The connection may have ended while the call was queued; the delegate then does not see
        // it.
        if (!connection->isValid())
            return;
        // Without a delegate every connection is refused.
        if (!decide || !decide(connection)) {
            connection->invalidate();
            return;
        }
        QMutexLocker lock(&mutex);
        accepted.push_back(connection);
    }

    void forget(XpcConnection *connection)
    {
        // Erasing the list's pointer alone could destroy the connection, and run whatever its
        // destructor does, while the mutex is held.
        std::shared_ptr<XpcConnection> last; // released after the lock
        QMutexLocker lock(&mutex);
        for (auto *list : {&accepted, &waiting}) {
            const auto found = std::find_if(list->begin(), list->end(), [connection](const auto &entry) { return entry.get() == connection; });
            if (found != list->end()) {
                last = *found;
                list->erase(found);
            }
        }
        lock.unlock();
    }
};

XpcListener::XpcListener(const QString &socketPath, const QByteArray &token)
    : _core(std::make_shared<XpcListenerCore>())
{
    _core->socketPath = socketPath;
    _core->token = token;
    _core->thread.setObjectName(QStringLiteral("xpc listener"));
}

std::unique_ptr<XpcListener> XpcListener::anonymous()
{
    const auto randomBytes = [](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        // fillRange() counts 32-bit words, so the size must be a multiple of four: 8 bytes take
        // two words, 32 take eight.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        return bytes;
    };
    const QString directory = XpcPeerCheck::socketDirectory();
    const QString name = QStringLiteral("anonymous-") + QString::fromLatin1(randomBytes(8).toHex());
    // An empty directory leaves the path empty, which resume() reports, instead of yielding a name
    // directly under the root folder.
    return std::unique_ptr<XpcListener>(new XpcListener(directory.isEmpty() ? QString() : directory + QLatin1Char('/') + name, randomBytes(32)));
}

std::unique_ptr<XpcListener> XpcListener::forService(const QString &serviceName)
{
    const QString directory = XpcPeerCheck::socketDirectory();
    return std::unique_ptr<XpcListener>(new XpcListener(directory.isEmpty() ? QString() : directory + QLatin1Char('/') + serviceName, {}));
}

XpcListener::~XpcListener()
{
    // The thread stops first, so that neither take() nor offer() can add a connection while the
    // lists are emptied. The pointers move to a local vector and are released after the lock, in
    // case a connection's end calls forget(), which takes the same mutex.
    invalidate();
    std::vector<std::shared_ptr<XpcConnection>> connections;
    {
        QMutexLocker lock(&_core->mutex);
        connections.swap(_core->accepted);
        for (auto &connection : _core->waiting)
            connections.push_back(connection);
        _core->waiting.clear();
    }
}

void XpcListener::setDelegate(const Delegate &delegate)
{
    QMutexLocker lock(&_core->mutex);
    _core->delegate = delegate;
}

bool XpcListener::resume(QString *errorString)
{
    QString error;
    if (_core->socketPath.isEmpty()) {
        error = QStringLiteral("There is no private folder for the sockets of the link.");
    } else if (!_core->server) {
        // Reached only without a server, so resume() on a listener that already listens changes
        // nothing and answers true.
        _core->thread.start();
        _core->context = new QObject;
        _core->context->moveToThread(&_core->thread);
        QObject::connect(&_core->thread, &QThread::finished, _core->context, &QObject::deleteLater);
        // The server has to be made on the thread whose event loop serves it. The call blocks
        // until the lambda has run, which is what allows `error` to be captured by reference and
        // reported below.
        QMetaObject::invokeMethod(_core->context, [core = _core.get(), &error] {
            const QByteArray encoded = QFile::encodeName(core->socketPath);
            struct stat status {};
            // A name that does not exist yet skips these checks. lstat() looks at the name itself,
            // so a symbolic link does not count as a socket.
            if (::lstat(encoded.constData(), &status) == 0) {
                // Another server of ours that still answers keeps its name; a stale socket of the
                // user's goes; anything else is not ours to remove.
                QLocalSocket probe;
                probe.connectToServer(core->socketPath);
                if (probe.waitForConnected(500)) {
                    error = QStringLiteral("Another process serves %1.").arg(core->socketPath);
                    return;
                }
                if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) {
                    error = QStringLiteral("%1 is not a socket of ours.").arg(core->socketPath);
                    return;
                }
                QLocalServer::removeServer(core->socketPath);
            }
            auto *server = new XpcLocalServer;
            server->setParent(core->context);
            server->onDescriptor = [core](int descriptor) { core->take(descriptor); };
            // Must precede listen(), which creates the socket with the options set by then; this
            // one limits access to the current user.
            server->setSocketOptions(QLocalServer::UserAccessOption);
            if (!server->listen(core->socketPath)) {
                error = server->errorString();
                delete server;
                return;
            }
            // Stored only after listen() succeeded, so after a failure endpoint() stays invalid.
            core->server = server;
        }, Qt::BlockingQueuedConnection);
    }
    if (!error.isEmpty()) {
        qCWarning(lcXpcListener).noquote() << "Could not listen:" << error;
        if (errorString)
            *errorString = error;
        return false;
    }
    return true;
}

void XpcListener::invalidate()
{
    // A listener that was not resumed, or was invalidated before, has nothing to stop.
    if (!_core->thread.isRunning())
        return;
    // Must not be reached from the listener's own thread, for instance out of the delegate: a
    // blocking call to the current thread deadlocks. Blocking ensures that the server is gone
    // before quit() ends the event loop.
    QMetaObject::invokeMethod(_core->context, [core = _core.get()] {
        if (core->server) {
            core->server->close();
            delete core->server;
            core->server = nullptr;
        }
    }, Qt::BlockingQueuedConnection);
    _core->thread.quit();
    _core->thread.wait();
}

XpcEndpoint XpcListener::endpoint() const
{
    if (!_core->server)
        return {};
    return {_core->socketPath, _core->token};
}

} // namespace Vyn::Platform
