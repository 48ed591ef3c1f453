/*
 * Checks how the states of accounts, folders and File Provider domains merge into one tray icon
 * and tooltip. The precedence table feeds hand-made inputs to the static overallStatus() and
 * compares its result. The other tests build real accounts and folders, mostly call
 * slotComputeOverallSyncStatus() on a shared hub, and read the outcome back from the Systray
 * singleton. That singleton keeps its icon and tooltip between tests, so a test that must prove a
 * change first sets a different value. Each test starts with a new folder manager, and the
 * accounts it registered are removed afterwards.
 */
#include "traytestutils.h"
#include "testregistry.h"

#include "libsync/progressdispatcher.h"
#include "libsync/theme.h"
#include "macOS/fileprovider.h"
#include "macOS/fileproviderservice.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

using Status = QuorralGui::StatusInput;
using AccountStatus = QuorralGui::AccountStatus;
using FileProviderStatus = QuorralGui::FileProviderStatus;

// Lets the struct travel through QVariant, which QTest needs for addColumn and QFETCH. The macro
// has to stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(QuorralGui::StatusInput)

namespace {

/// One connected account with @p folders folders, the folders' overall status and lines.
Status withFolders(SyncResult::Status folderStatus, const QStringList &lines, bool allPaused = false, bool conflicts = false)
{
    // File Provider accounts stay empty here; rows that need them add them to the returned value.
    Status input;
    input.accounts = {AccountStatus{QStringLiteral("Ann"), AccountState::Connected, {}}};
    // An empty line list means that there are no folders, so withFolders(Undefined, {}, true)
    // describes a connected account without any folder.
    input.noFolders = lines.isEmpty();
    input.allFoldersPaused = allPaused;
    input.folderStatus = folderStatus;
    input.folderConflicts = conflicts;
    input.folderLines = lines;
    return input;
}

// QIcon has no comparison operator, so icons are rendered at one fixed size and compared as
// images.
QImage pixels(const QIcon &icon)
{
    return icon.pixmap(QSize(22, 22)).toImage();
}

} // namespace

/// The status item's icon and tooltip: which state of accounts, folders and File Provider domains
/// wins, and what the tooltip says.
class TestOverallStatus : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Built once in initTestCase() and shared by the slot tests. It is released before the folder
    // manager is reset.
    std::unique_ptr<QuorralGui> _hub;
    // Incremented before use, so that accounts and folder aliases of different tests do not share
    // a name.
    int _counter = 0;

