#pragma once

#include <QLocalSocket>
#include <QStringList>
#include <QTest>

namespace Vyn::Test {

/**
 * A file manager's side of the socket API: sends command lines and collects the lines it gets,
 * while the event loop runs the program's side in the same thread.
 *
 *     SocketApiClient client(socketPath);
 *     QVERIFY(client.isConnected());
 *     client.send("VERSION");
 *     QCOMPARE(client.takeLines(1), QStringList{"VERSION:34.0.4:1.1"});
 */
class SocketApiClient
{
public:
    explicit SocketApiClient(const QString &socketPath)
    {
        _socket.connectToServer(socketPath);
        _socket.waitForConnected(5000);
        QObject::connect(&_socket, &QLocalSocket::readyRead, &_socket, [this] { readLines(); });
    }

    [[nodiscard]] bool isConnected() const { return _socket.state() == QLocalSocket::ConnectedState; }

    void sendRaw(const QByteArray &bytes)
    {
        _socket.write(bytes);
        _socket.flush();
    }
    void send(const QString &line) { sendRaw(line.toUtf8() + '\n'); }

    /// Waits until @p count lines arrived and takes them.
    [[nodiscard]] QStringList takeLines(qsizetype count)
    {
        // Waits as long as lines keep coming: a long answer takes its time on a loaded machine.
        for (qsizetype before = -1; _lines.size() < count && _lines.size() != before;) {
            before = _lines.size();
            if (QTest::qWaitFor([&] { return _lines.size() >= count; }, 5000))
                break;
        }
        if (_lines.size() < count)
            return std::exchange(_lines, {});
        QStringList taken = _lines.mid(0, count);
        _lines.remove(0, count);
        return taken;
    }
    /// Takes lines up to and including the first that equals @p last.
    [[nodiscard]] QStringList takeUntil(const QString &last)
    {
        if (!QTest::qWaitFor([&] { return _lines.contains(last); }, 5000))
            return std::exchange(_lines, {});
        const qsizetype end = _lines.indexOf(last) + 1;
        QStringList taken = _lines.mid(0, end);
        _lines.remove(0, end);
        return taken;
    }
    /// The lines that arrived before the answer to a VERSION sent now: what the program had sent
    /// until then, since it answers in order.
    [[nodiscard]] QStringList takePending()
    {
        send(QStringLiteral("VERSION"));
        QStringList taken = takeUntil(QStringLiteral("VERSION:34.0.4:1.1"));
        taken.removeLast();
        return taken;
    }

    [[nodiscard]] bool waitForDisconnected()
    {
        return QTest::qWaitFor([&] { return _socket.state() == QLocalSocket::UnconnectedState; }, 5000);
    }

private:
    void readLines()
    {
        while (_socket.canReadLine())
            _lines.append(QString::fromUtf8(_socket.readLine()).chopped(1));
    }

    QLocalSocket _socket;
    QStringList _lines;
};

} // namespace Vyn::Test
