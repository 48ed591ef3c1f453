/*
 * Runs SingleInstanceManager against a real local socket at socketPath(): who becomes primary,
 * what happens to an entry already at that path, and how bytes turn into messages. One manager
 * holds the socket as primary; peers connect, write and hang up, and the hang-up ends the message.
 * Sender and receiver share one thread, so the tests must let the event loop run before they can
 * expect a signal. They also share the same path, so they depend on cleanup() to clear it.
 */
#include "macOS/singleinstancemanager.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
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
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::strncpy(address.sun_path, encoded.constData(), sizeof(address.sun_path) - 1);
    // bind() creates the socket file and close() does not remove it; with no listen() in between,
    // connections to it are refused.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// Connects, writes the pieces with event-loop turns in between, and hangs up.
void sendInPieces(const QList<QByteArray> &pieces)
{
    // A failed QVERIFY here returns from this helper only; the calling test carries on, though it
    // is already marked as failed.
    QLocalSocket socket;
    socket.connectToServer(SingleInstanceManager::socketPath());
    QVERIFY(socket.waitForConnected(1000));
    for (const auto &piece : pieces) {
        socket.write(piece);
        QVERIFY(socket.waitForBytesWritten(1000));
        // Running the event loop lets the receiver take in this piece alone; without it several
        // pieces could arrive in a single read.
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

    void socketLivesInAPrivateFolderOfTheRuntimeDirectory()
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(!runtime.isEmpty());
        const QString folder = runtime + QStringLiteral("/holvane");
        QCOMPARE(SingleInstanceManager::socketPath(), folder + QStringLiteral("/si"));
        // A folder left open to others is made private before the socket goes into it.
        QVERIFY(QDir().mkpath(folder));
        // The owner gets full access and others may read and enter, 0705 in octal. This is set
        // before the manager is built, because its start has to tighten it.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

        SingleInstanceManager primary;
        QVERIFY(primary.isPrimaryInstance());
        QVERIFY(!primary.failed());
        const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // permissions() also reports the current user's rights in the User bits; they are masked
        // out, so any group or other bit still set fails the comparison.
        QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly);
    }

    /// Without a runtime directory the socket goes to Qt's private stand-in for it, never the home folder.
    void withoutRuntimeDirectoryNotInTheHomeFolder()
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // Set up before the variable is removed, so a failed check that returns early still gives
        // later tests their runtime directory back.
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtime); });
        qunsetenv("XDG_RUNTIME_DIR");
        // An expected message that never comes fails the test, so socketPath() must look the
        // directory up again here.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("XDG_RUNTIME_DIR not set")));
        const QString path = SingleInstanceManager::socketPath();
        QVERIFY(!path.isEmpty());
        QVERIFY2(!path.startsWith(QDir::homePath() + QLatin1Char('/')), qPrintable(path));
    }

    /// Nothing at the socket's place is removed unless it is a socket: the start says so instead.
    void foreignEntryAtTheSocketIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << QStringLiteral("file");
        QTest::newRow("link") << QStringLiteral("link");
        QTest::newRow("folder") << QStringLiteral("folder");
        QTest::newRow("file in place of the folder") << QStringLiteral("folderFile");
    }
    void foreignEntryAtTheSocketIsLeftAlone()
    {
        QFETCH(QString, kind);
        const QString path = SingleInstanceManager::socketPath();
        const QString folder = QFileInfo(path).path();
        QVERIFY(QDir().mkpath(folder));
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("notes.txt"));
        const auto writeNotes = [](const QString &file) {
            QFile notes(file);
            return notes.open(QIODevice::WriteOnly) && notes.write("my notes") == 8;
        };
        // Names the file whose content must survive: the entry itself, the link's target, a file
        // inside the folder, or the file standing where the parent folder should be.
        QString kept = path;
        if (kind == QLatin1String("file")) {
            QVERIFY(writeNotes(path));
        } else if (kind == QLatin1String("link")) {
            QVERIFY(writeNotes(target));
            QVERIFY(QFile::link(target, path));
            kept = target;
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(writeNotes(path + QStringLiteral("/inside.txt")));
            kept = path + QStringLiteral("/inside.txt");
        } else {
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(writeNotes(folder));
            kept = folder;
        }
        // cleanup() cannot remove a folder, so each shape is covered here: a file or link, a
        // folder, a file in place of the parent. The calls that do not fit leave things as they
        // are. Declared before the manager, the guard runs after the manager is gone.
        const auto removeAll = qScopeGuard([&] {
            QFile::remove(path);
            QDir(path).removeRecursively();
            QFile::remove(folder);
        });

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not make the single-instance socket: ")));
        SingleInstanceManager manager;
        QVERIFY(manager.failed());
        QVERIFY(!manager.isPrimaryInstance());
        QVERIFY(!manager.errorString().isEmpty());
        QFile notes(kept);
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("my notes"));
        if (kind == QLatin1String("link"))
            QVERIFY(QFileInfo(path).isSymLink());
    }

    void firstIsPrimarySecondIsNot()
    {
        QVERIFY(!QFileInfo::exists(SingleInstanceManager::socketPath()));
        // Held by pointer so that the primary can be ended in the middle of the test; its end must
        // take the socket file with it.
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
        // No read or write bit for group or others may be set; on Linux, connecting needs write
        // permission on the socket file.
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
        // wait() only counts signals that come after it starts, so the message must not have been
        // delivered during sendMessage().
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
        // Lets the receiver read "one-" and "two" first, so "more" comes in as a later read on a
        // connection it already knows.
        QTest::qWait(20);
        first.write("more");
        QVERIFY(first.waitForBytesWritten(1000));
        second.disconnectFromServer();
        // The second peer connected later but hangs up first, so its message comes first; a count
        // of exactly 1 shows that "one-" is still held back.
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
        // Sent after the empty connection, so a signal from the empty one would be first in the
        // spy and fail the check.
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
            // The loop stops once sent has passed the limit, by at most one chunk of 65536 bytes,
            // or earlier when the receiver hangs up.
            while (sent <= SingleInstanceManager::maxMessageSize && socket.state() == QLocalSocket::ConnectedState) {
                socket.write(chunk);
                sent += chunk.size();
                // The receiver lives on this thread: let it read while we write.
                while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState) {
                    // Without these event-loop turns the receiver would never read, the socket's
                    // buffer would fill up and the loop would not end.
                    socket.waitForBytesWritten(20);
                    QCoreApplication::processEvents();
                }
            }
            QCOMPARE(socket.bytesToWrite(), 0);
            socket.disconnectFromServer();
        }
        // A new connection must still get through, and as the only signal, so the large message
        // gave none, not even a part.
        sendInPieces({"small"});
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toByteArray(), QByteArray("small"));
    }
};

VYN_TEST_CLASS(TestSingleInstance)
#include "testsingleinstance.moc"