private Q_SLOTS:
    void precedence_data()
    {
        // The column names and types have to match the QFETCH lines in precedence(). In offline
        // rows the status is just a filler, because it is not compared there.
        QTest::addColumn<Status>("input");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<QString>("toolTip");

        const QString ann = QStringLiteral("Ann");
        // Taken from AccountState rather than written out, so the expected tooltips follow its
        // wording.
        const QString signedOut = AccountState::stateString(AccountState::SignedOut);
        const QString disconnected = AccountState::stateString(AccountState::Disconnected);
        const QString noFolders = QStringLiteral("There are no sync folders configured.");
        const QString line = QStringLiteral("Sync: Up to date");

        QTest::newRow("no account") << Status{} << true << SyncResult::Undefined << QStringLiteral("Please sign in");

        Status one;
        one.accounts = {AccountStatus{ann, AccountState::SignedOut, {}}};
        QTest::newRow("signed out") << one << true << SyncResult::Undefined
                                    << QStringLiteral("Disconnected from accounts:\n\nAccount Ann: ") + signedOut;

        Status two;
        // One connected account is not enough to count as online. Ann and Cid are listed in input
        // order with Ann's two error lines below her state, and the connected Bob is left out.
        two.accounts = {AccountStatus{ann, AccountState::Disconnected, {QStringLiteral("Host not found"), QStringLiteral("Try later")}},
            AccountStatus{QStringLiteral("Bob"), AccountState::Connected, {}},
            AccountStatus{QStringLiteral("Cid"), AccountState::SignedOut, {}}};
        QTest::newRow("disconnected with errors, before folders")
            << two << true << SyncResult::Undefined
            << QStringLiteral("Disconnected from accounts:\n\nAccount Ann: %1\nHost not found\nTry later\n\nAccount Cid: %2")
                   .arg(disconnected, signedOut);

        // The input status is Undefined, yet the result is Paused: the all-paused flag decides,
        // and its text also wins over the one about missing folders.
        QTest::newRow("connected, no folder") << withFolders(SyncResult::Undefined, {}, true) << false << SyncResult::Paused
                                              << QStringLiteral("Account synchronization is disabled");
        QTest::newRow("all folders paused") << withFolders(SyncResult::Paused, {line}, true) << false << SyncResult::Paused
                                            << QStringLiteral("Account synchronization is disabled");
        // Equal lines are not merged: two folders with the same text give two tooltip lines.
        QTest::newRow("folders up to date") << withFolders(SyncResult::Success, {line, line}) << false << SyncResult::Success
                                            << line + QLatin1Char('\n') + line;
        // Conflicts turn Success into Problem for the icon, while the tooltip keeps the folder's
        // line as it is.
        QTest::newRow("success with conflicts shows a problem")
            << withFolders(SyncResult::Success, {line}, false, true) << false << SyncResult::Problem << line;
        QTest::newRow("undefined shows a problem") << withFolders(SyncResult::Undefined, {line}) << false << SyncResult::Problem << line;
        QTest::newRow("error stays") << withFolders(SyncResult::Error, {line}) << false << SyncResult::Error << line;

        // File Provider accounts.
        Status idle = withFolders(SyncResult::Undefined, {}, true);
        // Same folder input as "connected, no folder". The idle provider account alone changes the
        // result from Paused to Success and the text to the one about missing folders.
        idle.fileProviderAccounts = {FileProviderStatus{ann, true, SyncResult::NotYetStarted}};
        QTest::newRow("file provider idle, no folders") << idle << false << SyncResult::Success << noFolders;

        Status running = withFolders(SyncResult::Success, {line});
        // A running provider outranks a folder that succeeded, and its line is appended after the
        // folder lines.
        running.fileProviderAccounts = {FileProviderStatus{ann, true, SyncResult::SyncRunning}};
        QTest::newRow("file provider syncing beats success")
            << running << false << SyncResult::SyncRunning << line + QStringLiteral("\nmacOS VFS for Ann: Sync is running.");

        Status syncingError = withFolders(SyncResult::Error, {line});
        // SyncPrepare gets the same text as SyncRunning, but a folder error still outranks the
        // activity.
        syncingError.fileProviderAccounts = {FileProviderStatus{ann, true, SyncResult::SyncPrepare}};
        QTest::newRow("folder error stays while file provider syncs")
            << syncingError << false << SyncResult::Error << line + QStringLiteral("\nmacOS VFS for Ann: Sync is running.");

        Status unreachable = withFolders(SyncResult::Undefined, {}, true);
        // The false flag marks the domain as unreachable. It overrides the Success reported with
        // it, both in the icon and in the text.
        unreachable.fileProviderAccounts = {FileProviderStatus{ann, false, SyncResult::Success}};
        QTest::newRow("unreachable domain is a problem")
            << unreachable << false << SyncResult::Problem << QStringLiteral("macOS VFS for Ann: A problem was encountered.");

        Status mixed = withFolders(SyncResult::Success, {line});
        // The input order is P, E, S, I, X, but the lines come out as S, P, E: grouped by
        // successes, problems and errors. Undefined and Paused add no line, and SetupError counts
        // as an error.
        mixed.fileProviderAccounts = {FileProviderStatus{QStringLiteral("P"), true, SyncResult::Problem},
            FileProviderStatus{QStringLiteral("E"), true, SyncResult::SetupError}, FileProviderStatus{QStringLiteral("S"), true, SyncResult::Success},
            FileProviderStatus{QStringLiteral("I"), true, SyncResult::Undefined}, FileProviderStatus{QStringLiteral("X"), true, SyncResult::Paused}};
        QTest::newRow("error beats problem; lines by list, idle has none")
            << mixed << false << SyncResult::Error
            << line
                + QStringLiteral("\nmacOS VFS for S: Last sync was successful.\nmacOS VFS for P: A problem was encountered."
                                 "\nmacOS VFS for E: An error was encountered.");

        Status pausedProvider = withFolders(SyncResult::Undefined, {}, true);
        // Differs from the idle row only in the provider's status. Paused neither yields the
        // all-paused result, despite the flag, nor lifts the undefined folder status to Success,
        // so Problem remains.
        pausedProvider.fileProviderAccounts = {FileProviderStatus{ann, true, SyncResult::Paused}};
        QTest::newRow("a file provider account is never all paused")
            << pausedProvider << false << SyncResult::Problem << noFolders;
    }
    void precedence()
    {
        QFETCH(Status, input);
        QFETCH(bool, offline);
        QFETCH(SyncResult::Status, status);
        QFETCH(QString, toolTip);

        const QuorralGui::OverallStatus result = QuorralGui::overallStatus(input);
        QCOMPARE(result.offline, offline);
        // The status has a meaning only while online, so offline rows skip it.
        if (!offline)
            QCOMPARE(result.status, status);
        QCOMPARE(result.toolTip, toolTip);
    }

    // The same rules over real accounts and folders, through the hub's slot.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _hub = std::make_unique<QuorralGui>(nullptr);
    }

    void cleanupTestCase()
    {
        // The hub goes before the folder manager is reset.
        _hub.reset();
        FolderMan::resetInstance();
    }

    void init()
    {
        // The hub outlives this reset, so what it shows afterwards has to come from the new
        // manager. Sync is switched off on that new instance, hence the order.
        FolderMan::resetInstance();
        FolderMan::instance()->setSyncEnabled(false);
    }

    void cleanup()
    {
        // A copy, because each removal changes the manager's own list.
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts)
            AccountManager::instance()->removeAccountState(state.data());
    }

    void startsWithTheOfflineIcon()
    {
        Systray *tray = Systray::instance();
        // Sets a different icon first. Otherwise the offline icon might be a leftover from the
        // shared hub and prove nothing about the constructor.
        tray->setIcon(Theme::instance()->syncStateIcon(SyncResult::Success, true));
        const QuorralGui hub(nullptr);
        QCOMPARE(pixels(tray->icon()), pixels(Theme::instance()->folderOfflineIcon(true)));
        QVERIFY(tray->isVisible());
    }

    void slotShowsFoldersAndPausedOnes()
    {
        auto *account = registerTrayAccount(QStringLiteral("status%1").arg(++_counter));
        Folder *running = addFolder(makeDefinition(_dir, QStringLiteral("a%1").arg(_counter), QStringLiteral("A%1").arg(_counter)), account);
        Folder *paused = addFolder(makeDefinition(_dir, QStringLiteral("b%1").arg(_counter), QStringLiteral("B%1").arg(_counter)), account);
        // States are set directly, without a run. One running and one paused folder are expected
        // to add up to the Paused icon.
        running->setSyncState(SyncResult::SyncRunning);
        paused->setSyncState(SyncResult::Success);
        paused->setSyncPaused(true);

        _hub->slotComputeOverallSyncStatus();
        Systray *tray = Systray::instance();
        QCOMPARE(pixels(tray->icon()), pixels(Theme::instance()->syncStateIcon(SyncResult::Paused, true)));
        const QStringList lines = tray->toolTip().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        // Only the path prefix is compared for the running folder. The paused one must also end
        // with the pause note, although its last result was Success.
        QVERIFY2(lines.at(0).startsWith(running->shortGuiLocalPath() + QStringLiteral(": ")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(paused->shortGuiLocalPath() + QStringLiteral(": ")), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("(Sync is paused)")), qPrintable(lines.at(1)));
    }

    void slotShowsANewConflictAsAProblem()
    {
        auto *account = registerTrayAccount(QStringLiteral("status%1").arg(++_counter));
        Folder *folder = addFolder(makeDefinition(_dir, QStringLiteral("c%1").arg(_counter), QStringLiteral("C%1").arg(_counter)), account);
        folder->setSyncState(SyncResult::Success);
        // The folder stands at Success before the conflict is reported, so the Problem icon can
        // only stem from the conflict.
        folder->slotFolderConflicts(folder->alias(), {QStringLiteral("a (conflicted copy).txt")});

        _hub->slotComputeOverallSyncStatus();
        Systray *tray = Systray::instance();
        QCOMPARE(pixels(tray->icon()), pixels(Theme::instance()->syncStateIcon(SyncResult::Problem, true)));
        QVERIFY2(tray->toolTip().endsWith(QStringLiteral("Sync finished with unresolved conflicts.")), qPrintable(tray->toolTip()));
    }

    /// A run whose files failed is a problem; one that only left files out on purpose is not.
    void slotShowsFailedFilesAsAProblem_data()
    {
        QTest::addColumn<SyncFileItem::Status>("itemStatus");
        QTest::addColumn<SyncResult::Status>("icon");
        QTest::addColumn<QString>("text");
        QTest::newRow("failed") << SyncFileItem::NormalError << SyncResult::Problem << QStringLiteral("Some files could not be synced.");
        QTest::newRow("skipped after earlier errors")
            << SyncFileItem::BlacklistedError << SyncResult::Problem << QStringLiteral("Some files could not be synced.");
        // The folder's own result is Problem in this row too, as the test below verifies, yet the
        // icon must show Success: a file left out on purpose is no failure.
        QTest::newRow("left out") << SyncFileItem::FileIgnored << SyncResult::Success << QStringLiteral("Last sync was successful.");
    }
    void slotShowsFailedFilesAsAProblem()
    {
        QFETCH(SyncFileItem::Status, itemStatus);
        QFETCH(SyncResult::Status, icon);
        QFETCH(QString, text);
        auto *account = registerTrayAccount(QStringLiteral("status%1").arg(++_counter));
        Folder *folder = addFolder(makeDefinition(_dir, QStringLiteral("e%1").arg(_counter), QStringLiteral("E%1").arg(_counter)), account);
        SyncRunScript script;
        script.addItem(QStringLiteral("fine.txt"), InstructionNew);
        // The fourth argument sets the item's outcome, and the error text is added through the
        // returned item. The text is the same in each row, so the status alone makes the
        // difference.
        script.addItem(QStringLiteral("report.txt"), InstructionNew, SyncFileItem::Up, itemStatus)->_errorString = QStringLiteral("disk full");
        QVERIFY(runScripted(folder, script));
        // Fixes the starting point: the run result is Problem in all three rows, so a Success icon
        // must come from how the hub judges the items.
        QCOMPARE(folder->syncResult().status(), SyncResult::Problem);

        _hub->slotComputeOverallSyncStatus();
        Systray *tray = Systray::instance();
        QCOMPARE(pixels(tray->icon()), pixels(Theme::instance()->syncStateIcon(icon, true)));
        // The whole tooltip is compared, so the single folder must give exactly one line.
        QCOMPARE(tray->toolTip(), folder->shortGuiLocalPath() + QStringLiteral(": ") + text);
    }

    void slotTakesAFileProviderAccountsReport()
    {
        auto *account = registerTrayAccount(QStringLiteral("status%1").arg(++_counter));
        // The identifier ties the account to a File Provider domain; no folder is added, so the
        // tooltip consists of the provider's line alone.
        account->account()->setFileProviderDomainIdentifier(QStringLiteral("domain-%1").arg(_counter));
        // Reported under the account's user, host and port. The Success is overruled below, just
        // as in the "unreachable domain" row of the table.
        Mac::FileProvider::instance()->service()->setLatestReceivedSyncStatus(account->account()->userIdAtHostWithPort(),
            SyncResult::Success);

        _hub->slotComputeOverallSyncStatus();
        // No extension answers on this system: the domain counts as unreachable, a problem.
        Systray *tray = Systray::instance();
        QCOMPARE(tray->toolTip(), QStringLiteral("macOS VFS for %1: A problem was encountered.").arg(account->account()->displayName()));
        QCOMPARE(pixels(tray->icon()), pixels(Theme::instance()->syncStateIcon(SyncResult::Problem, true)));
    }

    void finishedRunRecomputesLaterPropagationAtOnce()
    {
        auto *account = registerTrayAccount(QStringLiteral("status%1").arg(++_counter));
        // The folder gives the recomputed tooltip a line of its own, which differs from the marker
        // "before" used below.
        addFolder(makeDefinition(_dir, QStringLiteral("d%1").arg(_counter), QStringLiteral("D%1").arg(_counter)), account);
        Systray *tray = Systray::instance();

        ProgressInfo done;
        done.setStatus(ProgressInfo::Done);
        // The marker shows whether a recomputation took place. After Done it has to survive the
        // signal itself and disappear later, within 30 seconds.
        tray->setToolTip(QStringLiteral("before"));
        Q_EMIT ProgressDispatcher::instance()->progressInfo(QStringLiteral("d"), done);
        QCOMPARE(tray->toolTip(), QStringLiteral("before"));
        QTRY_VERIFY_WITH_TIMEOUT(tray->toolTip() != QStringLiteral("before"), 30000);

        ProgressInfo propagating;
        // Propagation after a finished run must replace the marker during the emission, so this
        // check does not poll. The step relies on the Done sent before it.
        propagating.setStatus(ProgressInfo::Propagation);
        tray->setToolTip(QStringLiteral("before"));
        Q_EMIT ProgressDispatcher::instance()->progressInfo(QStringLiteral("d"), propagating);
        QVERIFY(tray->toolTip() != QStringLiteral("before"));

        ProgressInfo discovery;
        // Discovery must leave the marker alone while the signal is handled. A recomputation at a
        // later time is not ruled out by this check.
        discovery.setStatus(ProgressInfo::Discovery);
        tray->setToolTip(QStringLiteral("before"));
        Q_EMIT ProgressDispatcher::instance()->progressInfo(QStringLiteral("d"), discovery);
        QCOMPARE(tray->toolTip(), QStringLiteral("before"));
    }
};

// The moc include that follows is required because the test class declares Q_OBJECT in a source
// file.
VYN_TEST_CLASS(TestOverallStatus)
#include "testoverallstatus.moc"
