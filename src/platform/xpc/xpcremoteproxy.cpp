/*
 * Passes messages to a connection without keeping it alive, and reports to the error handler once
 * it is gone.
 */
#include "xpcremoteproxy.h"

namespace Vyn::Platform {

XpcRemoteProxy::XpcRemoteProxy(const std::weak_ptr<XpcConnection> &connection, const XpcErrorHandler &errorHandler)
    : _connection(connection)
    , _errorHandler(errorHandler)
{
}

void XpcRemoteProxy::send(const QString &selector, const QCborArray &arguments, const XpcReplyBlock &reply) const
{
    // The locked pointer holds the connection until send() returns. Otherwise the handler runs at
    // once on the caller's thread, and `reply` is not called.
    if (const auto connection = _connection.lock()) {
        connection->send(selector, arguments, reply, _errorHandler);
    } else if (_errorHandler) {
        _errorHandler({XpcError::linkDomain(), XpcError::ConnectionInvalid, QStringLiteral("The connection is gone.")});
    }
}

} // namespace Vyn::Platform
