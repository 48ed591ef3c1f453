/*
 * Shows the tray popup for scripted accounts, moves the pointer over its rows and compares what
 * appears, written as one line of text per row. A typical test registers accounts, feeds their
 * activity models, calls showPopup and then openSidePanel, which hovers an account row. Popup,
 * tray, user model, accounts and folders are shared by the whole process, so init clears them
 * before each test. That also makes the first account a test registers user index 0, on which many
 * checks rely.
 */
#include "traytestutils.h"
#include "testregistry.h"

#include "activity/activitylistmodel.h"
#include "hvaccountactionspopup.h"
#include "hvaccountrow.h"
#include "hvactionrow.h"
#include "hvalertboxrow.h"
#include "hvnotificationactionspopup.h"
#include "hvsectionheaderrow.h"
#include "hvspacerview.h"
#include "hvstaticinforow.h"
#include "hvtraypopup.h"
#include "platform/popupkit/label.h"
#include "platform/popupkit/screen.h"
#include "platform/popupkit/stackview.h"
#include "traypopupviewutils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Mac;
using namespace Vyn::Test;

namespace {

// Looks for a label with the object name "title" anywhere below the row. A row without one, such
// as a spacer, gives an empty string, so callers can ask any row without checking its type first.
QString trayPopupTestTitle(const QWidget *row)
{
    const auto *label = row->findChild<PopupKit::Label *>(QStringLiteral("title"));
    return label ? label->text() : QString();
}

/// One line per row of a popup's stack, in order: what a user sees of it.
QStringList trayPopupTestDescribe(const PopupKit::StackView *stack)
{
    QStringList lines;
    const auto views = stack->arrangedSubviews();
    for (const QWidget *view : views) {
        if (qobject_cast<const HVSpacerView *>(view)) {
            // The height is part of the line, so an expected list checks the spacing together with
            // the order: "separator 9" and "separator 5" are different results.
            lines.append(QStringLiteral("spacer %1").arg(view->height()));
        } else if (qobject_cast<const HVAccountRow *>(view)) {
            lines.append(QStringLiteral("account ") + view->findChild<PopupKit::Label *>(QStringLiteral("name"))->text());
        } else if (qobject_cast<const HVAlertBoxRow *>(view)) {
            lines.append(QStringLiteral("alert ") + trayPopupTestTitle(view));
        } else if (const auto *action = qobject_cast<const HVActionRow *>(view)) {
            QString line = QStringLiteral("row ") + trayPopupTestTitle(view);
            // The suffixes are added in a fixed order, submenu mark before disabled mark, so a
            // disabled row with a submenu reads "row Apps > (disabled)". Expected lists have to
            // keep that order.
            if (view->findChild<QWidget *>(QStringLiteral("chevron")))
                line += QStringLiteral(" >");
            if (!action->isActionEnabled())
                line += QStringLiteral(" (disabled)");
            lines.append(line);
        } else if (qobject_cast<const HVSectionHeaderRow *>(view)) {
            lines.append(QStringLiteral("header ") + trayPopupTestTitle(view));
        } else if (qobject_cast<const HVStaticInfoRow *>(view)) {
            lines.append(QStringLiteral("info ") + trayPopupTestTitle(view));
        } else if (view->objectName() == QLatin1StringView("separator")) {
            lines.append(QStringLiteral("separator %1").arg(view->height()));
        } else {
            // A widget of an unknown kind still gets a line, with its class name, so an unexpected
            // row makes a comparison fail and tells what it is instead of dropping out unnoticed.
            lines.append(QStringLiteral("? ") + QString::fromLatin1(view->metaObject()->className()));
        }
    }
    return lines;
}

/// The first row of the stack with that title (account rows by name).
template<typename Row = QWidget>
Row *trayPopupTestRow(const PopupKit::StackView *stack, const QString &title)
{
    const auto views = stack->arrangedSubviews();
    for (QWidget *view : views) {
        const auto *name = view->findChild<PopupKit::Label *>(QStringLiteral("name"));
        // A title or a name may match. If the matching widget is not a Row, the search goes on, so
        // a widget of another type with the same text does not end it.
        if (trayPopupTestTitle(view) == title || (name && name->text() == title)) {
            if (auto *row = qobject_cast<Row *>(view))
                return row;
        }
    }
    // Null when nothing matches. Tests use this to look in a second stack, or check the result
    // before they use it.
    return nullptr;
}

// Moves the pointer into the middle of a row that is already shown. Events are processed before it
// returns, so callers can read the highlight and the side panel or submenu right afterwards,
// without waiting.
void trayPopupTestHover(QWidget *row)
{
    // From the popup's top left corner, so that the pointer enters the row even when it rests
    // where an earlier test left it.
    QTest::mouseMove(row->window(), QPoint(1, 1));
    QTest::mouseMove(row, QPoint(row->width() / 2, row->height() / 2));
    QCoreApplication::processEvents();
}

void trayPopupTestClick(QWidget *row)
{
    // The pointer goes there first, as a user's does.
    QTest::mouseMove(row, QPoint(row->width() / 2, row->height() / 2));
    // Presses and releases at the same middle point. The events processed afterwards let the row's
    // action take effect before the caller checks which popups are left.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    QCoreApplication::processEvents();
}

// Builds a notification for the given account. With links = 0 it is a plain notice, with 1 it
// offers Accept, and with 2 Accept and Decline. The id also sets the age: id 1 is one minute old
// and id 2 two minutes, so id 1 is listed first.
Activity trayPopupTestNotification(const AccountState *state, qint64 id, const QString &subject, int links)
{
    Activity activity;
    activity.type = Activity::NotificationType;
    activity.id = id;
    activity.accountId = state->account()->id();
    activity.accountDisplayName = state->account()->displayName();
    activity.objectType = QStringLiteral("remote_share");
    activity.subject = subject;
    // The lower the id, the newer: the tray lists notifications newest first.
    activity.dateTime = QDateTime::currentDateTime().addSecs(-60 * id);
    for (int i = 0; i < links; ++i) {
        ActivityLink link;
        link.label = i == 0 ? QStringLiteral("Accept") : QStringLiteral("Decline");
        // Actions that open a web page: they run without a request to the server.
        link.verb = "WEB";
        // Made from the id and the link's position, so a test can tell which action ran: Accept of
        // notification 9 opens a URL that ends in /share/9/0, Decline one that ends in /share/9/1.
        link.link = QStringLiteral("https://server.example/share/%1/%2").arg(id).arg(i);
        link.primary = i == 0;
        activity.links.append(link);
    }
    // The activity goes nowhere by itself; the caller hands it to the account's activity model
    // with addEntriesToActivityList.
    return activity;
}

} // namespace

