#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <optional>

#include <unistd.h>

namespace Vyn::Test {

/**
 * A peer on a local socket that runs as another user ("nobody", through setpriv and the system's
 * python3), for the tests of the peer checks. The tests run as root in CI, which may switch.
 */
namespace OtherUserPeer {

inline QString setpriv()
{
    return QStandardPaths::findExecutable(QStringLiteral("setpriv"));
}

/// The system's interpreter: one below root's home would be out of the other user's reach.
inline QString python()
{
    return QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

/// Why no such peer can run here; empty when it can.
inline QString unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root to run a peer as another user");
    if (setpriv().isEmpty() || python().isEmpty())
        return QStringLiteral("needs setpriv and python3");
    return {};
}

/// Connects to @p socketPath as nobody, sends @p bytes and reads until the other side hangs up;
/// what it read, or nothing when it could not connect or did not finish.
inline std::optional<QByteArray> exchange(const QString &socketPath, const QByteArray &bytes)
{
    QProcess peer;
    peer.start(setpriv(), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), python(),
                              QStringLiteral("-c"),
                              QStringLiteral("import socket,sys\n"
                                             "s=socket.socket(socket.AF_UNIX)\n"
                                             "s.connect(sys.argv[1])\n"
                                             "try: s.sendall(bytes.fromhex(sys.argv[2]))\n"
                                             "except OSError: pass\n"
                                             "data=b''\n"
                                             "while True:\n"
                                             "    try: chunk=s.recv(4096)\n"
                                             "    except OSError: break\n"
                                             "    if not chunk: break\n"
                                             "    data+=chunk\n"
                                             "print('received', data.hex())\n"),
                              socketPath, QString::fromLatin1(bytes.toHex())});
    if (!QTest::qWaitFor([&peer] { return peer.state() == QProcess::NotRunning; }, 10000) || peer.exitStatus() != QProcess::NormalExit
        || peer.exitCode() != 0) {
        qWarning().noquote() << "The other user's peer failed:" << peer.readAllStandardError();
        return std::nullopt;
    }
    const QByteArray output = peer.readAllStandardOutput().trimmed();
    if (!output.startsWith("received"))
        return std::nullopt;
    return QByteArray::fromHex(output.mid(qstrlen("received")).trimmed());
}

} // namespace OtherUserPeer

} // namespace Vyn::Test
