/*
 * These tests ask the one Systray instance for its windows and check which appear, which are
 * reused and what values their QML properties receive. Three accounts with different abilities are
 * registered once and shared by all tests, while init() gives each test a new sync folder
 * belonging to the first account. Windows outlive the test that opened them, so tests that count
 * windows clear that kind first. The counts come from windowsNamed() and only(), which look
 * windows up by object name.
 */
#include "traytestutils.h"
#include "testregistry.h"

#include "search/unifiedsearchresultslistmodel.h"
#include "tray/syncstatussummary.h"
#include "tray/user.h"

#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// Sends the engine to a call dialog that does not exist, as a broken installation would.
class MissingCallDialog : public QQmlAbstractUrlInterceptor
{
public:
    // Only QML files are redirected, and the slash in the suffix demands the whole file name, so a
    // file such as MyCallNotificationDialog.qml would pass unchanged.
    QUrl intercept(const QUrl &path, DataType type) override
    {
        if (type == QmlFile && path.toString().endsWith(QLatin1String("/CallNotificationDialog.qml")))
            return QUrl(QStringLiteral("qrc:/traytest/missing/CallNotificationDialog.qml"));
        return path;
    }
};

// Abilities handed to registerTrayAccount(). An account registered without such a map supports
// neither the assistant nor the user status.
const QVariantMap assistantAndStatus{
    {QStringLiteral("assistant"), QVariantMap{{QStringLiteral("enabled"), true}}},
    {QStringLiteral("user_status"), QVariantMap{{QStringLiteral("enabled"), true}}},
};
const QVariantMap statusOnly{{QStringLiteral("user_status"), QVariantMap{{QStringLiteral("enabled"), true}}}};

// Null stands for no window as well as for several, so verifying the result also verifies that
// exactly one exists.
QQuickWindow *only(const QString &objectName)
{
    const auto windows = windowsNamed(objectName);
    return windows.size() == 1 ? windows.first() : nullptr;
}

} // namespace

