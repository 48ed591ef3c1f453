/*
 * Drives a shown account settings page against a test server and checks both what the user would
 * see and what reaches the account, the folder and its journal. Every test body builds its own
 * PageFixture, acts through child widgets, page slots or emitted signals, then reads labels, the
 * model or the selective sync lists back. Tests that expect a message box queue the answer in a
 * DialogDriver first, because the box opens inside the action itself. Work that ends later is
 * awaited by running the event loop, while checks placed directly after an action also require
 * that it takes effect at once.
 */
#include "dialogdriver.h"
#include "folderfixture.h"
#include "testfiles.h"
#include "testregistry.h"

#include "accountsettings.h"
#include "connectionvalidator.h"
#include "davtree.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/clientsideencryption.h"
#include "libsync/configfile.h"
#include "libsync/syncengine.h"
#include "libsync/theme.h"

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

/// A connected account with one sync folder on the test server and its shown page.
struct PageFixture
{
    explicit PageFixture(AccountState::State state = AccountState::Connected)
    {
        // The state is set before the page exists, so the page is constructed for an account that
        // is already in it and draws its first status line from there.
        fx.state->setState(state);
        page = std::make_unique<AccountSettings>(fx.state);
        // Qt reports a child as visible only when its window is shown too, so the isVisible()
        // checks in the tests depend on this call.
        page->show();
    }

    // Returns nullptr when the page has no child of type T with that object name. The callers use
    // the result straight away, so the names passed here must match the ones the page gives its
    // widgets.
    template<typename T>
    T *child(const char *name) const
    {
        return page->findChild<T *>(QString::fromLatin1(name));
    }

    [[nodiscard]] QString statusText() const { return child<QLabel>("connectLabel")->text(); }
    [[nodiscard]] FolderStatusModel *model() const { return page->model(); }
    [[nodiscard]] FolderStatusView *tree() const { return child<FolderStatusView>("_folderList"); }

    // Runs the event loop until the model marks the row's children as fetched, and returns false
    // if that does not happen within the default timeout of QTest::qWaitFor. Child rows of idx may
    // be addressed only after this. The index must stay valid meanwhile, so take it after a model
    // reset, not before.
    [[nodiscard]] bool waitListed(const QModelIndex &idx) const
    {
        return QTest::qWaitFor([&] {
            const auto *info = model()->infoForIndex(idx);
            return info && info->_childrenFetched;
        });
    }

    // Reads the list from the folder's journal at each call, so a test sees what was stored and
    // not what the page or the model holds in memory.
    [[nodiscard]] QStringList list(Folder *folder, SyncJournalDb::SelectiveSyncListType type) const
    {
        bool ok = false;
        return folder->journalDb().getSelectiveSyncList(type, &ok);
    }

    // Declared before the page because members are destroyed in reverse order: the page goes
    // first, while the account state and folder it works on still exist. Swapping the two members
    // would leave the page with a dead account state during its destruction.
    FolderFixture fx;
    std::unique_ptr<AccountSettings> page;
};

} // namespace

