/*
 * Starts the program's binary as a child process with a fresh home and configuration folder, and
 * judges it from outside by exit code, output, settings file and keychain entries. The test server
 * runs inside this process, so waits on the program have to keep the event loop turning. One-shot
 * runs go through run(), mostly by way of setUp(); a program that stays up is started with
 * startPrimary(), watched through its collected output and ended with quitPrimary(). The runs of
 * one test share a configuration folder, which is how an account set up by one run is found by the
 * next.
 */
#include "keychainentries.h"
#include "testregistry.h"
#include "programenvironment.h"
#include "testserver.h"

#include "libsync/creds/abstractcredentials.h"
#include "libsync/theme.h"

#include <qt6keychain/keychain.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// Result of one finished run. The negative exit codes come from this file, so they cannot be
// mistaken for the 0 and 1 the tests expect.
struct StartupOutcome
{
    // Stays -2 when the program did not end in time; run() sets -3 when it ended by a crash.
    int exitCode = -2;
    QByteArray out;
    QByteArray err;
};

// One account as it stands in the settings file; the id is the name of its settings group, and
// also goes into the keychain key.
struct StoredAccount
{
    QString id;
    QString url;
    QString davUser;
};

// Reads the settings file directly, without the program's own account code. A missing file or an
// empty "Accounts" group gives an empty list, which the failure tests rely on.
QList<StoredAccount> storedAccounts(const QString &confDir)
{
    QSettings settings(confDir + QStringLiteral("/holvane.cfg"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Accounts"));
    QList<StoredAccount> accounts;
    const QStringList groups = settings.childGroups();
    for (const QString &id : groups) {
        settings.beginGroup(id);
        accounts.append({id, settings.value(QStringLiteral("url")).toString(), settings.value(QStringLiteral("dav_user")).toString()});
        // Steps back to "Accounts"; without it the next id would be looked up inside the previous
        // one, as in Accounts/0/1.
        settings.endGroup();
    }
    return accounts;
}

} // namespace

// Runs the real program: the account set-up from the command line against the local test
// server, the restore of the stored accounts at start and the order of the shutdown.
class TestStartupProcess : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    std::unique_ptr<TestServer> _server;
    std::unique_ptr<QProcess> _primary;
    // Standard output and standard error of the running program since its last start, in order of
    // arrival.
    QByteArray _primaryOutput;

    QProcessEnvironment environment() const
    {
        return programEnvironment(_home->path());
    }

    QString confDir() const { return _home->path() + QStringLiteral("/conf"); }

    // Runs the program to its end while this process keeps serving the test server.
    StartupOutcome run(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        // Created before the start so that even a program that ends at once is noticed.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(HOLVANE_BINARY), QStringList{QStringLiteral("--confdir"), confDir()} + arguments);
        StartupOutcome outcome;
        // Waiting on the spy runs the event loop, so the server can answer the program's requests;
        // QProcess::waitForFinished would block it, and both sides would wait for each other. A
        // binary that cannot be started emits no finished signal either, so that case also ends
        // here, after 30 seconds.
        if (!finished.wait(30000)) {
            process.kill();
            // Collects the killed process before its QProcess goes out of scope.
            process.waitForFinished();
            outcome.err = process.readAllStandardError();
            qWarning() << "program did not end:" << outcome.err.right(3000);
            return outcome;
        }
        // After a crash the process's own exit code means nothing, so -3 stands in for it.
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
        outcome.out = process.readAllStandardOutput();
        outcome.err = process.readAllStandardError();
        return outcome;
    }

    // Sets up an account for alice in a single run. An empty password leaves the option out
    // altogether, instead of passing an empty value.
    StartupOutcome setUp(const QString &password, const QString &localDir)
    {
        QStringList arguments{QStringLiteral("--userid"), QStringLiteral("alice"), QStringLiteral("--serverurl"), _server->baseUrl().toString(),
            QStringLiteral("--localdirpath"), localDir};
        if (!password.isEmpty())
            arguments << QStringLiteral("--apppassword") << password;
        return run(arguments);
    }

    // Starts the program and leaves it running. True means only that the process exists, not that
    // it has finished starting; use primaryPrinted() to wait for a certain point. Variables in
    // extra win over those of the same name in the normal environment.
    bool startPrimary(const QProcessEnvironment &extra = {})
    {
        // Text left from an earlier start would satisfy primaryPrinted() too early.
        _primaryOutput.clear();
        _primary = std::make_unique<QProcess>();
        auto env = environment();
        env.insert(extra);
        _primary->setProcessEnvironment(env);
        // One channel keeps both streams in a single buffer, so that the positions of lines can be
        // compared.
        _primary->setProcessChannelMode(QProcess::MergedChannels);
        // Output arrives here only while the event loop runs, so a test has to wait through
        // QTest::qWait or a signal spy to see new text.
        connect(_primary.get(), &QProcess::readyRead, this, [this] { _primaryOutput += _primary->readAll(); });
        _primary->start(QStringLiteral(HOLVANE_BINARY), {QStringLiteral("--confdir"), confDir()});
        return _primary->waitForStarted(5000);
    }

    // Waits up to 20 seconds for the text. The whole output since the start is searched, so a line
    // printed before the call counts too.
    bool primaryPrinted(const QByteArray &text)
    {
        QElapsedTimer timer;
        timer.start();
        // Looks again about every 50 ms; the waiting itself lets readyRead deliver new output.
        while (!_primaryOutput.contains(text) && timer.elapsed() < 20000)
            QTest::qWait(50);
        return _primaryOutput.contains(text);
    }

    // Ends the running program through a second run with -q and returns its exit code. Gives -10
    // when that second run fails and -11 when the program is still running 20 seconds later.
    int quitPrimary()
    {
        const StartupOutcome quit = run({QStringLiteral("-q")});
        if (quit.exitCode != 0)
            return -10;
        QSignalSpy finished(_primary.get(), &QProcess::finished);
        // The program may already have ended while run() was turning the event loop; the new spy
        // would not see that signal, so the state is asked first.
        if (_primary->state() != QProcess::NotRunning && !finished.wait(20000))
            return -11;
        // Picks up what is still unread, so that the last lines of the shutdown can be checked.
        _primaryOutput += _primary->readAll();
        return _primary->exitCode();
    }

    // Valid for alice's accounts only, as the user name is fixed. URL and id come from the
    // settings file, so the key matches what the program stored.
    QString passwordKey(const StoredAccount &account) const
    {
        return AbstractCredentials::keychainKey(account.url, QStringLiteral("alice"), account.id);
    }

    // The keyring lives as long as the test program: a server that gets the port of an earlier
    // test's server would otherwise find that test's entries under its own URL.
    void forgetKeychainEntries()
    {
        const QString url = _server->baseUrl().toString();
        // Three user names times three ids, the last of them empty: nine keys are cleared before a
        // test.
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("alice_app-password"), QStringLiteral("_app-password")}) {
            for (const QString &id : {QStringLiteral("0"), QStringLiteral("1"), QString()})
                QVERIFY(deleteKeychainEntry(AbstractCredentials::keychainKey(url, user, id)));
        }
    }

