#include "serverfault.h"
#include "syncfixture.h"
#include "testregistry.h"

#include "csync/syncjournalfilerecord.h"
#include "libsync/discoveryphase.h"

#include <QTimer>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

bool hasPartialDownload(const QStringList &paths)
{
    return std::any_of(paths.cbegin(), paths.cend(),
                       [](const QString &path) { return DiscoveryPhase::isTemporaryFileName(QFileInfo(path).fileName()); });
}

} // namespace

/**
 * New server files come down while other server folders are still being listed. Only what no
 * later finding can concern comes early: renames, removals and the question before removing
 * everything are decided on the whole tree as before.
 */
class TestEarlyDownloads : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    [[nodiscard]] int gets(const QString &path) const
    {
        return int(f->server.requests("GET", f->server.davPrefix() + path).size());
    }

    /// The listing of the server folder @p folder is never answered.
    void hangListing(const QString &folder) const
    {
        for (const QString &path : {folder, folder + QLatin1Char('/')})
            f->server.setRoute("PROPFIND", f->server.davPrefix() + path, HttpResponse::hang());
    }

    void answerListing(const QString &folder) const
    {
        for (const QString &path : {folder, folder + QLatin1Char('/')})
            f->server.removeRoute("PROPFIND", f->server.davPrefix() + path);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void newServerFilesComeDownWhileAFolderIsStillListed()
    {
        f->writeLocal(QStringLiteral("known/a.txt"), "a");
        f->writeLocal(QStringLiteral("slow/b.txt"), "b");
        QVERIFY(f->sync());
        f->writeRemote(QStringLiteral("top.txt"), "top");
        f->writeRemote(QStringLiteral("known/new.txt"), "new");
        f->writeRemote(QStringLiteral("fresh/deep/x.txt"), "x");
        f->writeRemote(QStringLiteral("slow/y.txt"), "y");
        f->writeLocal(QStringLiteral("up.txt"), "up");
        hangListing(QStringLiteral("slow"));

        QSignalSpy finished(f->engine.get(), &SyncEngine::finished);
        f->completed.clear();
        f->engine->startSync();
        // Everything outside the folder still being listed comes down; the upload waits.
        QTRY_COMPARE(f->completed.size(), 5);
        for (const QString &path : {QStringLiteral("top.txt"), QStringLiteral("known/new.txt"), QStringLiteral("fresh"),
                                    QStringLiteral("fresh/deep"), QStringLiteral("fresh/deep/x.txt")}) {
            const SyncFileItemPtr item = f->completedItem(path);
            QVERIFY2(item && item->_status == SyncFileItem::Success, qPrintable(path));
        }
        QCOMPARE(f->localContent(QStringLiteral("fresh/deep/x.txt")), QByteArray("x"));
        QVERIFY(!f->remote().contains(QStringLiteral("up.txt")));
        QVERIFY(finished.isEmpty());

        // Stopped there, the files that came are recorded: they do not come again.
        f->engine->abort();
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!hasPartialDownload(f->localPaths()));
        answerListing(QStringLiteral("slow"));
        QVERIFY(f->sync());
        QCOMPARE(gets(QStringLiteral("top.txt")), 1);
        QCOMPARE(gets(QStringLiteral("fresh/deep/x.txt")), 1);
        QCOMPARE(f->localContent(QStringLiteral("slow/y.txt")), QByteArray("y"));
        QCOMPARE(f->remote().content(QStringLiteral("up.txt")), QByteArray("up"));
        // The folders that came down early are confirmed with the rest: nothing is listed again.
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->listedFolders(), QStringList{QString()});
    }

    void foldersThatCameDownEarlyAreConfirmed()
    {
        f->writeRemote(QStringLiteral("fresh/deep/x.txt"), "x");
        f->writeRemote(QStringLiteral("top.txt"), "top");
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("fresh/deep/x.txt")), QByteArray("x"));
        f->server.clearRequests();
        QVERIFY(f->sync());
        QCOMPARE(f->listedFolders(), QStringList{QString()});
        QCOMPARE(f->requestCount("GET"), 0);
    }

    void failedDiscoveryKeepsWhatCameDown()
    {
        f->writeLocal(QStringLiteral("slow/b.txt"), "b");
        QVERIFY(f->sync());
        f->writeRemote(QStringLiteral("top.txt"), "top");
        f->writeRemote(QStringLiteral("slow/y.txt"), "y");
        // A listing the server cannot answer fails the discovery as a whole; its answer comes
        // once the root's new file came down.
        const auto unavailable = [this](const HttpRequest &) {
            [[maybe_unused]] const bool came = QTest::qWaitFor([this] { return !f->completedItem(QStringLiteral("top.txt")).isNull(); });
            return HttpResponse::text(503, "busy");
        };
        for (const QString &path : {QStringLiteral("slow"), QStringLiteral("slow/")})
            f->server.setRoute("PROPFIND", f->server.davPrefix() + path, unavailable);
        QVERIFY(!f->sync());
        QVERIFY(!f->errors.isEmpty());
        QVERIFY(!hasPartialDownload(f->localPaths()));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("slow/y.txt"))));
        const SyncFileItemPtr top = f->completedItem(QStringLiteral("top.txt"));
        QVERIFY(top);
        QCOMPARE(top->_status, SyncFileItem::Success);
        QCOMPARE(f->localContent(QStringLiteral("top.txt")), QByteArray("top"));

        answerListing(QStringLiteral("slow"));
        QVERIFY(f->sync());
        QCOMPARE(gets(QStringLiteral("top.txt")), 1);
        QCOMPARE(f->localContent(QStringLiteral("slow/y.txt")), QByteArray("y"));
    }

    void newFolderThatCannotBeListedIsReported()
    {
        f->writeRemote(QStringLiteral("fresh/x.txt"), "x");
        f->writeRemote(QStringLiteral("top.txt"), "top");
        for (const QString &path : {QStringLiteral("fresh"), QStringLiteral("fresh/")})
            f->server.addFault(ServerFault::status(500).on("PROPFIND", f->server.davPrefix() + path));
        // The folder itself came down before its listing failed: the failure is still the run's.
        QVERIFY(!f->sync());
        QVERIFY(std::any_of(f->completed.cbegin(), f->completed.cend(), [](const SyncFileItemPtr &item) {
            return item->_file == QLatin1String("fresh") && item->_status == SyncFileItem::NormalError;
        }));
        QCOMPARE(f->localContent(QStringLiteral("top.txt")), QByteArray("top"));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("fresh/x.txt"))));

        f->server.clearFaults();
        (void)f->journal->wipeErrorBlacklist();
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("fresh/x.txt")), QByteArray("x"));
    }

    void removingEverythingIsStillAsked_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("the user keeps the files") << true;
        QTest::newRow("the user lets them go") << false;
    }

    void removingEverythingIsStillAsked()
    {
        QFETCH(bool, restore);
        f->writeLocal(QStringLiteral("one.txt"), "1");
        f->writeLocal(QStringLiteral("two/three.txt"), "3");
        QVERIFY(f->sync());
        // The server lost everything the journal knows, and has something new.
        QVERIFY(f->remote().remove(QStringLiteral("one.txt")));
        QVERIFY(f->remote().remove(QStringLiteral("two")));
        f->writeRemote(QStringLiteral("new.txt"), "new");
        f->writeRemote(QStringLiteral("fresh/n.txt"), "n");
        QList<int> asked;
        QObject::connect(f->engine.get(), &SyncEngine::aboutToRemoveAllFiles, f->engine.get(),
                         [&](SyncFileItem::Direction direction, const std::function<void(bool)> &callback) {
                             asked << direction;
                             // Nothing is gone while the question waits.
                             QVERIFY(QFile::exists(f->localFile(QStringLiteral("one.txt"))));
                             QVERIFY(QFile::exists(f->localFile(QStringLiteral("two/three.txt"))));
                             QTimer::singleShot(10, f->engine.get(), [callback, restore] { callback(restore); });
                         });
        QCOMPARE(f->sync(), !restore);
        QCOMPARE(asked, QList<int>{SyncFileItem::Down});
        QCOMPARE(QFile::exists(f->localFile(QStringLiteral("one.txt"))), restore);
        QCOMPARE(QFile::exists(f->localFile(QStringLiteral("two/three.txt"))), restore);
        QVERIFY(!hasPartialDownload(f->localPaths()));
        if (!restore) {
            QCOMPARE(f->localContent(QStringLiteral("new.txt")), QByteArray("new"));
            QCOMPARE(f->localContent(QStringLiteral("fresh/n.txt")), QByteArray("n"));
        }
    }

    void renamesAreStillDetected_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("onServer");
        // A new folder would come down early, but what the journal knows moved into it.
        QTest::newRow("file moved into a new server folder") << "a/f.txt" << "fresh/f.txt" << true;
        QTest::newRow("folder renamed on the server") << "a" << "renamed" << true;
        QTest::newRow("folder renamed here") << "a" << "renamed" << false;
    }

    void renamesAreStillDetected()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, onServer);
        f->writeLocal(QStringLiteral("a/f.txt"), "f");
        QVERIFY(f->sync());
        if (onServer) {
            if (!from.contains(QLatin1Char('/')))
                QVERIFY(f->remote().move(from, to));
            else {
                f->remote().addFolder(QFileInfo(to).path());
                QVERIFY(f->remote().move(from, to));
            }
        } else {
            QVERIFY(QDir(f->localPath()).rename(from, to));
        }
        // Something new in the folder that was renamed (under its new name on the server,
        // under its old one when it was renamed here).
        const QString newFile = (onServer ? QStringLiteral("renamed") : QStringLiteral("a")) + QStringLiteral("/new.txt");
        if (!from.contains(QLatin1Char('/')))
            f->writeRemote(newFile, "new");
        f->server.clearRequests();

        QVERIFY2(f->sync(), qPrintable(f->errors.join(QLatin1Char('\n'))));
        QCOMPARE(f->requestCount("MOVE"), onServer ? 0 : 1);
        QCOMPARE(gets(QStringLiteral("fresh/f.txt")) + gets(QStringLiteral("renamed/f.txt")), 0);
        QCOMPARE(f->localContent(to + (from.contains(QLatin1Char('/')) ? QString() : QStringLiteral("/f.txt"))),
                 QByteArray("f"));
        QVERIFY(!QFile::exists(f->localFile(from)));
        QVERIFY(!f->remote().contains(from));
        if (!from.contains(QLatin1Char('/'))) {
            // What was new in the folder ends up in it under its new name, on both sides.
            QVERIFY(f->sync());
            QCOMPARE(f->localContent(QStringLiteral("renamed/new.txt")), QByteArray("new"));
            QCOMPARE(f->remote().content(QStringLiteral("renamed/new.txt")), QByteArray("new"));
            QVERIFY(!QFile::exists(f->localFile(QStringLiteral("a"))));
        }
    }
};

VYN_TEST_CLASS(TestEarlyDownloads)

#include "testearlydownloads.moc"
