/*
 * Carries calls and replies between two processes as CBOR frames on a local socket. XpcConnection
 * is the side for callers: it keeps settings under a mutex and posts work to XpcConnectionWorker,
 * which owns the socket and the link's state on the connection's thread. A client connects at
 * resume() and sends a hello with its token first; a server reads at once but holds what follows
 * the hello until resume(). Incoming frames pass through read(), receive() and dispatch() to the
 * exported object or a waiting reply block. Failures, protocol breaks and invalidate() meet in
 * end(), while destruction stops the thread without it.
 */
#include "xpcconnection.h"

#include "xpcframereader.h"
#include "xpcpeercheck.h"
#include "xpcremoteproxy.h"

#include <QCborMap>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace Vyn::Platform {

static Q_LOGGING_CATEGORY(lcXpcConnection, "holvane.platform.xpc", QtInfoMsg)

namespace {
// Keys and types of the map in each frame, which both processes must agree on. A hello has a
// token; a call has a selector, arguments and, only when it wants a reply, an id; a reply has that
// id and its arguments.
const QString xpcKeyType = QStringLiteral("t");
const QString xpcKeySelector = QStringLiteral("sel");
const QString xpcKeyArguments = QStringLiteral("args");
const QString xpcKeyId = QStringLiteral("id");
const QString xpcKeyToken = QStringLiteral("token");
const QString xpcTypeHello = QStringLiteral("hello");
const QString xpcTypeCall = QStringLiteral("call");
const QString xpcTypeReply = QStringLiteral("reply");
// How long a connection to a named service waits for the service to start, and how often it tries.
constexpr int xpcServiceStartWaitMs = 2000;
constexpr int xpcServiceRetryMs = 50;
// Messages a server holds for a connection that is not resumed yet.
constexpr qsizetype xpcMaxHeldMessages = 256;

// Compares every byte even after a difference, so the time taken does not tell how much of a token
// matched. Only a difference in length returns early, and two empty tokens are equal.
bool xpcTokensEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}
} // namespace

XpcExportedObject::~XpcExportedObject() = default;

/// The socket side of a connection, living on the connection's thread.
class XpcConnectionWorker : public QObject
{
public:
    // A call waiting for its reply. The selector is kept because a reply frame carries only the
    // id, while the reply's types are looked up by selector.
    struct Pending
    {
        QString selector;
        XpcReplyBlock reply;
        XpcErrorHandler errorHandler;
    };

    explicit XpcConnectionWorker(XpcConnection *owner)
        : _owner(owner)
    {
    }

    /// The connection is being destroyed on this thread (a handler dropped its last reference):
    /// nothing of it may be touched from here on, and nothing more is delivered.
    void detach()
    {
        _owner = nullptr;
        _ended = true;
        if (_socket) {
            _socket->disconnect(this);
            _socket->abort();
        }
        _pending.clear();
        _held.clear();
    }

    // Runs when a client connection is resumed. An empty token marks a named service here, and
    // only then may failed attempts be repeated.
    void connectTo(const QString &socketPath, const QByteArray &token)
    {
        // A named service may be starting (its login item just registered): as the system would
        // hold its name meanwhile, keep trying for a while before the connection counts as failed.
        if (token.isEmpty())
            _serviceStartWait.setRemainingTime(xpcServiceStartWaitMs);
        _socketPath = socketPath;
        _socket = new QLocalSocket(this);
        wireSocket();
        QObject::connect(_socket, &QLocalSocket::connected, this, [this, token] {
            QString why;
            QString required;
            if (_owner) {
                QMutexLocker lock(&_owner->_mutex);
                required = _owner->_requiredPeerExecutable;
            }
            // The peer is checked before anything is written, so a refused server never receives
            // the token or a queued message.
            if (!XpcPeerCheck::verify(static_cast<int>(_socket->socketDescriptor()), &why, required)) {
                qCWarning(lcXpcConnection).noquote() << "Refused the server of a link:" << why;
                end(false);
                return;
            }
            _established = true;
            // The hello has to be the first frame, because the server drops a link that starts
            // with anything else. Calls made while connecting follow it in the order they were
            // sent.
            _socket->write(XpcFrameReader::encode({{xpcKeyType, xpcTypeHello}, {xpcKeyToken, token}}));
            for (const QByteArray &frame : std::as_const(_outbox))
                _socket->write(frame);
            _outbox.clear();
        });
        _socket->connectToServer(socketPath);
    }