private Q_SLOTS:
    // Runs before every test function and every data row, so no settings or folders carry over.
    void init()
    {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        QVERIFY(QDir().mkpath(confDir()));
        _server = std::make_unique<TestServer>();
        _server->setBasicAuth(QStringLiteral("alice"), QStringLiteral("app-secret"));
        _server->setUserRecord({{QStringLiteral("id"), QStringLiteral("alice")}, {QStringLiteral("display-name"), QStringLiteral("Alice Liddell")}});
        QVERIFY(_server->listen());
        // Has to follow listen(), because the keys contain the server's URL with its port.
        forgetKeychainEntries();
    }

    // Runs after failed tests as well, and some tests leave the program running on purpose. It is
    // ended first, since it still uses the server and the home folder that are removed next.
    void cleanup()
    {
        // Null in tests that only used run().
        if (_primary && _primary->state() != QProcess::NotRunning) {
            _primary->kill();
            _primary->waitForFinished();
        }
        _primary.reset();
        _server.reset();
        _home.reset();
    }

    void testSetUpWithAppPassword()
    {
        const QString localDir = _home->path() + QStringLiteral("/Sync");
        const StartupOutcome outcome = setUp(QStringLiteral("app-secret"), localDir);
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(outcome.out.contains("setup from command line success."), outcome.out.constData());
        // Nothing created this folder beforehand, so the set-up must have made it.
        QVERIFY(QFileInfo(localDir).isDir());

        const auto accounts = storedAccounts(confDir());
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().davUser, QStringLiteral("alice"));
        QCOMPARE(readKeychainEntry(passwordKey(accounts.first())), QKeychain::NoError);
        // The credentials were checked against the server with an authenticated PROPFIND.
        QVERIFY(!_server->requests("PROPFIND", _server->davPrefix()).isEmpty());
        // The password never reached the settings file.
        QFile config(confDir() + QStringLiteral("/holvane.cfg"));
        // Must succeed: reading an unopened file gives no bytes, and the check below would then
        // pass without having looked at anything.
        QVERIFY(config.open(QIODevice::ReadOnly));
        QVERIFY(!config.readAll().contains("app-secret"));
    }

    void testWrongPasswordLeavesNothing()
    {
        const StartupOutcome outcome = setUp(QStringLiteral("wrong"), _home->path() + QStringLiteral("/Sync"));
        QCOMPARE(outcome.exitCode, 1);
        // Either message will do, depending on the step at which the refusal is noticed.
        QVERIFY2(outcome.err.contains("Could not fetch username.") || outcome.err.contains("setup from command line failed"),
            outcome.err.right(2000).constData());
        QVERIFY(storedAccounts(confDir()).isEmpty());
        QVERIFY(!outcome.out.contains("success"));

        // Nothing of the refused password reached the keychain.
        const QString url = _server->baseUrl().toString();
        for (const QString &id : {QStringLiteral("0"), QString()}) {
            // Asks for EntryNotFound and not just for some error, so a keychain that cannot be
            // reached fails the test. As init() cleared these keys, an entry found here could only
            // come from this run.
            QCOMPARE(readKeychainEntry(AbstractCredentials::keychainKey(url, QStringLiteral("alice"), id)), QKeychain::EntryNotFound);
            QCOMPARE(readKeychainEntry(AbstractCredentials::keychainKey(url, QStringLiteral("alice_app-password"), id)), QKeychain::EntryNotFound);
        }
    }

    void testFailedFolderRollsBackKeychain()
    {
        // A regular file where the folder's parent should be: the folder cannot be created.
        QFile blocker(_home->path() + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The path runs through a regular file, as in blocker/Sync, so creating the folder fails
        // whatever rights the test has. The password is the right one, so the set-up gets past the
        // credentials check and has something to roll back.
        const StartupOutcome outcome = setUp(QStringLiteral("app-secret"), blocker.fileName() + QStringLiteral("/Sync"));
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains("Folder creation failed. Could not create local folder"), outcome.err.right(2000).constData());
        QVERIFY(storedAccounts(confDir()).isEmpty());

        // Every entry the set-up wrote is gone again: the password, and the app password that the
        // account stored when the first request worked.
        const QString url = _server->baseUrl().toString();
        for (const QString &id : {QStringLiteral("0"), QStringLiteral("1")}) {
            QCOMPARE(readKeychainEntry(AbstractCredentials::keychainKey(url, QStringLiteral("alice"), id)), QKeychain::EntryNotFound);
            QCOMPARE(readKeychainEntry(AbstractCredentials::keychainKey(url, QStringLiteral("alice_app-password"), id)), QKeychain::EntryNotFound);
        }
        // This key carries neither a user name in front of the suffix nor an account id, so the
        // loop above does not cover it.
        QCOMPARE(readKeychainEntry(AbstractCredentials::keychainKey(url, QStringLiteral("_app-password"), QString())), QKeychain::EntryNotFound);
    }

    void testSetUpWithoutAppPasswordAsksNothing()
    {
        const StartupOutcome outcome = setUp(QString(), _home->path() + QStringLiteral("/Sync"));
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY(outcome.out.contains("setup from command line success."));
        // The new account's own connection check may talk to the server; the set-up asks nothing.
        QVERIFY(_server->requests("GET", QStringLiteral("/ocs/v1.php/cloud/user")).isEmpty());
        const auto accounts = storedAccounts(confDir());
        QCOMPARE(accounts.size(), 1);
        // With no user record requested, the name can only come from the --userid argument.
        QCOMPARE(accounts.first().davUser, QStringLiteral("alice"));
    }

    void testExistingAccountAndNonEmptyFolder()
    {
        const QString localDir = _home->path() + QStringLiteral("/Sync");
        QCOMPARE(setUp(QString(), localDir).exitCode, 0);

        // Same user and server but another folder, so that only the existing account can be the
        // reason for the refusal.
        const StartupOutcome again = setUp(QString(), _home->path() + QStringLiteral("/Other"));
        QCOMPARE(again.exitCode, 1);
        QVERIFY(again.err.contains("Account alice already exists!"));

        // An empty subfolder is enough to make "Full" count as non-empty.
        QDir().mkpath(_home->path() + QStringLiteral("/Full/sub"));
        const QString other = QStringLiteral("--userid bob --serverurl %1 --localdirpath %2").arg(_server->baseUrl().toString(), _home->path() + QStringLiteral("/Full"));
        // Splitting at blanks gives the right arguments only while neither the URL nor the
        // temporary path contains one.
        const StartupOutcome full = run(other.split(QLatin1Char(' ')));
        QCOMPARE(full.exitCode, 1);
        QVERIFY(full.err.contains("already exists and is non-empty!"));
        // Still the one account of the first set-up: neither refused attempt was saved.
        QCOMPARE(storedAccounts(confDir()).size(), 1);
    }

    /// Setting up another account saves every account with its credentials, while the first
    /// account's credentials are still being read from the keychain at start: the first
    /// account's stored app password stays.
    void testSecondSetUpKeepsTheFirstAccountsPassword()
    {
        QCOMPARE(setUp(QStringLiteral("app-secret"), _home->path() + QStringLiteral("/Sync")).exitCode, 0);
        const auto accounts = storedAccounts(confDir());
        QCOMPARE(accounts.size(), 1);

        const QString bob = QStringLiteral("--userid bob --serverurl %1 --localdirpath %2").arg(_server->baseUrl().toString(), _home->path() + QStringLiteral("/Bob"));
        // Bob is set up without a password, so the only app password in play is alice's.
        const StartupOutcome second = run(bob.split(QLatin1Char(' ')));
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(storedAccounts(confDir()).size(), 2);

        QString stored;
        QCOMPARE(readKeychainEntry(passwordKey(accounts.first()), &stored), QKeychain::NoError);
        // Compares the value too, since an entry overwritten with an empty password would still be
        // found.
        QCOMPARE(stored, QStringLiteral("app-secret"));
    }

    /// A local folder that is, or lies inside, another sync folder is never used: neither when it
    /// is given nor when it would be the default.
    void testFolderOverlappingASyncFolderIsRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("asDefault");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("given, inside") << QStringLiteral("Sync/inner") << false << QByteArray("overlaps an existing sync folder!");
        QTest::newRow("given, the same") << QStringLiteral("Sync") << false << QByteArray("overlaps an existing sync folder!");
        // A default folder that overlaps is passed over instead of being reported, so the set-up
        // ends for want of a folder and the message differs.
        QTest::newRow("default, inside") << QStringLiteral("Sync/inner") << true << QByteArray("Could not determine a local folder to sync into.");
    }

    void testFolderOverlappingASyncFolderIsRefused()
    {
        QFETCH(QString, folder);
        QFETCH(bool, asDefault);
        QFETCH(QByteArray, error);
        // Creates the sync folder that the rows then collide with.
        QCOMPARE(setUp(QString(), _home->path() + QStringLiteral("/Sync")).exitCode, 0);

        const QString path = _home->path() + QLatin1Char('/') + folder;
        QStringList arguments{QStringLiteral("--userid"), QStringLiteral("bob"), QStringLiteral("--serverurl"), _server->baseUrl().toString()};
        // The default is stored by a run of its own. The set-up after it uses the same
        // configuration folder and gets no --localdirpath, so it has to fall back on that default.
        if (asDefault)
            QCOMPARE(run({QStringLiteral("--overridelocaldir"), path}).exitCode, 0);
        else
            arguments << QStringLiteral("--localdirpath") << path;
        const StartupOutcome outcome = run(arguments);
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(error), outcome.err.right(2000).constData());
        QCOMPARE(storedAccounts(confDir()).size(), 1);
        // A refused set-up must not leave the inner folder behind in alice's synced files.
        QVERIFY(!QFileInfo::exists(_home->path() + QStringLiteral("/Sync/inner")));
    }

    void testRestoreAndShutdownOrder()
    {
        QCOMPARE(setUp(QStringLiteral("app-secret"), _home->path() + QStringLiteral("/Sync")).exitCode, 0);

        QVERIFY(startPrimary());
        QVERIFY2(primaryPrinted("1 account(s) migrated: - "), _primaryOutput.right(3000).constData());
        // Needs no wait of its own: the line has to be there by the time the migration line is
        // printed.
        QVERIFY(_primaryOutput.contains("AccountManager::AccountsRestoreSuccess"));
        // An account exists: the first empty-account check does nothing.
        QTest::qWait(300);
        // The pause before this gives a late check the time to print its line, as absence can only
        // be judged after a while.
        QVERIFY(!_primaryOutput.contains("No account configured"));

        QCOMPARE(quitPrimary(), 0);
        const QList<QByteArray> order{"Saving the accounts", "Unloading the folders", "Shutting down the desktop hub", "Accounts shut down"};
        qsizetype from = 0;
        for (const QByteArray &line : order) {
            // Each search begins where the previous line was found. If "Unloading the folders"
            // stood only before "Saving the accounts", the search would give -1 and the test would
            // fail.
            const qsizetype at = _primaryOutput.indexOf(line, from);
            QVERIFY2(at >= 0, line.constData());
            from = at;
        }
        // Saved at shutdown, the account is still there for the next start.
        QCOMPARE(storedAccounts(confDir()).size(), 1);
    }

    /// Settings that cannot be read: a second attempt after the pause, then the fatal box.
    void testUnreadableSettingsFailAfterOneRetry()
    {
        // A folder where the settings file belongs cannot be read, not even by root.
        QVERIFY(QDir().mkpath(confDir() + QStringLiteral("/holvane.cfg")));
        QProcessEnvironment extra;
        // No pause between the two attempts, as nothing is repaired here.
        extra.insert(QStringLiteral("HOLVANE_TEST_ACCOUNT_RESTORE_RETRY_DELAY"), QStringLiteral("0"));
        QVERIFY(startPrimary(extra));
        QVERIFY2(primaryPrinted("Could not read the account settings, quitting"), _primaryOutput.right(3000).constData());
        // Exactly one retry: a count of 2 would mean that the program kept trying before it gave
        // up.
        QCOMPARE(_primaryOutput.count("Could not read the account settings, trying again"), 1);
        // The box waits for the user; nobody answers it here.
        QTest::qWait(200);
        // Still running because the box is open; cleanup() ends the program.
        QCOMPARE(_primary->state(), QProcess::Running);
        QVERIFY(!_primaryOutput.contains("account(s) migrated"));
    }

    /// Settings readable again by the second attempt: a normal start with the stored account.
    void testSettingsReadableAtTheSecondAttempt()
    {
        QCOMPARE(setUp(QStringLiteral("app-secret"), _home->path() + QStringLiteral("/Sync")).exitCode, 0);
        const QString settingsFile = confDir() + QStringLiteral("/holvane.cfg");
        const QString aside = _home->path() + QStringLiteral("/holvane.cfg.aside");
        // The file is moved out of the way and a folder takes its name, which makes the settings
        // unreadable without losing the stored account.
        QVERIFY(QFile::rename(settingsFile, aside));
        QVERIFY(QDir().mkpath(settingsFile));

        QProcessEnvironment extra;
        // Leaves time between the attempts to put the file back; with 0 the second attempt could
        // come before the swap is done.
        extra.insert(QStringLiteral("HOLVANE_TEST_ACCOUNT_RESTORE_RETRY_DELAY"), QStringLiteral("3"));
        QVERIFY(startPrimary(extra));
        // The swap must wait for this line, or the first attempt might already find readable
        // settings and no retry would be tested.
        QVERIFY2(primaryPrinted("Could not read the account settings, trying again"), _primaryOutput.right(3000).constData());
        // The folder has to go first, because QFile::rename does not replace an existing target.
        QVERIFY(QDir(settingsFile).removeRecursively());
        QVERIFY(QFile::rename(aside, settingsFile));

        QVERIFY2(primaryPrinted("1 account(s) migrated: - "), _primaryOutput.right(3000).constData());
        QVERIFY(!_primaryOutput.contains("quitting"));
        QCOMPARE(quitPrimary(), 0);
    }

    void testNoAccountStartsWizardOnce()
    {
        QVERIFY(startPrimary());
        QVERIFY2(primaryPrinted("No configured folders yet, starting setup wizard"), _primaryOutput.right(3000).constData());
        QVERIFY(_primaryOutput.contains("No accounts were migrated, prompting user to set up accounts and folders from scratch."));
        QCOMPARE(quitPrimary(), 0);
        // Counted after the shutdown, when the output is complete, so a second opening at any time
        // in the run would show.
        QCOMPARE(_primaryOutput.count("No account configured, opening the settings"), 1);
    }
};

// The class is declared in a source file with Q_OBJECT, so its moc output has to be included
// below, after the class definition.
VYN_TEST_CLASS(TestStartupProcess)
#include "teststartupprocess.moc"
