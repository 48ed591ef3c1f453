/*
 * Checks how sync folders are stored in the account settings and read back by FolderMan.
 * writeFolder() and record() put raw records into the settings, setupFolders() builds folders from
 * them, and the tests look at those folders and, through folderGroups(), at what the settings hold
 * afterwards. Accounts and records must be in place before setupFolders() runs, as that call reads
 * them. Saving and loading a single FolderDefinition is tested without an account, on an INI file.
 * init() resets the manager and the stored records before each test, while the temporary directory
 * lasts for the whole run.
 */
#include "folderfixture.h"
#include "testregistry.h"

#include <QFile>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// Writes one folder record below Accounts/<account>/<group>/<escapedAlias>.
void writeFolder(const QString &account, const QString &group, const QString &escapedAlias, const QVariantMap &values)
{
    auto settings = accountSettings();
    settings->beginGroup(account + QLatin1Char('/') + group + QLatin1Char('/') + escapedAlias);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings->setValue(it.key(), it.value());
    settings->endGroup();
    // Written out at once, so the record is in the settings file before a test lets FolderMan read
    // it.
    settings->sync();
}

// Returns only names that have keys below them: a plain key such as "version" directly in the
// group is not listed, and a group that does not exist gives an empty list. The names are the
// escaped aliases as stored.
QStringList folderGroups(const QString &account, const QString &group)
{
    auto settings = accountSettings();
    settings->beginGroup(account + QLatin1Char('/') + group);
    return settings->childGroups();
}

// Holds the least a loadable folder needs. There is no "version" key, and "journalPath" is left
// out altogether when empty, so the loader meets a missing key and not an empty value.
QVariantMap record(const QString &localPath, const QString &journalPath = QString())
{
    QVariantMap values{{QStringLiteral("localPath"), localPath}, {QStringLiteral("targetPath"), QStringLiteral("/")}};
    if (!journalPath.isEmpty())
        values.insert(QStringLiteral("journalPath"), journalPath);
    return values;
}

} // namespace

// QTest runs all slots on one object, so _dir is shared and init() does not empty it. A new test
// should use directory names of its own, or it will find the files, journals included, that an
// earlier test left there.
class TestFolderSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Counted up before use and never set back, so the accounts are "acc1", "acc2" and so on, and
    // no test gets a name that an earlier one used.
    int _accountCounter = 0;

    // Creates the directory and returns its path without a trailing "/". Tests that append a file
    // name must add the slash themselves.
    QString localDir(const QString &name)
    {
        QDir(_dir.path()).mkpath(name);
        return _dir.filePath(name);
    }

    /// A fresh account registered with the account manager, with its id.
    ScriptedAccountState *newAccount()
    {
        return registerAccount(QStringLiteral("acc%1").arg(++_accountCounter));
    }

