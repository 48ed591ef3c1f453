#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace Vyn {

/**
 * Tells a refused local-network permission apart from an ordinary network failure.
 *
 * Ask it after a request to a server has failed or timed out. The answer always arrives later,
 * never inside the call, as a queued call on the context object, and only while that object
 * exists. On this platform nothing restricts access to the local network, so the answer is
 * "not denied"; tests can replace the decision with setDecisionForTesting().
 */
class LocalNetworkPermission
{
public:
    using Callback = std::function<void(bool denied)>;
    /// Decides, for a server URL, whether access counts as denied.
    using Decision = std::function<bool(const QUrl &url)>;

    LocalNetworkPermission() = delete;

    /// Starts a check for the server of `url` and returns at once. `callback` runs at most once,
    /// later, on the context's thread and only while `context` exists; never with a null context.
    static void checkDeniedForConnection(const QUrl &url, QObject *context, Callback callback);

    /// "Local Network access is disabled. ..." (translated in the context "LocalNetworkPermission").
    static QString deniedError();

    /// The port a check for `url` looks at: the URL's own, else 443 for "https" and 80 otherwise.
    static int probePort(const QUrl &url);

    /// Replaces the platform's decision (an empty function restores it).
    static void setDecisionForTesting(Decision decision);
};

} // namespace Vyn
