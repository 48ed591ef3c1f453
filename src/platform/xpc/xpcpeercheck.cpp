/*
 * Decides which processes may be at the other end of a local socket, and where such sockets live.
 * verify() asks the kernel who the peer is and compares its user, its executable and, on request,
 * one required program, stopping at the first mismatch. The allow-list and the directory override
 * form one process-wide state behind a mutex. Paths are resolved before they are stored, because
 * the /proc link they are compared with names the real file.
 */
#include "xpcpeercheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vyn::Platform {

namespace {
struct XpcPeerCheckState
{
    QMutex mutex;
    QSet<QString> allowed;
    QString socketDirectory;
};
Q_GLOBAL_STATIC(XpcPeerCheckState, xpcPeerCheckState)

QString xpcCanonicalExecutable(const QString &path)
{
    // canonicalFilePath() is empty for a file that does not exist; the path is then kept as given.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}
} // namespace

void XpcPeerCheck::allowExecutable(const QString &path)
{
    QMutexLocker lock(&xpcPeerCheckState->mutex);
    xpcPeerCheckState->allowed.insert(xpcCanonicalExecutable(path));
}

void XpcPeerCheck::setAllowedExecutables(const QStringList &paths)
{
    // One lock spans clearing and refilling, so a verify() on another thread does not meet a
    // half-filled list.
    QMutexLocker lock(&xpcPeerCheckState->mutex);
    xpcPeerCheckState->allowed.clear();
    for (const QString &path : paths)
        xpcPeerCheckState->allowed.insert(xpcCanonicalExecutable(path));
}

QStringList XpcPeerCheck::allowedExecutables()
{
    QMutexLocker lock(&xpcPeerCheckState->mutex);
    QStringList list(xpcPeerCheckState->allowed.cbegin(), xpcPeerCheckState->allowed.cend());
    // Added on reading rather than stored, so clearing the set cannot remove it.
    list.append(xpcCanonicalExecutable(QCoreApplication::applicationFilePath()));
    return list;
}

// Writes to `why` without testing it, so the caller must pass a valid pointer.
bool XpcPeerCheck::verify(int descriptor, QString *why, const QString &requiredExecutable)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        *why = QStringLiteral("its credentials cannot be read");
        return false;
    }
    if (credentials.uid != ::geteuid()) {
        *why = QStringLiteral("it runs as user %1").arg(credentials.uid);
        return false;
    }
    // The target is empty when the process is gone or may not be inspected, and the peer is
    // refused. Linux appends " (deleted)" once the file was removed or replaced, so such a process
    // does not match its plain path.
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(credentials.pid));
    if (executable.isEmpty() || !allowedExecutables().contains(executable)) {
        *why = QStringLiteral("its executable %1 is not on the allow-list").arg(executable.isEmpty() ? QStringLiteral("(unknown)") : executable);
        return false;
    }
    if (!requiredExecutable.isEmpty() && executable != xpcCanonicalExecutable(requiredExecutable)) {
        *why = QStringLiteral("its executable %1 is not %2").arg(executable, requiredExecutable);
        return false;
    }
    return true;
}

void XpcPeerCheck::setSocketDirectory(const QString &path)
{
    QMutexLocker lock(&xpcPeerCheckState->mutex);
    xpcPeerCheckState->socketDirectory = path;
}

QString XpcPeerCheck::socketDirectory()
{
    QString directory;
    {
        QMutexLocker lock(&xpcPeerCheckState->mutex);
        directory = xpcPeerCheckState->socketDirectory;
    }
    // An override is returned as it is, without being created or checked.
    if (!directory.isEmpty())
        return directory;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    directory = runtime + QStringLiteral("/holvane-xpc");
    // mkdir() fails when the folder already exists, so its result is ignored and lstat() judges
    // what is there.
    const QByteArray encoded = QFile::encodeName(directory);
    ::mkdir(encoded.constData(), 0700);
    // lstat() does not follow links, so a link to a folder is refused. The mask 077 covers group
    // and others: mode 0750 leaves 050 and fails, 0700 leaves 0 and passes.
    struct stat status {};
    // Only a folder of our own that nobody else may enter holds our sockets.
    if (::lstat(encoded.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & 077) != 0)
        return {};
    return directory;
}

} // namespace Vyn::Platform
