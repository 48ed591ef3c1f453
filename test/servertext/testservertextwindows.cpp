/*
 * Runs five window tests along one path: text with markup goes into a model, a property map or the
 * test server's backends, a window is opened on it, and the texts in its item tree are compared
 * with what went in. Four tests open a QML file directly through QuickWindowFixture, while the
 * user status test goes through the tray. Much of the content appears only after loading, polling
 * or hovering, so such tests wait for it before the shared check. That check also asks whether a
 * picture named in the markup was fetched.
 */
#include "assistantbackend.h"
#include "folderfixture.h"
#include "quickwindowfixture.h"
#include "scriptedaccountstate.h"
#include "serveraccount.h"
#include "servertextchecks.h"
#include "testfiles.h"
#include "testregistry.h"

#include "accountmanager.h"
#include "activity/activitylistmodel.h"
#include "qmltypes.h"
#include "quorralgui.h"
#include "systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "userstatusbackend.h"

#include "csync/utility.h"
#include "csync/syncjournaldb.h"

#include "libsync/account.h"

#include <QJsonObject>
#include <QQmlPropertyMap>
#include <QQuickWindow>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// The QML windows that show what a server sends, filled with markup in every such value: each
/// value shows as it stands and no picture named in it is fetched.
class TestServerTextWindows : public QObject
{
    Q_OBJECT

    // Each test makes its window after what the window shows, so that the window goes first.

    /// Checks @p window against @p values; @p server must have been asked for nothing.
    static void verifyShownAsItStands(QQuickWindow *window, const QStringList &values, const TestServer &server)
    {
        // The texts are gathered from the item tree as it is at this moment, so callers must first
        // wait for late content. A failing check returns from this helper only; the caller's next
        // lines still run.
        const QString problems = notShownAsItStands(shownTexts(window->contentItem()), values);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // The engine comes from the window itself, so the window must have been made by a QML
        // engine.
        const QString fetched = markupPicturesFetched(qmlEngine(window), server);
        QVERIFY2(fetched.isEmpty(), qPrintable(fetched));
    }

    // Moves the mouse to the middle of the item, which must already be in a window. The point is
    // mapped to scene coordinates, which the window shares: an item of 200 by 40 at scene position
    // (10, 100) gives (110, 120).
    static void hover(QQuickItem *item)
    {
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseMove(item->window(), centre);
    }

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the types are registered by the time a
    // window's QML is loaded.
    void initTestCase() { QmlTypes::registerAll(); }

    // Shows three rows with markup in their own texts and a fourth whose markup is only in its
    // file's path, then hovers over the fourth to bring up its tool tip.
    void activitiesWindow()
    {
        FolderFixture fixture;
        QVERIFY(fixture.folder);
        fixture.state->setState(AccountState::Connected);
        const TestServer &server = fixture.server;
        ActivityListModel model(fixture.state);

        // The id doubles as the row's age in seconds: id 3 is dated three seconds before now.
        // Distinct ids therefore give distinct times, with the lowest id the newest.
        const auto row = [&fixture](Activity::Type type, qint64 id) {
            Activity a;
            a.type = type;
            a.id = id;
            a.accountId = fixture.account()->id();
            a.accountDisplayName = fixture.account()->displayName();
            a.dateTime = QDateTime::currentDateTime().addSecs(-id);
            return a;
        };
        Activity activity = row(Activity::ActivityType, 1);
        activity.subject = markupText(QStringLiteral("activitySubject"), &server);
        ActivityLink action;
        action.label = markupText(QStringLiteral("actionLabel"), &server);
        action.verb = "POST";
        activity.links = {action};
        Activity notification = row(Activity::NotificationType, 2);
        notification.subject = markupText(QStringLiteral("notificationSubject"), &server);
        notification.message = markupText(QStringLiteral("notificationMessage"), &server);
        notification.murmelNotificationData.messageSent = markupText(QStringLiteral("messageSent"), &server);
        Activity synced = row(Activity::SyncFileItemType, 3);
        synced.subject = markupText(QStringLiteral("syncSubject"), &server);
        synced.message = markupText(QStringLiteral("syncMessage"), &server);
        // A file of the folder in a folder whose name is markup: the row's tool tip names it.
        const QString folderName = markupText(QStringLiteral("location"));
        QVERIFY(writeFile(fixture.local(folderName + QStringLiteral("/f.txt"))));
        Activity located = row(Activity::ActivityType, 4);
        // This plain subject is how the row is found again below, so no other row may have the
        // same one.
        located.subject = QStringLiteral("changed");
        located.objectType = QStringLiteral("files");
        // Both fields get the path from the folder's root with a leading slash, so a folder named
        // X gives "/X/f.txt".
        located.filePath = located.objectName = QLatin1Char('/') + folderName + QStringLiteral("/f.txt");
        model.addEntriesToActivityList({activity, notification, synced, located});

        // The map exposes each key as a property, so QML can read the two status texts by name.
        QQmlPropertyMap status;
        status.insert(QStringLiteral("syncStatusString"), markupText(QStringLiteral("syncStatus"), &server));
        status.insert(QStringLiteral("syncStatusDetailString"), markupText(QStringLiteral("syncStatusDetail"), &server));
        QuickWindowFixture quick;
        QVERIFY(quick.open(QUrl(QStringLiteral("qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml")),
            {{QStringLiteral("account"), QVariantMap{{QStringLiteral("name"), markupText(QStringLiteral("accountName"), &server)},
                                                    {QStringLiteral("server"), markupText(QStringLiteral("accountServer"), &server)}}},
             {QStringLiteral("activityModel"), QVariant::fromValue(&model)},
             {QStringLiteral("syncStatusModel"), QVariant::fromValue(static_cast<QObject *>(&status))}}));

        // The rows are created as the view loads. All four must exist before the search below, or
        // the located row might be missed.
        QTRY_COMPARE(quick.items(QStringLiteral("activityItem")).size(), 4);
        QQuickItem *locatedRow = nullptr;
        for (QQuickItem *item : quick.items(QStringLiteral("activityItem"))) {
            // The title is dereferenced without a check, so each activityItem has to contain an
            // activityTitle.
            if (firstQuickItemNamed(item, QStringLiteral("activityTitle"))->property("text").toString() == located.subject)
                locatedRow = item;
        }
        QVERIFY(locatedRow);
        hover(locatedRow);
        // The folder name is expected among the shown texts because of this tool tip, so the check
        // has to wait until it is visible.
        QTRY_VERIFY(quick.shown(QStringLiteral("locationToolTip")));

        // The account texts are made again here from the same keys, which relies on markupText
        // returning the same text for the same arguments.
        verifyShownAsItStands(quick.window.get(), {activity.subject, action.label, notification.subject, notification.message,
                                  notification.murmelNotificationData.messageSent, synced.subject, synced.message, folderName,
                                  status.value(QStringLiteral("syncStatusString")).toString(),
                                  status.value(QStringLiteral("syncStatusDetailString")).toString(),
                                  markupText(QStringLiteral("accountName"), &server), markupText(QStringLiteral("accountServer"), &server)},
            server);
    }

