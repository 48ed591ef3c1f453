/*
 * Writes text lines to a client's device and keeps a 1024-bit filter of directory hashes that
 * tells which directories the client has asked about. Errors take the same path as other messages.
 * Marking and testing a directory go through the same two helpers, so that equal directories give
 * equal bits. Bits are set but never cleared, so the filter only fills up over a listener's life.
 */
#include "socketlistener.h"

#include <QHash>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSocketListener, "holvane.gui.socketapi", QtInfoMsg)

constexpr int listenerSendWaitMs = 1000;

/// The directory of @p path: everything before its last "/", the whole path when it has none.
QString listenerDirectoryOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

/// The two filter bits of a directory: the low ten bits of each half of its 32-bit hash.
std::pair<qsizetype, qsizetype> listenerFilterBits(const QString &directory)
{
    // The cast keeps 32 bits of a hash that can be wider. For 0x00050403 the pair is 3 (0x0403 &
    // 1023) and 5; the mask keeps both within the filter's 1024 bits.
    const auto hash = static_cast<quint32>(qHash(directory, 0));
    return {hash & 1023U, (hash >> 16) & 1023U};
}
} // namespace

SocketListener::SocketListener(QIODevice *socket)
    : _socket(socket)
{
}

SocketListener::~SocketListener() = default;

void SocketListener::sendMessage(const QString &message, bool doWait) const
{
    if (!_socket) {
        qCWarning(lcSocketListener) << "Not sending message to dead socket:" << message;
        return;
    }
    qCDebug(lcSocketListener) << "Sending SocketAPI message -->" << message << "to" << _socket.data();

    QString line = message;
    if (!line.endsWith(QLatin1Char('\n')))
        line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    const qint64 written = _socket->write(bytes);
    if (doWait)
        _socket->waitForBytesWritten(listenerSendWaitMs);
    // A failed write returns -1, which differs from the size too, so it is also logged; nothing is
    // sent again.
    if (written != bytes.size())
        qCWarning(lcSocketListener) << "Could not send all data on socket for " << line;
}

void SocketListener::sendError(const QString &message) const
{
    sendMessage(QStringLiteral("ERROR:") + message);
}

void SocketListener::registerMonitoredDirectory(const QString &path)
{
    const auto [first, second] = listenerFilterBits(listenerDirectoryOf(path));
    _directoryFilter.setBit(first);
    _directoryFilter.setBit(second);
}

bool SocketListener::isMonitoredDirectory(const QString &path) const
{
    const auto [first, second] = listenerFilterBits(listenerDirectoryOf(path));
    return _directoryFilter.testBit(first) && _directoryFilter.testBit(second);
}

} // namespace Vyn
