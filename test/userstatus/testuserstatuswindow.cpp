#include "accountmanager.h"
#include "folderfixture.h"
#include "quickitems.h"
#include "quorralgui.h"
#include "systray.h"
#include "testregistry.h"
#include "tray/usermodel.h"
#include "userstatusbackend.h"

#include "libsync/userstatusconnector.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

void userStatusWindowCollect(QQuickItem *item, const QString &objectName, QList<QQuickItem *> *found)
{
    if (item->objectName() == objectName && item->isVisible())
        found->append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        userStatusWindowCollect(child, objectName, found);
}

QQuickItem *userStatusWindowItem(QQuickWindow *window, const QString &objectName)
{
    QList<QQuickItem *> found;
    userStatusWindowCollect(window->contentItem(), objectName, &found);
    return found.value(0);
}

void userStatusWindowClick(QQuickWindow *window, QQuickItem *item)
{
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
}

} // namespace

// The user status window as the tray opens it for an account: an online status chosen in it is
// sent at once and leaves it open; a status message set in it is sent and closes it.
class TestUserStatusWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _fixture;
    std::unique_ptr<QuorralGui> _hub;

    QString statusApi(const QString &rest) const { return QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/") + rest; }

private Q_SLOTS:
    void initTestCase()
    {
        _fixture = std::make_unique<FolderFixture>(QStringLiteral("status"));
        QVERIFY(_fixture->state);
        _fixture->account()->setCapabilities(QVariantMap{{QStringLiteral("user_status"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("supports_emoji"), true}, {QStringLiteral("supports_busy"), false}}}});
        _fixture->server.userStatusBackend()->setStatus({{QStringLiteral("status"), QStringLiteral("online")}});
        // Connected as the connection check reports it: the window opens only for such an account.
        _fixture->state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        _hub = std::make_unique<QuorralGui>(nullptr);
        Q_EMIT AccountManager::instance()->accountListInitialized();
    }

    void init()
    {
        // A layout that feeds its own width back into itself is given up on with this warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Polish loop detected")));
    }

    void cleanupTestCase()
    {
        _hub.reset();
        _fixture.reset();
    }

    void anOnlineStatusStaysOpenAMessageCloses()
    {
        const int row = UserModel::instance()->findUserIdForAccount(_fixture->state);
        QVERIFY(row >= 0);
        Systray::instance()->showUserStatusWindow(row);
        const auto windows = windowsNamed(QStringLiteral("userStatusWindow"));
        QCOMPARE(windows.size(), 1);
        QPointer<QQuickWindow> window = windows.first();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(window->property("loaded").toBool(), 10000);
        QCOMPARE(window->property("userIndex").toInt(), row);

        // The server has no busy status: its row is not offered.
        QVERIFY(!userStatusWindowItem(window, QStringLiteral("busyStatusRow")));
        QQuickItem *onlineRow = userStatusWindowItem(window, QStringLiteral("onlineStatusRow"));
        QVERIFY(onlineRow);
        QVERIFY(onlineRow->property("selected").toBool());

        QQuickItem *awayRow = userStatusWindowItem(window, QStringLiteral("awayStatusRow"));
        QVERIFY(awayRow);
        userStatusWindowClick(window, awayRow);
        QTRY_COMPARE_WITH_TIMEOUT(_fixture->server.userStatusBackend()->status().value(QStringLiteral("status")).toString(),
            QStringLiteral("away"), 10000);
        QTRY_VERIFY(awayRow->property("selected").toBool());
        QCOMPARE(_fixture->server.requests("PUT", statusApi(QStringLiteral("user_status/status"))).size(), 1);
        // Its answer has arrived (the connector takes the status once the server confirmed it) and
        // the window stays.
        QTRY_VERIFY_WITH_TIMEOUT(_fixture->account()->userStatusConnector()->userStatus().state() == UserStatus::OnlineStatus::Away, 10000);
        QCoreApplication::processEvents();
        QVERIFY(window->isVisible());

        // A preset fills the message field; "Set status message" sends it and closes the window.
        QQuickItem *preset = userStatusWindowItem(window, QStringLiteral("predefinedStatusRow"));
        QVERIFY(preset);
        userStatusWindowClick(window, preset);
        QQuickItem *field = userStatusWindowItem(window, QStringLiteral("statusMessageField"));
        QVERIFY(field);
        QCOMPARE(field->property("text").toString(), QStringLiteral("In a meeting"));
        QTRY_VERIFY(preset->property("selected").toBool());

        QQuickItem *setButton = userStatusWindowItem(window, QStringLiteral("setStatusMessageButton"));
        QVERIFY(setButton);
        userStatusWindowClick(window, setButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window || !window->isVisible(), 10000);
        const auto presetRequests = _fixture->server.requests("PUT", statusApi(QStringLiteral("user_status/message/predefined")));
        QCOMPARE(presetRequests.size(), 1);
        QCOMPARE(presetRequests.first().formData().queryItemValue(QStringLiteral("messageId")), QStringLiteral("meeting"));
        QCOMPARE(_fixture->server.userStatusBackend()->status().value(QStringLiteral("message")).toString(), QStringLiteral("In a meeting"));
    }
};

VYN_TEST_CLASS(TestUserStatusWindow)
#include "testuserstatuswindow.moc"
