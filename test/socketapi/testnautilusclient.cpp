/*
 * Runs the file manager extension's C client against the program's live socket API and against
 * peers that misbehave, and compares what it shows with what the program sends. The client needs a
 * GLib main context turned or blocks while it waits, and the program's side needs the Qt event
 * loop, so client work goes through offThread() to a second thread. Results come back as plain
 * values and are checked on the main thread. Further tests feed the same binary frames to both
 * sides' readers, and hand lines and paths to the C functions directly. Each test starts with a
 * fresh folder that holds one synced file and one marked as syncing.
 */
#include "socketapiclient.h"

#include "socketapifixture.h"
#include "testbroker.h"
#include "testfiles.h"
#include "testregistry.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "libsync/syncfilestatustracker.h"
#include "libsync/theme.h"
#include "macOS/findersyncservice.h"
#include "macOS/findersyncxpc.h"
#include "platform/xpc/findersyncprotocols.h"
#include "platform/xpc/xpcframereader.h"
#include "socketapi/socketapi.h"

// GIO names struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include "fakenautilus.h"
#include "hvbridgeframe.h"
#include "hvnautilusprovider.h"
#include "hvsocketclient.h"
#pragma pop_macro("signals")

#include <QCborArray>
#include <QCborMap>
#include <QLocalServer>
#include <QScopeGuard>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// @p paths as the C client takes them; the array frees its strings.
GPtrArray *cPaths(const QStringList &paths)
{
    GPtrArray *array = g_ptr_array_new_with_free_func(g_free);
    // toUtf8() returns a temporary that is gone after the statement, so the array needs a copy
    // from g_strdup(), matched by the g_free set above.
    for (const QString &path : paths)
        g_ptr_array_add(array, g_strdup(path.toUtf8().constData()));
    return array;
}

QStringList emblemsOf(const char *status)
{
    GPtrArray *emblems = hv_status_emblems(status);
    QStringList names;
    for (guint i = 0; i < emblems->len; ++i)
        names << QString::fromUtf8(static_cast<const char *>(g_ptr_array_index(emblems, i)));
    // The names were copied into QStrings in the loop, so nothing returned points into the array.
    g_ptr_array_unref(emblems);
    return names;
}

/// Runs @p work on a thread of its own while this thread's event loop serves the program's side.
template<typename T>
T offThread(std::function<T()> work)
{
    std::packaged_task<T()> task(std::move(work));
    // Taken before the task moves into the thread, since the moved-from task has no shared state
    // left to give a future.
    std::future<T> result = task.get_future();
    std::thread thread(std::move(task));
    // Polls with a zero wait so that the event loop keeps turning. Blocking in result.get() would
    // stop the program's sockets, and the client on the other thread would wait for answers nobody
    // sends.
    const bool done = QTest::qWaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
    // Joined after a time-out too, because destroying a joinable std::thread terminates the
    // process. The work must therefore end by itself, which is why its waits go through
    // spinUntil() with a limit.
    thread.join();
    // After a time-out the caller gets an empty value, which its own checks then report as a
    // mismatch.
    return done ? result.get() : T();
}

/// Turns the main context of the calling thread until @p condition holds; false after 10 s.
bool spinUntil(GMainContext *context, const std::function<bool()> &condition)
{
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // Tested before the first turn, so a condition that already holds returns true without running
    // a callback.
    while (!condition()) {
        if (g_get_monotonic_time() > end)
            return false;
        // The iteration must not block: with no source ready it would sleep past the deadline. The
        // pause of 1 ms keeps the idle loop from using a whole core.
        if (!g_main_context_iteration(context, FALSE))
            g_usleep(1000);
    }
    return true;
}

/// A peer on a socket of its own that floods its first connection with one line that never ends,
/// and on later ones registers a folder and answers status requests with "OK".
class FloodingServer : public QObject
{
public:
    explicit FloodingServer(const QString &path)
    {
        // A socket file left at this path would make listen() fail.
        QLocalServer::removeServer(path);
        // A constructor cannot return the result, so it is kept in a field that the tests check
        // before they start a client.
        listening = _server.listen(path);
        connect(&_server, &QLocalServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QLocalSocket *socket = _server.nextPendingConnection()) {
                // The server is the parent of its sockets and would keep closed ones until its own
                // end.
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                // Counted before the comparison: the first connection makes it 1 and is flooded,
                // the second makes it 2 and is served.
                if (++connections == 1)
                    flood(socket);
                else
                    serve(socket);
            }
        });
    }

    bool listening = false;
    int connections = 0;
    bool floodedPeerLeft = false;
    qint64 floodedBytes = 0; // what reached the peer's socket before it hung up