    // Runs on the server's end as soon as the worker starts, without waiting for resume(), because
    // the hello must be read before onHello can be asked about the connection.
    void adopt(int descriptor, const QByteArray &token, const std::function<void(const std::shared_ptr<XpcConnection> &)> &onHello,
        const std::function<void(XpcConnection *)> &onEnd)
    {
        _expectedToken = token;
        _onHello = onHello;
        _onEnd = onEnd;
        _awaitingHello = true;
        _socket = new QLocalSocket(this);
        wireSocket();
        if (!_socket->setSocketDescriptor(descriptor)) {
            end(false);
            return;
        }
        // Looks for bytes that are already there rather than relying on a later readyRead.
        read();
    }

    /// Delivers what arrived before the connection was resumed.
    void deliverHeld()
    {
        // The list is moved out first, because a handler may detach this worker, which clears
        // _held during the loop.
        const QList<QCborMap> held = std::exchange(_held, {});
        for (const QCborMap &message : held) {
            if (_ended)
                return; // also when a handler dropped the connection
            dispatch(message);
        }
    }

    // An error handler is stored only together with a reply block. A call without one is finished
    // once its frame is written or queued, and a later end of the link is not reported for it.
    void send(const QString &selector, const QCborArray &arguments, const XpcReplyBlock &reply, const XpcErrorHandler &errorHandler)
    {
        if (_ended) {
            if (errorHandler)
                errorHandler({XpcError::linkDomain(), XpcError::ConnectionInvalid, QStringLiteral("The connection is invalid.")});
            return;
        }
        QCborMap message{{xpcKeyType, xpcTypeCall}, {xpcKeySelector, selector}, {xpcKeyArguments, arguments}};
        if (reply) {
            // Ids count up from 1, so the -1 that dispatch() uses for a missing id never matches a
            // waiting call.
            const qint64 id = ++_lastId;
            message.insert(xpcKeyId, id);
            _pending.insert(id, {selector, reply, errorHandler});
        }
        write(XpcFrameReader::encode(message));
    }

    void sendReply(qint64 id, const QCborArray &arguments)
    {
        if (!_ended)
            write(XpcFrameReader::encode({{xpcKeyType, xpcTypeReply}, {xpcKeyId, id}, {xpcKeyArguments, arguments}}));
    }

    /// Ends the connection once; @p interrupted when the peer went away after the link was made.
    void end(bool interrupted)
    {
        if (_ended)
            return;
        // Set before the socket is closed and before any handler runs, so that a nested end()
        // returns at once and a call sent from a handler fails with ConnectionInvalid instead of
        // being queued.
        _ended = true;
        if (_socket) {
            _socket->disconnect(this);
            _socket->abort();
        }
        // Taken out of the member so that the loop below stays valid, and still reports every
        // waiting call, when a handler drops the connection and detach() clears _pending.
        const auto pending = std::exchange(_pending, {});
        if (!_owner)
            return;
        XpcHandler interruption;
        XpcHandler invalidation;
        {
            // Handlers are copied under the lock and run without it, because they may call the
            // connection's setters or isValid(), which take the same non-recursive mutex. They
            // already see the connection as invalid.
            QMutexLocker lock(&_owner->_mutex);
            _owner->_valid = false;
            interruption = _owner->_interruptionHandler;
            invalidation = _owner->_invalidationHandler;
        }
        // Any handler may drop the last reference to the connection, which detaches this worker.
        if (interrupted && interruption)
            interruption();
        if (invalidation)
            invalidation();
        // A peer that closes an established link gives ConnectionInterrupted; invalidate(), a
        // failed connect or a protocol break gives ConnectionInvalid.
        const XpcError error{XpcError::linkDomain(), interrupted ? XpcError::ConnectionInterrupted : XpcError::ConnectionInvalid,
            interrupted ? QStringLiteral("The connection was interrupted.") : QStringLiteral("The connection is invalid.")};
        for (const Pending &entry : pending) {
            if (entry.errorHandler)
                entry.errorHandler(error);
        }
        // _owner is null here when one of the handlers above destroyed the connection, and there
        // is then nothing left to pass on.
        if (_onEnd && _owner)
            _onEnd(_owner);
    }

private:
    void wireSocket()
    {
        QObject::connect(_socket, &QLocalSocket::readyRead, this, &XpcConnectionWorker::read);
        // A closing peer may raise this signal and errorOccurred as well; whichever comes first
        // ends the link and the other has no effect.
        QObject::connect(_socket, &QLocalSocket::disconnected, this, [this] { end(_established); });
        QObject::connect(_socket, &QLocalSocket::errorOccurred, this, [this] {
            // Only a named service that was never reached gets another try. With a wait of 2000 ms
            // and 50 ms between tries that is about 40 attempts at most, after which the error
            // ends the connection.
            if (!_established && !_ended && !_serviceStartWait.hasExpired() && !_socketPath.isEmpty()) {
                _socket->abort();
                QTimer::singleShot(xpcServiceRetryMs, this, [this] {
                    // The connection may have been invalidated during the pause.
                    if (!_ended)
                        _socket->connectToServer(_socketPath);
                });
                return;
            }
            end(_established);
        });
    }

