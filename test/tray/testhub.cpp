/*
 * Drives one shared hub through its slots and through signals emitted on the Systray singleton,
 * then checks what becomes visible: top-level widgets, requested URLs, clipboard text, account
 * states and rotated log files. The hub lives for the whole class, while init() removes the
 * accounts and replaces the folder manager before each test. A connection the hub made to an
 * earlier folder manager therefore does not reach the current one, so the log tests call the slot
 * by hand or connect it again. cleanup() closes leftover dialogs and delivers their pending
 * deletions before it removes the accounts.
 */
#include "traytestutils.h"
#include "testregistry.h"

#include "conflictdialog.h"
#include "libsync/logger.h"
#include "libsync/syncengine.h"
#include "logbrowser.h"
#include "settingsdialog.h"
#include "tray/user.h"

#include "wizard/quorralsetupwizard.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// The main log files that were rotated away in @p dir.
int rotatedMainLogs(const QString &dir)
{
    // The pattern needs something between "holvane.log." and ".gz", so the live "holvane.log" is
    // not counted.
    return QDir(dir).entryList({QStringLiteral("holvane.log.*.gz")}, QDir::Files).size();
}

/// Logs into a fresh main log in @p dir until it is destroyed.
class LogInto
{
public:
    // The directory is set before the next log file is entered, so that file belongs to the given
    // directory. The line written afterwards gives it content before the tested state change.
    explicit LogInto(const QString &dir)
    {
        Logger::instance()->setLogDir(dir);
        Logger::instance()->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
        // Written to the logger itself: whether its message handler is the one in force depends on
        // which test class of this program made the logger first.
        Logger::instance()->doLog(QtInfoMsg, QMessageLogContext(), QStringLiteral("the log before the state change"));
    }
    // Runs while the directory still exists, because both tests declare their QTemporaryDir before
    // the LogInto and locals are destroyed in reverse order. Keep that order in new tests.
    ~LogInto() { Logger::instance()->setLogDir(QString()); }
    Q_DISABLE_COPY_MOVE(LogInto)
};

/// Takes the URLs that the program asks the desktop to open, instead of the desktop.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    OpenedUrls()
    {
        // Qt calls the handler by its method name, so "open" has to stay an invokable slot that
        // takes one QUrl. "file" is taken as well because opening a local folder also goes through
        // QDesktopServices.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~OpenedUrls() override
    {
        // The scheme list mirrors the one in the constructor; change both together.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // Kept in the order of the requests. Tests compare the whole list, so an unexpected extra URL
    // fails them too.
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

/// Calls @p slot of the hub from a sender that stands for @p account, as a menu action would.
void callFromAccountAction(QuorralGui *hub, void (QuorralGui::*slot)(), const QVariant &account)
{
    // A slot called directly has no sender(), so a timer plays the menu action and its timeout
    // plays the trigger.
    QTimer sender;
    sender.setSingleShot(true);
    // An invalid variant leaves the property unset, which is how a test plays an action that names
    // no account.
    if (account.isValid())
        sender.setProperty("qu_account", account);
    QObject::connect(&sender, &QTimer::timeout, hub, slot);
    // The spy is connected after the slot and so is notified after it. Once wait() returns true,
    // the slot has already run and the caller can check its effects at once.
    QSignalSpy fired(&sender, &QTimer::timeout);
    sender.start(0);
    QVERIFY(fired.wait());
}

// Hidden widgets are skipped. The order is that of QApplication::topLevelWidgets(), which Qt does
// not specify, so a caller expecting several widgets has to sort them.
template <typename T>
QList<T *> visibleTopLevels()
{
    QList<T *> result;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *typed = qobject_cast<T *>(widget); typed && typed->isVisible())
            result.append(typed);
    }
    return result;
}

} // namespace

