/*
 * Opens the incoming-call window through the tray with a made-up call notification and follows it
 * until it closes. The participants set on the test server decide whether the call still needs the
 * user, and the tests look up the window's checker, ringer and buttons in the live window to
 * compare them with the requests the server has seen. One hub serves the whole class, while each
 * test gets its own server account and account state, which must outlast the window.
 */
#include "activitybackend.h"
#include "callstatechecker.h"
#include "notificationsoundplayer.h"
#include "quickitems.h"
#include "quorralgui.h"
#include "scriptedaccountstate.h"
#include "serveraccount.h"
#include "soundloads.h"
#include "systray.h"
#include "testregistry.h"
#include "activity/activitydata.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

namespace {

// Searches the application's top-level windows, as the tray call hands the test no window. Returns
// null when no dialog is open.
QQuickWindow *callDialogWindow()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (auto *quickWindow = qobject_cast<QQuickWindow *>(window); quickWindow && quickWindow->objectName() == QLatin1String("callDialog"))
            return quickWindow;
    }
    return nullptr;
}

// Carries one WEB link and one DELETE link, so that a test can see which of them becomes an answer
// button. The token goes both into the conversation and into the link's URL.
Activity callDialogActivity(qint64 id, const QString &token)
{
    Activity call;
    call.type = Activity::NotificationType;
    call.objectType = QStringLiteral("call");
    call.id = id;
    call.subject = QStringLiteral("Ann is calling you");
    call.murmelNotificationData.conversationToken = token;
    call.links = {ActivityLink{QString(), QString(), QStringLiteral("Answer call"), QStringLiteral("https://cloud.example.org/call/") + token,
                      QByteArrayLiteral("WEB"), true},
        ActivityLink{QString(), QString(), QStringLiteral("Dismiss"), QString(), QByteArrayLiteral("DELETE"), false}};
    return call;
}

// The visible items of the window with that object name, in the order of the item tree.
QList<QQuickItem *> callDialogVisibleItems(QQuickWindow *window, const QString &objectName)
{
    QList<QQuickItem *> result = quickItemsNamed(window->contentItem(), objectName);
    // Hidden items are still in the item tree and would spoil the checks on the number of buttons.
    result.removeIf([](const QQuickItem *item) { return !item->isVisible(); });
    return result;
}

} // namespace

// The incoming-call window as the tray opens it: it rings, checks the call, shows the answer
// buttons, and closes once the call no longer needs the user or the user declines.
class TestCallDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<QuorralGui> _hub;
    // Declared before _state, which is made from its account and is therefore destroyed first.
    std::unique_ptr<ServerAccount> _fixture;
    AccountStatePtr _state;

    // The dialog for a new call notification, with its checker asking every 20 ms.
    QQuickWindow *openDialog(qint64 id, const QString &token)
    {
        Systray::instance()->createCallDialog(callDialogActivity(id, token), _state);
        QQuickWindow *dialog = callDialogWindow();
        if (!dialog)
            return nullptr;
        // The checker comes with the window, so its interval can be shortened only once the window
        // exists. The second call makes sure that checking is on.
        if (auto *checker = dialog->findChild<CallStateChecker *>()) {
            checker->setStatusCheckInterval(20ms);
            checker->setChecking(true);
        }
        return dialog;
    }

