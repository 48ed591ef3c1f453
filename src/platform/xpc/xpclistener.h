#pragma once

#include "xpcconnection.h"
#include "xpcendpoint.h"

#include <QString>

#include <functional>
#include <memory>

namespace Vyn::Platform {

struct XpcListenerCore;

/**
 * Accepts connections: a named listener serves a service that clients find by its name; an
 * anonymous one is reached only through its endpoint, which carries a random token a client must
 * show. A peer of another user, or whose executable is not on the allow-list, is turned away
 * before any frame is read. New connections reach the delegate one at a time on the listener's
 * own thread; it configures and resumes the ones it keeps and answers true. The listener holds an
 * accepted connection until the connection ends.
 */
class XpcListener
{
public:
    using Delegate = std::function<bool(const std::shared_ptr<XpcConnection> &connection)>;

    [[nodiscard]] static std::unique_ptr<XpcListener> anonymous();
    [[nodiscard]] static std::unique_ptr<XpcListener> forService(const QString &serviceName);
    ~XpcListener();

    XpcListener(const XpcListener &) = delete;
    XpcListener &operator=(const XpcListener &) = delete;

    void setDelegate(const Delegate &delegate);
    /// Starts listening; false (and why in @p errorString) when the socket cannot be made.
    bool resume(QString *errorString = nullptr);
    /// Stops accepting; connections already accepted stay as they are.
    void invalidate();
    /// How clients reach an anonymous listener; invalid before resume().
    [[nodiscard]] XpcEndpoint endpoint() const;

private:
    XpcListener(const QString &socketPath, const QByteArray &token);
    std::shared_ptr<XpcListenerCore> _core;
};

} // namespace Vyn::Platform