private:
    void flood(QLocalSocket *socket)
    {
        // 64 KiB without a newline, so the line the client is reading does not end however often
        // this is sent.
        static const QByteArray junk(64 * 1024, 'x');
        connect(socket, &QLocalSocket::disconnected, this, [this] { floodedPeerLeft = true; });
        // Refills when less than one block is waiting, so under 128 KiB is queued on this side and
        // the total depends on how much the peer takes. Counting written bytes instead of queued
        // ones is what lets the tests judge when the peer stopped reading.
        connect(socket, &QLocalSocket::bytesWritten, this, [this, socket](qint64 written) {
            floodedBytes += written;
            if (socket->state() == QLocalSocket::ConnectedState && socket->bytesToWrite() < junk.size())
                socket->write(junk);
        });
        // A complete line comes first, so the client registers the folder on this connection
        // before it runs into the endless one. The write follows the connects above so that its
        // bytes are counted too.
        socket->write("REGISTER_PATH:/home/ann/Sync\n" + junk);
    }

    static void serve(QLocalSocket *socket)
    {
        // Sent without being asked, because a client learns its folders from what the peer says on
        // connecting.
        socket->write("REGISTER_PATH:/home/ann/Sync\n");
        connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            // Reads whole lines only. A request that arrives in pieces stays in the socket's
            // buffer until its newline is there.
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine().trimmed();
                // The path is echoed unchanged: "RETRIEVE_FILE_STATUS:/p/a" is answered with
                // "STATUS:OK:/p/a". Other requests get no answer.
                if (line.startsWith("RETRIEVE_FILE_STATUS:"))
                    socket->write("STATUS:OK:" + line.mid(qstrlen("RETRIEVE_FILE_STATUS:")) + '\n');
            }
        });
    }

    QLocalServer _server;
};

} // namespace