    // Both values are handed over as initial properties: the subject directly, the answer label
    // inside the single entry of the links list.
    void callDialog()
    {
        ServerAccount fixture;
        QVERIFY(fixture.start());
        const QString subject = markupText(QStringLiteral("callSubject"), &fixture.server);
        const QString answer = markupText(QStringLiteral("answerLabel"), &fixture.server);
        const QVariantMap link{{QStringLiteral("label"), answer}, {QStringLiteral("verb"), QByteArrayLiteral("WEB")},
                               {QStringLiteral("link"), QStringLiteral("https://example.com/call")}};
        QuickWindowFixture quick;
        QVERIFY(quick.open(QUrl(QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml")),
            {{QStringLiteral("subject"), subject}, {QStringLiteral("links"), QVariantList{link}}}));
        verifyShownAsItStands(quick.window.get(), {subject, answer}, fixture.server);
    }

    void assistantWindow()
    {
        ServerAccount fixture;
        QVERIFY(fixture.start());
        // The capability is set before the state is told it is connected, so whatever reacts to
        // the connection already finds the assistant enabled.
        fixture.account->setCapabilities({{QStringLiteral("assistant"), QVariantMap{{QStringLiteral("enabled"), true}}}});
        fixture.server.assistantBackend()->setTaskTypes({QStringLiteral("core:text2text:chat")});
        auto *state = new ScriptedAccountState(fixture.account);
        const AccountStatePtr keep(state);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        User user(keep);
        // With an hour between polls the timer stays out of the way, and the explicit poll below
        // fetches the answer.
        user.setAssistantPollInterval(std::chrono::hours(1));
        // The answer is Markdown: formatting is shown as such, HTML as text, and neither a picture
        // nor a link to anything but a web page comes of it.
        const QString leak = fixture.server.url(markupLeakPath).toString();
        const QString tag = QStringLiteral("<b>answerTag</b>");
        // The HTML picture and the Markdown one add different endings to the leak address, "html"
        // and "markdown", so the two requests would differ.
        const QString picture = QStringLiteral("<img src=\"%1html\">").arg(leak);
        // The three-argument form of arg fills all places in one pass, so a percent sequence
        // inside an inserted text is not taken for another place.
        const QString answer = QStringLiteral("**strong** %1 %2\n\n![picture](%3markdown) [local](file:///etc/passwd) [web](https://example.com/)")
                                   .arg(tag, picture, leak);
        fixture.server.assistantBackend()->setAnswer(answer, QStringLiteral("STATUS_SUCCESSFUL"), 0);
        QuickWindowFixture quick;
        QVERIFY(quick.open(QUrl(QStringLiteral("qrc:/qml/src/gui/AssistantWindow.qml")),
            {{QStringLiteral("userIndex"), 0}, {QStringLiteral("currentUser"), QVariant::fromValue(&user)}}));
        user.submitAssistantQuestion(QStringLiteral("Hello"));
        // Submitting is asynchronous; polling by hand makes sense only once the question has been
        // accepted and polling has begun.
        QTRY_VERIFY(user.isAssistantPolling());
        user.pollAssistantNow();
        // One message is the question and the other the answer. The count also keeps at(1) below
        // within range.
        QTRY_COMPARE(quick.items(QStringLiteral("messageText")).size(), 2);

        // The tag and the picture must appear literally, whereas "strong" is expected without its
        // asterisks because Markdown formatting does apply.
        verifyShownAsItStands(quick.window.get(), {tag, picture, QStringLiteral("strong")}, fixture.server);
        const QString html = quick.items(QStringLiteral("messageText")).at(1)->property("text").toString();
        // Both halves are needed: missing asterisks alone would also pass if the bold formatting
        // had simply been dropped.
        QVERIFY2(!html.contains(QStringLiteral("**strong**")) && html.contains(QStringLiteral("font-weight")), qPrintable(html));
        QVERIFY2(!html.contains(QStringLiteral("file:///etc/passwd")), qPrintable(html));
        // The web link must survive, so removing every link would not pass as a way of keeping the
        // local one out.
        QVERIFY2(html.contains(QStringLiteral("href=\"https://example.com/\"")), qPrintable(html));
    }

    void conflictsDialog()
    {
        FolderFixture fixture;
        QVERIFY(fixture.folder);
        const QString baseName = markupText(QStringLiteral("conflictedFile")) + QStringLiteral(".txt");
        // The fixed date and user name make the copy's name the same on every run.
        const QString copyName = Utility::makeConflictFileName(baseName, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), QStringLiteral("ann"));
        QVERIFY(writeFile(fixture.local(baseName), "server"));
        QVERIFY(writeFile(fixture.local(copyName), "local"));
        ConflictRecord record;
        // The journal record ties the copy to its base name. The activity below names only the
        // copy, and the check expects the base name.
        record.path = copyName.toUtf8();
        record.initialBasePath = baseName.toUtf8();
        QVERIFY(fixture.folder->journalDb().setConflictRecord(record));
        Activity conflict;
        conflict.id = 1;
        conflict.folderAlias = fixture.folder->alias();
        conflict.filePath = copyName;
        QuickWindowFixture quick;
        QVERIFY(quick.open(QUrl(QStringLiteral("qrc:/qml/src/gui/ResolveConflictsDialog.qml")),
            {{QStringLiteral("allConflicts"), QVariant::fromValue(ActivityList{conflict})}}));
        QTRY_VERIFY(quick.shown(QStringLiteral("existingFileName")));
        verifyShownAsItStands(quick.window.get(), {baseName}, fixture.server);
    }

