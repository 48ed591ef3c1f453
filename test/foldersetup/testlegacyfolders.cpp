/*
 * Writes configuration files in the layout of an earlier installation, lets the folder manager
 * take the folders over and checks what arrives in the folder map, the journals, today's settings
 * and the schedule queue. legacyFolder() prepares the values of one folder and writeLegacyFolder()
 * stores them in a file below legacyDir(). init() points ConfigFile at that directory before a
 * test asks the manager to migrate, and cleanup() takes the path back.
 */
#include "foldersetuptestutils.h"
#include "testregistry.h"

#include "csync/syncjournaldb.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// Folders brought along from the configuration files of an earlier installation.
class TestLegacyFolders : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Its id, "legacyA", is also the account group used in the legacy files. Folders stored under
    // another id must not reach this account.
    ScriptedAccountState *_account = nullptr;

    // Valid only once init() has run, as each test gets a new temporary directory.
    QString legacyDir() const { return _dir->filePath(QStringLiteral("legacy")); }

    /// Writes one legacy folder below Accounts/<account>/<group>/<alias> of @p file.
    void writeLegacyFolder(const QString &file, const QString &account, const QString &group, const QString &alias,
                           QVariantMap values)
    {
        // With the arguments used for "photos", a value ends up under
        // Accounts/legacyA/Folders/photos/localPath. Repeated calls for the same file add to it,
        // so one file can hold several folders and accounts.
        QSettings settings(QDir(legacyDir()).filePath(file), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Accounts/%1/%2/%3").arg(account, group, alias));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.endGroup();
        // Flushes the values to disk, where the migration reads them through a settings object of
        // its own.
        settings.sync();
    }

    // Creates the local directory too, so that the folder points at a real place. For "photos" the
    // values are targetPath "/photos" and journalPath ".sync_legacy_photos.db". Without a journal
    // path the entry must be passed over by the migration.
    QVariantMap legacyFolder(const QString &name, bool withJournal = true)
    {
        const QString local = _dir->filePath(name);
        QDir().mkpath(local);
        QVariantMap values{{QStringLiteral("localPath"), local}, {QStringLiteral("targetPath"), QStringLiteral("/") + name}};
        if (withJournal)
            values.insert(QStringLiteral("journalPath"), QStringLiteral(".sync_legacy_%1.db").arg(name));
        return values;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _account = registerAccount(QStringLiteral("legacyA"));
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QDir().mkpath(legacyDir());
        ConfigFile::setDiscoveredLegacyConfigPath(legacyDir());
        FolderMan::resetInstance();
        // Syncing stays off so that migrated folders remain in the queue, where they are counted.
        FolderMan::instance()->setSyncEnabled(false);
        clearFolderSettings();
    }

    void cleanup()
    {
        // The path is set on ConfigFile itself and outlives the test, so later tests would
        // otherwise look into a deleted directory.
        ConfigFile::setDiscoveredLegacyConfigPath(QString());
        FolderMan::resetInstance();
        _account->setState(AccountState::Disconnected);
    }

    // Six folders are written and three arrive. "nojournal" has no journal path, "theirs" belongs
    // to another account and "notcfg" sits in a file without the .cfg ending. "music" shows that a
    // file whose name starts with a dot is read as well.
    void migratesTheAccountsFolders()
    {
        _account->setState(AccountState::Connected);
        QVariantMap photos = legacyFolder(QStringLiteral("photos"));
        // Old-style entries with a leading slash, which the checks below expect without it.
        photos.insert(QStringLiteral("blackList"), QStringList{QStringLiteral("/Holiday/"), QStringLiteral("/Work/")});
        photos.insert(QStringLiteral("paused"), false);
        photos.insert(QStringLiteral("virtualFilesMode"), QStringLiteral("off"));
        writeLegacyFolder(QStringLiteral("old.cfg"), QStringLiteral("legacyA"), QStringLiteral("Folders"), QStringLiteral("photos"), photos);
        writeLegacyFolder(QStringLiteral("old.cfg"), QStringLiteral("legacyA"), QStringLiteral("Folders"), QStringLiteral("nojournal"),
                          legacyFolder(QStringLiteral("nojournal"), false));
        QVariantMap virtualDocs = legacyFolder(QStringLiteral("docs"));
        virtualDocs.insert(QStringLiteral("virtualFilesMode"), QStringLiteral("suffix"));
        writeLegacyFolder(QStringLiteral("old.cfg"), QStringLiteral("legacyA"), QStringLiteral("FoldersWithPlaceholders"),
                          QStringLiteral("docs"), virtualDocs);
        // no mode written: "false" is no mode name, so virtual files stay off
        writeLegacyFolder(QStringLiteral(".hidden.cfg"), QStringLiteral("legacyA"), QStringLiteral("Folders"), QStringLiteral("music"),
                          legacyFolder(QStringLiteral("music")));
        // another installation's account is left alone
        writeLegacyFolder(QStringLiteral("old.cfg"), QStringLiteral("someoneElse"), QStringLiteral("Folders"), QStringLiteral("theirs"),
                          legacyFolder(QStringLiteral("theirs")));
        writeLegacyFolder(QStringLiteral("old.txt"), QStringLiteral("legacyA"), QStringLiteral("Folders"), QStringLiteral("notcfg"),
                          legacyFolder(QStringLiteral("notcfg")));

        auto *folderMan = FolderMan::instance();
        QSignalSpy listChanged(folderMan, &FolderMan::folderListChanged);
        QTest::ignoreMessage(QtWarningMsg, "Unknown virtualFilesMode: \"false\" assuming 'off'");
        QCOMPARE(folderMan->setupFolders(), 3);
        QVERIFY(!listChanged.isEmpty());
        // The signal may come more than once during setup, so only the last map has to be
        // complete.
        QCOMPARE(listChanged.constLast().constFirst().value<Folder::Map>().size(), 3);

        QStringList aliases = folderMan->map().keys();
        QCOMPARE(aliases, (QStringList{QStringLiteral("docs"), QStringLiteral("music"), QStringLiteral("photos")}));
        Folder *photosFolder = folderMan->folder(QStringLiteral("photos"));
        QCOMPARE(photosFolder->remotePath(), QStringLiteral("/photos"));
        // The journal name from the legacy entry is kept and resolved against the local directory,
        // so the folder goes on with its existing database instead of starting a new one.
        QCOMPARE(photosFolder->journalDb().databaseFilePath(), QDir(_dir->filePath(QStringLiteral("photos"))).filePath(QStringLiteral(".sync_legacy_photos.db")));
        QCOMPARE(folderMan->folder(QStringLiteral("docs"))->definition().virtualFilesMode, Vfs::WithSuffix);
        QCOMPARE(folderMan->folder(QStringLiteral("music"))->definition().virtualFilesMode, Vfs::Off);

        // the old block list arrives in today's form; the legacy file forgets it
        bool ok = false;
        QStringList blocked = photosFolder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(ok);
        QCOMPARE(blocked, (QStringList{QStringLiteral("Holiday/"), QStringLiteral("Work/")}));
        // A new settings object reads the file as the migration left it. Only the block list is
        // removed; the rest of the entry, such as localPath, stays.
        QSettings legacy(QDir(legacyDir()).filePath(QStringLiteral("old.cfg")), QSettings::IniFormat);
        QVERIFY(!legacy.contains(QStringLiteral("Accounts/legacyA/Folders/photos/blackList")));
        QVERIFY(legacy.contains(QStringLiteral("Accounts/legacyA/Folders/photos/localPath")));

        // saved in today's settings and queued
        auto settings = accountSettings();
        // The group follows the mode: "photos" is off and goes to Folders, "docs" uses suffix mode
        // and goes to FoldersWithPlaceholders.
        QVERIFY(settings->contains(QStringLiteral("legacyA/Folders/photos/localPath")));
        QVERIFY(settings->contains(QStringLiteral("legacyA/FoldersWithPlaceholders/docs/localPath")));
        QCOMPARE(folderMan->scheduleQueue().size(), 3);
    }

    // Neither an empty legacy directory nor an unusable name may add a folder or disturb the one
    // already present.
    void nothingToMigrate()
    {
        auto *folderMan = FolderMan::instance();
        addFolder(makeDefinition(*_dir, QStringLiteral("present"), QStringLiteral("present")), _account);
        QSignalSpy listChanged(folderMan, &FolderMan::folderListChanged);
        // The result counts the folders the manager holds, so it is 1 although nothing was
        // migrated. The change signal is sent in this case too.
        QCOMPARE(folderMan->setupFoldersMigration(), 1);
        QCOMPARE(listChanged.size(), 1);

        // a file without groups, and a name that is neither a file nor a known alias
        QFile empty(QDir(legacyDir()).filePath(QStringLiteral("empty.cfg")));
        // Opening for writing and closing at once leaves a file of zero bytes, which has no groups
        // to read.
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^empty file:")));
        // The first argument may be a file path or an alias. This call takes the file route and
        // the next one the alias route, and each has its own warning.
        folderMan->setupLegacyFolder(empty.fileName(), _account);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot read folder definition for alias")));
        folderMan->setupLegacyFolder(QStringLiteral("no such alias"), _account);
        QCOMPARE(folderMan->map().size(), 1);
    }
};

VYN_TEST_CLASS(TestLegacyFolders)
#include "testlegacyfolders.moc"
