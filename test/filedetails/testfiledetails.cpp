/*
 * Runs FileDetails on real files inside a folder that is synced with a test server. A new fixture
 * for each test supplies the account, the server and the journal, and detailsOf() builds the
 * object with a clock tied to the member `now`, so age and lock texts can be compared exactly. Two
 * table tests call the static text functions directly. The others set a path, read the properties
 * that are filled at once, and use waits or signal spies for what arrives through the event loop:
 * server tags, lock refreshes and changes on disk.
 */
#include "filedetailsfixture.h"
#include "testregistry.h"

#include "filedetails/filedetails.h"
#include "filetagmodel.h"

#include "csync/vfs.h"

#include <QSignalSpy>
#include <QTimeZone>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/// The facts of one file that the file-details window shows: its age and lock texts, what it
/// reads from disk, the journal and the server, and how it follows changes.
class TestFileDetails : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileDetailsFixture> f;
    // The test clock. The details object reads this member at each call, so assigning to it moves
    // the time for objects that already exist. init() does not restore it, so a test has to
    // compute its times from `now` and not from the starting constant.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

    // The clock goes in before the path, so that texts computed while the path loads already use
    // it. The lambda captures the test object by pointer, so the result must not outlive it.
    std::unique_ptr<FileDetails> detailsOf(const QString &localPath)
    {
        auto details = std::make_unique<FileDetails>();
        details->setNowForTesting([this] { return now; });
        details->setLocalPath(localPath);
        return details;
    }

    // Both times are in seconds: lockTime counts from the epoch and timeout is the length of the
    // lock, so the lock ends at lockTime + timeout.
    static SyncJournalFileLockInfo lockBy(const QString &owner, qint64 lockTime, qint64 timeout)
    {
        SyncJournalFileLockInfo lock;
        lock._locked = true;
        lock._lockOwnerDisplayName = owner;
        lock._lockTime = lockTime;
        lock._lockTimeout = timeout;
        return lock;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<FileDetailsFixture>();
        QVERIFY(f->start());
    }

    void cleanup() { f.reset(); }

    void lastChangedText_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        // A file time ahead of the clock gives a negative age. It stays in the seconds unit and is
        // not clamped, unlike the time left of a lock in lockText().
        QTest::newRow("in the future") << qint64(-10) << QStringLiteral("-10 second(s) ago");
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("59 second(s) ago");
        // A unit begins exactly at its own length, and the division drops the remainder: 3599 s is
        // 59.98 minutes and reads as 59, while 3600 s reads as 1 hour.
        QTest::newRow("60 s") << qint64(60) << QStringLiteral("1 minute(s) ago");
        QTest::newRow("3599 s") << qint64(3599) << QStringLiteral("59 minute(s) ago");
        QTest::newRow("3600 s") << qint64(3600) << QStringLiteral("1 hour(s) ago");
        QTest::newRow("86399 s") << qint64(86399) << QStringLiteral("23 hour(s) ago");
        QTest::newRow("86400 s") << qint64(86400) << QStringLiteral("1 day(s) ago");
        QTest::newRow("2591999 s") << qint64(2591999) << QStringLiteral("29 day(s) ago");
        // A month counts as 30 days: 30 * 86400 = 2592000 s. One second less still reads as 29
        // days.
        QTest::newRow("2592000 s") << qint64(2592000) << QStringLiteral("1 month(s) ago");
        QTest::newRow("31103999 s") << qint64(31103999) << QStringLiteral("11 month(s) ago");
        // A year counts as twelve such months, 12 * 2592000 = 31104000 s or 360 days, so the
        // ten-year row is ten times that number and not a calendar span.
        QTest::newRow("31104000 s") << qint64(31104000) << QStringLiteral("1 year(s) ago");
        QTest::newRow("ten years") << qint64(311040000) << QStringLiteral("10 year(s) ago");
    }
    void lastChangedText()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        QCOMPARE(FileDetails::lastChangedText(secondsAgo), text);
    }

    void lockText_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<QString>("text");
        // Time that has run out is held at 0 minutes and never shown as negative. 59 s also gives
        // 0, because the minutes are rounded down.
        QTest::newRow("expired a minute ago") << qint64(-60) << QStringLiteral("Locked by Ann - Expires in 0 minute(s)");
        QTest::newRow("expires now") << qint64(0) << QStringLiteral("Locked by Ann - Expires in 0 minute(s)");
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("Locked by Ann - Expires in 0 minute(s)");
        QTest::newRow("30 min") << qint64(1800) << QStringLiteral("Locked by Ann - Expires in 30 minute(s)");
    }
    void lockText()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(QString, text);
        QCOMPARE(FileDetails::lockText(QStringLiteral("Ann"), secondsLeft), text);
    }

    void showsTheFactsOfASyncedFile()
    {
        // The tags are on the server before the details object exists, so its first tag request
        // already finds them.
        f->server.davTree()->setTags(QStringLiteral("Documents/a.txt"), {QStringLiteral("draft")}, {QStringLiteral("Reviewed")});
        const QString path = f->addSyncedFile(QStringLiteral("Documents/a.txt"), QByteArray(2048, 'x'));
        QFile file(path);
        // setFileTime() needs an open file. ReadWrite keeps the content, whereas WriteOnly alone
        // would truncate the file and lose the 2048 bytes checked below.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(now.addSecs(-7200), QFileDevice::FileModificationTime));
        file.close();

        const auto details = detailsOf(path);
        QCOMPARE(details->localPath(), path);
        QCOMPARE(details->name(), QStringLiteral("a.txt"));
        // The expected text is built with the same locale as the real one, so the decimal
        // separator of the machine does not matter. The next check then pins the binary unit.
        QCOMPARE(details->sizeString(), QLocale().formattedDataSize(2048, 2, QLocale::DataSizeIecFormat));
        QVERIFY(details->sizeString().contains(QStringLiteral("KiB")));
        QCOMPARE(details->lastChangedString(), QStringLiteral("2 hour(s) ago"));
        QCOMPARE(details->iconUrl(), QStringLiteral("image://tray-image-provider/:/fileicon") + path);
        QVERIFY(!details->isFolder());
        QVERIFY(details->sharingAvailable());
        QCOMPARE(details->lockExpireString(), QString());
        QVERIFY(!details->lockRefreshRunning());

        FileTagModel *tags = details->fileTagModel();
        QVERIFY(tags);
        // The model's path starts with a slash, while the paths given to the server tree and to
        // addSyncedFile() have none.
        QCOMPARE(tags->serverRelativePath(), QStringLiteral("/Documents/a.txt"));
        // The tags come with a later server answer. Row 1 is the system tag, since the one user
        // tag takes row 0.
        QVERIFY(QTest::qWaitFor([tags] { return tags->totalTags() == 2; }, 10000));
        QCOMPARE(tags->index(1, 0).data().toString(), QStringLiteral("Reviewed"));
    }

    void sharingFollowsTheServersCapabilities()
    {
        // Replaces the account's capabilities before the details object is made. The previous test
        // shows that sharing is available with the fixture's own capabilities.
        f->account->setCapabilities({{QStringLiteral("files_sharing"), QVariantMap{{QStringLiteral("api_enabled"), false}}}});
        const auto details = detailsOf(f->addSyncedFile(QStringLiteral("a.txt"), "a"));
        QVERIFY(!details->sharingAvailable());
    }

    void aLockCountsDownAndGoesWithTheReload()
    {
        const qint64 epoch = now.toSecsSinceEpoch();
        // The lock began 60 s ago and lasts 1800 s, which leaves 1740 s or 29 minutes. The markup
        // in the owner's name has to come through unchanged.
        const QString path = f->addSyncedFile(QStringLiteral("locked.txt"), "l", lockBy(QStringLiteral("<i>Ann</i>"), epoch - 60, 1800));
        const auto details = detailsOf(path);
        QCOMPARE(details->lockExpireString(), QStringLiteral("Locked by <i>Ann</i> - Expires in 29 minute(s)"));
        QVERIFY(details->lockRefreshRunning());

        QSignalSpy changed(details.get(), &FileDetails::lockExpireStringChanged);
        // Shortens only the pause between refreshes. How much lock time has passed is decided by
        // `now`, which the test moves by hand.
        details->setLockRefreshIntervalForTesting(10ms);
        // 1740 s - 1500 s leaves 240 s, so the next refresh has to show 4 minutes.
        now = now.addSecs(25 * 60);
        QVERIFY(QTest::qWaitFor([&details] { return details->lockExpireString().endsWith(QLatin1String("in 4 minute(s)")); }, 10000));
        // 240 s - 600 s is below zero, and the text stops at 0 minutes.
        now = now.addSecs(10 * 60);
        QVERIFY(QTest::qWaitFor([&details] { return details->lockExpireString().endsWith(QLatin1String("in 0 minute(s)")); }, 10000));
        // A lower bound: the two new texts seen above account for two signals, and refreshes may
        // add more.
        QVERIFY(changed.size() >= 2);

        // The next sync found it unlocked: a reload drops the text and stops the refresh.
        QVERIFY(f->addSyncedFile(QStringLiteral("locked.txt"), "l") == path);
        // Setting the path it already has must still reload the file. An early return for an equal
        // path would keep the old lock text and leave the refresh running.
        details->setLocalPath(path);
        QCOMPARE(details->lockExpireString(), QString());
        QVERIFY(!details->lockRefreshRunning());
    }

    void aPathOutsideEveryFolderStillShowsTheFile()
    {
        const QString path = f->dir.filePath(QStringLiteral("loose.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12345");
        file.close();

        // Has to be registered before the path is set. QtTest also fails the test if the announced
        // warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No folder found for path: .*will not load file details\\.$")));
        // Built by hand and not with detailsOf(), because the spies must be connected before the
        // path is set.
        auto details = std::make_unique<FileDetails>();
        QSignalSpy fileChanged(details.get(), &FileDetails::fileChanged);
        QSignalSpy pathChanged(details.get(), &FileDetails::localPathChanged);
        details->setLocalPath(path);
        QCOMPARE(pathChanged.size(), 1);
        // Name, size and icon are filled in from the disk even though fileChanged stays silent.
        QCOMPARE(fileChanged.size(), 0);
        QCOMPARE(details->name(), QStringLiteral("loose.txt"));
        QCOMPARE(details->sizeString(), QLocale().formattedDataSize(5, 2, QLocale::DataSizeIecFormat));
        QVERIFY(details->iconUrl().endsWith(path));
        // Without a folder there is no server path, hence no tag model and no PROPFIND.
        QVERIFY(!details->fileTagModel());
        QCOMPARE(f->requestCount("PROPFIND", f->server.davPrefix()), 0);

        // An empty path (a binding's first value) changes nothing.
        details->setLocalPath(QString());
        QCOMPARE(details->localPath(), path);
        QCOMPARE(pathChanged.size(), 1);
    }

    void aPlaceholderIsAskedForByItsServerName()
    {
        QTemporaryDir suffixDir;
        QVERIFY(suffixDir.isValid());
        Folder *suffixFolder = FolderMan::instance()->addFolderInternal(
            makeDefinition(suffixDir, QStringLiteral("vfs"), QStringLiteral("vfs"), QStringLiteral("/Virtual")), f->state.data(),
            createVfsFromPlugin(Vfs::WithSuffix));
        QVERIFY(suffixFolder);
        // The suffix is taken from the plugin and not written out, so the names below fit whatever
        // it uses.
        const QString suffix = suffixFolder->vfs()->fileSuffix();
        QVERIFY(!suffix.isEmpty());

        // The journal records this entry as a virtual file, so the suffix is removed from its name
        // and the folder's remote path is put in front.
        const QString path = f->addSyncedFile(QStringLiteral("c.txt") + suffix, "", {}, ItemTypeVirtualFile, suffixFolder);
        const auto details = detailsOf(path);
        QVERIFY(details->fileTagModel());
        QCOMPARE(details->fileTagModel()->serverRelativePath(), QStringLiteral("/Virtual/c.txt"));

        // A file of the same folder that only ends like a placeholder keeps its name.
        const QString plain = f->addSyncedFile(QStringLiteral("d.txt") + suffix, "d", {}, ItemTypeFile, suffixFolder);
        // The item type in the journal decides, not the name: this entry is a regular file, so the
        // suffix is part of its server name.
        QCOMPARE(detailsOf(plain)->fileTagModel()->serverRelativePath(), QStringLiteral("/Virtual/d.txt") + suffix);
    }

    void followsChangesOnDisk()
    {
        const QString path = f->addSyncedFile(QStringLiteral("grows.txt"), "1");
        const auto details = detailsOf(path);
        const QString before = details->sizeString();
        QSignalSpy fileChanged(details.get(), &FileDetails::fileChanged);
        QFile file(path);
        // Append keeps the first byte, so the size grows from 1 to 1 + 4096 = 4097 bytes.
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(4096, 'x'));
        file.close();
        // The notice of the change is delivered by the event loop, which runs inside this wait.
        QVERIFY(fileChanged.wait(10000));
        QVERIFY(details->sizeString() != before);
        QCOMPARE(details->sizeString(), QLocale().formattedDataSize(4097, 2, QLocale::DataSizeIecFormat));
    }
};

VYN_TEST_CLASS(TestFileDetails)
#include "testfiledetails.moc"