/// The hub's dialogs and actions.
class TestHub : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Owned by this class: created in initTestCase() and deleted in cleanupTestCase(). State the
    // hub keeps, such as its log window, carries over from one test to the next.
    HubWithStandIns *_fixture = nullptr;
    // Incremented before use and not reset between tests, so account names run hub1, hub2 and so
    // on without repeating.
    int _counter = 0;

    QuorralGui *hub() const { return _fixture->hub.get(); }

    static void removeAccounts()
    {
        // Iterates over a copy, because removing an account changes the manager's own list during
        // the loop.
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts)
            AccountManager::instance()->removeAccountState(state.data());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _fixture = new HubWithStandIns;
    }

    void cleanupTestCase()
    {
        // The hub is deleted before the folder manager it works with is reset.
        delete _fixture;
        FolderMan::resetInstance();
    }

    void init()
    {
        removeAccounts();
        // Sync is switched off on the instance just created, so the switch has to come after the
        // reset.
        FolderMan::resetInstance();
        FolderMan::instance()->setSyncEnabled(false);
    }

    void cleanup()
    {
        // Message boxes, conflict dialogs and others that a test leaves open end here, so that
        // visibleTopLevels() in the next test counts just that test's own.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(widget) && widget->isVisible())
                widget->close();
        }
        // Closing a widget with WA_DeleteOnClose merely schedules its deletion. Sending the
        // deferred deletes here destroys such dialogs now, before the accounts go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        removeAccounts();
    }

    void createTrayAnnouncesAnUnknownActivation()
    {
        // The signal is emitted during createTray(), so the spy has to exist before the call.
        QSignalSpy activated(Systray::instance(), &QSystemTrayIcon::activated);
        hub()->createTray();
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.at(0).at(0).value<QSystemTrayIcon::ActivationReason>(), QSystemTrayIcon::Unknown);
        QVERIFY(!Systray::instance()->isOpen());
    }

    void hideAndShowLeavesTheIconShown()
    {
        hub()->hideAndShowTray();
        QVERIFY(Systray::instance()->isVisible());
    }

    void clickWithoutAccountAsksForTheWizard()
    {
        QSignalSpy settings(Systray::instance(), &Systray::openSettings);
        // Emitting the signal stands for a click, so the test needs no real tray icon.
        Q_EMIT Systray::instance()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(settings.size(), 0);
        QuorralSetupWizard *wizard = QuorralSetupWizard::current();
        QVERIFY(wizard);
        QVERIFY(wizard->window()->isVisible());
        // A second click brings the same wizard to the front.
        Q_EMIT Systray::instance()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(QuorralSetupWizard::current(), wizard);
        wizard->finish(0);
        // The wizard may go away only after events have been processed, hence the polling instead
        // of a single check.
        QTRY_VERIFY(!QuorralSetupWizard::current());
    }

    void clickWithAnAccount()
    {
        registerTrayAccount(QStringLiteral("hub%1").arg(++_counter));
        QSignalSpy settings(Systray::instance(), &Systray::openSettings);

        // Without a system tray the popup has nowhere to hang: the settings window is asked for.
        Q_EMIT Systray::instance()->activated(QSystemTrayIcon::Trigger);
        QCOMPARE(settings.size(), 1);
        const auto topLevels = QApplication::topLevelWidgets();
        const auto window = std::find_if(topLevels.cbegin(), topLevels.cend(),
            [](QWidget *widget) { return qobject_cast<SettingsDialog *>(widget) && widget->isVisible(); });
        QVERIFY(window != topLevels.cend());
        QVERIFY((*window)->testAttribute(Qt::WA_DeleteOnClose));
        // The QPointer turns null when the window is destroyed. That happens in the event loop
        // after close(), so the check below has to poll.
        QPointer<QWidget> closed = *window;
        (*window)->close();
        QTRY_VERIFY(!closed);

        // Middle clicks and unknown activations do nothing.
        Q_EMIT Systray::instance()->activated(QSystemTrayIcon::MiddleClick);
        Q_EMIT Systray::instance()->activated(QSystemTrayIcon::Unknown);
        // Still the one request from the first click, so neither of the two later activations
        // added any.
        QCOMPARE(settings.size(), 1);
    }

    void clickRaisesAnOpenFileDetailsWindowFirst()
    {
        auto *account = registerTrayAccount(QStringLiteral("hub%1").arg(++_counter));
        const QString name = QStringLiteral("hubfiles%1").arg(_counter);
        Folder *folder = addFolder(makeDefinition(_dir, name, name), account);
        Systray::instance()->createShareDialog(folder->path() + QStringLiteral("a.txt"));
        // value(0) yields a null pointer for an empty list, so a missing window fails the next
        // check instead of reading past the end.
        QQuickWindow *details = windowsNamed(QStringLiteral("fileDetailsWindow")).value(0);
        QVERIFY(details);
        // Puts the window behind others, so that the click has something to bring forward.
        details->lower();

        QSignalSpy settings(Systray::instance(), &Systray::openSettings);
        Q_EMIT Systray::instance()->activated(QSystemTrayIcon::Context);
        QCOMPARE(settings.size(), 0);
        QVERIFY(details->isVisible());
        // A QQuickWindow is not a QDialog, so cleanup() would leave it open; it has to be deleted
        // here.
        deleteWindowsNamed(QStringLiteral("fileDetailsWindow"));
    }

    void doubleClickOpensTheCurrentAccountsFolder()
    {
        OpenedUrls opened;
        auto *account = registerTrayAccount(QStringLiteral("hub%1").arg(++_counter));
        // The double click follows the current user, so the new account's row is selected first.
        UserModel::instance()->setCurrentUserId(userRow(account));
        Q_EMIT Systray::instance()->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(opened.urls.isEmpty()); // no folder yet

        const QString name = QStringLiteral("hubdouble%1").arg(_counter);
        Folder *folder = addFolder(makeDefinition(_dir, name, name), account);
        Q_EMIT Systray::instance()->activated(QSystemTrayIcon::DoubleClick);
        // Holds exactly one URL: the first double click added nothing and the second added the
        // folder's path.
        QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder->path())});
    }

    void logWindowToggles()
    {
        // The first call shows the window, the second hides it and the third shows the same object
        // again, which is why browsers.first() stays usable throughout.
        hub()->slotToggleLogBrowser();
        const auto browsers = visibleTopLevels<LogBrowser>();
        QCOMPARE(browsers.size(), 1);
        hub()->slotToggleLogBrowser();
        QVERIFY(!browsers.first()->isVisible());
        hub()->slotToggleLogBrowser();
        QVERIFY(browsers.first()->isVisible());

        // Guards the window across the shutdown, which deletes it instead of hiding it. The
        // deletion is deferred, so it is delivered by hand before the check.
        const QPointer<LogBrowser> browser(browsers.first());
        hub()->slotShutdown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!browser);
        hub()->slotShutdown(); // nothing left to close
    }

    void raiseDialogOnlyForTopLevels()
    {
        QuorralGui::raiseDialog(nullptr);
        QWidget parent;
        // Having a parent makes this widget no window of its own, so raiseDialog() must leave it
        // hidden. The null pointer above must be tolerated as well.
        auto *child = new QWidget(&parent);
        QuorralGui::raiseDialog(child);
        QVERIFY(!child->isVisible());
        QWidget topLevel;
        QuorralGui::raiseDialog(&topLevel);
        QVERIFY(topLevel.isVisible());
    }

    void loginAndLogoutByTheSendersAccount()
    {
        auto *ann = registerTrayAccount(QStringLiteral("hub%1").arg(++_counter));
        auto *bob = registerTrayAccount(QStringLiteral("hub%1").arg(++_counter));

        callFromAccountAction(hub(), &QuorralGui::slotLogout, QVariant::fromValue(AccountStatePtr(ann)));
        QCOMPARE(ann->state(), AccountState::SignedOut);
        QCOMPARE(bob->state(), AccountState::Connected);

        // No account is named this time. Ann is signed out already, so Bob's change shows that the
        // slot reaches accounts beyond a named one.
        callFromAccountAction(hub(), &QuorralGui::slotLogout, QVariant());
        QCOMPARE(bob->state(), AccountState::SignedOut);

        callFromAccountAction(hub(), &QuorralGui::slotLogin, QVariant::fromValue(AccountStatePtr(bob)));
        // Logging in leads to Disconnected at this point, not straight to Connected.
        QCOMPARE(bob->state(), AccountState::Disconnected);
        QCOMPARE(ann->state(), AccountState::SignedOut);
        callFromAccountAction(hub(), &QuorralGui::slotLogin, QVariant());
        QCOMPARE(ann->state(), AccountState::Disconnected);

        OpenedUrls opened;
        // This slot expects the account itself in the property, whereas login and logout take the
        // account state.
        callFromAccountAction(hub(), &QuorralGui::slotOpenQuorral, QVariant::fromValue(ann->account()));
        callFromAccountAction(hub(), &QuorralGui::slotOpenQuorral, QVariant());
        // One URL after two calls: the call without an account opened nothing.
        QCOMPARE(opened.urls, QList<QUrl>{ann->account()->url()});
    }

    void guiMessagesAreBoxesOfTheirOwn()
    {
        // The call returns while its box is still open, so both boxes can be visible together.
        hub()->slotShowGuiMessage(QStringLiteral("First"), QStringLiteral("Something happened"));
        hub()->slotShowGuiMessage(QStringLiteral("Second"), QStringLiteral("And another thing"));
        auto boxes = visibleTopLevels<QMessageBox>();
        QCOMPARE(boxes.size(), 2);
        // Sorted by title, since the order of top-level widgets is unspecified: "First" comes
        // before "Second".
        std::sort(boxes.begin(), boxes.end(), [](const QMessageBox *a, const QMessageBox *b) { return a->windowTitle() < b->windowTitle(); });
        QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("First"));
        QCOMPARE(boxes.first()->text(), QStringLiteral("Something happened"));
        QCOMPARE(boxes.last()->text(), QStringLiteral("And another thing"));
        QVERIFY(boxes.first()->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(boxes.first()->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(boxes.first()->icon(), QMessageBox::Information);
    }

    void conflictDialogForTheFileManager()
    {
        // The folder alias matches no folder, and the dialog must open with the given names all
        // the same.
        hub()->slotResolveConflict(QStringLiteral("/tmp/a (conflicted copy).txt"), QStringLiteral("/tmp/a.txt"),
            QStringLiteral("a.txt"), QStringLiteral("no-such-folder"));
        const auto dialogs = visibleTopLevels<ConflictDialog>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first()->baseFilename(), QStringLiteral("a.txt"));
        QCOMPARE(dialogs.first()->localVersionFilename(), QStringLiteral("/tmp/a (conflicted copy).txt"));
        QVERIFY(dialogs.first()->testAttribute(Qt::WA_DeleteOnClose));
    }

    void moveDialogAsksForANewPlace()
    {
        const QString target = _dir.filePath(QStringLiteral("moved.txt"));
        hub()->slotMoveItem(_dir.filePath(QStringLiteral("item.txt")), target);
        const auto dialogs = visibleTopLevels<QFileDialog>();
        QCOMPARE(dialogs.size(), 1);
        QFileDialog *dialog = dialogs.first();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select new location …"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->options(), QFileDialog::HideNameFilterDetails);
        // Canonical paths are compared because the temporary directory may be reached through a
        // symbolic link.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(_dir.path()).canonicalPath());
        dialog->reject(); // nothing moves
        QVERIFY(!QFileInfo::exists(target));
    }

    // The four statuses that end a run rotate the log. The other five, among them a setup error
    // and a pause, keep the current file.
    void logContinuesInANewFileAfterARun_data()
    {
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("success") << SyncResult::Success << true;
        QTest::newRow("problem") << SyncResult::Problem << true;
        QTest::newRow("abort requested") << SyncResult::SyncAbortRequested << true;
        QTest::newRow("error") << SyncResult::Error << true;
        QTest::newRow("not yet started") << SyncResult::NotYetStarted << false;
        QTest::newRow("preparing") << SyncResult::SyncPrepare << false;
        QTest::newRow("running") << SyncResult::SyncRunning << false;
        QTest::newRow("setup error") << SyncResult::SetupError << false;
        QTest::newRow("paused") << SyncResult::Paused << false;
    }
    void logContinuesInANewFileAfterARun()
    {
        QFETCH(SyncResult::Status, status);
        QFETCH(bool, rotates);
        QTemporaryDir logs;
        QVERIFY(logs.isValid());
        Folder *folder = newFolder(_dir, registerTrayAccount(QStringLiteral("hub%1").arg(++_counter)), QStringLiteral("hublog"));
        const LogInto logInto(logs.path());

        folder->setSyncState(status);
        // Called by hand, because the hub is not connected to the folder manager that init() made.
        // The state change above therefore causes no rotation of its own.
        hub()->slotSyncStateChange(folder);
        QCOMPARE(rotatedMainLogs(logs.path()), rotates ? 1 : 0);
        // A null folder is accepted and rotates nothing: after "success" the count stays 1, after
        // "running" it stays 0.
        hub()->slotSyncStateChange(nullptr);
        QCOMPARE(rotatedMainLogs(logs.path()), rotates ? 1 : 0);
    }

    void aRealRunEndsItsLogFile()
    {
        QTemporaryDir logs;
        QVERIFY(logs.isValid());
        Folder *folder = newFolder(_dir, registerTrayAccount(QStringLiteral("hub%1").arg(++_counter)), QStringLiteral("hubrun"));
        // The engine plays back a script with one new file, so the folder passes through its
        // states without a server.
        SyncRunScript script;
        script.addItem(QStringLiteral("a.txt"), InstructionNew);
        folder->syncEngine().setScriptedRun(script);
        const LogInto logInto(logs.path());
        // The folder manager of this test was made after the hub connected to the one before it.
        connect(FolderMan::instance(), &FolderMan::folderSyncStateChange, hub(), &QuorralGui::slotSyncStateChange);

        // Created before the run starts, so that an early finish cannot be missed.
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->prepareToSync();
        folder->startSync();
        QVERIFY(finished.wait(5000));
        // The states on the way (preparing, running) keep the file; the end of the run closes it.
        QCOMPARE(rotatedMainLogs(logs.path()), 1);
    }

    void aRemovedAccountLeavesTheTrayList()
    {
        auto *ann = registerTrayAccount(QStringLiteral("hub%1").arg(++_counter));
        auto *bob = registerTrayAccount(QStringLiteral("hub%1").arg(++_counter));
        UserModel *users = UserModel::instance();
        // Bob is current while Ann's row goes, so the later check proves that the selection
        // follows the user and not a row number.
        users->setCurrentUserId(userRow(bob));
        const int rows = users->rowCount();
        const QPointer<AccountState> annGuard(ann);

        AccountManager::instance()->removeAccountState(ann);
        QCOMPARE(users->rowCount(), rows - 1);
        QCOMPARE(userRow(ann), -1);
        QCOMPARE(users->currentUser()->accountState().data(), bob);
        // Its user was the last holder of the account state.
        QTRY_VERIFY(annGuard.isNull());
    }

    void fileProviderLinks()
    {
        auto *account = registerTrayAccount(QStringLiteral("hub%1").arg(++_counter));
        const QString domain = QStringLiteral("hubdomain%1").arg(_counter);
        account->account()->setFileProviderDomainIdentifier(domain);

        // Has to be announced before the call that logs it. The test also fails if the warning
        // never comes, so this checks that an unknown domain is reported.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot open item in browser: no account state for domain identifier")));
        hub()->slotOpenItemInBrowserFromFileProvider(QStringLiteral("42"), QStringLiteral("/a.txt"), QStringLiteral("unknown"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot copy internal link: no account state for domain identifier")));
        hub()->slotCopyInternalLinkFromFileProvider(QStringLiteral("42"), QStringLiteral("/a.txt"), QStringLiteral("unknown"));

        // The server cannot be reached: the link made from the file id is used.
        const QString expected = account->account()->deprecatedPrivateLinkUrl("42").toString(QUrl::FullyEncoded);
        // Emptied first, so that text from earlier cannot pass for the expected link.
        QGuiApplication::clipboard()->clear();
        hub()->slotCopyInternalLinkFromFileProvider(QStringLiteral("42"), QStringLiteral("/a.txt"), domain);
        // Polled, because the fallback link arrives only after the request to the server has
        // failed.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), expected);

        OpenedUrls opened;
        hub()->slotOpenItemInBrowserFromFileProvider(QStringLiteral("42"), QStringLiteral("/a.txt"), domain);
        QTRY_COMPARE(opened.urls, QList<QUrl>{QUrl(expected)});
    }
};

// The moc include that follows is required because OpenedUrls and TestHub declare Q_OBJECT in a
// source file.
VYN_TEST_CLASS(TestHub)
#include "testhub.moc"
