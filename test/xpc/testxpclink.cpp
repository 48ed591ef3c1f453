/*
 * Tests the message link between processes with a listener in the test process. Accepted
 * connections go to a ServerSide, which answers through an EchoObject; the other end is a client
 * connection, a raw socket or a separate peer program. Both ends hold a table of messages, so a
 * client with a different table can send what the server must refuse. Handlers run on the
 * connections' threads: the server side records under a mutex, and the client handlers post their
 * results to the main thread, where the checks wait for them.
 */
#include "otheruserpeer.h"
#include "testregistry.h"
#include "unprivilegedfileaccess.h"

#include "platform/xpc/findersyncprotocols.h"
#include "platform/xpc/xpcconnection.h"
#include "platform/xpc/xpcframereader.h"
#include "platform/xpc/xpclistener.h"
#include "platform/xpc/xpcpeercheck.h"
#include "platform/xpc/xpcremoteproxy.h"

#include <QCborMap>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

using namespace Vyn::Platform;
using namespace Vyn::Test;
using Type = XpcInterface::Type;

namespace {

// One message with an argument of every type, answered with the same arguments.
const QString echoSelector = QStringLiteral("echo:reply:");
// Takes one string and has no reply. The tests see that it arrived by the counter in EchoObject.
const QString noteSelector = QStringLiteral("note:");

XpcInterface echoProtocol()
{
    // The order matters: everyType() must give its values in the same order, and the endpoint at
    // index 6 is read back by that index. The list serves for the arguments and for the reply,
    // since the echo returns what it got.
    const QList<Type> all{Type::String, Type::StringList, Type::StringMap, Type::MapList, Type::UInt64, Type::Bool, Type::Endpoint, Type::Error};
    return {QStringLiteral("EchoProtocol"), {{echoSelector, {all, true, all}}, {noteSelector, {{Type::String}, false, {}}}}};
}

// The same message names with other argument types: a peer that speaks it breaks the protocol.
XpcInterface looseProtocol()
{
    // Lets a wrong message pass the client's own check so that it reaches the server: here the
    // echo takes one string instead of eight arguments and the note takes none instead of one, and
    // two names are missing from the server's table.
    return {QStringLiteral("LooseProtocol"),
        {{echoSelector, {{Type::String}, true, {}}}, {noteSelector, {{}, false, {}}}, {QStringLiteral("unknown:"), {{}, false, {}}},
            {QStringLiteral("noteWithReply:"), {{Type::String}, true, {}}}}};
}

// Tells messages apart by selector first and then by whether a reply is awaited. Anything that is
// not the echo and awaits no reply counts as a note, whatever its name.
class EchoObject : public XpcExportedObject
{
public:
    void handleMessage(const QString &selector, const QCborArray &arguments, const XpcReplyBlock &reply) override
    {
        // Kept for comparison with other threads; the pointer is not dereferenced.
        handledOn = QThread::currentThread();
        if (selector == echoSelector)
            reply(arguments);
        else if (reply)
            reply({}); // the handshake
        else
            notes.fetch_add(1);
    }
    // Atomic, like the counter below, because a connection's thread writes it while the main
    // thread reads it.
    std::atomic<QThread *> handledOn = nullptr;
    std::atomic_int notes = 0;
};

// What a server saw of its connections, filled from their threads.
struct ServerSide
{
    // Guards the events and the connections. The echo object is set once and keeps its own state
    // in atomics.
    QMutex mutex;
    QStringList events;
    std::shared_ptr<EchoObject> echo = std::make_shared<EchoObject>();
    // Declared last, so released first: the connections' handlers use the members above until
    // the connections are gone.
    std::vector<std::shared_ptr<XpcConnection>> connections;

    // Called from the handlers on the connections' threads.
    void record(const QString &event)
    {
        QMutexLocker lock(&mutex);
        events.append(event);
    }
    // Returns a copy made under the lock, so a caller can compare it while further events come in.
    QStringList eventList()
    {
        QMutexLocker lock(&mutex);
        return events;
    }
    // Connections are added and not taken out again, so this counts those the delegate has
    // accepted so far, including ones that have since been dropped.
    qsizetype count()
    {
        QMutexLocker lock(&mutex);
        return connections.size();
    }