/// The tray's windows: one per account and kind, file windows by path, and the dialogs.
class TestTrayWindows : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Created in initTestCase() and deleted in cleanupTestCase() once the windows are gone. The
    // call dialog test takes its interceptor out of the engine for a while and puts it back.
    HubWithStandIns *_fixture = nullptr;
    ScriptedAccountState *_ann = nullptr; // assistant and user status
    ScriptedAccountState *_bob = nullptr; // neither
    ScriptedAccountState *_cid = nullptr; // user status, not connected
    // Belongs to _ann. init() replaces it before every test, so a pointer or path kept from an
    // earlier test is out of date.
    Folder *_folder = nullptr;
    // Numbers the folders files1, files2 and so on, because all of them lie in the same temporary
    // directory.
    int _counter = 0;

    Systray *tray() const { return Systray::instance(); }
    // Adds no separator, so it relies on the folder's path ending in a slash.
    QString inFolder(const QString &name) const { return _folder->path() + name; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _fixture = new HubWithStandIns;
        _ann = registerTrayAccount(QStringLiteral("wann"), assistantAndStatus);
        _bob = registerTrayAccount(QStringLiteral("wbob"));
        _cid = registerTrayAccount(QStringLiteral("wcid"), statusOnly);
        // A timed-out connection check leaves this account signed up but not connected, the state
        // that the user status test starts from.
        _cid->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        // The tray methods take a row of the user model, not an account, so each account needs a
        // valid row before any test runs.
        QVERIFY(userRow(_ann) >= 0 && userRow(_bob) >= 0 && userRow(_cid) >= 0);
    }

    void cleanupTestCase()
    {
        // Windows go first because they refer to accounts and to objects of the engine; the
        // fixture and the accounts follow.
        for (const char *name : {"activitiesWindow", "assistantWindow", "searchWindow", "userStatusWindow", "fileDetailsWindow",
                 "fileActionsWindow", "callDialog", "governanceLabelsDialog"})
            deleteWindowsNamed(QLatin1String(name));
        delete _fixture;
        for (AccountState *state : {_ann, _bob, _cid})
            AccountManager::instance()->removeAccountState(state);
        FolderMan::resetInstance();
    }

    void init()
    {
        // A new folder manager forgets the folder of the previous test. Syncing is switched off
        // before a folder is added, so that none starts on its own while windows are tested.
        FolderMan::resetInstance();
        FolderMan::instance()->setSyncEnabled(false);
        const QString name = QStringLiteral("files%1").arg(++_counter);
        _folder = addFolder(makeDefinition(_dir, name, name), _ann);
    }

    // --- per-account windows ---

    void activitiesWindowIsKeptPerAccount()
    {
        // Windows left by an earlier test would spoil the counts below.
        deleteWindowsNamed(QStringLiteral("activitiesWindow"));
        tray()->showActivitiesWindow(userRow(_ann));
        QQuickWindow *annWindow = only(QStringLiteral("activitiesWindow"));
        QVERIFY(annWindow);
        QCOMPARE(annWindow->property("account").toMap().value(QStringLiteral("name")).toString(), UserModel::instance()->user(userRow(_ann))->name());
        QVERIFY(annWindow->property("account").toMap().contains(QStringLiteral("accentColor")));
        // The summary model has to follow the account of its window, not whichever user is
        // current.
        auto *summary = annWindow->property("syncStatusModel").value<SyncStatusSummary *>();
        QVERIFY(summary);
        QCOMPARE(summary->accountState().data(), _ann);
        QVERIFY(annWindow->isVisible());
        QVERIFY(tray()->isActivitySurfaceVisible());

        // A second account adds a window instead of taking over the first one.
        tray()->showActivitiesWindow(userRow(_bob));
        QCOMPARE(windowsNamed(QStringLiteral("activitiesWindow")).size(), 2);

        // Ann's again: the same window comes forward.
        annWindow->hide();
        tray()->showActivitiesWindow(userRow(_ann));
        QCOMPARE(windowsNamed(QStringLiteral("activitiesWindow")).size(), 2);
        QVERIFY(windowsNamed(QStringLiteral("activitiesWindow")).contains(annWindow));
        QVERIFY(annWindow->isVisible());

        // Once it is gone, the next request makes a new one, and the summary goes with the old.
        const QPointer<SyncStatusSummary> oldSummary(summary);
        // Deleting the window directly stands for any way it can go. The tray must notice, or the
        // next request would bring a dangling pointer forward.
        delete annWindow;
        // No event loop runs here, so objects marked with deleteLater() are freed by hand; only
        // then can the pointer to the summary turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!oldSummary);
        tray()->showActivitiesWindow(userRow(_ann));
        // Two again: the other account's window, untouched, and the new one.
        QCOMPARE(windowsNamed(QStringLiteral("activitiesWindow")).size(), 2);
    }

    // A removed account's windows go with it: kept, they would hold on to the account (whose
    // timers would run on) and come back for the next account with the same id.
    void windowsOfARemovedAccountGoWithIt()
    {
        for (const char *name : {"activitiesWindow", "assistantWindow", "searchWindow"})
            deleteWindowsNamed(QLatin1String(name));
        // The QPointer turns null when the account state is destroyed, which shows whether a
        // window or model still keeps it alive.
        QPointer<AccountState> dan = registerTrayAccount(QStringLiteral("wdan"), assistantAndStatus);
        tray()->showActivitiesWindow(userRow(dan));
        tray()->showAssistantWindow(userRow(dan));
        tray()->showSearchWindow(userRow(dan));
        // All three must exist first, or their absence after the removal would prove nothing.
        QVERIFY(only(QStringLiteral("activitiesWindow")) && only(QStringLiteral("assistantWindow")) && only(QStringLiteral("searchWindow")));

        AccountManager::instance()->removeAccountState(dan);
        // Removal may finish through the event loop, hence the retries. The name is passed along
        // to tell which kind of window stayed.
        for (const char *name : {"activitiesWindow", "assistantWindow", "searchWindow"})
            QTRY_VERIFY2(windowsNamed(QLatin1String(name)).isEmpty(), name);
        QTRY_VERIFY(!dan);

        // The next account with that id gets windows of its own.
        QPointer<AccountState> again = registerTrayAccount(QStringLiteral("wdan"));
        // This account has no assistant, so the activities window alone serves to show that the
        // new state is used.
        tray()->showActivitiesWindow(userRow(again));
        QQuickWindow *window = only(QStringLiteral("activitiesWindow"));
        QVERIFY(window);
        // Comparing the state objects, not the ids, is what tells a new window from a leftover
        // one, as both accounts carry the same id.
        QCOMPARE(window->property("syncStatusModel").value<SyncStatusSummary *>()->accountState().data(), again.data());
        AccountManager::instance()->removeAccountState(again);
    }

    void activitiesWindowOfTheCurrentUserAndOfNoUser()
    {
        deleteWindowsNamed(QStringLiteral("activitiesWindow"));
        // Called without a row, the tray uses the current user, so the test makes a known one
        // current.
        UserModel::instance()->setCurrentUserId(userRow(_bob));
        tray()->showActivitiesWindow();
        QQuickWindow *window = only(QStringLiteral("activitiesWindow"));
        QVERIFY(window);
        QCOMPARE(window->property("activityUser").value<User *>(), UserModel::instance()->user(userRow(_bob)));

        QTest::ignoreMessage(QtWarningMsg, "Invalid user index for activities window: 999");
        // A row beyond the model is refused with a warning. It neither falls back to the current
        // user nor disturbs the window already open.
        tray()->showActivitiesWindow(999);
        QCOMPARE(windowsNamed(QStringLiteral("activitiesWindow")).size(), 1);
    }

    void assistantWindowOnlyWithTheAssistant()
    {
        deleteWindowsNamed(QStringLiteral("assistantWindow"));
        // The warning names the row of the refused account, so the expected text is built from it.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Not opening assistant window for account without assistant support: %1").arg(userRow(_bob))));
        tray()->showAssistantWindow(userRow(_bob));
        QVERIFY(windowsNamed(QStringLiteral("assistantWindow")).isEmpty());

        tray()->showAssistantWindow(userRow(_ann));
        // The second request must find the first window; a duplicate would make only() return
        // null.
        tray()->showAssistantWindow(userRow(_ann));
        QQuickWindow *window = only(QStringLiteral("assistantWindow"));
        QVERIFY(window);
        QCOMPARE(window->property("userIndex").toInt(), userRow(_ann));
    }

    void closedSearchWindowStartsAfresh()
    {
        deleteWindowsNamed(QStringLiteral("searchWindow"));
        tray()->showSearchWindow(userRow(_ann));
        QQuickWindow *window = only(QStringLiteral("searchWindow"));
        QVERIFY(window);
        auto *model = window->property("searchModel").value<UnifiedSearchResultsListModel *>();
        QVERIFY(model);
        QCOMPARE(model->accountState(), _ann);
        // A term is left in the model so that the end of the test can tell a new model from a
        // reused one.
        model->setSearchTerm(QStringLiteral("holiday"));
        // The activities window gets an accent colour in its account map, the search window does
        // not.
        QVERIFY(!window->property("account").toMap().contains(QStringLiteral("accentColor")));

        tray()->showSearchWindow(userRow(_ann));
        QCOMPARE(only(QStringLiteral("searchWindow")), window);

        const QPointer<UnifiedSearchResultsListModel> oldModel(model);
        // Hiding an activities window keeps it for the next request; closing a search window
        // discards it together with its model and the term typed there.
        window->close();
        QVERIFY(windowsNamed(QStringLiteral("searchWindow")).isEmpty());
        QVERIFY(!oldModel);

        tray()->showSearchWindow(userRow(_ann));
        window = only(QStringLiteral("searchWindow"));
        QVERIFY(window);
        QVERIFY(window->property("searchModel").value<UnifiedSearchResultsListModel *>()->searchTerm().isEmpty());
    }

    void userStatusWindowIsOneForAll()
    {
        deleteWindowsNamed(QStringLiteral("userStatusWindow"));
        // Three reasons to refuse, tried one after another: no such row, an account that is not
        // connected, and a server without the ability. The expected warning belongs to the first.
        QTest::ignoreMessage(QtWarningMsg, "Invalid user index for user status window: -1");
        tray()->showUserStatusWindow(-1);
        tray()->showUserStatusWindow(userRow(_cid)); // not connected
        tray()->showUserStatusWindow(userRow(_bob)); // no user status on the server
        QVERIFY(windowsNamed(QStringLiteral("userStatusWindow")).isEmpty());

        tray()->showUserStatusWindow(userRow(_ann));
        QQuickWindow *window = only(QStringLiteral("userStatusWindow"));
        QVERIFY(window);
        QCOMPARE(window->property("userIndex").toInt(), userRow(_ann));

        // Another user's status goes to the same window.
        _cid->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        tray()->showUserStatusWindow(userRow(_cid));
        QCOMPARE(only(QStringLiteral("userStatusWindow")), window);
        // The window is the same object, but its userIndex has moved from the first account's row
        // to this one's.
        QCOMPARE(window->property("userIndex").toInt(), userRow(_cid));
        // Back to the state set in initTestCase(), as the accounts are shared with the tests that
        // follow.
        _cid->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
    }

    // --- file windows ---

    void fileDetailsWindowsByPath()
    {
        deleteWindowsNamed(QStringLiteral("fileDetailsWindow"));
        // False means that there was no dialog to bring forward.
        QVERIFY(!tray()->raiseDialogs());

        QSignalSpy pages(tray(), &Systray::showFileDetailsPage);
        // No file is written for these paths: lying inside the sync folder is enough for the tray
        // to find the folder and its account.
        const QString x = inFolder(QStringLiteral("x.txt"));
        const QString y = inFolder(QStringLiteral("y.txt"));
        tray()->createShareDialog(x);
        QQuickWindow *xWindow = only(QStringLiteral("fileDetailsWindow"));
        QVERIFY(xWindow);
        QCOMPARE(xWindow->property("localPath").toString(), x);
        QCOMPARE(xWindow->property("accountState").value<AccountState *>(), _ann);
        QCOMPARE(pages.size(), 1);
        // The signal's second argument is the page. Sharing and activity use the same window and
        // differ in this value.
        QCOMPARE(pages.at(0).at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Sharing);

        // The same path raises its window and turns it to the asked page.
        tray()->createFileActivityDialog(x);
        QCOMPARE(windowsNamed(QStringLiteral("fileDetailsWindow")).size(), 1);
        // One more signal but no further window: the page change reaches the open window through
        // the signal.
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages.at(1).at(1).value<Systray::FileDetailsPage>(), Systray::FileDetailsPage::Activity);

        // Another path: a window of its own, and x's window, still open, is no longer brought
        // forward or cleaned up with the others.
        tray()->createShareDialog(y);
        QCOMPARE(windowsNamed(QStringLiteral("fileDetailsWindow")).size(), 2);
        QQuickWindow *yWindow = nullptr;
        // The order of the list is not relied on; the new window is whichever one is not x's.
        for (QQuickWindow *window : windowsNamed(QStringLiteral("fileDetailsWindow"))) {
            if (window != xWindow)
                yWindow = window;
        }
        QVERIFY(yWindow);
        QCOMPARE(yWindow->property("localPath").toString(), y);
        // With x's window hidden, true can come only from y's. That x's window then still exists
        // and stays hidden shows that the pass leaves it alone.
        xWindow->hide();
        QVERIFY(tray()->raiseDialogs());
        QCOMPARE(windowsNamed(QStringLiteral("fileDetailsWindow")).size(), 2);
        QVERIFY(!xWindow->isVisible());

        // A closed window goes in the next raise pass; its path gets a new one.
        yWindow->hide();
        // Asking for y runs a raise pass first: the hidden window is dropped there and so cannot
        // be found again, and a new one is made. With x's window that gives 2.
        tray()->createShareDialog(y);
        const auto windows = windowsNamed(QStringLiteral("fileDetailsWindow"));
        QCOMPARE(windows.size(), 2);
        QVERIFY(!windows.contains(yWindow));
        QVERIFY(windows.contains(xWindow));
    }

    void fileDetailsPathsCompareExactly()
    {
        deleteWindowsNamed(QStringLiteral("fileDetailsWindow"));
        // The two names differ in case alone. Folding case would show the first file's window for
        // the second file.
        tray()->createShareDialog(inFolder(QStringLiteral("Report.txt")));
        tray()->createShareDialog(inFolder(QStringLiteral("report.txt")));
        QCOMPARE(windowsNamed(QStringLiteral("fileDetailsWindow")).size(), 2);
    }

    void fileWindowsOutsideSyncFolders()
    {
        deleteWindowsNamed(QStringLiteral("fileDetailsWindow"));
        deleteWindowsNamed(QStringLiteral("fileActionsWindow"));
        QSignalSpy pages(tray(), &Systray::showFileDetailsPage);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Could not open file details dialog for .* no responsible folder found")));
        // No sync folder contains this path, so there is no account to open a window for, and the
        // request ends with a warning.
        tray()->createShareDialog(QStringLiteral("/nowhere/x.txt"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Could not open file actions dialog for .* no responsible folder found")));
        tray()->showFileActionsDialog(QStringLiteral("/nowhere/x.txt"));
        QVERIFY(windowsNamed(QStringLiteral("fileDetailsWindow")).isEmpty());
        QVERIFY(windowsNamed(QStringLiteral("fileActionsWindow")).isEmpty());
        // The one signal comes from the share request; the file actions request sends none. It
        // goes out even though no folder was found and no window opened.
        QCOMPARE(pages.size(), 1); // announced all the same
    }

    void fileActionsWindowPerRequest()
    {
        deleteWindowsNamed(QStringLiteral("fileActionsWindow"));
        const QString path = inFolder(QStringLiteral("docs/report.pdf"));
        // Both ways to ask make a window of their own, even for the same path. File details
        // windows, in contrast, are reused by path.
        tray()->showFileActionsDialog(path);
        tray()->presentFileActionsViewInSystray(path);
        const auto windows = windowsNamed(QStringLiteral("fileActionsWindow"));
        QCOMPARE(windows.size(), 2);
        // The short path is the last part of the full one, docs/report.pdf becoming report.pdf.
        QCOMPARE(windows.first()->property("shortLocalPath").toString(), QStringLiteral("report.pdf"));
        QCOMPARE(windows.first()->property("localPath").toString(), path);
        // A request by local path carries no file id, so the property is empty.
        QCOMPARE(windows.first()->property("fileId").toString(), QString());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no account found for domain identifier \"no-such-domain\"")));
        // This request names its account by a domain identifier. With an unknown one there is no
        // account to use, and the count stays at 2.
        tray()->slotShowFileProviderFileActionsDialog(QStringLiteral("42"), path, QStringLiteral("/docs/report.pdf"),
            QStringLiteral("no-such-domain"));
        QCOMPARE(windowsNamed(QStringLiteral("fileActionsWindow")).size(), 2);
    }

    // --- dialogs ---

    void callDialogRingsOncePerNotification()
    {
        deleteWindowsNamed(QStringLiteral("callDialog"));
        Activity call;
        call.type = Activity::NotificationType;
        // The id is what marks a notification as already shown; changing it further down is enough
        // to make the dialog appear again.
        call.id = 7001;
        call.subject = QStringLiteral("Ann is calling");
        call.link = QUrl(QStringLiteral("https://cloud.example.org/call/abc"));
        call.murmelNotificationData.conversationToken = QStringLiteral("abc");
        // Two links that differ in verb and in the primary flag, so the checks below can tell
        // whether each value reached its own entry.
        call.links = {ActivityLink{QString(), QString(), QStringLiteral("Answer"), QStringLiteral("https://cloud.example.org/call/abc"),
                          QByteArrayLiteral("WEB"), true},
            ActivityLink{QString(), QString(), QStringLiteral("Later"), QString(), QByteArrayLiteral("POST"), false}};

        // While the dialog cannot be loaded, nothing is remembered and a later request tries again.
        QQmlApplicationEngine *engine = tray()->trayEngine();
        MissingCallDialog missingDialog;
        // The fixture's interceptor steps aside so that the address of the call dialog is
        // rewritten by missingDialog alone.
        engine->removeUrlInterceptor(&_fixture->interceptor);
        engine->addUrlInterceptor(&missingDialog);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CallNotificationDialog.qml")));
        tray()->createCallDialog(call, AccountStatePtr(_ann));
        // missingDialog lives on the stack, so it must leave the engine before the test returns.
        // This happens ahead of the next check, because a failed check would return at once.
        engine->removeUrlInterceptor(&missingDialog);
        engine->addUrlInterceptor(&_fixture->interceptor);
        // Clearing the cache makes the engine resolve and load the dialog anew, instead of reusing
        // what it kept from the failed attempt.
        engine->clearComponentCache();
        QVERIFY(windowsNamed(QStringLiteral("callDialog")).isEmpty());

        // The same id as in the failed attempt must work now, while the repeat right after it must
        // not add a second dialog.
        tray()->createCallDialog(call, AccountStatePtr(_ann));
        tray()->createCallDialog(call, AccountStatePtr(_ann));
        QQuickWindow *dialog = only(QStringLiteral("callDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->property("subject").toString(), call.subject);
        QCOMPARE(dialog->property("link").toUrl(), call.link);
        QCOMPARE(dialog->property("accountState").value<AccountState *>(), _ann);
        QCOMPARE(dialog->property("murmelNotificationData").toMap().value(QStringLiteral("conversationToken")).toString(),
            QStringLiteral("abc"));
        // QML receives the links as a list of maps, in their original order, with the fields of
        // each link as keys.
        const QVariantList links = dialog->property("links").toList();
        QCOMPARE(links.size(), 2);
        QCOMPARE(links.at(0).toMap().value(QStringLiteral("verb")).toByteArray(), QByteArrayLiteral("WEB"));
        QCOMPARE(links.at(0).toMap().value(QStringLiteral("primary")).toBool(), true);
        QCOMPARE(links.at(1).toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Later"));

        // Even after the dialog went, the same notification does not ring again; another does.
        delete dialog;
        tray()->createCallDialog(call, AccountStatePtr(_ann));
        QVERIFY(windowsNamed(QStringLiteral("callDialog")).isEmpty());
        // A new id counts as a new call although the rest is unchanged. Without links, the dialog
        // must get an empty list and still open.
        call.id = 7002;
        call.links.clear();
        tray()->createCallDialog(call, AccountStatePtr(_ann));
        dialog = only(QStringLiteral("callDialog"));
        QVERIFY(dialog);
        QVERIFY(dialog->property("links").toList().isEmpty());
    }

    void busyDialogsOneAtATime()
    {
        tray()->createEditFileLocallyLoadingDialog(QStringLiteral("report.odt"));
        // While one loading dialog is open, a second request is ignored: the name stays report.odt
        // and is not replaced by other.odt.
        tray()->createEditFileLocallyLoadingDialog(QStringLiteral("other.odt"));
        QQuickWindow *dialog = only(QStringLiteral("editFileLocallyLoadingDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->property("fileName").toString(), QStringLiteral("report.odt"));
        QVERIFY(dialog->isVisible());
        tray()->destroyEditFileLocallyLoadingDialog();
        QVERIFY(windowsNamed(QStringLiteral("editFileLocallyLoadingDialog")).isEmpty());

        tray()->destroyEncryptionTokenDiscoveryDialog(); // none: nothing happens
        tray()->createEncryptionTokenDiscoveryDialog();
        dialog = only(QStringLiteral("encryptionTokenDiscoveryDialog"));
        QVERIFY(dialog);
        // Application modality blocks input to the program's other windows while this dialog is
        // shown.
        QCOMPARE(dialog->modality(), Qt::ApplicationModal);
        tray()->destroyEncryptionTokenDiscoveryDialog();
        QVERIFY(windowsNamed(QStringLiteral("encryptionTokenDiscoveryDialog")).isEmpty());
    }

    void resolveConflictsDialogsAreIndependent()
    {
        // These dialogs are found by their window title. Pending deletions are carried out first,
        // so that a dialog already given up for deletion is not counted.
        const auto conflictDialogs = [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QList<QQuickWindow *> result;
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (window->title() == QLatin1StringView("Solve sync conflicts"))
                    result.append(qobject_cast<QQuickWindow *>(window));
            }
            return result;
        };
        QCOMPARE(conflictDialogs().size(), 0);
        // Each request makes its own dialog, even with an empty list of conflicts, unlike the busy
        // dialogs above.
        tray()->createResolveConflictsDialog({});
        tray()->createResolveConflictsDialog({});
        const auto dialogs = conflictDialogs();
        QCOMPARE(dialogs.size(), 2);
        // QWindow has a parent() of its own that returns the parent window, so the QObject one is
        // named explicitly. The cast gives both sides of the comparison the same type.
        QCOMPARE(dialogs.first()->QObject::parent(), static_cast<QObject *>(QCoreApplication::instance()));
        QVERIFY(dialogs.first()->isVisible());
        // Each dialog is destroyed through its own pointer, as the tray offers no call here that
        // would close them all.
        for (QQuickWindow *dialog : dialogs)
            tray()->destroyDialog(dialog);
        QCOMPARE(conflictDialogs().size(), 0);
    }

    void governanceLabelsDialogTakesItsValuesAsTheyCame()
    {
        deleteWindowsNamed(QStringLiteral("governanceLabelsDialog"));
        // The file id is left empty on purpose: the dialog must still open and pass on the empty
        // value unchanged.
        tray()->createGovernanceLabelsDialog(_ann->account(), QStringLiteral("plan.txt"), QString());
        QQuickWindow *dialog = only(QStringLiteral("governanceLabelsDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->property("fileName").toString(), QStringLiteral("plan.txt"));
        QCOMPARE(dialog->property("fileId").toString(), QString());
        // The dialog has to hold the very same account object, handed through QML as a shared
        // pointer.
        QCOMPARE(dialog->property("account").value<AccountPtr>(), _ann->account());
    }
};

VYN_TEST_CLASS(TestTrayWindows)
#include "testtraywindows.moc"
