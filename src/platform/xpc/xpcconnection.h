#pragma once

#include "xpcendpoint.h"
#include "xpcerror.h"
#include "xpcinterface.h"

#include <QCborArray>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace Vyn::Platform {

class XpcConnectionWorker;
class XpcRemoteProxy;

using XpcHandler = std::function<void()>;
using XpcReplyBlock = std::function<void(const QCborArray &arguments)>;
using XpcErrorHandler = std::function<void(const XpcError &error)>;

/// The object that answers the messages of a connection's exported interface.
class XpcExportedObject
{
public:
    virtual ~XpcExportedObject();
    /// One message, on the connection's thread, its arguments already checked against the
    /// exported interface. @p reply is empty for a message without a reply block; otherwise it may
    /// be called once, from any thread, with arguments that fit the reply's types.
    virtual void handleMessage(const QString &selector, const QCborArray &arguments, const XpcReplyBlock &reply) = 0;
};

/**
 * One link between two processes. Each connection has a serial thread of its own: the exported
 * object's messages, reply blocks and handlers run there, in the order they arrive, never on the
 * thread that made the connection.
 *
 * Nothing flows before resume(). A connection ends once: when it could not be made, when either
 * side invalidates it, when the peer breaks the protocol (a frame too long, nested too deep, not
 * CBOR, or a message not in the table) or when the peer goes away. A peer that went away after the
 * link was made interrupts it first. Every end runs the invalidation handler once, and every reply
 * still awaited reaches its proxy's error handler instead.
 */
class XpcConnection : public std::enable_shared_from_this<XpcConnection>
{
public:
    /// A connection to the named service @p serviceName (a listener made with XpcListener::forService).
    [[nodiscard]] static std::shared_ptr<XpcConnection> toService(const QString &serviceName);
    /// A connection to an anonymous listener.
    [[nodiscard]] static std::shared_ptr<XpcConnection> toEndpoint(const XpcEndpoint &endpoint);
    ~XpcConnection();

    XpcConnection(const XpcConnection &) = delete;
    XpcConnection &operator=(const XpcConnection &) = delete;

    void setExportedInterface(const XpcInterface &interface);
    void setExportedObject(const std::shared_ptr<XpcExportedObject> &object);
    void setRemoteObjectInterface(const XpcInterface &interface);
    /// Only a server running this program (besides being on the allow-list) may be on the other
    /// end: for a link that carries a secret meant for one program. Checked when the link is made;
    /// set before resume().
    void setRequiredPeerExecutable(const QString &executable);
    /// Set to an empty function to clear.
    void setInterruptionHandler(const XpcHandler &handler);
    void setInvalidationHandler(const XpcHandler &handler);

    void resume();
    void invalidate();
    [[nodiscard]] bool isValid() const;

    /// Messages sent through the proxy that cannot be delivered, or are refused by the remote
    /// interface, reach @p errorHandler on the connection's thread in place of their reply.
    [[nodiscard]] std::shared_ptr<XpcRemoteProxy> remoteObjectProxyWithErrorHandler(const XpcErrorHandler &errorHandler);

    /// The connection's serial thread.
    [[nodiscard]] QThread *thread() const { return _thread; }

private:
    friend class XpcConnectionWorker;
    friend struct XpcListenerCore;
    friend class XpcRemoteProxy;

    XpcConnection();
    /// The server's end of a link that @p descriptor carries: once the client showed @p token,
    /// @p onHello decides whether to keep it; @p onEnd runs when it ended.
    [[nodiscard]] static std::shared_ptr<XpcConnection> fromAcceptedSocket(int descriptor, const QByteArray &token,
        const std::function<void(const std::shared_ptr<XpcConnection> &)> &onHello, const std::function<void(XpcConnection *)> &onEnd);
    void startWorker(const std::function<void(XpcConnectionWorker *)> &setUp);
    void send(const QString &selector, const QCborArray &arguments, const XpcReplyBlock &reply,
        const XpcErrorHandler &errorHandler);

    mutable QMutex _mutex;
    XpcInterface _exportedInterface;
    XpcInterface _remoteInterface;
    QString _requiredPeerExecutable;
    std::shared_ptr<XpcExportedObject> _exportedObject;
    XpcHandler _interruptionHandler;
    XpcHandler _invalidationHandler;
    bool _resumed = false;
    bool _valid = true;
    std::function<void(XpcConnectionWorker *)> _setUp; ///< how the worker starts, until resume()

    QThread *_thread = nullptr;
    XpcConnectionWorker *_worker = nullptr;
};

} // namespace Vyn::Platform