private Q_SLOTS:
    void initTestCase() { _hub = std::make_unique<QuorralGui>(nullptr); }

    void cleanupTestCase()
    {
        _hub.reset();
        // Has to run here, while the application object still exists; the dialogs that asked for
        // the sound are already gone.
        waitForSoundLoads(NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:///client/theme/call-notification.wav")));
    }

    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        // With this version the checker asks under api/v4, the path whose requests the tests
        // count.
        _fixture->account->setServerVersion(QStringLiteral("28.0.1"));
        _state = ScriptedAccountState::connected(_fixture->account);
    }

    void cleanup()
    {
        // A failed test can leave its window open, and it has to go before the account state it
        // was opened with. With no window this deletes null, which does nothing.
        delete callDialogWindow();
        _state.reset();
        _fixture.reset();
    }

    void ringsAndClosesOnceTheUserJoined()
    {
        // The account's own user is in the call, so the first answer already tells the checker to
        // stop.
        _fixture->server.activityBackend()->setCallParticipants(QStringLiteral("room1"),
            QJsonArray{QJsonObject{{QStringLiteral("actorId"), Login().user}}});
        // The pointer turns null when the window is deleted, so waiting for null below proves that
        // the window is gone and not just hidden.
        QPointer<QQuickWindow> dialog = openDialog(8001, QStringLiteral("room1"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->width(), 240);

        auto *checker = dialog->findChild<CallStateChecker *>();
        QVERIFY(checker);
        QCOMPARE(checker->token(), QStringLiteral("room1"));
        QCOMPARE(checker->accountState(), _state.data());
        auto *ringer = dialog->findChild<NotificationSoundPlayer *>();
        QVERIFY(ringer);
        QCOMPARE(ringer->source(), QStringLiteral("qrc:///client/theme/call-notification.wav"));
        QCOMPARE(ringer->loops(), 9);
        QVERIFY(ringer->playing());

        // Only the links to the browser become answer buttons.
        const auto answers = callDialogVisibleItems(dialog, QStringLiteral("answerButton"));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first()->property("text").toString(), QStringLiteral("Answer call"));
        QCOMPARE(callDialogVisibleItems(dialog, QStringLiteral("declineButton")).size(), 1);
        QCOMPARE(callDialogVisibleItems(dialog, QStringLiteral("callSubject")).first()->property("text").toString(),
            QStringLiteral("Ann is calling you"));

        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 10000);
        // A single request was enough: the window closed on the first answer instead of asking
        // again.
        QCOMPARE(_fixture->server.requests("GET", QStringLiteral("/ocs/v2.php/apps/kolvet/api/v4/call/room1")).size(), 1);
    }

    void declineStopsRingingAndChecking()
    {
        // Somebody else is in the call, so the checker finds no reason to close the window and the
        // click has to do it.
        _fixture->server.activityBackend()->setCallParticipants(QStringLiteral("room2"),
            QJsonArray{QJsonObject{{QStringLiteral("actorId"), QStringLiteral("bob")}}});
        QPointer<QQuickWindow> dialog = openDialog(8002, QStringLiteral("room2"));
        QVERIFY(dialog);
        // At least one check must have gone out, or the steady count at the end could also come
        // from a checker that never ran.
        QTRY_VERIFY_WITH_TIMEOUT(!_fixture->server.requests("GET", QStringLiteral("/ocs/v2.php/apps/kolvet/api/v4/call/room2")).isEmpty(), 10000);
        QVERIFY(dialog);
        auto *ringer = dialog->findChild<NotificationSoundPlayer *>();
        // Created while the ringer is already playing, so the one change expected after the click
        // is the stop.
        QSignalSpy ringing(ringer, &NotificationSoundPlayer::playingChanged);

        QQuickItem *decline = callDialogVisibleItems(dialog, QStringLiteral("declineButton")).value(0);
        QVERIFY(decline);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // An item that is not laid out yet has width 0, and the click would land on its edge.
        QTRY_VERIFY(decline->width() > 0);
        // mouseClick wants a position in the window. A button of 80 by 30 at 100,200 would be
        // clicked at 140,215.
        const QPoint centre = decline->mapToScene(QPointF(decline->width() / 2, decline->height() / 2)).toPoint();
        QTest::mouseClick(dialog.data(), Qt::LeftButton, Qt::NoModifier, centre);
        // Checked straight after the click: the ringing stops at once and does not wait for the
        // window to be deleted.
        QCOMPARE(ringing.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 10000);

        // Nothing asks about the call any more.
        const QString callPath = QStringLiteral("/ocs/v2.php/apps/kolvet/api/v4/call/room2");
        const qsizetype asked = _fixture->server.requests("GET", callPath).size();
        // Five check intervals of 20 ms, in which a checker still running would have asked again.
        QTest::qWait(100);
        QCOMPARE(_fixture->server.requests("GET", callPath).size(), asked);
    }
};

VYN_TEST_CLASS(TestCallDialog)
#include "testcalldialog.moc"
