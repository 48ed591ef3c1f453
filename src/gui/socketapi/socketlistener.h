#pragma once

#include <QBitArray>
#include <QIODevice>
#include <QPointer>
#include <QString>

namespace Vyn {

/**
 * One client of the socket API: every reply and push for it goes through sendMessage(). It never
 * owns its device; a listener whose device is gone drops what it is given.
 */
class SocketListener
{
public:
    explicit SocketListener(QIODevice *socket = nullptr);
    virtual ~SocketListener();

    SocketListener(const SocketListener &) = delete;
    SocketListener &operator=(const SocketListener &) = delete;

    /// Sends @p message as one line (a line feed is added when it has none). With @p doWait, waits
    /// up to a second for the bytes to be written.
    virtual void sendMessage(const QString &message, bool doWait = false) const;
    /// "ERROR:" followed by @p message.
    void sendError(const QString &message) const;

    /// Marks the directory of @p path: the client asked about one of its entries and from now on
    /// hears of their status changes.
    void registerMonitoredDirectory(const QString &path);
    /// Whether the directory of @p path was marked. It may say yes for a directory that was never
    /// marked (two bits of one hash decide), but never no for one that was.
    [[nodiscard]] bool isMonitoredDirectory(const QString &path) const;

    [[nodiscard]] QIODevice *socket() const { return _socket.data(); }

private:
    QPointer<QIODevice> _socket;
    QBitArray _directoryFilter{1024};
};

} // namespace Vyn