    // Frames wait in the outbox until the hello was sent on a client or received on a server, so
    // none can overtake the handshake.
    void write(const QByteArray &frame)
    {
        if (_established)
            _socket->write(frame);
        else
            _outbox.append(frame);
    }

    // Ends the link without interruption: a peer that breaks the protocol leads to the
    // invalidation handler only, even on an established link.
    void dropPeer(const QString &why)
    {
        qCWarning(lcXpcConnection).noquote() << "Dropping a link:" << why;
        end(false);
    }

    void read()
    {
        if (_ended)
            return;
        // Reads do not line up with frames. If two and a half frames arrive together, the loop
        // handles two, then NeedMore leaves the half in the reader until the next readyRead.
        _reader.append(_socket->readAll());
        QCborMap message;
        for (;;) {
            switch (_reader.next(&message)) {
            case XpcFrameReader::Result::NeedMore:
                return;
            case XpcFrameReader::Result::TooLarge:
                dropPeer(QStringLiteral("a frame is longer than %1 bytes").arg(XpcFrameReader::maxFrameSize));
                return;
            case XpcFrameReader::Result::Malformed:
                dropPeer(QStringLiteral("a frame is not a CBOR map of at most %1 levels").arg(XpcFrameReader::maxDepth));
                return;
            case XpcFrameReader::Result::Frame:
                receive(message);
                // A handler run by receive() may have ended or dropped the connection, so the
                // remaining frames are left alone.
                if (_ended)
                    return;
                break;
            }
        }
    }

    void receive(const QCborMap &message)
    {
        // Only a server waits for a hello, and only once. A second hello reaches dispatch() as an
        // unknown type and drops the link.
        if (_awaitingHello) {
            if (message.value(xpcKeyType).toString() != xpcTypeHello
                || !xpcTokensEqual(message.value(xpcKeyToken).toByteArray(), _expectedToken)) {
                dropPeer(QStringLiteral("the client did not show the listener's token"));
                return;
            }
            _awaitingHello = false;
            _established = true;
            for (const QByteArray &frame : std::as_const(_outbox))
                _socket->write(frame);
            _outbox.clear();
            // Null while the connection is being destroyed on another thread.
            if (const auto owner = _owner->weak_from_this().lock(); owner && _onHello)
                _onHello(owner);
            return;
        }
        bool resumed = false;
        {
            QMutexLocker lock(&_owner->_mutex);
            resumed = _owner->_resumed;
        }
        if (!resumed) {
            // The first 256 messages are held and the 257th drops the link, which bounds the
            // memory a client can use before it is accepted.
            if (_held.size() >= xpcMaxHeldMessages)
                dropPeer(QStringLiteral("too many messages before the connection was accepted"));
            else
                _held.append(message);
            return;
        }
        dispatch(message);
    }

