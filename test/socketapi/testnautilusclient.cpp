#include "socketapiclient.h"

#include "socketapifixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "libsync/syncfilestatustracker.h"
#include "socketapi/socketapi.h"

#include "hvsocketclient.h"

#include <QTemporaryDir>
#include <QTest>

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
    g_ptr_array_unref(emblems);
    return names;
}

/// Runs @p work on a thread of its own while this thread's event loop serves the program's side.
template<typename T>
T offThread(std::function<T()> work)
{
    std::packaged_task<T()> task(std::move(work));
    std::future<T> result = task.get_future();
    std::thread thread(std::move(task));
    const bool done = QTest::qWaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000);
    thread.join();
    return done ? result.get() : T();
}

/// Turns the main context of the calling thread until @p condition holds; false after 10 s.
bool spinUntil(GMainContext *context, const std::function<bool()> &condition)
{
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!condition()) {
        if (g_get_monotonic_time() > end)
            return false;
        if (!g_main_context_iteration(context, FALSE))
            g_usleep(1000);
    }
    return true;
}

} // namespace

/// The file manager extension's client of the socket API, against a running program's socket.
class TestNautilusClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<SocketApiFixture> _fixture;

    QString local(const QString &name) const { return _fixture->folder()->path() + name; }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<SocketApiFixture>();
        QVERIFY(_fixture->isValid());
        QVERIFY(_fixture->writeSynced({QStringLiteral("synced.txt")}));
        QVERIFY(writeFile(local(QStringLiteral("busy.txt")), "b"));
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
        QTest::newRow("synced, shared") << QByteArray("OK+SWM") << QStringList{"emblem-default", "emblem-shared"};
        QTest::newRow("syncing") << QByteArray("SYNC") << QStringList{"emblem-synchronizing"};
        QTest::newRow("error") << QByteArray("ERROR") << QStringList{"emblem-important"};
        QTest::newRow("excluded") << QByteArray("IGNORE") << QStringList{"emblem-unreadable"};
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

        struct Seen
        {
            bool inFolder = false;
            QStringList statuses;
            QStringList changed;
        };
        const Seen seen = offThread<Seen>([=] {
            Seen result;
            GMainContext *context = g_main_context_new();
            g_main_context_push_thread_default(context);
            QStringList changed;
            HvSocketClient *client = hv_socket_client_new(socketPath.toUtf8().constData(),
                [](const char *path, gpointer data) { static_cast<QStringList *>(data)->append(QString::fromUtf8(path)); }, &changed);
            // the program registers its folders as the client connects
            result.inFolder = spinUntil(context, [&] { return hv_socket_client_in_sync_folder(client, synced.toUtf8().constData()); });
            for (const QString &path : {synced, busy, excluded}) {
                const QByteArray cPath = path.toUtf8();
                (void)hv_socket_client_status(client, cPath.constData()); // asks
                spinUntil(context, [&] { return hv_socket_client_status(client, cPath.constData()) != nullptr; });
                const char *status = hv_socket_client_status(client, cPath.constData());
                result.statuses << QString::fromUtf8(status ? status : "(none)");
            }
            result.changed = changed;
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
        raw.send(QStringLiteral("GET_MENU_ITEMS:") + path);
        QStringList lines = raw.takeUntil(QStringLiteral("GET_MENU_ITEMS:END"));
        QVERIFY(lines.size() >= 2);
        lines = lines.mid(1, lines.size() - 2);
        QVERIFY(!lines.isEmpty());

        const QString socketPath = _fixture->socketPath;
        const auto items = offThread<QStringList>([=] {
            GPtrArray *paths = cPaths({path});
            char *title = nullptr;
            GPtrArray *entries = hv_socket_menu_items(socketPath.toUtf8().constData(), paths, 5, &title);
            QStringList result;
            result << QString::fromUtf8(title ? title : "(no title)");
            for (guint i = 0; entries && i < entries->len; ++i) {
                const auto *entry = static_cast<const HvMenuItem *>(g_ptr_array_index(entries, i));
                result << QStringLiteral("MENU_ITEM:%1:%2:%3").arg(QString::fromUtf8(entry->command), entry->enabled ? QString() : QStringLiteral("d"),
                                                                   QString::fromUtf8(entry->text));
            }
            if (entries)
                g_ptr_array_unref(entries);
            g_free(title);
            g_ptr_array_unref(paths);
            return result;
        });
        QCOMPARE(items.value(0), Theme::instance()->appNameGUI());
        QCOMPARE(items.mid(1), lines);
        if (name == QLatin1String("synced.txt"))
            QVERIFY(lines.contains(QStringLiteral("MENU_ITEM:ACTIVITY::Activity")));
        else
            QVERIFY(lines.contains(QStringLiteral("MENU_ITEM:ACTIVITY:d:Activity")));
    }

    void linesFromTheProgram()
    {
        // a client that never reaches a program still takes the lines it is handed
        QStringList changed;
        HvSocketClient *client = hv_socket_client_new("/nonexistent/socket",
            [](const char *path, gpointer data) { static_cast<QStringList *>(data)->append(QString::fromUtf8(path)); }, &changed);
        hv_socket_client_handle_line(client, "REGISTER_PATH:/home/ann/Sync");
        QVERIFY(hv_socket_client_in_sync_folder(client, "/home/ann/Sync/a:b.txt"));
        QVERIFY(hv_socket_client_in_sync_folder(client, "/home/ann/Sync"));
        QVERIFY(!hv_socket_client_in_sync_folder(client, "/home/ann/Sync-other/a"));

        hv_socket_client_handle_line(client, "STATUS:OK+SWM:/home/ann/Sync/a:b.txt");
        QCOMPARE(QString::fromUtf8(hv_socket_client_status(client, "/home/ann/Sync/a:b.txt")), QStringLiteral("OK+SWM"));
        hv_socket_client_handle_line(client, "UPDATE_VIEW:/home/ann/Sync");
        QCOMPARE(hv_socket_client_status(client, "/home/ann/Sync/a:b.txt"), nullptr);
        hv_socket_client_handle_line(client, "UNREGISTER_PATH:/home/ann/Sync");
        QVERIFY(!hv_socket_client_in_sync_folder(client, "/home/ann/Sync/a:b.txt"));
        QCOMPARE(changed, (QStringList{"/home/ann/Sync", "/home/ann/Sync/a:b.txt", "/home/ann/Sync/a:b.txt", "/home/ann/Sync"}));
        hv_socket_client_free(client);
    }

    void pathsThatWouldSplitALineAreNotSent()
    {
        for (const QString &bad : {QStringLiteral("/a/b\nVERSION"), QStringLiteral("/a/b\rc"), QStringLiteral("/a/b\u001ec")}) {
            GPtrArray *paths = cPaths({QStringLiteral("/a/ok"), bad});
            QCOMPARE(hv_join_paths(paths), nullptr);
            QCOMPARE(hv_socket_menu_items(_fixture->socketPath.toUtf8().constData(), paths, 1, nullptr), nullptr);
            g_ptr_array_unref(paths);
        }
        GPtrArray *paths = cPaths({QStringLiteral("/a/1"), QStringLiteral("/a/2")});
        char *joined = hv_join_paths(paths);
        QCOMPARE(QString::fromUtf8(joined), QStringLiteral("/a/1\u001e/a/2"));
        g_free(joined);
        g_ptr_array_unref(paths);
    }
};

VYN_TEST_CLASS(TestNautilusClient)
#include "testnautilusclient.moc"