    // The delegate and the handlers it sets hold a bare pointer to this object, so the listener
    // must be gone before it is. Tables, object and handlers are set before resume(), since
    // messages and events may arrive from then on.
    XpcListener::Delegate delegate()
    {
        return [this](const std::shared_ptr<XpcConnection> &connection) {
            connection->setExportedInterface(echoProtocol());
            connection->setExportedObject(echo);
            connection->setInterruptionHandler([this] { record(QStringLiteral("interrupted")); });
            connection->setInvalidationHandler([this] { record(QStringLiteral("invalidated")); });
            connection->resume();
            QMutexLocker lock(&mutex);
            // Storing the pointer keeps the connection alive beyond this call.
            connections.push_back(connection);
            return true;
        };
    }
};

// The values follow the order of types in echoProtocol(). Some are chosen to show damage on the
// way: a string with a non-ASCII letter and colons, and 1 << 40, which is 1099511627776 and does
// not fit into 32 bits.
QCborArray everyType(const XpcEndpoint &endpoint)
{
    return {QStringLiteral("é/path:with:colons"), QCborArray{QStringLiteral("a"), QStringLiteral("b")},
        QCborMap{{QStringLiteral("key"), QStringLiteral("value")}},
        QCborArray{QCborMap{{QStringLiteral("command"), QStringLiteral("SHARE")}, {QStringLiteral("flags"), QString()}}},
        Q_INT64_C(1) << 40, true, endpoint.toCbor(), XpcError{QStringLiteral("Domain"), 5, QStringLiteral("Command not allowed")}.toCbor()};
}

// Puts a four-byte big-endian length before the payload and does not count those four bytes: five
// bytes of payload go out as 00 00 00 05 and then the five bytes. The payload is not checked, so
// it can carry what a proper sender would not produce.
QByteArray rawFrame(const QByteArray &payload)
{
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(payload.size()), frame.data());
    return frame + payload;
}

} // namespace

class TestXpcLink : public QObject
{
    Q_OBJECT

    std::unique_ptr<XpcListener> _listener;
    // Members are destroyed in reverse order, which would take this one before the listener whose
    // delegate points to it. cleanup() therefore resets the listener first.
    std::unique_ptr<ServerSide> _server;

    // Gives a client whose table may differ from the server's. The table and the handler are set
    // before resume(), after which events may come.
    std::shared_ptr<XpcConnection> connectClient(const XpcInterface &remote, QStringList *events = nullptr)
    {
        auto connection = XpcConnection::toEndpoint(_listener->endpoint());
        connection->setRemoteObjectInterface(remote);
        // The handler runs on the connection's thread. Posting to qApp moves the append to the
        // main thread, so the plain list needs no lock, but the list must still exist when a
        // posted call is carried out.
        if (events)
            connection->setInvalidationHandler([events] { QMetaObject::invokeMethod(qApp, [events] { events->append(QStringLiteral("invalidated")); }); });
        connection->resume();
        return connection;
    }

private Q_SLOTS:
    void init()
    {
        // The allow-list belongs to the whole process; emptying it removes what an earlier test
        // allowed.
        XpcPeerCheck::setAllowedExecutables({});
        _server = std::make_unique<ServerSide>();
        _listener = XpcListener::anonymous();
        _listener->setDelegate(_server->delegate());
        QVERIFY(_listener->resume());
        QVERIFY(_listener->endpoint().isValid());
        QVERIFY(QFileInfo(_listener->endpoint().socketPath).dir().exists());
        // Qt's permission flags use one hexadecimal digit for each class of user, so 0x0070 is the
        // group and 0x0007 is everyone else. A directory with mode 0700 leaves 0 here; mode 0750
        // would leave 0x0050.
        QCOMPARE(QFileInfo(QFileInfo(_listener->endpoint().socketPath).path()).permissions() & 0x0077, 0);
    }

    void cleanup()
    {
        // The listener goes first, as its delegate points into the server side.
        _listener.reset();
        _server.reset();
        // Undoes the directory set in aPeerOfAnotherUserIsRefused. It is a setting of the whole
        // process, so it would reach later tests, and resetting it here works even when that test
        // stops early.
        XpcPeerCheck::setSocketDirectory({});
    }