    void dispatch(const QCborMap &message)
    {
        const QString type = message.value(xpcKeyType).toString();
        const QCborArray arguments = message.value(xpcKeyArguments).toArray();
        if (type == xpcTypeReply) {
            // take() makes each id good for one reply. An unknown, missing or already answered id
            // yields an entry with an empty reply block, which counts as a protocol break.
            const auto pending = _pending.take(message.value(xpcKeyId).toInteger(-1));
            if (!pending.reply) {
                dropPeer(QStringLiteral("a reply to no message"));
                return;
            }
            QString why;
            {
                QMutexLocker lock(&_owner->_mutex);
                why = _owner->_remoteInterface.checkReply(pending.selector, arguments);
            }
            if (!why.isEmpty()) {
                dropPeer(why);
                return;
            }
            pending.reply(arguments);
            return;
        }
        if (type != xpcTypeCall || !message.value(xpcKeyArguments).isArray()) {
            dropPeer(QStringLiteral("a frame that is neither a message nor a reply"));
            return;
        }
        const QString selector = message.value(xpcKeySelector).toString();
        // The presence of an id is what asks for a reply, and checkCall() compares that with the
        // table as well as the argument types.
        const bool withReply = message.contains(xpcKeyId);
        XpcInterface exportedInterface;
        std::shared_ptr<XpcExportedObject> exported;
        {
            // Copies let the handler run without the mutex, and the shared pointer keeps the
            // object alive through this message even if setExportedObject() replaces it meanwhile.
            QMutexLocker lock(&_owner->_mutex);
            exportedInterface = _owner->_exportedInterface;
            exported = _owner->_exportedObject;
        }
        const QString why = exported ? exportedInterface.checkCall(selector, arguments, withReply) : QStringLiteral("nothing is exported");
        if (!why.isEmpty()) {
            dropPeer(why);
            return;
        }
        XpcReplyBlock reply;
        if (withReply) {
            const qint64 id = message.value(xpcKeyId).toInteger();
            // Shared by all copies of the reply block and atomic, so of several calls from several
            // threads just one gets through.
            auto answered = std::make_shared<std::atomic_bool>(false);
            reply = [worker = QPointer<XpcConnectionWorker>(this), id, selector, exportedInterface, answered](const QCborArray &replyArguments) {
                if (answered->exchange(true)) {
                    qCWarning(lcXpcConnection) << "A reply block of" << selector << "ran more than once";
                    return;
                }
                // Checked against the table copied when the call came in, so a later
                // setExportedInterface() does not change what fits.
                if (const QString wrong = exportedInterface.checkReply(selector, replyArguments); !wrong.isEmpty()) {
                    qCCritical(lcXpcConnection).noquote() << "Not sending a reply that does not fit the protocol:" << wrong;
                    return;
                }
                // The block may run on any thread, but the socket belongs to the worker's thread,
                // so the write is posted there. A worker that is gone by then sends nothing.
                QMetaObject::invokeMethod(worker, [worker, id, replyArguments] {
                    if (worker)
                        worker->sendReply(id, replyArguments);
                }, Qt::QueuedConnection);
            };
        }
        exported->handleMessage(selector, arguments, reply);
    }

    // Set while the connection exists. The worker holds no reference of its own: a connection
    // destroyed on another thread stops this thread first, so whoever drops the last reference
    // knows that no handler of it runs any more once that returns.
    XpcConnection *_owner;
    QLocalSocket *_socket = nullptr;
    QString _socketPath;
    // Starts expired, so accepted sockets and connections with a token never retry.
    QDeadlineTimer _serviceStartWait{0};
    XpcFrameReader _reader;
    QHash<qint64, Pending> _pending;
    QList<QByteArray> _outbox;
    QList<QCborMap> _held;
    qint64 _lastId = 0;
    bool _established = false;
    bool _ended = false;
    bool _awaitingHello = false;
    QByteArray _expectedToken;
    std::function<void(const std::shared_ptr<XpcConnection> &)> _onHello;
    std::function<void(XpcConnection *)> _onEnd;
};

XpcConnection::XpcConnection()
    : _thread(new QThread)
{
    _thread->setObjectName(QStringLiteral("xpc connection"));
    // The thread object must outlive a connection that ends on its own thread; the main thread
    // deletes it then.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        _thread->moveToThread(QCoreApplication::instance()->thread());
}

// The last reference may go on any thread. On the connection's own thread the destructor cannot
// wait for that thread, so it cuts the worker off and leaves the deletion for later; on another
// thread it waits.
XpcConnection::~XpcConnection()
{
    // On the connection's own thread this takes effect only after the running handler has returned
    // to the event loop.
    _thread->quit();
    if (QThread::currentThread() == _thread) {
        // A handler of this connection let go of it: the worker stops touching it.
        _worker->detach();
        QObject::connect(_thread, &QThread::finished, _thread, &QObject::deleteLater);
        return;
    }
    // Waits for a handler that is running now: none runs once the destructor returns.
    _thread->wait();
    delete _thread;
}

// Starts the thread and posts setUp to it, so that the socket is created on the thread that uses
// it. The worker is deleted when the thread finishes.
void XpcConnection::startWorker(const std::function<void(XpcConnectionWorker *)> &setUp)
{
    _worker = new XpcConnectionWorker(this);
    _worker->moveToThread(_thread);
    QObject::connect(_thread, &QThread::finished, _worker, &QObject::deleteLater);
    _thread->start();
    QMetaObject::invokeMethod(_worker, [worker = _worker, setUp] { setUp(worker); }, Qt::QueuedConnection);
}

std::shared_ptr<XpcConnection> XpcConnection::toService(const QString &serviceName)
{
    const QString directory = XpcPeerCheck::socketDirectory();
    // Without a socket directory the path stays empty, and the connection fails through its
    // handlers rather than by a null result.
    return toEndpoint({directory.isEmpty() ? QString() : directory + QLatin1Char('/') + serviceName, QByteArray()});
}