private Q_SLOTS:
    // QTest calls this before every test function and every data row. The tests compare exact
    // folder counts and group lists, which records left from an earlier test would change.
    void init()
    {
        FolderMan::resetInstance();
        clearFolderSettings();
    }
    void cleanupTestCase() { FolderMan::resetInstance(); }

    void aliasEscaping_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("slash and colon") << QStringLiteral("Work/2024: Q1") << QStringLiteral("Work__SLASH__2024__COLON__ Q1");
        // Neighbouring tokens meet in four underscores, as in "__SLASH____BSLASH__". The row makes
        // sure that unescaping still splits such a run at the right place.
        QTest::newRow("every character") << QStringLiteral("/\\?%*:|\"<>[]")
                                         << QStringLiteral("__SLASH____BSLASH____QMARK____PERCENT____STAR____COLON____PIPE____QUOTE__"
                                                           "__LESS_THAN____GREATER_THAN____PAR_OPEN____PAR_CLOSE__");
        QTest::newRow("plain") << QStringLiteral("Documents") << QStringLiteral("Documents");
    }
    // Both directions are checked on the same row, so a character added to one function and
    // forgotten in the other is noticed.
    void aliasEscaping()
    {
        QFETCH(QString, alias);
        QFETCH(QString, escaped);
        QCOMPARE(FolderMan::escapeAlias(alias), escaped);
        QCOMPARE(FolderMan::unescapeAlias(escaped), alias);
    }

    // unescapeAlias() sees only the text, so it cannot tell a token written by escapeAlias() from
    // the same letters in a name: both become the character.
    void tokenInsideAnAliasReadsBackAsItsCharacter()
    {
        QCOMPARE(FolderMan::unescapeAlias(QStringLiteral("a__STAR__b")), QStringLiteral("a*b"));
    }

    void pathForms_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("prepared");
        QTest::newRow("empty") << QString() << QStringLiteral("/");
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
        QTest::newRow("trailing") << QStringLiteral("Photos/") << QStringLiteral("/Photos");
        // Only one trailing slash is taken off: "/Photos//" keeps the other and becomes
        // "/Photos/".
        QTest::newRow("two trailing") << QStringLiteral("/Photos//") << QStringLiteral("/Photos/");
        QTest::newRow("clean") << QStringLiteral("/Photos") << QStringLiteral("/Photos");
    }
    void pathForms()
    {
        QFETCH(QString, target);
        QFETCH(QString, prepared);
        QCOMPARE(FolderDefinition::prepareTargetPath(target), prepared);
        // Local paths follow the opposite rule to target paths: they end in "/". One that has the
        // slash already is left as it is, so preparing a path twice does no harm.
        QCOMPARE(FolderDefinition::prepareLocalPath(QStringLiteral("/Users/a/Sync")), QStringLiteral("/Users/a/Sync/"));
        QCOMPARE(FolderDefinition::prepareLocalPath(QStringLiteral("/Users/a/Sync/")), QStringLiteral("/Users/a/Sync/"));
    }

    void definitionRoundTrip()
    {
        QSettings settings(_dir.filePath(QStringLiteral("roundtrip.ini")), QSettings::IniFormat);
        // The values differ from what load() gives for missing keys, where hidden files are
        // ignored, the mode is 0 and the target is "/". A key that is not saved or not read
        // therefore fails a comparison below.
        FolderDefinition written;
        written.alias = QStringLiteral("Work/2024");
        written.localPath = QStringLiteral("/home/ann/Work/");
        written.journalPath = QStringLiteral(".sync_abc.db");
        written.targetPath = QStringLiteral("/Work");
        written.paused = true;
        written.ignoreHiddenFiles = false;
        written.virtualFilesMode = Vfs::WithSuffix;
        written.navigationPaneClsid = QUuid::createUuid();
        written.securityScopedBookmarkData = QByteArray("bookmark");
        // QSettings takes "/" as a group separator, so the raw alias "Work/2024" would open two
        // nested groups. The escaped form keeps the folder in a single one. save() and load() both
        // work in the group that is open.
        settings.beginGroup(FolderMan::escapeAlias(written.alias));
        FolderDefinition::save(settings, written);
        QCOMPARE(settings.value(QStringLiteral("version")).toInt(), 2);

        FolderDefinition read;
        // load() is handed the escaped name, yet the alias must come back unescaped.
        QVERIFY(FolderDefinition::load(settings, FolderMan::escapeAlias(written.alias), &read));
        QCOMPARE(read.alias, written.alias);
        QCOMPARE(read.localPath, written.localPath);
        QCOMPARE(read.journalPath, written.journalPath);
        QCOMPARE(read.targetPath, written.targetPath);
        QCOMPARE(read.paused, true);
        QCOMPARE(read.ignoreHiddenFiles, false);
        QCOMPARE(read.virtualFilesMode, Vfs::WithSuffix);
        QCOMPARE(read.navigationPaneClsid, written.navigationPaneClsid);
        QCOMPARE(read.securityScopedBookmarkData, written.securityScopedBookmarkData);
        QVERIFY(!read.upgradeVfsMode);

        // mode 2 is written with version 3; a null id and empty bookmark remove their keys
        written.virtualFilesMode = Vfs::WindowsCfApi;
        written.navigationPaneClsid = QUuid();
        written.securityScopedBookmarkData.clear();
        // This saves over the first record in the same group without clearing it. The two optional
        // keys are still there from before, so save() has to remove them; just not writing them
        // would leave the old values.
        FolderDefinition::save(settings, written);
        QCOMPARE(settings.value(QStringLiteral("version")).toInt(), 3);
        QVERIFY(!settings.contains(QStringLiteral("navigationPaneClsid")));
        QVERIFY(!settings.contains(QStringLiteral("securityScopedBookmarkData")));
    }

    void legacyAndMissingKeys_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("ignoreHidden");
        // An empty group is a valid record and shows the defaults: no virtual files, no upgrade
        // and hidden files ignored.
        QTest::newRow("nothing") << QVariantMap() << 0 << false << true;
        // With only the old boolean key present, the mode becomes 1 and upgradeVfsMode is set.
        QTest::newRow("usePlaceholders") << QVariantMap{{QStringLiteral("usePlaceholders"), true}} << 1 << true << true;
        // The newer key wins as soon as it exists, even with a name nobody knows: "magic" gives
        // mode 0, and usePlaceholders is neither used as a fallback nor flagged for an upgrade.
        QTest::newRow("unknown mode") << QVariantMap{{QStringLiteral("virtualFilesMode"), QStringLiteral("magic")},
                                                     {QStringLiteral("usePlaceholders"), true}}
                                      << 0 << false << true;
        QTest::newRow("hidden files synced") << QVariantMap{{QStringLiteral("ignoreHiddenFiles"), false}} << 0 << false << false;
    }
    void legacyAndMissingKeys()
    {
        QFETCH(QVariantMap, values);
        QFETCH(int, mode);
        QFETCH(bool, upgrade);
        QFETCH(bool, ignoreHidden);
        QSettings settings(_dir.filePath(QStringLiteral("legacy.ini")), QSettings::IniFormat);
        // All rows use the same file, so the keys of the previous row have to go before this one
        // is written.
        settings.clear();
        settings.beginGroup(QStringLiteral("f"));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        FolderDefinition read;
        QVERIFY(FolderDefinition::load(settings, QStringLiteral("f"), &read));
        QCOMPARE(int(read.virtualFilesMode), mode);
        QCOMPARE(read.upgradeVfsMode, upgrade);
        QCOMPARE(read.ignoreHiddenFiles, ignoreHidden);
        QCOMPARE(read.targetPath, QStringLiteral("/"));
    }

    // A version that is too new can stand at two levels. On the whole "Folders" group, version 2
    // puts that group into the delete list; on a single folder, version 14 puts just that folder
    // into the ignore list, while 13 is still accepted. No account "x" is registered here, so the
    // lists come from the settings alone.
    void skipListsOfNewerVersions()
    {
        writeFolder(QStringLiteral("x"), QStringLiteral("Folders"), QStringLiteral("a"), record(localDir(QStringLiteral("a"))));
        {
            auto settings = accountSettings();
            settings->setValue(QStringLiteral("x/Folders/version"), 2);
        }
        writeFolder(QStringLiteral("x"), QStringLiteral("Multifolders"), QStringLiteral("new"),
                    {{QStringLiteral("localPath"), localDir(QStringLiteral("n"))}, {QStringLiteral("version"), 14}});
        writeFolder(QStringLiteral("x"), QStringLiteral("Multifolders"), QStringLiteral("known"),
                    {{QStringLiteral("localPath"), localDir(QStringLiteral("k"))}, {QStringLiteral("version"), 13}});
        QStringList deleteKeys;
        QStringList ignoreKeys;
        FolderMan::backwardMigrationSettingsKeys(&deleteKeys, &ignoreKeys);
        QCOMPARE(deleteKeys, QStringList{QStringLiteral("Accounts/x/Folders")});
        QCOMPARE(ignoreKeys, QStringList{QStringLiteral("Accounts/x/Multifolders/new")});
    }

    void loaderSkipsTooNewGroupsAndBlocksAliases()
    {
        // Records are stored below the account id, so the account has to exist before they can be
        // written.
        auto *account = newAccount();
        const QString id = account->account()->id();
        writeFolder(id, QStringLiteral("Folders"), QStringLiteral("old"), record(localDir(QStringLiteral("old"))));
        {
            auto settings = accountSettings();
            settings->setValue(id + QStringLiteral("/Folders/version"), 2);
        }
        writeFolder(id, QStringLiteral("Multifolders"), QStringLiteral("5"),
                    {{QStringLiteral("localPath"), localDir(QStringLiteral("five"))}, {QStringLiteral("version"), 14}});
        writeFolder(id, QStringLiteral("Multifolders"), QStringLiteral("known"),
                    {{QStringLiteral("localPath"), localDir(QStringLiteral("known"))}, {QStringLiteral("version"), 13}});
        // a settings group of an account that is not registered is not looked at
        writeFolder(QStringLiteral("stranger"), QStringLiteral("Folders"), QStringLiteral("s"), record(localDir(QStringLiteral("s"))));

        auto *folderMan = FolderMan::instance();
        // Of the four records only "known" is loaded: "old" lies in a group with version 2, "5"
        // has version 14, and "s" belongs to no registered account.
        QCOMPARE(folderMan->setupFolders(), 1);
        QVERIFY(folderMan->folder(QStringLiteral("known")));
        QVERIFY(!folderMan->folder(QStringLiteral("old")));
        QVERIFY(!folderMan->folder(QStringLiteral("5")));
        QVERIFY(!folderMan->folder(QStringLiteral("s")));

        // no new folder takes the alias of the skipped one
        FolderDefinition definition = makeDefinition(_dir, QStringLiteral("5"), QStringLiteral("another"));
        Folder *added = addFolder(definition, account);
        // An alias that is taken is counted up: "5" is blocked by the skipped record, so the
        // folder becomes "6". Had it kept "5", it would share its alias with a record that this
        // version cannot read.
        QCOMPARE(added->alias(), QStringLiteral("6"));
    }

    // The two groups can each hold an alias "0", but FolderMan looks folders up by alias alone, so
    // one of them must be renamed at load.
    void duplicateAliasIsStoredUnderItsNewName()
    {
        auto *account = newAccount();
        const QString id = account->account()->id();
        writeFolder(id, QStringLiteral("Folders"), QStringLiteral("0"), record(localDir(QStringLiteral("first"))));
        writeFolder(id, QStringLiteral("Multifolders"), QStringLiteral("0"), record(localDir(QStringLiteral("second"))));

        auto *folderMan = FolderMan::instance();
        QCOMPARE(folderMan->setupFolders(), 2);
        Folder *first = folderMan->folder(QStringLiteral("0"));
        Folder *second = folderMan->folder(QStringLiteral("1"));
        QVERIFY(first && second);
        // The paths show which record kept its alias: the one from "Folders" stays "0" and the one
        // from "Multifolders" becomes "1".
        QVERIFY(first->path().endsWith(QStringLiteral("/first/")));
        QVERIFY(second->path().endsWith(QStringLiteral("/second/")));

        // every folder has a group of its own
        QCOMPARE(folderGroups(id, QStringLiteral("Folders")), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
        // The renamed folder is saved under its new alias and its old record removed. If
        // "Multifolders/0" stayed behind, the next start would load the same folder twice.
        QVERIFY(folderGroups(id, QStringLiteral("Multifolders")).isEmpty());

        // removing one leaves the other's settings alone, and a new start loads both again
        first->removeFromSettings();
        QCOMPARE(folderGroups(id, QStringLiteral("Folders")), QStringList{QStringLiteral("1")});
        // Puts the removed record back, so that the second load finds two folders again. From
        // there on the folders are looked up by alias and not through first and second, which
        // belong to the earlier load.
        first->saveToSettings();
        QCOMPARE(folderMan->setupFolders(), 2);
        QVERIFY(folderMan->folder(QStringLiteral("0"))->path().endsWith(QStringLiteral("/first/")));
        QVERIFY(folderMan->folder(QStringLiteral("1"))->path().endsWith(QStringLiteral("/second/")));
    }

    void oldJournalNameSwitchesOnlyWithoutItsFile()
    {
        auto *account = newAccount();
        const QString id = account->account()->id();
        const QString withFile = localDir(QStringLiteral("withfile"));
        // Only the existence of the file matters for the choice of name, so it is left empty.
        QFile oldDb(withFile + QStringLiteral("/._sync_old.db"));
        QVERIFY(oldDb.open(QIODevice::WriteOnly));
        oldDb.close();
        writeFolder(id, QStringLiteral("Multifolders"), QStringLiteral("kept"), record(withFile, QStringLiteral("._sync_old.db")));
        // Same journal name as "kept", but no such file in the directory: there is no journal to
        // lose, so the folder gets a new name starting with ".sync_".
        writeFolder(id, QStringLiteral("Multifolders"), QStringLiteral("switched"),
                    record(localDir(QStringLiteral("without")), QStringLiteral("._sync_old.db")));

        auto *folderMan = FolderMan::instance();
        QCOMPARE(folderMan->setupFolders(), 2);
        QCOMPARE(folderMan->folder(QStringLiteral("kept"))->definition().journalPath, QStringLiteral("._sync_old.db"));
        const QString switched = folderMan->folder(QStringLiteral("switched"))->definition().journalPath;
        QVERIFY2(switched.startsWith(QStringLiteral(".sync_")), qPrintable(switched));
    }

    void absoluteJournalIsMovedIntoTheFolder()
    {
        auto *account = newAccount();
        // The account is online, so the empty queue checked at the end cannot simply come from a
        // missing connection.
        account->setState(AccountState::Connected);
        const QString id = account->account()->id();
        const QString local = localDir(QStringLiteral("moved"));
        const QString oldDb = localDir(QStringLiteral("elsewhere")) + QStringLiteral("/journal.db");
        // Each file gets its own content: "data", "-waldata" and "-shmdata". Reading back exactly
        // "data" later proves that the database itself, and not a companion, has the new name.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            QFile file(oldDb + suffix);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(suffix.toUtf8() + "data");
        }
        writeFolder(id, QStringLiteral("Folders"), QStringLiteral("moved"), record(local, oldDb));

        auto *folderMan = FolderMan::instance();
        QCOMPARE(folderMan->setupFolders(), 1);
        Folder *f = folderMan->folder(QStringLiteral("moved"));
        QVERIFY(f);
        const QString journal = f->definition().journalPath;
        QVERIFY(journal.startsWith(QStringLiteral(".sync_")));
        // the companions went too (the journal may drop them again as they belong to no database)
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QVERIFY(!QFile::exists(oldDb + suffix));
        QFile moved(local + QLatin1Char('/') + journal);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("data"));
        // saved at once with the new name, and not scheduled while loading
        auto settings = accountSettings();
        // The stored path must change together with the move. Otherwise the next start would look
        // for the journal at the old place, where nothing is left.
        QCOMPARE(settings->value(id + QStringLiteral("/Folders/moved/journalPath")).toString(), journal);
        QVERIFY(folderMan->scheduleQueue().isEmpty());
        account->setState(AccountState::Disconnected);
    }

    void connectedFoldersAreScheduledAtLoad()
    {
        auto *account = newAccount();
        account->setState(AccountState::Connected);
        const QString id = account->account()->id();
        writeFolder(id, QStringLiteral("Folders"), QStringLiteral("a"), record(localDir(QStringLiteral("qa"))));
        QVariantMap paused = record(localDir(QStringLiteral("qb")));
        paused.insert(QStringLiteral("paused"), true);
        writeFolder(id, QStringLiteral("Folders"), QStringLiteral("b"), paused);
        auto *folderMan = FolderMan::instance();
        // Switched off before loading, so the queue keeps what setupFolders() put into it and no
        // sync takes a folder out before the comparison.
        folderMan->setSyncEnabled(false);
        QCOMPARE(folderMan->setupFolders(), 2);
        // The paused folder is loaded and counted, but not queued: two folders, one entry.
        QCOMPARE(folderMan->scheduleQueue(), QList<Folder *>{folderMan->folder(QStringLiteral("a"))});
        account->setState(AccountState::Disconnected);
    }

    void missingPluginIsASetupErrorNotTheEnd()
    {
        auto *account = newAccount();
        account->setState(AccountState::Connected);
        const QString id = account->account()->id();
        QVariantMap values = record(localDir(QStringLiteral("cfapi")));
        // The mode is stored by name and not by number, the same key that the "unknown mode" row
        // above fills with "magic".
        values.insert(QStringLiteral("virtualFilesMode"), Vfs::modeToString(Vfs::WindowsCfApi));
        writeFolder(id, QStringLiteral("FoldersWithPlaceholders"), QStringLiteral("cf"), values);

        auto *folderMan = FolderMan::instance();
        // The folder is counted and can be looked up although its virtual files cannot be set up.
        // The failure shows in its sync result and keeps it out of the queue, even with the
        // account connected.
        QCOMPARE(folderMan->setupFolders(), 1);
        Folder *f = folderMan->folder(QStringLiteral("cf"));
        QVERIFY(f);
        QCOMPARE(f->syncResult().status(), SyncResult::SetupError);
        QVERIFY(!f->syncResult().errorStrings().isEmpty());
        QVERIFY(!f->canSync());
        QVERIFY(folderMan->scheduleQueue().isEmpty());
        QVERIFY(!f->needsSandboxBookmark());
        account->setState(AccountState::Disconnected);
    }

    void saveChoosesTheGroup()
    {
        auto *first = newAccount();
        auto *second = newAccount();
        const QString shared = QStringLiteral("shared");
        // Both definitions are made with the same name, "shared", but for different accounts.
        // While "a" is the only one it is saved to "Folders"; "b" comes second and goes to
        // "Multifolders".
        Folder *a = addFolder(makeDefinition(_dir, QStringLiteral("a"), shared), first);
        a->saveToSettings();
        QCOMPARE(folderGroups(first->account()->id(), QStringLiteral("Folders")), QStringList{QStringLiteral("a")});

        Folder *b = addFolder(makeDefinition(_dir, QStringLiteral("b"), shared), second);
        b->saveToSettings();
        QCOMPARE(folderGroups(second->account()->id(), QStringLiteral("Multifolders")), QStringList{QStringLiteral("b")});

        // a later save of the first moves it too, unless it was loaded from "Folders"
        a->saveToSettings();
        QCOMPARE(folderGroups(first->account()->id(), QStringLiteral("Multifolders")), QStringList{QStringLiteral("a")});
        QVERIFY(folderGroups(first->account()->id(), QStringLiteral("Folders")).isEmpty());
        // The flag overrides the rule for shared folders and brings "a" back to "Folders". Each
        // save also removes the record from the group it was in before, so a folder is never
        // stored twice.
        a->setSaveBackwardsCompatible(true);
        a->saveToSettings();
        QCOMPARE(folderGroups(first->account()->id(), QStringLiteral("Folders")), QStringList{QStringLiteral("a")});
        QVERIFY(folderGroups(first->account()->id(), QStringLiteral("Multifolders")).isEmpty());

        // virtual files go to their own group
        FolderDefinition vfsDefinition = makeDefinition(_dir, QStringLiteral("v"), QStringLiteral("virtual"));
        vfsDefinition.virtualFilesMode = Vfs::WithSuffix;
        Folder *v = FolderMan::instance()->addFolderInternal(vfsDefinition, first, createVfsFromPlugin(Vfs::WithSuffix));
        QVERIFY(v->virtualFilesEnabled());
        // Set on purpose: virtual files take precedence over the flag, so the folder still ends up
        // in "FoldersWithPlaceholders".
        v->setSaveBackwardsCompatible(true);
        v->saveToSettings();
        QCOMPARE(folderGroups(first->account()->id(), QStringLiteral("FoldersWithPlaceholders")), QStringList{QStringLiteral("v")});
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it.
VYN_TEST_CLASS(TestFolderSettings)
#include "testfoldersettings.moc"