    void everyTypeRoundTripsOnTheConnectionsThread()
    {
        auto client = connectClient(echoProtocol());
        QCborArray answer;
        QThread *replyThread = nullptr;
        client->remoteObjectProxyWithErrorHandler({})->send(echoSelector, everyType(_listener->endpoint()), [&](const QCborArray &arguments) {
            // The thread is taken in the capture list, which is evaluated on the thread that
            // delivers the reply; inside the posted call it would be the main thread. The
            // arguments are copied, as the reference ends with the callback.
            QMetaObject::invokeMethod(qApp, [&, arguments, thread = QThread::currentThread()] {
                answer = arguments;
                replyThread = thread;
            });
        });
        // Answer and thread are set in the same posted call, so once the answer is there the
        // thread is too.
        QTRY_VERIFY(!answer.isEmpty());
        QCOMPARE(answer, everyType(_listener->endpoint()));
        QCOMPARE(XpcEndpoint::fromCbor(answer.at(6)).token, _listener->endpoint().token);
        // The reply ran on the client connection's own thread, and the server's handler did not
        // run on the main thread either.
        QCOMPARE(replyThread, client->thread());
        QVERIFY(_server->echo->handledOn != QThread::currentThread());
        QCOMPARE(_server->count(), 1);
    }

    void messagesThatDoNotFitTheTableAreRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QCborArray>("arguments");
        QTest::addColumn<bool>("withReply");
        QTest::newRow("unknown message") << QStringLiteral("unknown:") << QCborArray{} << false;
        QTest::newRow("too few arguments") << noteSelector << QCborArray{} << false;
        QTest::newRow("too many arguments") << noteSelector << QCborArray{QStringLiteral("a"), QStringLiteral("b")} << false;
        // The count fits here, but 42 is an integer where the table wants a string.
        QTest::newRow("wrong type") << noteSelector << QCborArray{42} << false;
        // The argument fits; the refusal is due to the reply block alone, since the note has no
        // reply in the table.
        QTest::newRow("reply block where there is none") << noteSelector << QCborArray{QStringLiteral("a")} << true;
    }

    void messagesThatDoNotFitTheTableAreRefusedBeforeSending()
    {
        QFETCH(QString, selector);
        QFETCH(QCborArray, arguments);
        QFETCH(bool, withReply);
        // Client and server use the same table, so it is the client's own check that stops the
        // message.
        auto client = connectClient(echoProtocol());
        XpcError refused;
        auto proxy = client->remoteObjectProxyWithErrorHandler([&](const XpcError &error) {
            QMetaObject::invokeMethod(qApp, [&refused, error] { refused = error; });
        });
        // Must be set before the send. QtTest also fails the test if the announced message does
        // not come, so this line checks that the refusal is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to send a message:")));
        proxy->send(selector, arguments, withReply ? XpcReplyBlock([](const QCborArray &) {}) : XpcReplyBlock());
        QTRY_COMPARE(refused.code, qint64(XpcError::MessageRefused));
        // the connection carries on
        proxy->send(noteSelector, {QStringLiteral("fine")});
        QTRY_COMPARE(_server->echo->notes.load(), 1);
        QVERIFY(client->isValid());
    }

    // The rows fit looseProtocol(), so the client sends them, and they break echoProtocol(), by
    // which the server reads them.
    void aPeerThatBreaksTheTableIsDropped_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QCborArray>("arguments");
        QTest::addColumn<bool>("withReply");
        QTest::newRow("unknown message") << QStringLiteral("unknown:") << QCborArray{} << false;
        QTest::newRow("argument count") << noteSelector << QCborArray{} << false;
        QTest::newRow("argument type") << echoSelector << QCborArray{QStringLiteral("only a string")} << true;
        QTest::newRow("reply block where there is none") << QStringLiteral("noteWithReply:") << QCborArray{QStringLiteral("a")} << true;
    }

    void aPeerThatBreaksTheTableIsDropped()
    {
        QFETCH(QString, selector);
        QFETCH(QCborArray, arguments);
        QFETCH(bool, withReply);
        QStringList clientEvents;
        auto client = connectClient(looseProtocol(), &clientEvents);
        XpcError lost;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Dropping a link:")));
        client->remoteObjectProxyWithErrorHandler([&](const XpcError &error) {
            QMetaObject::invokeMethod(qApp, [&lost, error] { lost = error; });
        })->send(selector, arguments, withReply ? XpcReplyBlock([](const QCborArray &) {}) : XpcReplyBlock());
        // The list holds no "interrupted": dropping a peer for a broken rule invalidates the
        // connection at once, unlike the death of a peer in
        // aPeerThatDiesInterruptsThenInvalidates.
        QTRY_COMPARE(_server->eventList(), QStringList{QStringLiteral("invalidated")});
        QTRY_COMPARE(clientEvents, QStringList{QStringLiteral("invalidated")});
        // The refused message did not reach the exported object.
        QCOMPARE(_server->echo->notes.load(), 0);
        if (withReply)
            QTRY_VERIFY(!lost.isNull()); // the awaited reply ends in the error handler
    }

    void brokenFramesDropThatConnectionOnly_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QByteArray tooLong(4, Qt::Uninitialized);
        // Just the length prefix is sent, one above the bound, and no payload follows. The reader
        // has to refuse by the announced length instead of waiting for the bytes.
        qToBigEndian(static_cast<quint32>(XpcFrameReader::maxFrameSize + 1), tooLong.data());
        QTest::newRow("longer than the bound") << tooLong;
        QTest::newRow("not CBOR") << rawFrame("\xff\xff\xff garbage");
        QTest::newRow("not a map") << rawFrame(QCborValue(QCborArray{1, 2}).toCbor());
        QTest::newRow("cut short") << rawFrame(QByteArray::fromHex("a2617463"));
        // Starting from an empty array, maxDepth + 2 wrappings give maxDepth + 3 nested arrays,
        // and the map around them adds one more level.
        QCborValue deep = QCborArray{};
        for (int i = 0; i < XpcFrameReader::maxDepth + 2; ++i)
            deep = QCborArray{deep};
        QTest::newRow("nested too deep") << rawFrame(QCborMap{{QStringLiteral("t"), QStringLiteral("call")}, {QStringLiteral("args"), deep}}.toCborValue().toCbor());
        QTest::newRow("a tag") << rawFrame(QByteArray::fromHex("c1a0"));
    }

    void brokenFramesDropThatConnectionOnly()
    {
        QFETCH(QByteArray, frame);
        auto bystander = connectClient(echoProtocol());
        QTRY_COMPARE(_server->count(), 0); // shows its token only with its first message
        bystander->remoteObjectProxyWithErrorHandler({})->send(noteSelector, {QStringLiteral("before")});
        QTRY_COMPARE(_server->count(), 1);

        // A plain socket can send bytes that XpcConnection would not produce. It first says hello
        // with the right token, so that the server accepts it and the broken frame is judged as a
        // frame and not as a missing token.
        QLocalSocket raw;
        raw.connectToServer(_listener->endpoint().socketPath);
        QVERIFY(raw.waitForConnected());
        raw.write(XpcFrameReader::encode({{QStringLiteral("t"), QStringLiteral("hello")}, {QStringLiteral("token"), _listener->endpoint().token}}));
        QTRY_COMPARE(_server->count(), 2);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Dropping a link:")));
        raw.write(frame);
        QTRY_COMPARE(raw.state(), QLocalSocket::UnconnectedState);
        // the server closes the socket before its handlers run
        QTRY_COMPARE(_server->eventList(), QStringList{QStringLiteral("invalidated")});

        bystander->remoteObjectProxyWithErrorHandler({})->send(noteSelector, {QStringLiteral("after")});
        // Two notes, one before and one after the broken frame: the bystander's connection has
        // outlived the drop, and the single "invalidated" above belongs to the raw socket.
        QTRY_COMPARE(_server->echo->notes.load(), 2);
    }

    void aWrongTokenIsTurnedAway_data()
    {
        QTest::addColumn<bool>("showsNone");
        QTest::newRow("none") << true;
        QTest::newRow("one bit off") << false;
    }

    void aWrongTokenIsTurnedAway()
    {
        QFETCH(bool, showsNone);
        QByteArray token;
        if (!showsNone) {
            token = _listener->endpoint().token;
            // Flips the lowest bit of the last byte. The length stays right, so the contents have
            // to be compared up to the end.
            token[token.size() - 1] = static_cast<char>(token.back() ^ 1);
        }
        QStringList clientEvents;
        // Built by hand because connectClient() takes the listener's endpoint with its right
        // token.
        auto client = XpcConnection::toEndpoint({_listener->endpoint().socketPath, token});
        client->setRemoteObjectInterface(echoProtocol());
        client->setInvalidationHandler([&clientEvents] { QMetaObject::invokeMethod(qApp, [&clientEvents] { clientEvents.append(QStringLiteral("invalidated")); }); });
        client->resume();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("did not show the listener's token")));
        // The token goes out with the first message, so without this send the server would have
        // nothing to turn away.
        client->remoteObjectProxyWithErrorHandler({})->send(noteSelector, {QStringLiteral("hi")});
        QTRY_COMPARE(clientEvents, QStringList{QStringLiteral("invalidated")});
        // The delegate was not asked: the token is checked before a connection is handed over.
        QCOMPARE(_server->count(), 0);
        QCOMPARE(_server->echo->notes.load(), 0);
    }

    void aPeerThatDiesInterruptsThenInvalidates()
    {
        // The peer is another executable than this test, and init() has emptied the allow-list, so
        // it must be let in by name.
        XpcPeerCheck::allowExecutable(QStringLiteral(VYN_XPCPEER_PATH));
        // the peer's handshake is not in the echo protocol: answer it through a table that has it
        _listener->setDelegate([this](const std::shared_ptr<XpcConnection> &connection) {
            connection->setExportedInterface(Vyn::Mac::FinderSyncProtocols::appProtocol());
            connection->setExportedObject(_server->echo);
            connection->setInterruptionHandler([this] { _server->record(QStringLiteral("interrupted")); });
            connection->setInvalidationHandler([this] { _server->record(QStringLiteral("invalidated")); });
            connection->resume();
            QMutexLocker lock(&_server->mutex);
            _server->connections.push_back(connection);
            return true;
        });
        QProcess peer;
        // The token is raw bytes and travels as hexadecimal text. The third argument names this
        // program as one the peer may talk to; without it the peer turns away, as
        // aServerOffTheAllowListIsRefused shows.
        peer.start(QStringLiteral(VYN_XPCPEER_PATH),
            {_listener->endpoint().socketPath, QString::fromLatin1(_listener->endpoint().token.toHex()), QCoreApplication::applicationFilePath()});
        QByteArray output;
        // Output may come in pieces, so it is gathered over the tries. The handshake must be done
        // before the kill, so that a working connection is what breaks.
        QTRY_VERIFY((output += peer.readAllStandardOutput()).contains("handshake"));
        peer.kill();
        peer.waitForFinished();
        // A peer that vanishes gives two events in this order, where one dropped for breaking the
        // rules gives "invalidated" alone.
        QTRY_COMPARE(_server->eventList(), (QStringList{QStringLiteral("interrupted"), QStringLiteral("invalidated")}));
    }

    void anExecutableOffTheAllowListIsRefused()
    {
        // The peer is not allowed anywhere in this test and init() has emptied the list, so the
        // refusal comes although the token is right.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a peer on .* is not on the allow-list$")));
        QProcess peer;
        peer.start(QStringLiteral(VYN_XPCPEER_PATH),
            {_listener->endpoint().socketPath, QString::fromLatin1(_listener->endpoint().token.toHex()), QCoreApplication::applicationFilePath()});
        QVERIFY(peer.waitForFinished());
        // The peer prints this when its connection ends; that no "handshake" stands before it
        // shows that it got no answer.
        QCOMPARE(peer.readAllStandardOutput(), QByteArray("invalidated\n"));
        QCOMPARE(_server->count(), 0);
    }

    void aServerOffTheAllowListIsRefused()
    {
        // the peer trusts only itself, not this program's listener
        XpcPeerCheck::allowExecutable(QStringLiteral(VYN_XPCPEER_PATH));
        QProcess peer;
        // The path of this program is left out here, and that alone makes the peer refuse the
        // listener; the server's own list does admit the peer.
        peer.start(QStringLiteral(VYN_XPCPEER_PATH), {_listener->endpoint().socketPath, QString::fromLatin1(_listener->endpoint().token.toHex())});
        QVERIFY(peer.waitForFinished());
        QCOMPARE(peer.readAllStandardOutput(), QByteArray("invalidated\n"));
        QCOMPARE(_server->count(), 0);
    }

    void aPeerOfAnotherUserIsRefused()
    {
        // Running a process as another user is not possible everywhere; the test is then skipped
        // with the reason.
        if (const QString why = OtherUserPeer::unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // A folder and socket every user may reach, as a careless set-up might leave them: the
        // peer check must still hold.
        SharedTemporaryDir shared;
        QVERIFY(shared.isValid());
        // Set before the listener is made. The listener from init() already has its socket
        // elsewhere, so this test needs one of its own.
        XpcPeerCheck::setSocketDirectory(shared.path());
        auto listener = XpcListener::anonymous();
        listener->setDelegate(_server->delegate());
        QVERIFY(listener->resume());
        // On Linux, connecting to a local socket needs write permission on its file. Opening it to
        // everyone lets the other user get as far as the peer check.
        QVERIFY(::chmod(QFile::encodeName(listener->endpoint().socketPath).constData(), 0777) == 0);
        // the allow-list would let python in: only the user stands in the way
        XpcPeerCheck::allowExecutable(QFileInfo(OtherUserPeer::python()).canonicalFilePath());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused a peer on .* runs as user 65534$")));
        // The token is the right one, so it cannot be the reason for the refusal.
        const QByteArray hello = XpcFrameReader::encode({{QStringLiteral("t"), QStringLiteral("hello")}, {QStringLiteral("token"), listener->endpoint().token}});
        // An empty answer means that the link was closed without a word. An exchange that did not
        // work at all gives "(failed)" instead, so it cannot pass for a refusal.
        QCOMPARE(OtherUserPeer::exchange(listener->endpoint().socketPath, hello).value_or("(failed)"), QByteArray());
        QCOMPARE(_server->count(), 0);
    }

    void aNamedServiceIsFoundByItsName()
    {
        auto service = XpcListener::forService(QStringLiteral("test.EchoService"));
        service->setDelegate(_server->delegate());
        QVERIFY(service->resume());
        // a second server of the same name does not steal it
        auto rival = XpcListener::forService(QStringLiteral("test.EchoService"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not listen: Another process serves")));
        // The first service still holds the name, so the second must report failure.
        QVERIFY(!rival->resume());

        auto client = XpcConnection::toService(QStringLiteral("test.EchoService"));
        client->setRemoteObjectInterface(echoProtocol());
        client->resume();
        client->remoteObjectProxyWithErrorHandler({})->send(noteSelector, {QStringLiteral("hi")});
        // The rival was given no delegate, so a note counted here came through the first service.
        QTRY_COMPARE(_server->echo->notes.load(), 1);
    }

    void aServiceNobodyServesInvalidatesAndFailsTheReply()
    {
        auto client = XpcConnection::toService(QStringLiteral("test.Nobody"));
        client->setRemoteObjectInterface(echoProtocol());
        QStringList events;
        // Both handlers are set so that the check can tell them apart: a link that was not
        // established must not report an interruption.
        client->setInterruptionHandler([&events] { QMetaObject::invokeMethod(qApp, [&events] { events.append(QStringLiteral("interrupted")); }); });
        client->setInvalidationHandler([&events] { QMetaObject::invokeMethod(qApp, [&events] { events.append(QStringLiteral("invalidated")); }); });
        client->resume();
        XpcError error;
        client->remoteObjectProxyWithErrorHandler([&](const XpcError &e) { QMetaObject::invokeMethod(qApp, [&error, e] { error = e; }); })
            ->send(echoSelector, everyType({}), [](const QCborArray &) { QFAIL("a reply from nobody"); });
        QTRY_COMPARE(error.code, qint64(XpcError::ConnectionInvalid));
        // Compared without waiting, so the invalidation must have reached the main thread by the
        // time the error is seen there.
        QCOMPARE(events, QStringList{QStringLiteral("invalidated")});
    }
};

VYN_TEST_CLASS(TestXpcLink)
#include "testxpclink.moc"
