#pragma once

#include "xpcconnection.h"

namespace Vyn::Platform {

/**
 * Sends the messages of a connection's remote interface. It stays usable while held, also after
 * its connection ended: a message then only reaches the error handler.
 */
class XpcRemoteProxy
{
public:
    XpcRemoteProxy(const std::weak_ptr<XpcConnection> &connection, const XpcErrorHandler &errorHandler);

    /// Sends @p selector with @p arguments; @p reply, when given, runs on the connection's thread
    /// with the peer's answer.
    void send(const QString &selector, const QCborArray &arguments = {}, const XpcReplyBlock &reply = {}) const;

private:
    std::weak_ptr<XpcConnection> _connection;
    XpcErrorHandler _errorHandler;
};

} // namespace Vyn::Platform