/// Takes the URLs that the popup asks the desktop to open, instead of the desktop.
class TrayPopupTestOpenedUrls : public QObject
{
    Q_OBJECT
public:
    // Registers this object for web and file URLs. QDesktopServices calls the handler by its name,
    // "open", so that method must stay a slot taking a QUrl, and a rename has to be made in both
    // places.
    TrayPopupTestOpenedUrls()
    {
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    // Gives back the same three schemes, so that no URL is sent to this object after it is gone. A
    // scheme added in the constructor has to be added here as well.
    ~TrayPopupTestOpenedUrls() override
    {
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // In the order of opening. The list is kept between tests, so a test that compares it has to
    // clear it first.
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

/// The tray popup and its side panels, filled from UserModel and Systray.
class TestTrayPopup : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Created in initTestCase and released last in cleanupTestCase, when the folders and accounts
    // are already gone.
    std::unique_ptr<HubWithStandIns> _hub;
    // A member, so the URL handlers are in place for as long as the test object lives, before the
    // first popup is shown.
    TrayPopupTestOpenedUrls _openedUrls;

    static Systray *tray() { return Systray::instance(); }

    static void removeAllAccounts()
    {
        // Iterates over a copy, because each removal changes the manager's own list.
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts)
            AccountManager::instance()->removeAccountState(state.data());
    }

    /// Shows the popup as the tray does and waits until it is key.
    static HVTrayPopup *showPopup(const QRect &statusItem = QRect(), std::optional<QPoint> pointer = std::nullopt)
    {
        // The optional arguments choose the placement: a status item rectangle, else the pointer's
        // position, else a corner of the screen. Tests that don't look at the placement pass
        // neither.
        if (!showMacOSTrayPopup(statusItem, pointer))
            return nullptr;
        // The popup is shown directly here, not through Systray, so the open flag is set by hand.
        // The tests for closing need it set, since they check that it is cleared again.
        tray()->setIsOpen(true);
        HVTrayPopup *popup = HVTrayPopup::instance();
        // Keyboard focus comes from the window system some time after the show. Without the wait,
        // a test could hover or click before the popup is active; null tells the caller that it
        // never became so.
        if (!QTest::qWaitForWindowActive(popup))
            return nullptr;
        return popup;
    }

    /// The side panel filled for the account row with that name, as a hover opens it.
    static HVAccountActionsPopup *openSidePanel(HVTrayPopup *popup, const QString &accountName)
    {
        // The name is the one the row displays, not the one given to registerTrayAccount. The two
        // can differ in case, or altogether for a public share.
        auto *row = trayPopupTestRow<HVAccountRow>(popup->stack(), accountName);
        if (!row)
            return nullptr;
        // The hover has been handled when this returns, so the panel can be read at once. The same
        // panel object is filled anew for another account, so a pointer to it can be kept while
        // the hover moves on.
        trayPopupTestHover(row);
        return popup->accountActionsPopup();
    }

    // Goes through the account's row in UserModel, so the account must be registered. Entries
    // added to this model are what the popup and its side panel show as alerts, notifications and
    // activities.
    static ActivityListModel *activities(AccountState *state)
    {
        return UserModel::instance()->user(userRow(state))->getActivityModel();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _hub = std::make_unique<HubWithStandIns>();
        // A new account would open the popup itself, which here, without a system tray, opens the
        // settings window in its place and takes the focus from the popup under test.
        tray()->setOpensPopupForNewAccounts(false);
    }

    void cleanupTestCase()
    {
        // The popup goes first, while the accounts that its rows show still exist. Folders go
        // before accounts, because they were created for them.
        hideMacOSTrayPopup();
        FolderMan::resetInstance();
        removeAllAccounts();
        // Choosing "More activity…" can leave such a window open, and it would outlive the tests.
        deleteWindowsNamed(QStringLiteral("ActivitiesWindow"));
        _hub.reset();
    }

    void init()
    {
        // Same order as at the end: popup, folders, accounts. The open flag is cleared last, so
        // whatever the steps before it do to the flag, a test starts with it false.
        hideMacOSTrayPopup();
        FolderMan::resetInstance();
        FolderMan::instance()->setSyncEnabled(false);
        removeAllAccounts();
        tray()->setIsOpen(false);
    }

    // --- the popup's content ---

    void contentFollowsAccountsAndFolders_data()
    {
        // The folders belong to the first account, and the first "paused" of them are paused.
        // "expected" is the complete stack from the top spacer to the bottom one, so an extra row
        // fails the test as well as a missing one.
        QTest::addColumn<int>("accounts");
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("paused");
        QTest::addColumn<bool>("alertOnSecond");
        QTest::addColumn<QStringList>("expected");

        const QString sp4 = QStringLiteral("spacer 4");
        const QString sp8 = QStringLiteral("spacer 8");
        const QString sep = QStringLiteral("separator 1");
        const QString add = QStringLiteral("row Add account");
        const QString pause = QStringLiteral("row Pause sync for all");
        const QString resume = QStringLiteral("row Resume sync for all");
        const QString settings = QStringLiteral("row Settings");
        const QString quit = QStringLiteral("row Quit");
        const QString first = QStringLiteral("account first");
        const QString second = QStringLiteral("account second");

        // Without accounts there is no separator, and "Add account" appears. There are no pause or
        // resume rows either, as there is no folder they could act on.
        QTest::newRow("no account") << 0 << 0 << 0 << false << QStringList{sp4, sp8, add, settings, quit, sp8};
        // An account alone brings no pause or resume row; those depend on the folders. "Add
        // account" is gone now that there is an account.
        QTest::newRow("one account without folders")
            << 1 << 0 << 0 << false << QStringList{sp4, first, sep, sp8, settings, quit, sp8};
        // One of two folders is paused, so there is something to pause and something to resume,
        // and both rows are shown.
        QTest::newRow("one account, folders partly paused")
            << 1 << 2 << 1 << false << QStringList{sp4, first, sep, sp8, pause, resume, settings, quit, sp8};
        // The only folder is paused, which leaves "Resume sync for all" alone.
        QTest::newRow("two accounts, all paused")
            << 2 << 1 << 1 << false << QStringList{sp4, first, second, sep, sp8, resume, settings, quit, sp8};
        // The alert follows directly after the row of the account it belongs to and comes before
        // the separator that ends the account list.
        QTest::newRow("two accounts, the second with an alert") << 2 << 1 << 0 << true
                                                                << QStringList{sp4, first, second, QStringLiteral("alert Some files couldn't be synced!"), sep,
                                                                       sp8, pause, settings, quit, sp8};
    }
    void contentFollowsAccountsAndFolders()
    {
        QFETCH(int, accounts);
        QFETCH(int, folders);
        QFETCH(int, paused);
        QFETCH(bool, alertOnSecond);
        QFETCH(QStringList, expected);

        QList<ScriptedAccountState *> states;
        const QStringList names{QStringLiteral("first"), QStringLiteral("second")};
        for (int i = 0; i < accounts; ++i) {
            // Registered in this order, the names get the user indexes 0 and 1, which is also the
            // order of the rows.
            states.append(registerTrayAccount(names.at(i)));
            states.last()->account()->setDavDisplayName(names.at(i));
        }
        // A table row with folders needs at least one account, because first() must not be called
        // on an empty list.
        for (int i = 0; i < folders; ++i)
            newFolder(_dir, states.first(), QStringLiteral("popup"))->setSyncPaused(i < paused);
        // Needs two accounts in the table row, since the error goes to the one at index 1.
        if (alertOnSecond) {
            Activity error;
            error.type = Activity::SyncFileItemType;
            error.syncItemStatus = 1;
            error.accountId = states.at(1)->account()->id();
            error.subject = QStringLiteral("Could not upload");
            activities(states.at(1))->addErrorToActivityList(error, ActivityListModel::SyncError);
            // The model is checked before the popup, so that a failure tells whether the alert was
            // missing from the data or only from the rows.
            QCOMPARE(UserModel::instance()->data(UserModel::instance()->index(1), UserModel::AccountAlertRole)
                         .toMap()
                         .value(QStringLiteral("title"))
                         .toString(),
                QStringLiteral("Some files couldn't be synced!"));
        }

        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        QCOMPARE(trayPopupTestDescribe(popup->stack()), expected);
        // The width is fixed, while the height follows the content: the window is exactly as tall
        // as its stack, with no gap below and nothing cut off.
        QCOMPARE(popup->frame().size.width, 300.0);
        QCOMPARE(popup->frame().size.height, popup->stack()->fittingSize().height);

        // Shown again, it is built anew from the state of that moment.
        const QPointer<QWidget> oldFirstRow = popup->stack()->arrangedSubviews().value(1);
        // The pointer taken just before is to the second widget, the one after the top spacer. It
        // is a QPointer, so it turns null when that widget is deleted.
        hideMacOSTrayPopup();
        popup = showPopup();
        QVERIFY(popup);
        QCOMPARE(trayPopupTestDescribe(popup->stack()), expected);
        // Widgets released with deleteLater go only when such events are delivered. Doing it here
        // proves that the rows of the first showing are really deleted and not kept beside the new
        // ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!oldFirstRow);
    }

    // While shown, the popup follows the accounts: a new one that connects, one that the server
    // signed out (with its log-in action), each without losing the open side panel or its place.
    void shownPopupFollowsTheAccounts()
    {
        auto *first = registerTrayAccount(QStringLiteral("first"));
        first->account()->setDavDisplayName(QStringLiteral("first"));
        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        // In these coordinates y grows upwards, so maxY is the top edge. It has to stay where it
        // is when rows are added, which means that the popup grows downwards.
        const double top = popup->frame().maxY();
        HVAccountActionsPopup *side = openSidePanel(popup, QStringLiteral("first"));
        // The panel is opened before the accounts change, as the test is about keeping it through
        // the changes.
        QVERIFY(side && side->isShowingUserIndex(0));

        auto *second = registerTrayAccount(QStringLiteral("second"));
        second->account()->setDavDisplayName(QStringLiteral("second"));
        // Repeated until it holds, because the popup need not have taken in the new account when
        // the registration returns.
        QTRY_VERIFY(trayPopupTestDescribe(popup->stack()).contains(QStringLiteral("account second")));

        // Sent by hand in place of a server that rejects the credentials.
        Q_EMIT first->account()->invalidCredentials();
        // mid(1, 3) skips the top spacer and takes the next three lines: the alert has to stand
        // between the first account, which it belongs to, and the second.
        QTRY_COMPARE(trayPopupTestDescribe(popup->stack()).mid(1, 3),
                     (QStringList{QStringLiteral("account first"), QStringLiteral("alert Signed out"), QStringLiteral("account second")}));
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->frame().maxY(), top);
        QCOMPARE(popup->frame().size.height, popup->stack()->fittingSize().height);
        // The rows were rebuilt meanwhile, but the panel still shows user 0, and the popup's
        // active row is again the one for that user. A row pointer kept from before would not do
        // here.
        QVERIFY(side->isShowingUserIndex(0));
        QVERIFY(popup->activeAccountRow() && popup->activeAccountRow()->userIndex() == 0);

        // The alert's button logs the account in again.
        auto *alert = popup->stack()->findChild<HVAlertBoxRow *>();
        // Only the first account was signed out, so the one alert in the stack is the one under
        // test.
        QVERIFY(alert);
        auto *button = alert->findChild<QPushButton *>(QStringLiteral("resolve"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Log in"));
        button->click();
        QVERIFY(!first->isSignedOut());
        // Logging in from the alert also closes the popup.
        QVERIFY(!popup->isVisible());
    }

    void aLongNameSharesItsTextsAsTooltip()
    {
        auto *state = registerTrayAccount(QStringLiteral("longname"));
        const QString longName = QStringLiteral("An account name that is much too long to fit beside its avatar");
        state->account()->setDavDisplayName(longName);
        auto *other = registerTrayAccount(QStringLiteral("short"));
        other->account()->setDavDisplayName(QStringLiteral("Ann"));

        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        const auto *longRow = trayPopupTestRow<HVAccountRow>(popup->stack(), longName);
        QVERIFY(longRow);
        // Read from the row itself, so the test doesn't depend on how the server address is
        // written.
        const QString server = longRow->findChild<PopupKit::Label *>(QStringLiteral("server"))->text();
        // Name and server share one tooltip, separated by a line break. The name label carries the
        // same text, so it makes no difference whether the pointer rests on the label or on the
        // row around it.
        QCOMPARE(longRow->toolTip(), longName + QLatin1Char('\n') + server);
        QCOMPARE(longRow->findChild<PopupKit::Label *>(QStringLiteral("name"))->toolTip(), longRow->toolTip());
        // "Ann" fits, so its row has no tooltip at all, not even one with the server.
        QVERIFY(trayPopupTestRow<HVAccountRow>(popup->stack(), QStringLiteral("Ann"))->toolTip().isEmpty());
    }

    // --- placement ---

    void placement_data()
    {
        QTest::addColumn<bool>("anchored");
        QTest::newRow("beside the status item") << true;
        QTest::newRow("no status item geometry") << false;
    }
    void placement()
    {
        QFETCH(bool, anchored);
        registerTrayAccount(QStringLiteral("placed"));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The item sits at the top edge, 400 pixels from the left, so the popup is expected at
        // 397. An empty rectangle stands for a tray that doesn't report one.
        const QRect statusItem = anchored ? QRect(screen.left() + 400, screen.top(), 24, 24) : QRect();

        HVTrayPopup *popup = showPopup(statusItem);
        QVERIFY(popup);
        // The part of the screen that windows may use, in coordinates with y growing upwards; the
        // status item is in Qt's, which grow downwards, and has to be converted before the two are
        // compared.
        const PopupKit::Rect visible = TrayPopupViewUtils::mainOrFirstScreen()->visibleFrame();
        const PopupKit::Rect frame = popup->frame();
        if (anchored) {
            // Top edge on the item's bottom edge (clamped 8 points below the visible top), left
            // edge 3 points left of the item.
            QCOMPARE(popup->geometry().left(), statusItem.left() - 3);
            // The smaller value is the lower edge. With nothing reserved at the top and the
            // screen's top at 1000, the item's lower edge is 976 and the limit 992, so the popup
            // starts at 976.
            QCOMPARE(frame.maxY(), std::min(PopupKit::Screen::rectFromGlobal(statusItem).minY(), visible.maxY() - 8));
        } else {
            // The top right corner of the visible frame, 8 points in from both edges.
            QCOMPARE(frame.maxX(), visible.maxX() - 8);
            QCOMPARE(frame.maxY(), visible.maxY() - 8);
        }
    }

    // A tray that gives no rectangle for its item (StatusNotifierItem hosts, panels at the bottom
    // or at a side): the popup opens where the user clicked, and stays on the screen.
    void placementAtThePointer_data()
    {
        QTest::addColumn<QPoint>("fromTopLeft"); // the click, from the screen's top left corner
        QTest::addColumn<QPoint>("popupTopLeft"); // expected; (-1, -1): kept inside the screen only
        // The popup starts 3 pixels left of the click and 1 below it: 200 - 3 = 197 and 30 + 1 =
        // 31.
        QTest::newRow("panel at the top") << QPoint(200, 30) << QPoint(197, 31);
        // Two pixels in from the right and bottom edges. Where the popup ends up depends on its
        // size, so this case checks only the limits.
        QTest::newRow("panel at the bottom right") << QPoint(-2, -2) << QPoint(-1, -1);
        // 5 - 3 = 2 would be closer to the edge than the margin, so x becomes 8; y is 300 + 1 =
        // 301 and needs no correction.
        QTest::newRow("panel at the left") << QPoint(5, 300) << QPoint(8, 301);
    }
    void placementAtThePointer()
    {
        QFETCH(QPoint, fromTopLeft);
        QFETCH(QPoint, popupTopLeft);
        registerTrayAccount(QStringLiteral("placed"));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Negative coordinates count from the bottom right corner.
        const QPoint click(fromTopLeft.x() < 0 ? screen.right() + 1 + fromTopLeft.x() : screen.left() + fromTopLeft.x(),
                           fromTopLeft.y() < 0 ? screen.bottom() + 1 + fromTopLeft.y() : screen.top() + fromTopLeft.y());

        // The empty rectangle makes the popup go by the click instead.
        HVTrayPopup *popup = showPopup(QRect(), click);
        QVERIFY(popup);
        const QRect shown = popup->geometry();
        if (popupTopLeft != QPoint(-1, -1))
            QCOMPARE(shown.topLeft(), screen.topLeft() + popupTopLeft);
        // Whole, with the margin, on the screen; and near the click, not in a fixed corner.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry().adjusted(8, 8, -8, -8);
        // On failure the message gives the popup's position and size, which depend on the screen
        // the test runs on.
        QVERIFY2(available.contains(shown), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        // The popup may open to either side of the click or above it, so up to its own size plus
        // the margin of 8 is allowed in each direction.
        QVERIFY(qAbs(shown.left() - click.x()) <= shown.width() + 8);
        QVERIFY(qAbs(shown.top() - click.y()) <= shown.height() + 8);
    }

    // --- hovering and the side panel ---

    void hoverMovesTheSidePanelAndItsHighlight()
    {
        auto *first = registerTrayAccount(QStringLiteral("a"));
        first->account()->setDavDisplayName(QStringLiteral("A"));
        auto *second = registerTrayAccount(QStringLiteral("b"));
        second->account()->setDavDisplayName(QStringLiteral("B"));
        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        auto *rowA = trayPopupTestRow<HVAccountRow>(popup->stack(), QStringLiteral("A"));
        auto *rowB = trayPopupTestRow<HVAccountRow>(popup->stack(), QStringLiteral("B"));

        trayPopupTestHover(rowA);
        HVAccountActionsPopup *side = popup->accountActionsPopup();
        QVERIFY(side);
        // The index is taken from the row, so the check holds whichever of the two accounts comes
        // first.
        QVERIFY(side->isShowingUserIndex(rowA->userIndex()));
        QVERIFY(rowA->isHighlighted());

        trayPopupTestHover(rowB);
        // The same panel object now shows the other account; moving between account rows refills
        // it instead of opening a second one.
        QVERIFY(side->isShowingUserIndex(rowB->userIndex()));
        // The persistent highlight marks the row whose panel is open. Exactly one of the two rows
        // may have it, so the row left behind has to lose both this and its hover highlight.
        QVERIFY(rowB->persistentHighlight());
        QVERIFY(!rowA->persistentHighlight());
        QVERIFY(!rowA->isHighlighted());
        // The side panel's top is level with the hovered row's top.
        QCOMPARE(side->frame().maxY(), PopupKit::Screen::rectOfWidget(rowB).maxY());
        // The side panel must not take the focus. The popup closes when another window becomes
        // active, so it would close itself on the first hover.
        QVERIFY(popup->isKeyWindow());

        // "Settings" has no side panel, so hovering it closes the open one. The panel then forgets
        // its user, with -1 for none, and the popup has no active row.
        trayPopupTestHover(trayPopupTestRow(popup->stack(), QStringLiteral("Settings")));
        QVERIFY(!side->isVisible());
        QCOMPARE(side->userIndex(), -1);
        QVERIFY(!rowB->persistentHighlight());
        QVERIFY(!popup->activeAccountRow());
    }

    void sidePanelContent_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QVariantMap>("capabilities");
        QTest::addColumn<bool>("publicShareLink");
        QTest::addColumn<bool>("withEntries");
        QTest::addColumn<QStringList>("expected");

        const QString sp8 = QStringLiteral("spacer 8");
        const QString reveal = QStringLiteral("row Show in File Manager");
        // Without a connection the panel offers what works locally, which is showing the folder,
        // and the way back in.
        QTest::newRow("signed out, can log in again")
            << false << QVariantMap() << false << false << QStringList{sp8, reveal, QStringLiteral("separator 9"), QStringLiteral("row Log in"), sp8};
        // A public share has no "Log in" row, and the separator that would come before it is left
        // out too.
        QTest::newRow("signed out, public share") << false << QVariantMap() << true << false << QStringList{sp8, reveal, sp8};
        // The two lists behave differently when empty: notifications lose their header altogether,
        // while recent activity keeps its header and shows a line saying that there is none.
        QTest::newRow("connected, nothing to show")
            << true << QVariantMap() << false << false
            << QStringList{sp8, reveal, QStringLiteral("row Search"), QStringLiteral("row Apps > (disabled)"),
                   QStringLiteral("separator 9"), QStringLiteral("header Recent activity"), QStringLiteral("info No recent activity"),
                   QStringLiteral("row More activity…"), sp8};
        // "Share offered" has two links and so the mark of a submenu; "Plain notice" has none. It
        // also comes second because it is a minute older.
        QTest::newRow("connected, with notifications and activities")
            << true << QVariantMap() << false << true
            << QStringList{sp8, reveal, QStringLiteral("row Search"), QStringLiteral("row Apps > (disabled)"),
                   QStringLiteral("separator 9"), QStringLiteral("header Notifications"), QStringLiteral("row Share offered >"),
                   QStringLiteral("row Plain notice"), QStringLiteral("separator 5"), QStringLiteral("header Recent activity"),
                   QStringLiteral("row You changed Budget.ods"), QStringLiteral("row More activity…"), sp8};
        const QVariantMap enabled{{QStringLiteral("enabled"), true}};
        // Each capability adds its own part: the user status a section at the very top, the
        // assistant a row before "Search". "Online" is the title as long as no status has been
        // set.
        QTest::newRow("connected, user status and assistant")
            << true << QVariantMap{{QStringLiteral("user_status"), enabled}, {QStringLiteral("assistant"), enabled}} << false << false
            << QStringList{sp8, QStringLiteral("header User status"), QStringLiteral("row Online"), QStringLiteral("separator 9"),
                   reveal, QStringLiteral("row Assistant"), QStringLiteral("row Search"), QStringLiteral("row Apps > (disabled)"),
                   QStringLiteral("separator 9"), QStringLiteral("header Recent activity"), QStringLiteral("info No recent activity"),
                   QStringLiteral("row More activity…"), sp8};
    }
    void sidePanelContent()
    {
        QFETCH(bool, connected);
        QFETCH(QVariantMap, capabilities);
        QFETCH(bool, publicShareLink);
        QFETCH(bool, withEntries);
        QFETCH(QStringList, expected);

        // The capabilities are given with the registration, so the account has them before the
        // popup is built.
        auto *state = registerTrayAccount(QStringLiteral("side"), capabilities);
        state->account()->setDavDisplayName(QStringLiteral("Side"));
        state->account()->setIsPublicShareLink(publicShareLink);
        // A registered account counts as connected, so the other case needs a failed connection
        // check. It comes before the popup is shown, which then is built for the signed-out state.
        if (!connected)
            state->slotConnectionValidatorResult(ConnectionValidator::Timeout, {});
        // Two notifications and one file activity: the panel has to sort them into its two
        // sections, though they are added to the model in one call.
        if (withEntries) {
            Activity changed;
            changed.type = Activity::ActivityType;
            changed.id = 30;
            changed.accountId = state->account()->id();
            changed.objectType = QStringLiteral("files");
            changed.subject = QStringLiteral("You changed Budget.ods");
            changed.dateTime = QDateTime::currentDateTime().addSecs(-600);
            activities(state)->addEntriesToActivityList({trayPopupTestNotification(state, 1, QStringLiteral("Share offered"), 2),
                trayPopupTestNotification(state, 2, QStringLiteral("Plain notice"), 0), changed});
        }

        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        // The row of a public share shows a fixed name in place of the display name set above, so
        // it has to be looked up by that.
        HVAccountActionsPopup *side
            = openSidePanel(popup, publicShareLink ? QStringLiteral("Public Share Link") : QStringLiteral("Side"));
        QVERIFY(side);
        QVERIFY(side->isVisible());
        QCOMPARE(trayPopupTestDescribe(side->stack()), expected);
        // Wider than the main popup's 300, but its height follows the content in the same way.
        QCOMPARE(side->frame().size.width, 340.0);
        QCOMPARE(side->frame().size.height, side->stack()->fittingSize().height);
    }

    void userStatusTitle_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        // A message wins over the status, here 3 for "Busy", and is trimmed at both ends.
        QTest::newRow("message") << 3 << QStringLiteral("  In a meeting ") << QStringLiteral("In a meeting");
        // A message of spaces is empty once trimmed, so the title falls back to the status.
        QTest::newRow("only spaces") << 2 << QStringLiteral("   ") << QStringLiteral("Away");
        QTest::newRow("online") << 0 << QString() << QStringLiteral("Online");
        QTest::newRow("do not disturb") << 1 << QString() << QStringLiteral("Do not disturb");
        QTest::newRow("busy") << 3 << QString() << QStringLiteral("Busy");
        QTest::newRow("offline") << 4 << QString() << QStringLiteral("Offline");
        QTest::newRow("invisible") << 5 << QString() << QStringLiteral("Invisible");
        // One past the last known value, 5: an unknown status gives "Online" and not an empty
        // title.
        QTest::newRow("unknown") << 6 << QString() << QStringLiteral("Online");
    }
    void userStatusTitle()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, title);
        QCOMPARE(HVAccountActionsPopup::userStatusTitle(status, message), title);
    }

    void sidePanelRebuildsOnlyForRolesThatMatter_data()
    {
        // "row" is the model row that reports the change; the panel shows row 1 in every case.
        // "rebuilds" tells whether the panel has to answer by building its rows anew.
        QTest::addColumn<int>("row");
        QTest::addColumn<QList<int>>("roles");
        QTest::addColumn<bool>("rebuilds");
        const int shown = 1;
        QTest::newRow("recent activities") << shown << QList<int>{UserModel::RecentActivitiesRole} << true;
        QTest::newRow("notifications") << shown << QList<int>{UserModel::TrayNotificationsRole} << true;
        // One role that matters is enough, even when it comes together with one that doesn't.
        QTest::newRow("connection") << shown << QList<int>{UserModel::NameRole, UserModel::IsConnectedRole} << true;
        // In Qt an empty list of roles means that any of them may have changed, so it must not be
        // taken for no change.
        QTest::newRow("all roles") << shown << QList<int>{} << true;
        QTest::newRow("name only") << shown << QList<int>{UserModel::NameRole} << false;
        QTest::newRow("status only") << shown << QList<int>{UserModel::StatusRole, UserModel::StatusMessageRole} << false;
        // A role that matters, but for an account that the panel isn't showing.
        QTest::newRow("another row") << 0 << QList<int>{UserModel::RecentActivitiesRole} << false;
    }
    void sidePanelRebuildsOnlyForRolesThatMatter()
    {
        QFETCH(int, row);
        QFETCH(QList<int>, roles);
        QFETCH(bool, rebuilds);

        registerTrayAccount(QStringLiteral("other"))->account()->setDavDisplayName(QStringLiteral("Other"));
        auto *state = registerTrayAccount(QStringLiteral("shown"));
        state->account()->setDavDisplayName(QStringLiteral("Shown"));
        // The table relies on this order: "other" in row 0 and "shown" in row 1.
        QCOMPARE(userRow(state), 1);
        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        HVAccountActionsPopup *side = openSidePanel(popup, QStringLiteral("Shown"));
        QVERIFY(side && side->isShowingUserIndex(1));
        const PopupKit::Rect before = side->frame();
        // Null once the panel has been rebuilt and the old rows deleted, which is how the test
        // tells a rebuild from a panel left alone.
        const QPointer<QWidget> firstRow = side->stack()->arrangedSubviews().first();

        // The account now has an activity, which a rebuild shows.
        Activity changed;
        changed.type = Activity::ActivityType;
        changed.id = 31;
        changed.accountId = state->account()->id();
        changed.objectType = QStringLiteral("files");
        changed.subject = QStringLiteral("You renamed Notes.md");
        changed.dateTime = QDateTime::currentDateTime();
        {
            // Signals of the user itself are held back: the test sends the model's change by hand.
            const QSignalBlocker blocker(UserModel::instance());
            activities(state)->addEntriesToActivityList({changed});
        }
        const QModelIndex index = UserModel::instance()->index(row);
        // Now the panel hears of a change with just the roles of the table row, while the new
        // activity is in the model in every case.
        Q_EMIT UserModel::instance()->dataChanged(index, index, roles);
        // Old rows are deleted later, not at once. Without this step the first row could still
        // exist after a rebuild.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(bool(firstRow), !rebuilds);
        // Checked from the other side too: without a rebuild the new activity must not show,
        // although the model has it.
        QCOMPARE(trayPopupTestDescribe(side->stack()).contains(QStringLiteral("row You renamed Notes.md")), rebuilds);
        QVERIFY(side->isShowingUserIndex(1));
        // Whether rebuilt or not, the panel keeps its top edge, so it doesn't jump away from the
        // account row.
        QCOMPARE(side->frame().maxY(), before.maxY());
    }

    void closedSidePanelIgnoresLaterChanges()
    {
        auto *state = registerTrayAccount(QStringLiteral("closed"));
        state->account()->setDavDisplayName(QStringLiteral("Closed"));
        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        HVAccountActionsPopup *side = openSidePanel(popup, QStringLiteral("Closed"));
        QVERIFY(side);
        // Closed directly, without moving the pointer or closing the main popup. This way of
        // closing also has to make the panel forget its user.
        side->orderOut();
        QVERIFY(!side->isShowingUserIndex(0));
        QCOMPARE(side->userIndex(), -1);

        // The rows may stay in the hidden panel. What counts is that a later change neither alters
        // them nor shows the panel again.
        const QStringList before = trayPopupTestDescribe(side->stack());
        const QModelIndex index = UserModel::instance()->index(0);
        Q_EMIT UserModel::instance()->dataChanged(index, index, {});
        QCOMPARE(trayPopupTestDescribe(side->stack()), before);
        QVERIFY(!side->isVisible());
    }

    void oneSubmenuAtATime()
    {
        auto *state = registerTrayAccount(QStringLiteral("submenu"));
        state->account()->setDavDisplayName(QStringLiteral("Submenu"));
        // The first offer has two actions and the second one, so "Decline" is found only in the
        // first submenu. The check after the second hover uses that.
        activities(state)->addEntriesToActivityList({trayPopupTestNotification(state, 1, QStringLiteral("First offer"), 2),
            trayPopupTestNotification(state, 2, QStringLiteral("Second offer"), 1)});
        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        HVAccountActionsPopup *side = openSidePanel(popup, QStringLiteral("Submenu"));
        QVERIFY(side);

        auto *firstOffer = trayPopupTestRow<HVActionRow>(side->stack(), QStringLiteral("First offer"));
        auto *secondOffer = trayPopupTestRow<HVActionRow>(side->stack(), QStringLiteral("Second offer"));
        QVERIFY(firstOffer && secondOffer);
        trayPopupTestHover(firstOffer);
        // One popup object serves the submenus of all notifications in turn, so this pointer is
        // used for the second offer as well.
        HVNotificationActionsPopup *actions = side->notificationActionsPopup();
        QVERIFY(actions && actions->isVisible());
        // The panel keeps track of the row whose submenu is open, as the main popup does for its
        // account rows.
        QCOMPARE(side->activeSubmenuRow(), firstOffer);
        QVERIFY(firstOffer->isHighlighted());
        const QStringList firstActions = trayPopupTestDescribe(actions->stack());
        QVERIFY2(firstActions.contains(QStringLiteral("row Accept")), qPrintable(firstActions.join(QLatin1Char(','))));
        QVERIFY(firstActions.contains(QStringLiteral("row Decline")));
        // Beside its row, its top level with the row's top; the side panel stays key-less.
        QCOMPARE(actions->frame().maxY(), PopupKit::Screen::rectOfWidget(firstOffer).maxY());
        QVERIFY(popup->isKeyWindow());

        // The next notification's submenu replaces the first one, highlight included.
        trayPopupTestHover(secondOffer);
        QCOMPARE(side->activeSubmenuRow(), secondOffer);
        QVERIFY(!firstOffer->persistentHighlight());
        QVERIFY(!firstOffer->isHighlighted());
        // The first offer's rows are gone, so the submenu was refilled and not just moved.
        QVERIFY(!trayPopupTestDescribe(actions->stack()).contains(QStringLiteral("row Decline")));

        // A row without a submenu closes it.
        trayPopupTestHover(trayPopupTestRow(side->stack(), QStringLiteral("Search")));
        QVERIFY(!actions->isVisible());
        QVERIFY(!side->activeSubmenuRow());
        QVERIFY(!secondOffer->persistentHighlight());
    }

    void notificationActionsRows()
    {
        auto *state = registerTrayAccount(QStringLiteral("actions"));
        // Used on its own, without a side panel and without being shown: this test is about which
        // entries become rows.
        HVNotificationActionsPopup actions;
        // An entry needs a label, and either an index from 0 up or an action type. "Dismiss" and
        // "Open" have the index -1 but a type, so they stay; the entry without a label goes
        // despite its index 1, and "Ignored" has neither index nor type.
        const QVariantList list{
            QVariantMap{{QStringLiteral("label"), QStringLiteral("Reply")}, {QStringLiteral("actionIndex"), 0}},
            QVariantMap{{QStringLiteral("label"), QStringLiteral("Dismiss")}, {QStringLiteral("actionType"), QStringLiteral("dismiss")},
                {QStringLiteral("actionIndex"), -1}},
            QVariantMap{{QStringLiteral("label"), QString()}, {QStringLiteral("actionIndex"), 1}},
            QVariantMap{{QStringLiteral("label"), QStringLiteral("Ignored")}, {QStringLiteral("actionIndex"), -1}},
            QVariantMap{{QStringLiteral("label"), QStringLiteral("Open")}, {QStringLiteral("actionType"), QStringLiteral("openActivities")},
                {QStringLiteral("actionIndex"), -1}},
        };
        actions.populateForUserIndex(userRow(state), 0, list, nullptr);
        QCOMPARE(trayPopupTestDescribe(actions.stack()),
            (QStringList{QStringLiteral("spacer 8"), QStringLiteral("row Reply"), QStringLiteral("row Dismiss"),
                QStringLiteral("row Open"), QStringLiteral("spacer 8")}));
        // The width is fixed here as well, whatever the labels.
        QCOMPARE(actions.frame().size.width, 160.0);

        // Filling it again replaces the earlier rows, and an empty list leaves just the two
        // spacers.
        actions.populateForUserIndex(userRow(state), 0, {}, nullptr);
        QCOMPARE(trayPopupTestDescribe(actions.stack()), (QStringList{QStringLiteral("spacer 8"), QStringLiteral("spacer 8")}));
    }

    void dismissClosesOnlyTheActionsSubmenu()
    {
        auto *state = registerTrayAccount(QStringLiteral("dismiss"));
        state->account()->setDavDisplayName(QStringLiteral("Dismiss"));
        activities(state)->addEntriesToActivityList({trayPopupTestNotification(state, 7, QStringLiteral("Share offered"), 2)});
        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        HVAccountActionsPopup *side = openSidePanel(popup, QStringLiteral("Dismiss"));
        QVERIFY(side);
        trayPopupTestHover(trayPopupTestRow(side->stack(), QStringLiteral("Share offered")));
        HVNotificationActionsPopup *actions = side->notificationActionsPopup();
        QVERIFY(actions && actions->isVisible());
        // The notification itself brings only Accept and Decline; the row to dismiss it is added
        // to them. It is searched by a part of its title, in any case of letters.
        QWidget *dismiss = nullptr;
        const auto rows = actions->stack()->arrangedSubviews();
        for (QWidget *row : rows) {
            if (trayPopupTestTitle(row).contains(QStringLiteral("Dismiss"), Qt::CaseInsensitive))
                dismiss = row;
        }
        QVERIFY2(dismiss, qPrintable(trayPopupTestDescribe(actions->stack()).join(QLatin1Char(','))));

        trayPopupTestClick(dismiss);
        // Dismissing is the exception among the actions: it leaves the popup and side panel open,
        // so that the user can go on with the next notification.
        QVERIFY(!actions->isVisible());
        QVERIFY(side->isVisible());
        QVERIFY(popup->isVisible());
        QVERIFY(tray()->isOpen());
    }

    // --- closing ---

    void everyCloseResetsTheOpenFlag_data()
    {
        // Some values are keywords with a branch of their own in the test. The others, such as
        // "Settings" or "Search", are row titles and are looked up and clicked as they stand.
        QTest::addColumn<QString>("path");
        QTest::newRow("another window becomes active") << QStringLiteral("resign");
        QTest::newRow("hidden by the tray") << QStringLiteral("hide");
        QTest::newRow("close all") << QStringLiteral("closeAll");
        QTest::newRow("account row click") << QStringLiteral("accountClick");
        QTest::newRow("settings") << QStringLiteral("Settings");
        QTest::newRow("pause") << QStringLiteral("Pause sync for all");
        QTest::newRow("reveal in the side panel") << QStringLiteral("Show in File Manager");
        QTest::newRow("search in the side panel") << QStringLiteral("Search");
        QTest::newRow("more activity in the side panel") << QStringLiteral("More activity…");
        QTest::newRow("alert") << QStringLiteral("alert");
        QTest::newRow("notification action") << QStringLiteral("notificationAction");
        QTest::newRow("assistant") << QStringLiteral("assistant");
        QTest::newRow("online status") << QStringLiteral("status");
        QTest::newRow("log in") << QStringLiteral("login");
    }
    void everyCloseResetsTheOpenFlag()
    {
        QFETCH(QString, path);
        auto *state = registerTrayAccount(QStringLiteral("closing"));
        state->account()->setDavDisplayName(QStringLiteral("Closing"));
        // Needed by two of the cases: without a folder there is no "Pause sync for all", and "Show
        // in File Manager" is expected to open this folder's path.
        Folder *folder = newFolder(_dir, state, QStringLiteral("closing"));
        // A notification with actions, and a sync error that raises the account's alert.
        Activity error;
        error.type = Activity::SyncFileItemType;
        error.syncItemStatus = 1;
        error.accountId = state->account()->id();
        error.subject = QStringLiteral("Could not upload");
        activities(state)->addErrorToActivityList(error, ActivityListModel::SyncError);
        activities(state)->addEntriesToActivityList({trayPopupTestNotification(state, 9, QStringLiteral("Share offered"), 2)});
        // The recorder is shared by all cases, so URLs from an earlier one must not count here.
        _openedUrls.urls.clear();
        QSignalSpy settings(tray(), &Systray::openSettings);

        HVTrayPopup *popup = showPopup();
        QVERIFY(popup);
        HVAccountActionsPopup *side = openSidePanel(popup, QStringLiteral("Closing"));
        QVERIFY(side && side->isVisible());
        QVERIFY(tray()->isOpen());

        // Declared outside the branch that shows it, so that it still exists, and keeps the focus,
        // while the checks at the end run.
        QWidget other;
        if (path == QLatin1StringView("resign")) {
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
        } else if (path == QLatin1StringView("hide")) {
            hideMacOSTrayPopup();
        } else if (path == QLatin1StringView("closeAll")) {
            popup->closeAllPopups();
        } else if (path == QLatin1StringView("accountClick")) {
            trayPopupTestClick(trayPopupTestRow(popup->stack(), QStringLiteral("Closing")));
        } else if (path == QLatin1StringView("alert")) {
            auto *alert = popup->stack()->findChild<HVAlertBoxRow *>();
            QVERIFY(alert);
            trayPopupTestClick(alert);
        } else if (path == QLatin1StringView("notificationAction")) {
            trayPopupTestHover(trayPopupTestRow(side->stack(), QStringLiteral("Share offered")));
            QVERIFY(side->notificationActionsPopup() && side->notificationActionsPopup()->isVisible());
            QWidget *accept = trayPopupTestRow(side->notificationActionsPopup()->stack(), QStringLiteral("Accept"));
            QVERIFY(accept);
            trayPopupTestClick(accept);
            // The submenu closes along with the popups it belongs to.
            QVERIFY(!side->notificationActionsPopup()->isVisible());
        } else if (path == QLatin1StringView("assistant")) {
            // Called directly, as are the online status and the log-in: this account is connected
            // and has no capabilities, so its panel has no rows for them. The index 0 is the only
            // account.
            popup->openAssistantForIndex(0);
        } else if (path == QLatin1StringView("status")) {
            popup->openOnlineStatusForIndex(0);
        } else if (path == QLatin1StringView("login")) {
            popup->reconnectForIndex(0);
        } else {
            // A title is looked up in the main popup first and then in the side panel, so the
            // table needn't say where the row is.
            QWidget *row = trayPopupTestRow(popup->stack(), path);
            if (!row)
                row = trayPopupTestRow(side->stack(), path);
            QVERIFY2(row, qPrintable(path));
            trayPopupTestClick(row);
        }

        // Waits, because not every way of closing is finished when the call or click returns;
        // losing the focus, for one, is reported by the window system.
        QTRY_VERIFY(!tray()->isOpen());
        QVERIFY(!popup->isVisible());
        QVERIFY(!side->isVisible());
        // Closing the main popup has to reset the side panel too, or it would go on following an
        // account while hidden.
        QCOMPARE(side->userIndex(), -1);
        QVERIFY(!popup->activeAccountRow());
        // Only the "Settings" row may ask for the settings window; a second request, or one from
        // another path, is an error.
        QCOMPARE(settings.size(), path == QLatin1StringView("Settings") ? 1 : 0);
        // Two cases open a URL, and exactly one: the folder's local path, or the first link of
        // notification 9. In the other cases nothing may be opened.
        if (path == QLatin1StringView("Show in File Manager"))
            QCOMPARE(_openedUrls.urls, QList<QUrl>{QUrl::fromLocalFile(folder->path())});
        else if (path == QLatin1StringView("notificationAction"))
            QCOMPARE(_openedUrls.urls, QList<QUrl>{QUrl(QStringLiteral("https://server.example/share/9/0"))});
        else
            QVERIFY(_openedUrls.urls.isEmpty());
        // Left behind by the "More activity…" case; the next case must not find it in the way of
        // the popup.
        deleteWindowsNamed(QStringLiteral("ActivitiesWindow"));
    }
};

// The classes with Q_OBJECT are defined in this source file and not in a header, so the moc output
// has to be included after them.
VYN_TEST_CLASS(TestTrayPopup)
#include "testtraypopup.moc"
