#include "macOS/singleinstancemanager.h"
#include "testregistry.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using Vyn::SingleInstanceManager;

namespace {

// A socket file as a crashed instance leaves it: bound once, nobody listening.
bool leaveStaleSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::strncpy(address.sun_path, encoded.constData(), sizeof(address.sun_path) - 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// Connects, writes the pieces with event-loop turns in between, and hangs up.
void sendInPieces(const QList<QByteArray> &pieces)
{
    QLocalSocket socket;
    socket.connectToServer(SingleInstanceManager::socketPath());
    QVERIFY(socket.waitForConnected(1000));
    for (const auto &piece : pieces) {
        socket.write(piece);
        QVERIFY(socket.waitForBytesWritten(1000));
        QTest::qWait(20);
    }
    socket.disconnectFromServer();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { QFile::remove(SingleInstanceManager::socketPath()); }

    void firstIsPrimarySecondIsNot()
    {
        QVERIFY(!QFileInfo::exists(SingleInstanceManager::socketPath()));
        auto primary = std::make_unique<SingleInstanceManager>();
        QVERIFY(primary->isPrimaryInstance());
        QVERIFY(QFileInfo::exists(SingleInstanceManager::socketPath()));

        {
            SingleInstanceManager second;
            QVERIFY(!second.isPrimaryInstance());
        }
        // A non-primary process that ends leaves the primary's socket alone.
        QVERIFY(QFileInfo::exists(SingleInstanceManager::socketPath()));

        primary.reset();
        QVERIFY(!QFileInfo::exists(SingleInstanceManager::socketPath()));
    }

    void socketIsForTheUserOnly()
    {
        SingleInstanceManager primary;
        const QFileInfo info(SingleInstanceManager::socketPath());
        QVERIFY(info.exists());
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QCOMPARE(info.permissions() & others, QFile::Permissions());
    }

    void staleSocketIsReplaced()
    {
        QVERIFY(leaveStaleSocket(SingleInstanceManager::socketPath()));
        QVERIFY(QFileInfo::exists(SingleInstanceManager::socketPath()));

        SingleInstanceManager manager;
        QVERIFY(manager.isPrimaryInstance());

        SingleInstanceManager second;
        QVERIFY(!second.isPrimaryInstance());
        QSignalSpy received(&manager, &SingleInstanceManager::messageReceived);
        QVERIFY(second.sendMessage("MSG_SHOWMAINDIALOG", 1000));
        QVERIFY(received.wait(2000));
        QCOMPARE(received.first().first().toByteArray(), QByteArray("MSG_SHOWMAINDIALOG"));
    }

    void sendWithoutPrimaryFails()
    {
        SingleInstanceManager manager;
        QFile::remove(SingleInstanceManager::socketPath()); // nobody listens at the path any more
        QTest::ignoreMessage(QtWarningMsg, "sendMessage: could not connect to primary instance");
        QVERIFY(!manager.sendMessage("hello", 100));
    }

    void messagesArriveWholeAndSeparately()
    {
        SingleInstanceManager primary;
        QSignalSpy received(&primary, &SingleInstanceManager::messageReceived);

        // Two peers whose connections overlap.
        QLocalSocket first;
        QLocalSocket second;
        first.connectToServer(SingleInstanceManager::socketPath());
        second.connectToServer(SingleInstanceManager::socketPath());
        QVERIFY(first.waitForConnected(1000));
        QVERIFY(second.waitForConnected(1000));
        first.write("one-");
        second.write("two");
        QVERIFY(first.waitForBytesWritten(1000));
        QVERIFY(second.waitForBytesWritten(1000));
        QTest::qWait(20);
        first.write("more");
        QVERIFY(first.waitForBytesWritten(1000));
        second.disconnectFromServer();
        QTRY_COMPARE(received.size(), 1);
        first.disconnectFromServer();
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received.at(0).first().toByteArray(), QByteArray("two"));
        QCOMPARE(received.at(1).first().toByteArray(), QByteArray("one-more"));
    }

    void piecesAreJoined()
    {
        SingleInstanceManager primary;
        QSignalSpy received(&primary, &SingleInstanceManager::messageReceived);
        sendInPieces({"MSG_PARSE", "OPTIONS:", "/bin/holvane|--logwindow"});
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toByteArray(), QByteArray("MSG_PARSEOPTIONS:/bin/holvane|--logwindow"));
    }

    void emptyConnectionSignalsNothing()
    {
        SingleInstanceManager primary;
        QSignalSpy received(&primary, &SingleInstanceManager::messageReceived);
        sendInPieces({});
        sendInPieces({"after"});
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toByteArray(), QByteArray("after"));
    }

    void oversizedMessageIsDropped()
    {
        SingleInstanceManager primary;
        QSignalSpy received(&primary, &SingleInstanceManager::messageReceived);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Dropping a message of more than"));
        {
            QLocalSocket socket;
            socket.connectToServer(SingleInstanceManager::socketPath());
            QVERIFY(socket.waitForConnected(1000));
            const QByteArray chunk(64 * 1024, 'x');
            qsizetype sent = 0;
            while (sent <= SingleInstanceManager::maxMessageSize && socket.state() == QLocalSocket::ConnectedState) {
                socket.write(chunk);
                sent += chunk.size();
                // The receiver lives on this thread: let it read while we write.
                while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState) {
                    socket.waitForBytesWritten(20);
                    QCoreApplication::processEvents();
                }
            }
            QCOMPARE(socket.bytesToWrite(), 0);
            socket.disconnectFromServer();
        }
        sendInPieces({"small"});
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toByteArray(), QByteArray("small"));
    }
};

VYN_TEST_CLASS(TestSingleInstance)
#include "testsingleinstance.moc"
