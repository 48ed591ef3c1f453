#pragma once

#include <QString>
#include <QStringList>

namespace Vyn::Platform {

/**
 * Who may speak over a link, standing for the code-signing requirement: a peer must run as this
 * user, and its executable must be on the allow-list (this program's own executable always is).
 * Both ends check the other when the link is made, before any frame is read.
 */
class XpcPeerCheck
{
public:
    /// Adds an executable by its path (links resolved) to the allow-list of this process.
    static void allowExecutable(const QString &path);
    /// Replaces the allow-list; this program's own executable stays on it.
    static void setAllowedExecutables(const QStringList &paths);
    [[nodiscard]] static QStringList allowedExecutables();

    /// Whether the peer of the connected local socket @p descriptor may speak; when not, why. With
    /// @p requiredExecutable the peer must moreover run exactly that program.
    [[nodiscard]] static bool verify(int descriptor, QString *why, const QString &requiredExecutable = {});

    /// The folder of the link's sockets: private to the user, in the user's runtime directory; made
    /// when missing. Empty when there is none or it is not private.
    [[nodiscard]] static QString socketDirectory();
    /// A folder to use instead (a test's), or empty for the runtime directory's.
    static void setSocketDirectory(const QString &path);
};

} // namespace Vyn::Platform
