#pragma once

#include <QObject>

class QLocalServer;

namespace Vyn {

/**
 * Keeps one running instance per user.
 *
 * The constructor decides whether this process is the primary instance: when another process
 * answers on the per-user socket, it is not; otherwise a stale socket file is removed and this
 * process listens on it. The primary receives one message per connection (everything a peer
 * writes before it disconnects); a later start delivers its message with sendMessage().
 */
class SingleInstanceManager : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstanceManager(QObject *parent = nullptr);
    ~SingleInstanceManager() override;

    [[nodiscard]] bool isPrimaryInstance() const { return _primary; }

    /// Delivers one message to the primary instance; true when all bytes were written in time.
    [[nodiscard]] bool sendMessage(const QByteArray &message, int timeoutMs);

    /// The socket file "si" in the user's home directory.
    static QString socketPath();

    /// A peer that sends more than this is cut off and its message dropped.
    static constexpr qsizetype maxMessageSize = 1024 * 1024;

Q_SIGNALS:
    void messageReceived(const QByteArray &message);

private:
    void onNewConnection();

    bool _primary = false;
    QLocalServer *_server = nullptr;
};

} // namespace Vyn