// Qt Test runs each private slot as a test and calls a slot with the suffix _data first to get the
// rows for its namesake. As the class with its Q_OBJECT macro lives in a .cpp file, the generated
// .moc file has to be included at the end.
class TestAccountSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusLine_data()
    {
        // An int and not the enum, so that a row can carry -1, which statusLine() turns into a
        // refused login instead of a state change.
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("errors");
        // Just the beginning of the text is compared. Rows whose text holds a link stop at its
        // opening "<a", which leaves the link target and the words after it unchecked.
        QTest::addColumn<QString>("startsWith");
        QTest::addColumn<bool>("redBox");
        QTest::newRow("disconnected") << int(AccountState::Disconnected) << QStringList()
                                      << QStringLiteral("No %1 connection configured.").arg(Theme::instance()->appNameGUI())
                                      << false;
        QTest::newRow("signed out") << int(AccountState::SignedOut) << QStringList() << QStringLiteral("Signed out from <a")
                                    << false;
        // -1: the server refused the login; the page says why the account is signed out.
        QTest::newRow("signed out by the server") << -1 << QStringList() << QStringLiteral("Signed out from <a") << true;
        QTest::newRow("connected") << int(AccountState::Connected) << QStringList() << QStringLiteral("Connected to <a")
                                   << false;
        QTest::newRow("maintenance") << int(AccountState::MaintenanceMode) << QStringList() << QStringLiteral("Server <a")
                                     << false;
        // The one row with an error text. It makes statusLine() report a validator result after
        // setting the state, since the setter by itself brings no errors with it.
        QTest::newRow("network error") << int(AccountState::NetworkError) << QStringList{QStringLiteral("timed out")}
                                       << QStringLiteral("Unable to connect to") << true;
    }

    void statusLine()
    {
        QFETCH(int, state);
        QFETCH(QStringList, errors);
        QFETCH(QString, startsWith);
        QFETCH(bool, redBox);
        // The fixture starts out connected, so the rows for other states test a real change on a
        // page that is already shown, not just its first drawing.
        PageFixture t;
        if (state == -1)
            Q_EMIT t.fx.state->account()->invalidCredentials();
        else
            t.fx.state->setState(AccountState::State(state));
        // The state setter keeps the errors of the last check; report them the way a check does.
        if (!errors.isEmpty())
            t.fx.state->slotConnectionValidatorResult(ConnectionValidator::Timeout, errors);
        QVERIFY2(t.statusText().startsWith(startsWith), qPrintable(t.statusText()));
        // The colour in the style sheet stands for the red box. Comparing with the column checks
        // both directions: a row with false fails if the box is drawn for a harmless state.
        QCOMPARE(t.child<QLabel>("connectLabel")->styleSheet().contains(QStringLiteral("#bb4d4d")), redBox);
        // The reason must appear for the refused login and be absent in the other rows. This is
        // what separates the two "signed out" rows, whose texts begin alike.
        QCOMPARE(t.statusText().contains(QStringLiteral("The server did not accept the login.")), state == -1);
    }

    // The status label shows rich text, as its links prove, so an error string from the server has
    // to be escaped before it is put in. The second check makes sure the message is still
    // displayed, with "<img" turned into "&lt;img", and was not simply dropped.
    void serverTextsAreEscaped()
    {
        PageFixture t;
        t.fx.state->slotConnectionValidatorResult(ConnectionValidator::Timeout,
                                                  {QStringLiteral("<img src=\"http://evil/x.png\">bad")});
        const QString text = t.statusText();
        QVERIFY2(!text.contains(QStringLiteral("<img")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("&lt;img")));
    }

    // A total of 0 or -1 gives no quota text even though 5 bytes are in use, -3 gives the used
    // amount alone, and a positive total gives both amounts. The expected texts are built with
    // octetsToString(), so the rows do not depend on how it formats 2048 or 4096.
    void quotaTexts_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("quota");
        QTest::newRow("no quota") << qint64(0) << qint64(5) << QString();
        QTest::newRow("unknown") << qint64(-1) << qint64(5) << QString();
        QTest::newRow("unlimited") << qint64(-3) << qint64(2048)
                                   << QStringLiteral("%1 in use").arg(Utility::octetsToString(2048));
        QTest::newRow("limited") << qint64(4096) << qint64(2048)
                                 << QStringLiteral("%1 of %2 in use").arg(Utility::octetsToString(2048),
                                                                          Utility::octetsToString(4096));
    }

    void quotaTexts()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, used);
        QFETCH(QString, quota);
        PageFixture t;
        t.page->slotUpdateQuota(total, used);
        QCOMPARE(t.page->quotaText(), quota);
        const QString text = t.statusText();
        // The two sides must agree. For the "limited" row the status line has to end with the
        // quota text in brackets and a full stop. For an empty quota the pattern becomes " ()."
        // and must not be found, so empty brackets on the status line fail the test.
        QCOMPARE(text.endsWith(QStringLiteral(" (%1).").arg(quota)), !quota.isEmpty());
    }

    void accountActions()
    {
        PageFixture t;
        auto *toggle = t.child<QPushButton>("_toggleSignInOutButton");
        QCOMPARE(toggle->text(), QStringLiteral("Log out"));
        // Signing out takes effect within the click: the state and the new button text are checked
        // without waiting.
        toggle->click();
        QVERIFY(t.fx.state->isSignedOut());
        QCOMPARE(toggle->text(), QStringLiteral("Log in"));

        t.fx.account()->setIsPublicShareLink(true);
        // The flag was set directly on the account, so the page is made to read it again through
        // the slot that handles state changes.
        t.page->slotAccountStateChanged();
        QVERIFY(toggle->isHidden());
        QCOMPARE(t.child<QPushButton>("_removeAccountButton")->text(), QStringLiteral("Leave share"));
        QCOMPARE(t.child<QLabel>("accountActionsDescription")->text(),
                 QStringLiteral("Remove this public share connection from the client."));
    }

    void selectiveSyncBar()
    {
        PageFixture t;
        t.fx.server.davTree()->addFolder(QStringLiteral("keep"));
        t.fx.server.davTree()->addFolder(QStringLiteral("drop"));
        // The folders were added to the server after the page had built its model, so the model
        // has to start over to list them. The root index is taken after the reset, because a reset
        // invalidates earlier indexes.
        t.model()->resetFolders();
        const QModelIndex root = t.model()->index(0);
        QVERIFY(t.waitListed(root));
        auto *bar = t.child<QWidget>("selectiveSyncStatus");
        auto *label = t.child<QLabel>("selectiveSyncLabel");
        auto *apply = t.child<QPushButton>("selectiveSyncApply");

        // A change without the check-state role leaves the bar alone.
        t.model()->slotUpdateFolderState(t.fx.folder);
        QVERIFY(bar->isHidden());

        // The first child is "drop" although "keep" was added first, so the rows come in name
        // order. The display text can hold more than the name, hence the comparison of the part
        // before the first space.
        const QModelIndex drop = t.model()->index(0, 0, root);
        QCOMPARE(t.model()->data(drop, Qt::DisplayRole).toString().section(QLatin1Char(' '), 0, 0), QStringLiteral("drop"));
        // Writing the check state through the model is what a click on the check box does. The
        // model then reports a change that includes the check-state role, and the page answers by
        // showing the bar.
        QVERIFY(t.model()->setData(drop, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(bar->isVisible());
        QVERIFY(label->isVisible());
        QVERIFY(apply->isEnabled());

        apply->click();
        QVERIFY(bar->isHidden());
        QVERIFY(label->isHidden());
        QVERIFY(!apply->isEnabled());
        // Entries in the list are folder paths relative to the sync root with a slash at the end,
        // so the unchecked "drop" is stored as "drop/".
        QCOMPARE(t.list(t.fx.folder, SyncJournalDb::SelectiveSyncBlackList), QStringList{"drop/"});
    }

    void bigFolderNotice()
    {
        PageFixture t;
        // Names come from the server: markup in them must stay text.
        const QString evil = QStringLiteral("<a href=\"x\">big</a>/");
        // The two lists together decide which line of the notice names a folder. "new/" and the
        // one with markup are undecided and blocked, so they count as new; "grown/" is undecided
        // but not blocked, so it counts as a synced folder that has grown.
        QVERIFY(t.fx.folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList,
                                                               {QStringLiteral("new/"), evil, QStringLiteral("grown/")}));
        QVERIFY(t.fx.folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                               {QStringLiteral("new/"), evil}));
        // The lists were written straight into the journal, which does not pass through the page,
        // so it has to be asked to read them.
        t.page->refreshSelectiveSyncStatus();
        auto *notice = t.child<QLabel>("selectiveSyncNotification");
        QVERIFY(t.child<QWidget>("bigFolderUi")->isVisible());
        // One line for each kind of folder: the first lists the new ones, the second the grown
        // ones. Names are shown without the closing slash, and quotes are escaped as well as angle
        // brackets.
        const QStringList lines = notice->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).endsWith(QStringLiteral("new, &lt;a href=&quot;x&quot;&gt;big&lt;/a&gt;")),
                 qPrintable(lines.at(0)));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("There are folders that have grown in size beyond ")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral("MB: grown")));

        // Emptying the undecided list is enough to hide the notice. The block list still has its
        // two entries, which shows that blocked folders alone do not raise it.
        QVERIFY(t.fx.folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {}));
        t.page->refreshSelectiveSyncStatus();
        QVERIFY(t.child<QWidget>("bigFolderUi")->isHidden());
        QVERIFY(notice->text().isEmpty());
    }

    void encryptedFoldersReleasedForEveryFolder()
    {
        PageFixture t;
        QTemporaryDir dir;
        // "a..." sorts before the fixture's folder "f": the first folder runs a sync.
        Folder *running = Test::addFolder(makeDefinition(dir, QStringLiteral("a-running"), QStringLiteral("a")), t.fx.state);
        Folder *idle = t.fx.folder;
        // Both folders start alike, with A/ and B/ blocked and A/ marked for release. When the
        // release works, B/ is left on the block list and the release list is empty.
        for (Folder *folder : {running, idle}) {
            QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
                                                             {QStringLiteral("A/"), QStringLiteral("B/")}));
            QVERIFY(folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist,
                                                             {QStringLiteral("A/")}));
        }
        // Several items with a pause at each step keep the sync going long enough for the checks
        // below to find it still running. With a shorter run the folder could be idle before the
        // signal is sent, and the delayed path would go untested.
        running->syncEngine().setStepInterval(50ms);
        SyncRunScript script;
        for (int i = 0; i < 5; ++i)
            script.addItem(QStringLiteral("file%1").arg(i), InstructionNew);
        running->syncEngine().setScriptedRun(script);
        running->startSync();
        QVERIFY(QTest::qWaitFor([running] { return running->isSyncRunning(); }));

        ClientSideEncryption *e2e = t.fx.account()->e2e();
        // The flag is set before the signal is sent by hand, so that whatever the signal triggers
        // already finds encryption initialised.
        e2e->setInitializedForTesting(true);
        Q_EMIT e2e->initializationFinished(false);

        // The idle folder is handled while the signal is being delivered, so its lists are
        // compared without waiting.
        QCOMPARE(t.list(idle, SyncJournalDb::SelectiveSyncBlackList), QStringList{"B/"});
        QVERIFY(t.list(idle, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist).isEmpty());
        // The running folder keeps its list until its sync has stopped.
        QCOMPARE(t.list(running, SyncJournalDb::SelectiveSyncBlackList), (QStringList{"A/", "B/"}));
        QVERIFY(QTest::qWaitFor([&] { return t.list(running, SyncJournalDb::SelectiveSyncBlackList) == QStringList{"B/"}; }));
        QVERIFY(t.list(running, SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist).isEmpty());
    }

    void encryptingRefusesFolderWithHiddenFiles()
    {
        PageFixture t;
        // With encryption marked as initialised, the refusal must come from the folder's contents.
        // Without it the page gives a different message, which
        // endToEndEncryptionSaysThisVersionCannot() covers.
        t.fx.account()->e2e()->setInitializedForTesting(true);
        QVERIFY(QDir(t.fx.folder->path()).mkpath(QStringLiteral("sub")));
        // A single dot file is the whole content of the folder. Qt directory listings leave such
        // files out unless hidden entries are asked for, so a plain listing would take the folder
        // for empty.
        QFile hidden(t.fx.local(QStringLiteral("sub/.hidden")));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();

        // The page is given a hand-filled entry, so neither a server listing nor a model row is
        // needed for "sub/".
        FolderStatusModel::SubFolderInfo info;
        info._syncFolder = t.fx.folder;
        info._relativePath = QStringLiteral("sub/");
        info._serverFileId = QByteArrayLiteral("00000042");
        DialogDriver driver;
        // The answer has to be queued first: the box opens during canEncryptOrDecrypt(), which
        // returns false once it is dealt with.
        driver.acceptNext();
        QVERIFY(!t.page->canEncryptOrDecrypt(&info));
        QVERIFY(driver.waitUntilAnswered());
        QVERIFY(driver.seen().first().text.startsWith(QStringLiteral("You cannot encrypt a folder with contents")));
    }

    // This build has no end-to-end encryption: where the page offers it, it says so.
    void endToEndEncryptionSaysThisVersionCannot()
    {
        PageFixture t;
        const QString appName = Theme::instance()->appNameGUI();
        QPushButton *setUp = nullptr;
        // The button is searched by its visible text among the page's buttons. If the page stops
        // offering the set-up, the check after the loop fails before anything is clicked.
        for (QPushButton *button : t.page->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Set up encryption"))
                setUp = button;
        }
        QVERIFY(setUp);
        DialogDriver driver;
        driver.acceptNext();
        setUp->click();
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().last().text, QStringLiteral("This version of %1 cannot set up end-to-end encryption.").arg(appName));

        FolderStatusModel::SubFolderInfo info;
        info._syncFolder = t.fx.folder;
        info._relativePath = QStringLiteral("sub/");
        info._serverFileId = QByteArrayLiteral("00000042");
        // Each box needs its own queued answer. The driver keeps the boxes it has seen, so after
        // this one the count is 2 and last() is the newest.
        driver.acceptNext();
        QVERIFY(!t.page->canEncryptOrDecrypt(&info));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen().last().text,
                 QStringLiteral("You cannot encrypt this folder because this version of %1 cannot set up end-to-end encryption.")
                     .arg(appName));
    }

    void enablingVirtualFilesPinsFormerBlockListEntries()
    {
        PageFixture t;
        // The blocked entry must exist on disk inside the sync folder, as it is looked up there
        // when virtual files are turned on.
        QVERIFY(QDir(t.fx.folder->path()).mkpath(QStringLiteral("sub")));
        QVERIFY(t.fx.folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("sub/")}));
        t.tree()->setCurrentIndex(t.model()->index(0));
        QCOMPARE(t.page->selectedFolderAlias(), t.fx.folder->alias());

        // The slot acts on the folder selected in the tree, which is why the current index is set
        // beforehand. No sync is running here, so the switch is complete when the call returns.
        // virtualFilesSwitchesOfTwoRunningFolders() covers the delayed case.
        t.page->slotEnableVfsCurrentFolder();
        QVERIFY(t.fx.folder->virtualFilesEnabled());
        QVERIFY(t.list(t.fx.folder, SyncJournalDb::SelectiveSyncBlackList).isEmpty());
        // The entry was found inside the folder, not in the working directory.
        QCOMPARE(t.fx.folder->vfs()->pinState(QStringLiteral("sub/")), std::optional<PinState>(PinState::OnlineOnly));
    }

    // Each folder must remember its own pending switch. If the page kept just one request, the
    // second would replace the first, and one of the two folders would never get virtual files.
    void virtualFilesSwitchesOfTwoRunningFolders()
    {
        PageFixture t;
        QTemporaryDir dir;
        Folder *first = t.fx.folder;
        Folder *second = Test::addFolder(makeDefinition(dir, QStringLiteral("g-second"), QStringLiteral("g")), t.fx.state);
        // The second folder was registered after the page was built; the reset makes sure it has a
        // row that can be selected below.
        t.model()->resetFolders();
        for (Folder *folder : {first, second}) {
            folder->syncEngine().setStepInterval(50ms);
            SyncRunScript script;
            for (int i = 0; i < 5; ++i)
                script.addItem(QStringLiteral("file%1").arg(i), InstructionNew);
            folder->syncEngine().setScriptedRun(script);
            folder->startSync();
            QVERIFY(QTest::qWaitFor([folder] { return folder->isSyncRunning(); }));
        }

        // The second switch asked for while the first one waits for its folder's sync to stop.
        for (Folder *folder : {first, second}) {
            // match() stops at the first hit by default, so a size of 1 means that the folder's
            // row was found, not that the alias is unique.
            const QModelIndexList rows = t.model()->match(t.model()->index(0, 0), FolderStatusModel::AliasRole, folder->alias());
            QCOMPARE(rows.size(), 1);
            t.tree()->setCurrentIndex(rows.first());
            t.page->slotEnableVfsCurrentFolder();
            QVERIFY(folder->isVfsOnOffSwitchPending());
        }
        for (Folder *folder : {first, second}) {
            QVERIFY2(QTest::qWaitFor([folder] { return folder->virtualFilesEnabled(); }), qPrintable(folder->alias()));
            QVERIFY(!folder->isVfsOnOffSwitchPending());
        }
    }

    void pauseAndResume()
    {
        PageFixture t;
        t.tree()->setCurrentIndex(t.model()->index(0));
        // One slot serves both directions: the first call pauses the selected folder and the
        // second resumes it.
        t.page->slotEnableCurrentFolder();
        QVERIFY(t.fx.folder->syncPaused());
        QVERIFY(t.model()->data(t.model()->index(0), FolderStatusModel::PausedRole).toBool());
        t.page->slotEnableCurrentFolder();
        QVERIFY(!t.fx.folder->syncPaused());
    }

    void folderMenuFollowsFolderState()
    {
        PageFixture t;
        const QModelIndex root = t.model()->index(0);
        // Opens the context menu on the folder's row and returns its entries in order, with "
        // (off)" added to disabled ones. Separators have no text and are left out.
        const auto menuTexts = [&t, root] {
            t.tree()->collapse(root); // a shown page opens its only folder; "Choose what to sync" needs it closed
            // visualRect() gives viewport coordinates, the same kind the tree passes along with a
            // context menu request.
            t.page->slotCustomContextMenuRequested(t.tree()->visualRect(root).center());
            QMenu *menu = t.tree()->findChild<QMenu *>();
            QStringList texts;
            if (menu) {
                for (QAction *action : menu->actions()) {
                    if (!action->text().isEmpty())
                        texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
                }
                menu->close();
                // The menu is deleted at once, so that the next call's findChild() cannot pick up
                // the old one and return outdated entries.
                delete menu;
            }
            return texts;
        };
        QCOMPARE(menuTexts(), (QStringList{"Open folder", "Edit Ignored Files", "Create new folder", "Choose what to sync",
                                           "Force sync now", "Pause sync", "Remove folder sync connection"}));
        QCOMPARE(t.page->selectedFolderAlias(), t.fx.folder->alias()); // the right click selected the row

        // A paused folder loses "Force sync now", and "Pause sync" turns into "Resume sync".
        t.fx.folder->setSyncPaused(true);
        QCOMPARE(menuTexts(), (QStringList{"Open folder", "Edit Ignored Files", "Create new folder", "Choose what to sync",
                                           "Resume sync", "Remove folder sync connection"}));

        t.fx.folder->setSyncPaused(false);
        // Without a connection the entries for choosing what to sync and for forcing a sync stay
        // in the menu but are disabled, while pausing and removing remain possible.
        t.fx.state->setState(AccountState::Disconnected);
        QCOMPARE(menuTexts(), (QStringList{"Open folder", "Edit Ignored Files", "Create new folder",
                                           "Choose what to sync (off)", "Force sync now (off)", "Pause sync",
                                           "Remove folder sync connection"}));
    }

    void noticeLinkSelectsTheFolder()
    {
        PageFixture t;
        t.fx.server.davTree()->addFolder(QStringLiteral("big"));
        t.model()->resetFolders();
        QVERIFY(t.waitListed(t.model()->index(0)));
        const QModelIndex big = t.model()->index(0, 0, t.model()->index(0));
        // The link carries the folder path, then "?folder=" and the alias of the sync folder.
        // Emitting the signal takes the place of a click on the notice.
        Q_EMIT t.child<QLabel>("selectiveSyncNotification")->linkActivated(QStringLiteral("big/?folder=") + t.fx.folder->alias());
        QCOMPARE(t.tree()->currentIndex(), big);
        QVERIFY(t.tree()->isExpanded(t.model()->index(0)));

        // The selection is cleared so that the next check means something: an unknown path must
        // leave the tree without a current row instead of picking a nearby one.
        t.tree()->setCurrentIndex(QModelIndex());
        Q_EMIT t.child<QLabel>("selectiveSyncNotification")->linkActivated(QStringLiteral("missing?folder=") + t.fx.folder->alias());
        QVERIFY(!t.tree()->currentIndex().isValid());
    }

    void removingAsksFirst()
    {
        PageFixture t;
        t.tree()->setCurrentIndex(t.model()->index(0));
        // The spy covers both rounds, so the final count of 1 says that the signal came from the
        // confirmed removal and not from the cancelled one.
        QSignalSpy changed(t.page.get(), &AccountSettings::folderChanged);
        DialogDriver driver;
        driver.clickNext(QStringLiteral("Cancel"));
        t.page->slotRemoveCurrentFolder();
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(FolderMan::instance()->map().size(), 1);
        QCOMPARE(changed.count(), 0);

        driver.clickNext(QStringLiteral("Remove Folder Sync Connection"));
        t.page->slotRemoveCurrentFolder();
        QVERIFY(driver.waitUntilAnswered());
        QVERIFY(FolderMan::instance()->map().isEmpty());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(t.model()->rowCount(), 1); // only the add-folder row is left
        QVERIFY(QDir(t.fx.dir.filePath(QStringLiteral("sync"))).exists()); // the files stay
    }

    void fileProviderControlsReachTheController()
    {
        // File Provider mode, offered behind the developer setting, with the page's account served
        // by a domain while it still has a classic folder.
        ConfigFile config;
        config.setFileProviderDeveloperMode(true);
        // The check macros return from the function when they fail, so the settings are put back
        // by a guard and not at the end. Otherwise File Provider mode would stay in the
        // configuration for later tests. Being declared before the fixture, the guard runs after
        // the page is gone.
        const auto restoreMode = qScopeGuard([] {
            DialogDriver::closeMessageBoxes();
            ConfigFile().setMacFileProviderModeEnabled(false);
            ConfigFile().setFileProviderDeveloperMode(false);
        });
        config.setMacFileProviderModeEnabled(true);
        PageFixture t;
        auto *controller = Mac::FileProviderSettingsController::instance();
        const QString key = t.fx.account()->userIdAtHostWithPort();
        // The controller is a single shared object, so the test waits until it is idle before it
        // asks for something new.
        QTRY_VERIFY(!controller->isOperationInProgress());
        controller->setVfsEnabledForAccount(key, true);
        QTRY_VERIFY(!controller->isOperationInProgress());
        const QString before = t.fx.account()->fileProviderDomainIdentifier();
        QVERIFY(!before.isEmpty());

        auto *reset = t.child<QPushButton>("fileProviderResetButton");
        QVERIFY(reset->isVisible());
        QVERIFY(reset->isEnabled());
        // Created after the domain was set up, so it counts just the changes caused by the reset:
        // one when the work begins and one when it ends.
        QSignalSpy busy(controller, &Mac::FileProviderSettingsController::operationInProgressChanged);
        DialogDriver driver;
        driver.clickNext(QStringLiteral("Reset File Provider Domain"));
        reset->click();
        QVERIFY(driver.waitUntilAnswered());
        QTRY_COMPARE(busy.size(), 2);
        QVERIFY(reset->isEnabled());
        // A reset replaces the domain, so the account must end up with an identifier that is
        // neither the old one nor empty.
        QVERIFY(t.fx.account()->fileProviderDomainIdentifier() != before);
        QVERIFY(!t.fx.account()->fileProviderDomainIdentifier().isEmpty());

        // The banner's button asks how to resolve classic folders beside File Provider.
        auto *resolve = t.child<QPushButton>("fileProviderConflictResolveButton");
        QVERIFY(resolve->isVisible());
        driver.clickNext(QStringLiteral("Decide later"));
        resolve->click();
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().last().title, QStringLiteral("Choose how to sync your files"));
        // Deciding later must leave the classic folder in place.
        QCOMPARE(FolderMan::instance()->map().size(), 1);

        // The domain is turned off and the work awaited while the account still exists, so that no
        // operation is left running in the shared controller.
        controller->setVfsEnabledForAccount(key, false);
        QTRY_VERIFY(!controller->isOperationInProgress());
    }
};

VYN_TEST_CLASS(TestAccountSettings)
#include "testaccountsettings.moc"