std::shared_ptr<XpcConnection> XpcConnection::toEndpoint(const XpcEndpoint &endpoint)
{
    std::shared_ptr<XpcConnection> connection(new XpcConnection);
    const QString path = endpoint.socketPath.isEmpty() ? QStringLiteral("/nonexistent") : endpoint.socketPath;
    // Kept for resume(), so that handlers and interfaces can be set before a connection attempt
    // can fail or a message can arrive.
    connection->_setUp = [path, token = endpoint.token](XpcConnectionWorker *worker) { worker->connectTo(path, token); };
    connection->startWorker([](XpcConnectionWorker *) {});
    return connection;
}

std::shared_ptr<XpcConnection> XpcConnection::fromAcceptedSocket(int descriptor, const QByteArray &token,
    const std::function<void(const std::shared_ptr<XpcConnection> &)> &onHello, const std::function<void(XpcConnection *)> &onEnd)
{
    std::shared_ptr<XpcConnection> connection(new XpcConnection);
    connection->startWorker([descriptor, token, onHello, onEnd](XpcConnectionWorker *worker) {
        worker->adopt(descriptor, token, onHello, onEnd);
    });
    return connection;
}

void XpcConnection::setExportedInterface(const XpcInterface &interface)
{
    QMutexLocker lock(&_mutex);
    _exportedInterface = interface;
}

void XpcConnection::setExportedObject(const std::shared_ptr<XpcExportedObject> &object)
{
    QMutexLocker lock(&_mutex);
    _exportedObject = object;
}

void XpcConnection::setRemoteObjectInterface(const XpcInterface &interface)
{
    QMutexLocker lock(&_mutex);
    _remoteInterface = interface;
}

// Read by connectTo() once the socket is connected. Connections made from an accepted socket do
// not use it.
void XpcConnection::setRequiredPeerExecutable(const QString &executable)
{
    QMutexLocker lock(&_mutex);
    _requiredPeerExecutable = executable;
}

void XpcConnection::setInterruptionHandler(const XpcHandler &handler)
{
    QMutexLocker lock(&_mutex);
    _interruptionHandler = handler;
}

void XpcConnection::setInvalidationHandler(const XpcHandler &handler)
{
    QMutexLocker lock(&_mutex);
    _invalidationHandler = handler;
}

// The first call takes the stored setup and runs it on the worker; later calls do nothing. An
// accepted connection has no stored setup, so for it this only lets held messages through.
void XpcConnection::resume()
{
    std::function<void(XpcConnectionWorker *)> setUp;
    {
        QMutexLocker lock(&_mutex);
        if (_resumed)
            return;
        _resumed = true;
        setUp = std::exchange(_setUp, {});
    }
    QMetaObject::invokeMethod(_worker, [worker = _worker, setUp] {
        if (setUp)
            setUp(worker);
        worker->deliverHeld();
    }, Qt::QueuedConnection);
}

// Only posts the end, so isValid() can still be true right after this returns. Work posted earlier
// runs first.
void XpcConnection::invalidate()
{
    QMetaObject::invokeMethod(_worker, [worker = _worker] { worker->end(false); }, Qt::QueuedConnection);
}

bool XpcConnection::isValid() const
{
    QMutexLocker lock(&_mutex);
    return _valid;
}

std::shared_ptr<XpcRemoteProxy> XpcConnection::remoteObjectProxyWithErrorHandler(const XpcErrorHandler &errorHandler)
{
    // The proxy gets a weak reference and does not keep the connection alive.
    return std::make_shared<XpcRemoteProxy>(weak_from_this(), errorHandler);
}

// The call is checked on the caller's thread against the remote interface as it is now, but even a
// refusal is reported from the connection's thread, so error handlers never run inside the caller.
// A refused message is not sent and leaves the link open.
void XpcConnection::send(const QString &selector, const QCborArray &arguments, const XpcReplyBlock &reply, const XpcErrorHandler &errorHandler)
{
    QString why;
    {
        QMutexLocker lock(&_mutex);
        why = _remoteInterface.checkCall(selector, arguments, static_cast<bool>(reply));
    }
    QMetaObject::invokeMethod(_worker, [worker = _worker, why, selector, arguments, reply, errorHandler] {
        if (!why.isEmpty()) {
            qCWarning(lcXpcConnection).noquote() << "Refused to send a message:" << why;
            if (errorHandler)
                errorHandler({XpcError::linkDomain(), XpcError::MessageRefused, why});
            return;
        }
        worker->send(selector, arguments, reply, errorHandler);
    }, Qt::QueuedConnection);
}

} // namespace Vyn::Platform
