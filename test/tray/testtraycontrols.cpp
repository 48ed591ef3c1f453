/*
 * Checks the tray's state and commands through the Systray singleton, with a scripted account and
 * folders in a temporary directory. FolderMan, AccountManager and Systray are process-wide, so
 * init drops the folders and clears the open flag before each test, while the account is kept
 * between tests. The last test swaps that account for a new one and must keep the new pointer,
 * since cleanupTestCase removes whatever it points to.
 */
#include "traytestutils.h"
#include "testregistry.h"

#include "libsync/syncengine.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/// What the tray offers besides its windows: the popup's open state, pause and resume of all
/// folders, and adding an account.
class TestTrayControls : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    ScriptedAccountState *_account = nullptr;

    static Systray *tray() { return Systray::instance(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _account = registerTrayAccount(QStringLiteral("controls"));
    }

    void cleanupTestCase()
    {
        FolderMan::resetInstance();
        AccountManager::instance()->removeAccountState(_account);
    }

    void init()
    {
        FolderMan::resetInstance();
        FolderMan::instance()->setSyncEnabled(false);
        tray()->setIsOpen(false);
    }

    void syncControlState_data()
    {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("paused");
        QTest::addColumn<Systray::SyncControlState>("state");
        QTest::newRow("no folder") << 0 << 0 << Systray::SyncControlState::Unavailable;
        QTest::newRow("none paused") << 3 << 0 << Systray::SyncControlState::Pause;
        QTest::newRow("one of three paused") << 3 << 1 << Systray::SyncControlState::PauseAndResume;
        QTest::newRow("two of three paused") << 3 << 2 << Systray::SyncControlState::PauseAndResume;
        QTest::newRow("all paused") << 2 << 2 << Systray::SyncControlState::Resume;
    }
    void syncControlState()
    {
        QFETCH(int, folders);
        QFETCH(int, paused);
        QFETCH(Systray::SyncControlState, state);
        // The first folders get the flag: with 3 folders and paused = 1 only folder 0 has it,
        // which gives PauseAndResume.
        for (int i = 0; i < folders; ++i)
            newFolder(_dir, _account, QStringLiteral("control"))->setSyncPaused(i < paused);
        QCOMPARE(tray()->syncControlState(), state);
    }

    void pauseAllStopsRunningSyncsAndResumeOnlyClearsTheFlags()
    {
        Folder *running = newFolder(_dir, _account, QStringLiteral("running"));
        Folder *idle = newFolder(_dir, _account, QStringLiteral("idle"));
        // Twenty items at 30 ms a step keep the run busy, so that the pause below still meets it
        // running.
        running->syncEngine().setStepInterval(30ms);
        SyncRunScript script;
        for (int i = 0; i < 20; ++i)
            script.addItem(QStringLiteral("file%1").arg(i), InstructionNew);
        running->syncEngine().setScriptedRun(script);
        // Watched from before the start, so that the finish cannot be missed.
        QSignalSpy finished(running, &Folder::syncFinished);
        running->prepareToSync();
        running->startSync();
        QVERIFY(QTest::qWaitFor([running] { return running->isSyncRunning(); }, 5000));

        tray()->slotPauseAllFolders();
        QVERIFY(running->syncPaused());
        QVERIFY(idle->syncPaused());
        // The abort is only requested at this point; the run ends later, while the test waits, and
        // reports false.
        QCOMPARE(running->syncResult().status(), SyncResult::SyncAbortRequested);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(tray()->syncControlState(), Systray::SyncControlState::Resume);

        // Created after the aborted run, so it counts only starts that follow the resume.
        QSignalSpy started(running, &Folder::syncStarted);
        tray()->slotUnpauseAllFolders();
        QVERIFY(!running->syncPaused());
        QVERIFY(!idle->syncPaused());
        QCOMPARE(tray()->syncControlState(), Systray::SyncControlState::Pause);
        // Read at once, without going back to the event loop: resuming itself starts nothing.
        QCOMPARE(started.size(), 0);
    }

    void popupOpenState()
    {
        // Counts across the whole test: opening makes the first change and closing the second;
        // requests that match the current state add none.
        QSignalSpy changed(tray(), &Systray::isOpenChanged);
        QSignalSpy settings(tray(), &Systray::openSettings);

        tray()->hideWindow(); // closed already: nothing to announce
        QCOMPARE(changed.size(), 0);

        tray()->setIsOpen(true);
        QCOMPARE(changed.size(), 1);
        tray()->showTrayPopup(); // open already
        QCOMPARE(changed.size(), 1);
        QCOMPARE(settings.size(), 0);

        tray()->hideWindow();
        QVERIFY(!tray()->isOpen());
        QCOMPARE(changed.size(), 2);

        // No system tray to hang the popup from here: the settings window stands in for it.
        tray()->showTrayPopup();
        QVERIFY(!tray()->isOpen());
        QCOMPARE(settings.size(), 1);
    }

    void aNewAccountOpensThePopupOnceAndEndsAddingAccounts()
    {
        // A copy, because each removal changes the manager's own list. The account from
        // initTestCase goes too.
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts)
            AccountManager::instance()->removeAccountState(state.data());
        QVERIFY(tray()->enableAddAccount());

        // Set before the account is registered, as the popup request comes with the registration.
        tray()->setVisible(true);
        QSignalSpy settings(tray(), &Systray::openSettings);
        _account = registerTrayAccount(QStringLiteral("controls-again"));
        QCOMPARE(settings.size(), 1);
        QVERIFY(!tray()->enableAddAccount());
    }
};

VYN_TEST_CLASS(TestTrayControls)
#include "testtraycontrols.moc"