    // Gives the server a current status and one preset, then opens the window through the tray and
    // waits for both to arrive.
    void userStatusWindow()
    {
        FolderFixture fixture(QStringLiteral("status"));
        QVERIFY(fixture.state);
        fixture.account()->setCapabilities(QVariantMap{{QStringLiteral("user_status"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("supports_emoji"), true}}}});
        const QString icon = markupText(QStringLiteral("statusIcon"), &fixture.server);
        const QString presetIcon = markupText(QStringLiteral("presetIcon"), &fixture.server);
        const QString presetMessage = markupText(QStringLiteral("presetMessage"), &fixture.server);
        fixture.server.userStatusBackend()->setStatus({{QStringLiteral("status"), QStringLiteral("online")},
                                                      {QStringLiteral("message"), markupText(QStringLiteral("statusMessage"), &fixture.server)},
                                                      {QStringLiteral("icon"), icon}});
        fixture.server.userStatusBackend()->setPredefinedStatuses({QJsonObject{{QStringLiteral("id"), QStringLiteral("preset")},
                                                                               {QStringLiteral("icon"), presetIcon},
                                                                               {QStringLiteral("message"), presetMessage},
                                                                               {QStringLiteral("clearAt"), QJsonValue::Null}}});
        // Connecting comes after the capabilities and the backend's data are set, so a fetch
        // started by it finds them in place.
        fixture.state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        // The window as the tray opens it, on the tray's engine.
        QuorralGui hub(nullptr);
        // Emitted by hand before the next line asks UserModel for the id of this account's user.
        Q_EMIT AccountManager::instance()->accountListInitialized();
        Systray::instance()->showUserStatusWindow(UserModel::instance()->findUserIdForAccount(fixture.state));
        const auto windows = windowsNamed(QStringLiteral("userStatusWindow"));
        // Exactly one window is required, which also makes first() valid.
        QCOMPARE(windows.size(), 1);
        QQuickWindow *window = windows.first();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(window->property("loaded").toBool(), 10000);
        // Preset rows are waited for separately from the loaded flag, since their texts can be
        // checked only once a row exists.
        QTRY_VERIFY(!quickItemsNamed(window->contentItem(), QStringLiteral("predefinedStatusRow")).isEmpty());
        verifyShownAsItStands(window, {icon, presetIcon, presetMessage}, fixture.server);
    }
};

VYN_TEST_CLASS(TestServerTextWindows)
#include "testservertextwindows.moc"
