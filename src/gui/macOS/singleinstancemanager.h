#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace Vyn {

/**
 * Keeps one running instance per user.
 *
 * The constructor decides whether this process is the primary instance: when another process
 * answers on the per-user socket, it is not; otherwise a stale socket of ours is removed and this
 * process listens on it. The primary receives one message per connection (everything a peer
 * writes before it disconnects); a later start delivers its message with sendMessage().
 *
 * The socket lives in a private folder of the program in the user's runtime directory. Nothing
 * there but a socket of this user is ever removed: when the socket cannot be made, the manager is
 * neither primary nor secondary, and errorString() says why.
 */
class SingleInstanceManager : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstanceManager(QObject *parent = nullptr);
    ~SingleInstanceManager() override;

    [[nodiscard]] bool isPrimaryInstance() const { return _primary; }
    /// Whether this process could not tell if another instance runs, because it could not make
    /// the socket; errorString() says why.
    [[nodiscard]] bool failed() const { return !_errorString.isEmpty(); }
    [[nodiscard]] QString errorString() const { return _errorString; }

    /// Delivers one message to the primary instance; true when all bytes were written in time.
    [[nodiscard]] bool sendMessage(const QByteArray &message, int timeoutMs);

    /// The socket "si" in the program's folder of the user's runtime directory; empty when there
    /// is no runtime directory.
    static QString socketPath();

    /// A peer that sends more than this is cut off and its message dropped.
    static constexpr qsizetype maxMessageSize = 1024 * 1024;

Q_SIGNALS:
    void messageReceived(const QByteArray &message);

private:
    void listen(const QString &path);
    void onNewConnection();

    bool _primary = false;
    QString _errorString;
    QLocalServer *_server = nullptr;
};

} // namespace Vyn