/// The file manager extension's client of the socket API, against a running program's socket.
class TestNautilusClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<SocketApiFixture> _fixture;

    // Joins without a separator, so it relies on path() ending in a slash.
    QString local(const QString &name) const { return _fixture->folder()->path() + name; }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<SocketApiFixture>();
        QVERIFY(_fixture->isValid());
        QVERIFY(_fixture->writeSynced({QStringLiteral("synced.txt")}));
        QVERIFY(writeFile(local(QStringLiteral("busy.txt")), "b"));
        // Touching the path makes the tracker report the file as being synced, and no sync run
        // follows to end that state. Tests can count on SYNC for busy.txt and OK for synced.txt.
        _fixture->folder()->syncEngine().syncFileStatusTracker()->slotPathTouched(local(QStringLiteral("busy.txt")));
    }

    void cleanup()
    {
        _fixture.reset();
    }

    void emblemsForStatusWords_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QStringList>("emblems");
        QTest::newRow("synced") << QByteArray("OK") << QStringList{"emblem-default"};
        // The suffix "+SWM" adds a second emblem and leaves the first as it is, and the order in
        // the list is compared too.
        QTest::newRow("synced, shared") << QByteArray("OK+SWM") << QStringList{"emblem-default", "emblem-shared"};
        QTest::newRow("syncing") << QByteArray("SYNC") << QStringList{"emblem-synchronizing"};
        QTest::newRow("error") << QByteArray("ERROR") << QStringList{"emblem-important"};
        QTest::newRow("excluded") << QByteArray("IGNORE") << QStringList{"emblem-unreadable"};
        // A word without emblems must give an empty array and not null, since emblemsOf() reads
        // the length without a check.
        QTest::newRow("no status") << QByteArray("NOP") << QStringList{};
    }

    void emblemsForStatusWords()
    {
        QFETCH(QByteArray, status);
        QFETCH(QStringList, emblems);
        QCOMPARE(emblemsOf(status.constData()), emblems);
    }

    void badgesFromTheProgram()
    {
        const QString synced = local(QStringLiteral("synced.txt"));
        const QString busy = local(QStringLiteral("busy.txt"));
        const QString excluded = local(QStringLiteral(".sync_test_f.db"));
        const QString root = _fixture->folder()->cleanPath();
        const QString socketPath = _fixture->socketPath;

        // The worker fills this and the test checks it afterwards: QVERIFY and QCOMPARE contain a
        // bare return, which does not compile in a lambda that returns a value.
        struct Seen
        {
            bool inFolder = false;
            QStringList statuses;
            QStringList changed;
        };
        const Seen seen = offThread<Seen>([=] {
            Seen result;
            // Pushed before the client exists, so that its sources attach to this context.
            // Otherwise they would go to the global default one, which this thread does not turn,
            // and the wait below would run out.
            GMainContext *context = g_main_context_new();
            g_main_context_push_thread_default(context);
            QStringList changed;
            // Null for the broker's path leaves the classic socket as the one way to the program.
            // The callback writes through a pointer to the local list, so the client has to be
            // freed before the list goes.
            HvSocketClient *client = hv_socket_client_new(nullptr, socketPath.toUtf8().constData(),
                [](const char *path, gpointer data) { static_cast<QStringList *>(data)->append(QString::fromUtf8(path)); }, &changed);
            // the program registers its folders as the client connects
            result.inFolder = spinUntil(context, [&] { return hv_socket_client_in_sync_folder(client, synced.toUtf8().constData()); });
            for (const QString &path : {synced, busy, excluded}) {
                const QByteArray cPath = path.toUtf8();
                (void)hv_socket_client_status(client, cPath.constData()); // asks
                // The call returns null until the program's answer has arrived, so the lambda both
                // asks and looks for the result.
                spinUntil(context, [&] { return hv_socket_client_status(client, cPath.constData()) != nullptr; });
                // Read once more because the wait may have timed out. In that case "(none)" shows
                // up in the comparison and names the path that got no answer by its position.
                const char *status = hv_socket_client_status(client, cPath.constData());
                result.statuses << QString::fromUtf8(status ? status : "(none)");
            }
            result.changed = changed;
            // The client goes while its context is still pushed, then the context is popped, and
            // the last reference is dropped at the end.
            hv_socket_client_free(client);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            return result;
        });
        QVERIFY(seen.inFolder);
        QCOMPARE(seen.statuses, (QStringList{"OK", "SYNC", "IGNORE"}));
        QVERIFY(seen.changed.contains(root));
        QVERIFY(seen.changed.contains(synced));
        QCOMPARE(emblemsOf(seen.statuses.at(0).toUtf8().constData()), QStringList{"emblem-default"});
    }

    void menuFromTheProgram_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("synced") << QStringLiteral("synced.txt");
        QTest::newRow("syncing") << QStringLiteral("busy.txt");
        QTest::newRow("excluded") << QStringLiteral(".sync_test_f.db");
    }

    void menuFromTheProgram()
    {
        QFETCH(QString, name);
        const QString path = local(name);

        // what the program sends, read as a plain client
        SocketApiClient raw(_fixture->socketPath);
        (void)raw.takePending();
        // takePending() above has removed the lines sent on connecting, such as the registered
        // folder. Left in, they would be mistaken for part of the menu.
        raw.send(QStringLiteral("GET_MENU_ITEMS:") + path);
        QStringList lines = raw.takeUntil(QStringLiteral("GET_MENU_ITEMS:END"));
        QVERIFY(lines.size() >= 2);
        // Drops the opening and the closing line of the reply, so five lines leave the three in
        // the middle.
        lines = lines.mid(1, lines.size() - 2);
        QVERIFY(!lines.isEmpty());

        const QString socketPath = _fixture->socketPath;
        const auto items = offThread<QStringList>([=] {
            GPtrArray *paths = cPaths({path});
            char *title = nullptr;
            // Opens a connection of its own and returns the finished menu, so no main context is
            // needed on this thread.
            GPtrArray *entries = hv_socket_menu_items(socketPath.toUtf8().constData(), paths, 5, &title);
            QStringList result;
            result << QString::fromUtf8(title ? title : "(no title)");
            for (guint i = 0; entries && i < entries->len; ++i) {
                const auto *entry = static_cast<const HvMenuItem *>(g_ptr_array_index(entries, i));
                // Puts each entry back into the form of a protocol line, for example
                // "MENU_ITEM:ACTIVITY:d:Activity" for a disabled one, so the result can be
                // compared with the raw reply directly.
                result << QStringLiteral("MENU_ITEM:%1:%2:%3").arg(QString::fromUtf8(entry->command), entry->enabled ? QString() : QStringLiteral("d"),
                                                                   QString::fromUtf8(entry->text));
            }
            if (entries)
                g_ptr_array_unref(entries);
            // The title is handed over to the caller. It stays null when there was none, which
            // g_free() accepts.
            g_free(title);
            g_ptr_array_unref(paths);
            return result;
        });
        QCOMPARE(items.value(0), Theme::instance()->appNameGUI());
        // Same entries, order, text and enabled state as the program sent. The title was stored in
        // front of them, so the lines start at index 1.
        QCOMPARE(items.mid(1), lines);
        // Guards against both sides agreeing on a wrong menu: the activity entry has to be enabled
        // for the synced file and disabled for the other two.
        if (name == QLatin1String("synced.txt"))
            QVERIFY(lines.contains(QStringLiteral("MENU_ITEM:ACTIVITY::Activity")));
        else
            QVERIFY(lines.contains(QStringLiteral("MENU_ITEM:ACTIVITY:d:Activity")));
    }

    void providerGivesBadgesAndTheMenu_data()
    {
        // The three rows differ in the route to the program but share the expected badges and
        // menu, so the user sees no difference between bridge and socket.
        QTest::addColumn<bool>("brokerRuns");
        QTest::addColumn<bool>("endpointPublished");
        QTest::addColumn<bool>("classicSocket");
        // without the classic socket the answers can only come through the bridge
        QTest::newRow("bridge") << true << true << false;
        QTest::newRow("classic socket, no broker") << false << false << true;
        QTest::newRow("classic socket, broker without endpoint") << true << false << true;
    }

    void providerGivesBadgesAndTheMenu()
    {
        QFETCH(bool, brokerRuns);
        QFETCH(bool, endpointPublished);
        QFETCH(bool, classicSocket);
        SocketApi *socketApi = SocketApiFixture::api();
        // the extension looks for the broker and the program where they serve by default
        std::unique_ptr<Mac::FinderSyncService> service;
        std::unique_ptr<Mac::FinderSyncXPC> endpoint;
        // Also runs when a check returns early. The property is cleared first so that the socket
        // API no longer finds the endpoint, then the endpoint goes before the service it points
        // to. Declared after both pointers, the guard acts before their own destructors.
        const auto stopBridge = qScopeGuard([&] {
            qApp->setProperty("finderSyncXPC", QVariant());
            endpoint.reset();
            service.reset();
            TestBroker::stop();
        });
        TestBroker::use(TestBroker::program());
        if (brokerRuns)
            QCOMPARE(Mac::FinderSyncBrokerRegistrar::ensureRegistered(), Mac::FinderSyncBrokerRegistrar::Status::Enabled);
        if (endpointPublished) {
            // wired as the application does: folders registered with each extension, pushes fanned out
            service = std::make_unique<Mac::FinderSyncService>();
            service->setSocketApi(socketApi);
            endpoint = std::make_unique<Mac::FinderSyncXPC>();
            // Connected before the listener starts, so the first extension is not missed. The
            // endpoint is its own context object, which ends the connection together with it and
            // keeps the captured pointer valid.
            connect(endpoint.get(), &Mac::FinderSyncXPC::extensionConnected, endpoint.get(),
                [this, bridge = endpoint.get()] { bridge->registerPath(_fixture->folder()->cleanPath()); });
            QVERIFY(endpoint->startListener(service.get()));
            QTRY_VERIFY(endpoint->isEndpointPublished());
            qApp->setProperty("finderSyncXPC", QVariant::fromValue(endpoint.get()));
        }
        // The provider is created without a path, so the fixture's private socket is no use to it
        // and the API has to listen at the default place as well.
        if (classicSocket)
            QVERIFY(socketApi->listen(SocketApi::defaultSocketPath()));
        QSignalSpy activity(socketApi, &SocketApi::fileActivityCommandReceived);
        connect(socketApi, &SocketApi::fileActivityCommandReceived, this, [] { });
        const QStringList paths{local(QStringLiteral("synced.txt")), local(QStringLiteral("busy.txt")), local(QStringLiteral(".sync_test_f.db"))};

        struct Seen
        {
            QStringList emblems;
            QList<int> invalidations;
            QString title;
            QStringList menu;
        };
        const Seen seen = offThread<Seen>([=] {
            Seen result;
            GMainContext *context = g_main_context_new();
            g_main_context_push_thread_default(context);
            // Static because a GObject type name can be registered once in a process, while this
            // lambda runs for each data row. The module is kept in use and not unloaded between
            // rows.
            static GTypeModule *module = [] {
                GTypeModule *typeModule = hv_fake_type_module_new();
                (void)g_type_module_use(typeModule);
                hv_nautilus_provider_register(typeModule);
                return typeModule;
            }();
            Q_UNUSED(module)
            GObject *provider = G_OBJECT(g_object_new(HV_TYPE_NAUTILUS_PROVIDER, nullptr));

            // Nautilus's "done" callback; the provider answers at once and never calls it.
            GClosure *updateComplete = g_cclosure_new(G_CALLBACK(+[] { }), nullptr, nullptr);
            // A new closure has a floating reference. Taking one and then sinking the floating one
            // leaves exactly one to release at the end.
            g_closure_ref(updateComplete);
            g_closure_sink(updateComplete);
            QList<NautilusFileInfo *> files;
            for (const QString &path : paths) {
                NautilusFileInfo *file = hv_fake_file_info_new(path.toUtf8().constData());
                files << file;
                // as Nautilus does: asks, and asks again once the file was invalidated
                QString emblems;
                // An empty result means that the answer has not come yet. The emblems of the round
                // that ended the wait are the ones kept.
                spinUntil(context, [&] {
                    NautilusOperationHandle *handle = nullptr;
                    nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider), file, updateComplete, &handle);
                    char *added = hv_fake_file_info_take_emblems(file);
                    emblems = QString::fromUtf8(added);
                    g_free(added);
                    return !emblems.isEmpty();
                });
                result.emblems << emblems;
                // The loop above asks again on each turn regardless, so the emblems alone do not
                // show that the provider reported a change. This count does, and it has to be
                // above zero for each file.
                result.invalidations << hv_fake_file_info_invalidations(file);
            }

            // One selected file, the synced one. The list cells can go right after the call, as
            // the file objects stay referenced through `files`.
            GList *selection = g_list_append(nullptr, files.first());
            GList *items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), selection);
            g_list_free(selection);
            // Expects a single top-level item with a submenu. With none or several, the title and
            // menu stay empty and the comparisons below fail.
            if (items && !items->next) {
                char *title = nullptr;
                NautilusMenu *menu = nullptr;
                // g_object_get() hands out a copy of the string and a new reference to the menu,
                // so both have to be released here.
                g_object_get(items->data, "label", &title, "menu", &menu, nullptr);
                result.title = QString::fromUtf8(title);
                g_free(title);
                GList *entries = menu ? nautilus_menu_get_items(menu) : nullptr;
                for (GList *entry = entries; entry; entry = entry->next) {
                    char *label = nullptr;
                    gboolean sensitive = FALSE;
                    g_object_get(entry->data, "label", &label, "sensitive", &sensitive, nullptr);
                    result.menu << QString::fromUtf8(label) + (sensitive ? QString() : QStringLiteral(" (disabled)"));
                    // Chosen while the provider and its files still exist. The effect is visible
                    // in the program, so the test waits for it on the main thread after this
                    // lambda.
                    if (qstrcmp(label, "Activity") == 0)
                        nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(entry->data));
                    g_free(label);
                }
                nautilus_menu_item_list_free(entries);
                g_clear_object(&menu);
            }
            nautilus_menu_item_list_free(items);

            for (NautilusFileInfo *file : files)
                g_object_unref(file);
            g_closure_unref(updateComplete);
            // The provider goes while the context it was created under is still the thread's
            // default.
            g_object_unref(provider);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            return result;
        });
        QCOMPARE(seen.emblems, (QStringList{"emblem-default", "emblem-synchronizing", "emblem-unreadable"}));
        for (const int invalidations : seen.invalidations)
            QVERIFY(invalidations > 0);
        QCOMPARE(seen.title, Theme::instance()->appNameGUI());
        QCOMPARE(seen.menu, (QStringList{"Activity", "Open in browser", "File actions (disabled)"}));
        // the chosen entry's command reaches the program
        QTRY_COMPARE(activity.size(), 1);
        QCOMPARE(activity.first().first().toString(), paths.first());
    }

    void aBrokerSpeakingOutOfTurnLeavesTheClassicSocket_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // The header is a big-endian length: 00 10 00 01 is 1,048,577, one byte more than 1 MiB.
        // The size is passed explicitly because the literal would otherwise end at its first zero
        // byte.
        QTest::newRow("frame over 1 MiB") << QByteArray("\x00\x10\x00\x01", 4) + QByteArray(4096, 'x');
        // The length of 2 is right, but 0xff is CBOR's break code, which cannot begin an item.
        QTest::newRow("not CBOR") << QByteArray("\x00\x00\x00\x02\xff\xff", 6);
        // Well formed, but its id of 99 belongs to no request the extension has made at this
        // point.
        QTest::newRow("reply to nothing asked") << Platform::XpcFrameReader::encode(
            {{QStringLiteral("t"), QStringLiteral("reply")}, {QStringLiteral("id"), 99}, {QStringLiteral("args"), QCborArray{}}});
        // The id fits the first request, so the reply gets as far as its arguments. Those are a
        // string and a number, which is not what an endpoint looks like.
        QTest::newRow("endpoint of the wrong shape") << Platform::XpcFrameReader::encode(
            {{QStringLiteral("t"), QStringLiteral("reply")}, {QStringLiteral("id"), 1},
                {QStringLiteral("args"), QCborArray{QStringLiteral("/tmp/elsewhere"), 1}}});
        // An empty answer tells the broker below to close the connection.
        QTest::newRow("hangs up") << QByteArray();
    }

    void aBrokerSpeakingOutOfTurnLeavesTheClassicSocket()
    {
        QFETCH(QByteArray, answer);
        // a broker in a private folder that answers the extension's first request with @p answer
        QTemporaryDir brokerFolder;
        const QString brokerPath = brokerFolder.filePath(QStringLiteral("broker"));
        QLocalServer broker;
        QVERIFY(broker.listen(brokerPath));
        int asked = 0;
        // Counts connections, so the test can tell whether the client came back after the bad
        // answer.
        connect(&broker, &QLocalServer::newConnection, this, [&] {
            QLocalSocket *socket = broker.nextPendingConnection();
            ++asked;
            // Answers whatever arrives without reading it, since the rows depend on the reply
            // alone.
            connect(socket, &QLocalSocket::readyRead, socket, [socket, answer] {
                socket->readAll();
                if (answer.isEmpty())
                    socket->disconnectFromServer();
                else
                    socket->write(answer);
            });
        });

        const QString synced = local(QStringLiteral("synced.txt"));
        const QString socketPath = _fixture->socketPath;
        const QString status = offThread<QString>([=] {
            GMainContext *context = g_main_context_new();
            g_main_context_push_thread_default(context);
            HvSocketClient *client = hv_socket_client_new(brokerPath.toUtf8().constData(), socketPath.toUtf8().constData(), nullptr, nullptr);
            const QByteArray cPath = synced.toUtf8();
            const char *word = nullptr;
            // Holds only after the fallback has worked: the folder must be registered over the
            // classic socket before the status question has a meaning, hence the order of the two
            // conditions.
            spinUntil(context, [&] {
                return hv_socket_client_in_sync_folder(client, cPath.constData())
                    && (word = hv_socket_client_status(client, cPath.constData())) != nullptr;
            });
            // Copied before the client that supplied the word is freed.
            QString result = QString::fromUtf8(word ? word : "(none)");
            hv_socket_client_free(client);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            return result;
        });
        // One connection in total: after the bad answer the client keeps to the classic socket and
        // does not go back to the broker.
        QCOMPARE(asked, 1);
        QCOMPARE(status, QStringLiteral("OK"));
    }

    void linesFromTheProgram()
    {
        // a client that never reaches a program still takes the lines it is handed
        QStringList changed;
        HvSocketClient *client = hv_socket_client_new(nullptr, "/nonexistent/socket",
            [](const char *path, gpointer data) { static_cast<QStringList *>(data)->append(QString::fromUtf8(path)); }, &changed);
        hv_socket_client_handle_line(client, "REGISTER_PATH:/home/ann/Sync");
        // The colon in the file name is deliberate, because the protocol separates its fields with
        // the same character.
        QVERIFY(hv_socket_client_in_sync_folder(client, "/home/ann/Sync/a:b.txt"));
        QVERIFY(hv_socket_client_in_sync_folder(client, "/home/ann/Sync"));
        // A shared beginning is not enough. The match has to stop at a slash, or a sibling whose
        // name starts like the folder would count as inside it.
        QVERIFY(!hv_socket_client_in_sync_folder(client, "/home/ann/Sync-other/a"));

        // The status word ends at the next colon and the rest is the path, including its own
        // colon.
        hv_socket_client_handle_line(client, "STATUS:OK+SWM:/home/ann/Sync/a:b.txt");
        QCOMPARE(QString::fromUtf8(hv_socket_client_status(client, "/home/ann/Sync/a:b.txt")), QStringLiteral("OK+SWM"));
        // Naming the folder makes the client forget the statuses below it, so the file's status
        // reads null until a new answer comes.
        hv_socket_client_handle_line(client, "UPDATE_VIEW:/home/ann/Sync");
        QCOMPARE(hv_socket_client_status(client, "/home/ann/Sync/a:b.txt"), nullptr);
        hv_socket_client_handle_line(client, "UNREGISTER_PATH:/home/ann/Sync");
        QVERIFY(!hv_socket_client_in_sync_folder(client, "/home/ann/Sync/a:b.txt"));
        // One call for each line handled: the folder when registered, the file when its status
        // came, the file again when the view update dropped it, and the folder when unregistered.
        // The third entry shows that the update reports the known file and not the folder.
        QCOMPARE(changed, (QStringList{"/home/ann/Sync", "/home/ann/Sync/a:b.txt", "/home/ann/Sync/a:b.txt", "/home/ann/Sync"}));
        hv_socket_client_free(client);
    }

    void overlongLineDropsTheConnection()
    {
        QTemporaryDir runtime;
        const QString socketPath = runtime.filePath(QStringLiteral("flood"));
        FloodingServer server(socketPath);
        QVERIFY(server.listening);

        // the long-lived client hangs up on the endless line and comes back
        const QString status = offThread<QString>([=] {
            GMainContext *context = g_main_context_new();
            g_main_context_push_thread_default(context);
            QStringList changed;
            HvSocketClient *client = hv_socket_client_new(nullptr, socketPath.toUtf8().constData(),
                [](const char *path, gpointer data) { static_cast<QStringList *>(data)->append(QString::fromUtf8(path)); }, &changed);
            // Shortened so that the client comes back well within the 10 s that spinUntil()
            // allows.
            hv_socket_client_set_reconnect_interval(client, 10);
            // registered on the flooded connection and again on the next one
            spinUntil(context, [&] { return changed.size() >= 2 && hv_socket_client_in_sync_folder(client, "/home/ann/Sync/a"); });
            const char *word = nullptr;
            spinUntil(context, [&] { return (word = hv_socket_client_status(client, "/home/ann/Sync/a")) != nullptr; });
            QString result = QString::fromUtf8(word ? word : "(none)");
            hv_socket_client_free(client);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            return result;
        });
        QCOMPARE(status, QStringLiteral("OK"));
        // The server lives on this thread and may see the hang-up only after the worker has
        // finished, so this has to wait.
        QTRY_VERIFY(server.floodedPeerLeft);
        // Two means that the flooded connection was given up once and the next one was kept.
        QCOMPARE(server.connections, 2);
        // what the socket itself holds, not the whole flood
        QVERIFY2(server.floodedBytes < 4 * 1024 * 1024, QByteArray::number(server.floodedBytes));

        // the menu's own connection gives up on it too
        QTemporaryDir menuRuntime;
        const QString menuSocket = menuRuntime.filePath(QStringLiteral("flood"));
        // A new server, because the first has already spent its flood and would serve the next
        // connection properly.
        FloodingServer menuServer(menuSocket);
        QVERIFY(menuServer.listening);
        const bool gotMenu = offThread<bool>([=] {
            GPtrArray *paths = cPaths({QStringLiteral("/home/ann/Sync/a")});
            GPtrArray *entries = hv_socket_menu_items(menuSocket.toUtf8().constData(), paths, 60, nullptr);
            g_ptr_array_unref(paths);
            if (entries)
                g_ptr_array_unref(entries);
            return entries != nullptr;
        });
        // A reply that breaks off has to give null, not a menu with the entries read so far.
        QVERIFY(!gotMenu);
        QTRY_VERIFY(menuServer.floodedPeerLeft);
        QVERIFY2(menuServer.floodedBytes < 4 * 1024 * 1024, QByteArray::number(menuServer.floodedBytes));
    }

    void framesKeepTheProgramsBounds_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("expected");
        // Puts the payload's length in front as four bytes in big-endian order, so a row can pair
        // a correct header with a faulty payload.
        const auto framed = [](const QByteArray &payload) {
            QByteArray header(4, Qt::Uninitialized);
            qToBigEndian(static_cast<quint32>(payload.size()), header.data());
            return header + payload;
        };
        // a map holding arrays down to @p levels in all, the innermost one empty or not
        const auto nested = [&](int levels, bool emptyInnermost) {
            // The map is level one and this innermost array level two. The loop starts at three
            // and adds one array a level, so nested(8) wraps it six times: 1 + 1 + 6 = 8.
            QCborValue value = emptyInnermost ? QCborArray{} : QCborArray{1};
            for (int level = 3; level <= levels; ++level)
                value = QCborArray{value};
            return framed(QCborMap{{QStringLiteral("a"), value}}.toCborValue().toCbor());
        };
        const QByteArray message = Platform::XpcFrameReader::encode(
            {{QStringLiteral("t"), QStringLiteral("call")}, {QStringLiteral("sel"), QStringLiteral("registerPath:")},
                {QStringLiteral("args"), QCborArray{QStringLiteral("/a")}}});
        QTest::newRow("message") << message << int(HV_FRAME_READY);
        QTest::newRow("eight levels") << nested(8, false) << int(HV_FRAME_READY);
        QTest::newRow("eight levels ending in an empty array") << nested(8, true) << int(HV_FRAME_READY);
        QTest::newRow("nine levels") << nested(9, false) << int(HV_FRAME_BAD);
        // An empty array counts as a level of its own even though nothing is in it, so this is
        // refused like the row above.
        QTest::newRow("nine levels ending in an empty array") << nested(9, true) << int(HV_FRAME_BAD);
        // The bytes spell a map opened without a length, the text "t", the text "x" and the break
        // that closes it. Both sides have to accept this form.
        QTest::newRow("map of indefinite length") << framed(QByteArray("\xbf\x61t\x61x\xff")) << int(HV_FRAME_READY);
        QTest::newRow("tag") << framed(QCborMap{{QStringLiteral("a"), QCborValue(QCborTag(1), 0)}}.toCborValue().toCbor())
                             << int(HV_FRAME_BAD);
        QTest::newRow("array, not a map") << framed(QCborArray{1}.toCborValue().toCbor()) << int(HV_FRAME_BAD);
        // mid(4) takes off the old header and framed() writes one that counts the extra zero. The
        // frame is then complete but holds more than one item, which is refused.
        QTest::newRow("trailing byte") << framed(message.mid(4) + '\0') << int(HV_FRAME_BAD);
        // 0xbb opens a map whose pair count follows in eight bytes, here 2 to the power of 32, and
        // then the data ends. The count must be refused and not used to reserve memory.
        QTest::newRow("announces pairs it does not hold") << framed(QByteArray("\xbb\x00\x00\x00\x01\x00\x00\x00\x00", 9))
                                                          << int(HV_FRAME_BAD);
        // Four bytes of header and no payload: the length alone is reason to refuse, without
        // waiting for the rest.
        QTest::newRow("longer than 1 MiB") << QByteArray("\x00\x10\x00\x01", 4) << int(HV_FRAME_BAD);
        // One byte short is not an error. The reader has to ask for more, because a frame may
        // arrive in pieces.
        QTest::newRow("cut short") << message.chopped(1) << int(HV_FRAME_INCOMPLETE);
    }

    void framesKeepTheProgramsBounds()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, expected);
        Platform::XpcFrameReader reader;
        reader.append(frame);
        QCborMap message;
        const auto read = reader.next(&message);
        // Translates the program's result into the extension's constants, so that both readers are
        // held against the same expected value.
        const int programSide = read == Platform::XpcFrameReader::Result::Frame ? HV_FRAME_READY
            : read == Platform::XpcFrameReader::Result::NeedMore                ? HV_FRAME_INCOMPLETE
                                                                                : HV_FRAME_BAD;
        // Built with an explicit length because frames contain zero bytes.
        GString *pending = g_string_new_len(frame.constData(), frame.size());
        cbor_item_t *item = nullptr;
        const int extensionSide = hv_frame_take(pending, &item);
        if (item)
            cbor_decref(&item);
        g_string_free(pending, TRUE);
        // The cleanup comes before the comparisons, since a failing QCOMPARE returns at once.
        // Checking both sides against one value also shows that they agree with each other.
        QCOMPARE(extensionSide, expected);
        QCOMPARE(programSide, expected);
    }

    void theExtensionsCallsFitTheProgramsTable()
    {
        GPtrArray *paths = cPaths({QStringLiteral("/a"), QStringLiteral("/b")});
        // cbor_move() gives up the local reference as the push takes its own, which leaves the
        // outer array as the owner of the path list.
        cbor_item_t *arguments = cbor_new_definite_array(1);
        (void)cbor_array_push(arguments, cbor_move(hv_frame_text_array(paths)));
        cbor_item_t *call = hv_frame_call("getMenuItemsForPaths:completionHandler:", arguments, 7);
        GOutputStream *output = g_memory_output_stream_new_resizable();
        QVERIFY(hv_frame_write(output, call));
        QVERIFY(g_output_stream_close(output, nullptr, nullptr));
        // Copies the bytes, because the stream owns its buffer and is released just below.
        const QByteArray written(static_cast<const char *>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(output))),
            static_cast<qsizetype>(g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(output))));
        g_object_unref(output);
        cbor_decref(&call);
        g_ptr_array_unref(paths);

        Platform::XpcFrameReader reader;
        reader.append(written);
        QCborMap message;
        QCOMPARE(reader.next(&message), Platform::XpcFrameReader::Result::Frame);
        QCOMPARE(message.value(QStringLiteral("t")).toString(), QStringLiteral("call"));
        QCOMPARE(message.value(QStringLiteral("id")).toInteger(), qint64(7));
        const QString selector = message.value(QStringLiteral("sel")).toString();
        // Checks the call against the program's own table of selectors, so a selector or argument
        // shape changed on one side alone fails here.
        QCOMPARE(Mac::FinderSyncProtocols::appProtocol().checkCall(selector, message.value(QStringLiteral("args")).toArray(), true), QString());
        // The selector takes one argument, and that argument is itself the list of paths, hence
        // the array within an array.
        QCOMPARE(message.value(QStringLiteral("args")).toArray(), (QCborArray{QCborArray{QStringLiteral("/a"), QStringLiteral("/b")}}));
    }

    void pathsThatWouldSplitALineAreNotSent()
    {
        // A newline or carriage return could end the request early, so "/a/b\nVERSION" would
        // become a second request. U+001E is the separator between paths and would turn one path
        // into two. One such path makes the whole list refused, although "/a/ok" is fine.
        for (const QString &bad : {QStringLiteral("/a/b\nVERSION"), QStringLiteral("/a/b\rc"), QStringLiteral("/a/b\u001ec")}) {
            GPtrArray *paths = cPaths({QStringLiteral("/a/ok"), bad});
            QCOMPARE(hv_join_paths(paths), nullptr);
            // The fixture's program is listening on this socket, so the null comes from the path
            // and not from a missing peer.
            QCOMPARE(hv_socket_menu_items(_fixture->socketPath.toUtf8().constData(), paths, 1, nullptr), nullptr);
            g_ptr_array_unref(paths);
        }
        // The counterpart with harmless names: two paths give one string with a single separator
        // between them and none at the end.
        GPtrArray *paths = cPaths({QStringLiteral("/a/1"), QStringLiteral("/a/2")});
        char *joined = hv_join_paths(paths);
        QCOMPARE(QString::fromUtf8(joined), QStringLiteral("/a/1\u001e/a/2"));
        g_free(joined);
        g_ptr_array_unref(paths);
    }
};

VYN_TEST_CLASS(TestNautilusClient)
#include "testnautilusclient.moc"
