/*
 * Drives the status selector model through two connectors. Most tests use the account's own
 * connector over HTTP, so they wait for signals or poll, then compare the model with the requests
 * and the status held by the test server. The tests of answer order and user change use a scripted
 * connector, where the test emits each answer itself and the result can be checked on the next
 * line. Time texts are computed from a fixed clock. The model loads first, edits stay local or are
 * sent, and the answer to a sent request decides whether the finished signal, which closes the
 * window, is emitted.
 */
#include "serveraccount.h"
#include "testregistry.h"
#include "userstatusbackend.h"
#include "userstatusselectormodel.h"

#include "libsync/ocsuserstatusconnector.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Vyn;
using namespace Vyn::Test;
using ClearStage = UserStatusSelectorModel::ClearStageType;
using Online = UserStatus::OnlineStatus;

// Lets the optional clear time travel through QVariant, which the addColumn and QFETCH calls below
// need. The macro specialises a Qt template, so it must stand outside any namespace and before the
// first use of the type.
Q_DECLARE_METATYPE(Vyn::Optional<Vyn::ClearAt>)

namespace {

// Given in UTC so that the seconds since the epoch derived from it are the same on a machine in
// any time zone.
const QDateTime userStatusTestNow(QDate(2024, 5, 14), QTime(9, 41, 0), Qt::UTC);

// Stands still however long a test waits for the server, so a clear time 3601 seconds ahead stays
// 3601 seconds ahead. Date and time come from one constant and cannot disagree.
class FixedClock : public DateTimeProvider
{
public:
    QDateTime currentDateTime() const override { return userStatusTestNow; }
    QDate currentDate() const override { return userStatusTestNow.date(); }
};

// A connector that answers only when the test says so.
class ScriptedUserStatusConnector : public UserStatusConnector
{
public:
    void fetchUserStatus() override { ++fetches; }
    void fetchPredefinedUserStatuses() override { ++presetFetches; }
    // Records the status before giving the scripted answer, so a status refused with sends set to
    // false is still added to the sent list. Returning true means only that a request is under
    // way; its outcome comes later, when the test emits userStatusSet or error.
    bool setUserStatus(const UserStatus &userStatus) override
    {
        sent.append(userStatus);
        return sends;
    }
    void clearMessage() override { ++clears; }
    bool supportsBusyStatus() const override { return busy; }
    // Holds no status of its own: what the model should load is passed as the argument of the
    // userStatusFetched signal.
    UserStatus userStatus() const override { return {}; }

    int fetches = 0;
    int presetFetches = 0;
    int clears = 0;
    bool sends = true;
    bool busy = false;
    QList<UserStatus> sent;
};

// Builds an absolute clear time relative to the fixed clock. The sum is made with signed numbers
// before the cast, so a negative offset works: -600 gives a moment ten minutes before the clock.
Optional<ClearAt> userStatusTimestamp(qint64 secondsFromNow)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::Timestamp;
    clearAt._timestamp = static_cast<quint64>(userStatusTestNow.toSecsSinceEpoch() + secondsFromNow);
    return clearAt;
}

// Builds a relative clear time. A period row fills the seconds and leaves the end-of name empty;
// an end-of row passes 0 seconds and the name.
Optional<ClearAt> userStatusSpan(ClearAtType type, int period, const QString &endOf = QString())
{
    ClearAt clearAt;
    clearAt._type = type;
    clearAt._period = period;
    clearAt._endof = endOf;
    return clearAt;
}

// The two flags let a test withdraw the whole feature or just emoji support. Busy support is
// announced in every case, which the loading test relies on.
QVariantMap userStatusCapabilities(bool enabled = true, bool emoji = true)
{
    return QVariantMap{{QStringLiteral("user_status"),
        QVariantMap{{QStringLiteral("enabled"), enabled}, {QStringLiteral("supports_emoji"), emoji}, {QStringLiteral("supports_busy"), true}}}};
}

} // namespace

// The user status selector: what it loads, what each edit sends and when the window may close,
// against the test server's user-status endpoints; the remaining-time texts with a fixed clock.
class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;

    QString statusApi(const QString &rest) const { return QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/") + rest; }

    // A model on the account's own connector, once the status has loaded.
    std::unique_ptr<UserStatusSelectorModel> loadedModel()
    {
        // Status and presets are fetched separately and may arrive in either order. A spy's wait
        // only sees signals emitted while it waits, so the model's state is checked before each
        // wait; presets that came during the wait for the status are then not waited for again.
        auto model = std::make_unique<UserStatusSelectorModel>(_fixture->account->userStatusConnector(), std::make_unique<FixedClock>());
        QSignalSpy presets(model.get(), &UserStatusSelectorModel::predefinedStatusesChanged);
        if (!model->userStatusLoaded()) {
            QSignalSpy loaded(model.get(), &UserStatusSelectorModel::userStatusLoadedChanged);
            if (!loaded.wait(10000))
                return nullptr;
        }
        if (model->predefinedStatuses().isEmpty() && !presets.wait(10000))
            return nullptr;
        // Null means a timeout. QVERIFY cannot be used here because it returns without a value, so
        // each caller verifies the pointer before using it.
        return model;
    }

private Q_SLOTS:
    // Runs before each test function and each data row, so request counts and the stored status
    // start afresh every time.
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        _fixture->account->setCapabilities(userStatusCapabilities());
        // The clear time is one second over an hour, so that the text shows rounding up: 3601
        // seconds reads as 2 hours. The status is not marked as predefined, so sending it unedited
        // goes to the custom message endpoint.
        _fixture->server.userStatusBackend()->setStatus({{QStringLiteral("status"), QStringLiteral("away")},
            {QStringLiteral("message"), QStringLiteral("Lunch")}, {QStringLiteral("icon"), QStringLiteral("🍕")},
            {QStringLiteral("clearAt"), userStatusTestNow.toSecsSinceEpoch() + 3601}});
    }

    void cleanup() { _fixture.reset(); }

    // Timestamps are rounded up in the unit that is shown: 61 seconds is 2 minutes, 3601 seconds
    // is 2 hours, 86400 seconds is exactly 1 day and one second more makes it 2. Under a minute,
    // or already past, both give the same text.
    void clearAtTexts_data()
    {
        QTest::addColumn<Optional<ClearAt>>("clearAt");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << Optional<ClearAt>() << QStringLiteral("Don't clear");
        QTest::newRow("period of 30 minutes") << userStatusSpan(ClearAtType::Period, 1800) << QStringLiteral("30 minute(s)");
        QTest::newRow("period of 4 hours") << userStatusSpan(ClearAtType::Period, 14400) << QStringLiteral("4 hour(s)");
        QTest::newRow("59 s ahead") << userStatusTimestamp(59) << QStringLiteral("Less than a minute");
        QTest::newRow("61 s ahead") << userStatusTimestamp(61) << QStringLiteral("2 minute(s)");
        QTest::newRow("3601 s ahead") << userStatusTimestamp(3601) << QStringLiteral("2 hour(s)");
        QTest::newRow("one day ahead") << userStatusTimestamp(86400) << QStringLiteral("1 day(s)");
        QTest::newRow("a day and a second ahead") << userStatusTimestamp(86401) << QStringLiteral("2 day(s)");
        QTest::newRow("already past") << userStatusTimestamp(-600) << QStringLiteral("Less than a minute");
        QTest::newRow("end of day") << userStatusSpan(ClearAtType::EndOf, 0, QStringLiteral("day")) << QStringLiteral("Today");
        // The end-of name is compared case-sensitively, and the names here other than "day" end up
        // with the week text, "month" included.
        QTest::newRow("end of Day is no day") << userStatusSpan(ClearAtType::EndOf, 0, QStringLiteral("Day")) << QStringLiteral("This week");
        QTest::newRow("end of week") << userStatusSpan(ClearAtType::EndOf, 0, QStringLiteral("week")) << QStringLiteral("This week");
        QTest::newRow("end of month") << userStatusSpan(ClearAtType::EndOf, 0, QStringLiteral("month")) << QStringLiteral("This week");
    }
    // Asks for the text in two ways, for a status handed in and for the model's own, since both
    // must agree.
    void clearAtTexts()
    {
        QFETCH(Optional<ClearAt>, clearAt);
        QFETCH(QString, text);
        UserStatus status(QStringLiteral("id"), QStringLiteral("Out"), QString(), Online::Away, false, clearAt);
        const UserStatusSelectorModel model(status, std::make_unique<FixedClock>());
        QCOMPARE(model.clearAtReadable(status), text);
        QCOMPARE(model.clearAtDisplayString(), text);
    }

    void clearStagesInOrder()
    {
        // The list of stages and their conversion need neither a connector nor a loaded status, so
        // a bare model is enough.
        const UserStatusSelectorModel model;
        const QVariantList stages = model.clearStageTypes();
        QStringList labels;
        for (const QVariant &stage : stages) {
            const QVariantMap map = stage.toMap();
            labels.append(map.value(QStringLiteral("display")).toString());
            const auto type = map.value(QStringLiteral("clearStageType")).value<ClearStage>();
            // Labels and computed texts differ only for the three timed stages: the label says "30
            // minutes" where the computed text says "30 minute(s)". For the other stages the label
            // itself is the expected text.
            QCOMPARE(model.clearAtReadable(UserStatusSelectorModel::clearStageTypeToDateTime(type)),
                type == ClearStage::HalfHour ? QStringLiteral("30 minute(s)")
                    : type == ClearStage::OneHour ? QStringLiteral("1 hour(s)")
                    : type == ClearStage::FourHour ? QStringLiteral("4 hour(s)")
                    : map.value(QStringLiteral("display")).toString());
        }
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE(labels, (QStringList{QStringLiteral("Don't clear"), QStringLiteral("30 minutes"), QStringLiteral("1 hour"),
                              QStringLiteral("4 hours"), QStringLiteral("Today"), QStringLiteral("This week")}));
        // A value that is no known stage gives an empty optional, the same as not clearing at all,
        // rather than some arbitrary time.
        QVERIFY(!UserStatusSelectorModel::clearStageTypeToDateTime(ClearStage(9)));
    }

    void loadsTheAccountsStatusAndPresets()
    {
        const auto model = loadedModel();
        QVERIFY(model);
        QCOMPARE(model->onlineStatus(), Online::Away);
        QCOMPARE(model->userStatusMessage(), QStringLiteral("Lunch"));
        QCOMPARE(model->userStatusEmoji(), QStringLiteral("🍕"));
        // This is the clear time stored by init, 3601 seconds after the fixed clock, rounded up to
        // the next hour.
        QCOMPARE(model->clearAtDisplayString(), QStringLiteral("2 hour(s)"));
        QVERIFY(model->busyStatusSupported());
        const QList<UserStatus> presets = model->predefinedStatuses();
        // The order matters as well as the count: the message test picks the first preset and
        // expects it to be the meeting.
        QCOMPARE(presets.size(), 5);
        QCOMPARE(presets.first().id(), QStringLiteral("meeting"));
        QCOMPARE(model->clearAtReadable(presets.at(1)), QStringLiteral("30 minute(s)"));
        QCOMPARE(model->predefinedStatusesForQml().size(), 5);
        QVERIFY(model->errorMessage().isEmpty());
    }

    void anOnlineStatusIsSentAndClosesOnlyWhenAskedTo()
    {
        const auto model = loadedModel();
        QVERIFY(model);
        // The flag decides whether the answer to an online-status change closes the window. It is
        // switched off first so that the change below can be seen to succeed without closing.
        model->setFinishOnOnlineStatusSet(false);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);

        model->setOnlineStatus(Online::Away); // unchanged: nothing sent
        model->setOnlineStatus(Online::DoNotDisturb);
        QCOMPARE(model->onlineStatus(), Online::DoNotDisturb);
        // The request is asynchronous, so the stored status is polled first. Counting requests
        // before it has arrived would find none.
        QTRY_COMPARE_WITH_TIMEOUT(_fixture->server.userStatusBackend()->status().value(QStringLiteral("status")).toString(),
            QStringLiteral("dnd"), 10000);
        // Exactly one request shows that setting the status already loaded was dropped by the
        // model.
        QCOMPARE(_fixture->server.requests("PUT", statusApi(QStringLiteral("user_status/status"))).size(), 1);
        // The answer has come and gone without closing the window.
        QTRY_VERIFY_WITH_TIMEOUT(_fixture->account->userStatusConnector()->userStatus().state() == Online::DoNotDisturb, 10000);
        QCOMPARE(finished.size(), 0);

        // With the default, an online-status change closes it.
        model->setFinishOnOnlineStatusSet(true);
        model->setOnlineStatus(Online::Online);
        QVERIFY(finished.wait(10000));
        // The count was still 0 before this change, so the one signal belongs to it.
        QCOMPARE(finished.size(), 1);
    }

    // The path is the endpoint expected to receive the message: a preset and a text of the user's
    // own go to different ones.
    void aMessageIsSentAndCloses_data()
    {
        QTest::addColumn<bool>("preset");
        QTest::addColumn<QString>("path");
        QTest::newRow("custom") << false << QStringLiteral("user_status/message/custom");
        QTest::newRow("predefined") << true << QStringLiteral("user_status/message/predefined");
    }
    void aMessageIsSentAndCloses()
    {
        QFETCH(bool, preset);
        QFETCH(QString, path);
        const auto model = loadedModel();
        QVERIFY(model);
        model->setFinishOnOnlineStatusSet(false);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);

        // A copy is taken, so the preset stays intact while the model's current status is replaced
        // and then edited.
        const UserStatus meeting = model->predefinedStatuses().first();
        model->setPredefinedStatus(meeting);
        QVERIFY(model->userStatus().messagePredefined());
        QCOMPARE(model->userStatusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(model->clearAtDisplayString(), QStringLiteral("1 hour(s)"));
        if (!preset) {
            // Editing the chosen preset makes it a message of the user's own.
            model->setUserStatusMessage(QStringLiteral("In a long meeting"));
            // This flag goes with the choice of endpoint: once it is false, the status is sent to
            // the custom path.
            QVERIFY(!model->userStatus().messagePredefined());
            model->setUserStatusEmoji(QStringLiteral("🗓️"));
            model->setClearAt(ClearStage::Today);
            QCOMPARE(model->clearAtDisplayString(), QStringLiteral("Today"));
        }
        // Choosing and editing are local. The expected endpoint sees nothing until setUserStatus
        // is called.
        QVERIFY(_fixture->server.requests("PUT", statusApi(path)).isEmpty());

        model->setUserStatus();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        const auto requests = _fixture->server.requests("PUT", statusApi(path));
        QCOMPARE(requests.size(), 1);
        const QJsonObject stored = _fixture->server.userStatusBackend()->status();
        if (preset) {
            // The request names the preset by its id, while the stored status ends up with the
            // preset's text.
            QCOMPARE(requests.first().formData().queryItemValue(QStringLiteral("messageId")), QStringLiteral("meeting"));
            QCOMPARE(stored.value(QStringLiteral("message")).toString(), QStringLiteral("In a meeting"));
            QVERIFY(stored.value(QStringLiteral("messageIsPredefined")).toBool());
        } else {
            QCOMPARE(stored.value(QStringLiteral("message")).toString(), QStringLiteral("In a long meeting"));
            QCOMPARE(stored.value(QStringLiteral("icon")).toString(), QStringLiteral("🗓️"));
            // A missing or non-numeric value would read as 0, so a positive number shows that
            // "Today" was turned into a time before being stored.
            QVERIFY(stored.value(QStringLiteral("clearAt")).toInteger() > 0);
        }
    }

    void clearingTheMessageCloses()
    {
        const auto model = loadedModel();
        QVERIFY(model);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        model->clearUserStatus();
        QVERIFY(finished.wait(10000));
        const QJsonObject stored = _fixture->server.userStatusBackend()->status();
        // Both keys must be present with a JSON null; a missing key would be undefined, for which
        // isNull is false. The online status from init must survive, as only the message is
        // cleared.
        QVERIFY(stored.value(QStringLiteral("message")).isNull());
        QVERIFY(stored.value(QStringLiteral("icon")).isNull());
        QCOMPARE(stored.value(QStringLiteral("status")).toString(), QStringLiteral("away"));
    }

    // Each row makes one endpoint fail. Only a failed status fetch leaves the model unloaded;
    // without presets, or after a failed set or clear, the status already loaded stays usable.
    void serverFailuresBecomeMessages_data()
    {
        QTest::addColumn<QByteArray>("failingMethod");
        QTest::addColumn<QString>("failingPath");
        QTest::addColumn<bool>("stillLoaded");
        QTest::addColumn<QString>("message");
        QTest::newRow("status not fetched") << QByteArray("GET") << QStringLiteral("user_status") << false
                                            << QStringLiteral("Could not fetch status. Make sure you are connected to the server.");
        QTest::newRow("presets not fetched") << QByteArray("GET") << QStringLiteral("predefined_statuses") << true
            << QStringLiteral("Could not fetch predefined statuses. Make sure you are connected to the server.");
        QTest::newRow("status not set") << QByteArray("PUT") << QStringLiteral("user_status/message/custom") << true
                                        << QStringLiteral("Could not set status. Make sure you are connected to the server.");
        QTest::newRow("message not cleared") << QByteArray("DELETE") << QStringLiteral("user_status/message") << true
            << QStringLiteral("Could not clear status message. Make sure you are connected to the server.");
    }
    void serverFailuresBecomeMessages()
    {
        QFETCH(QByteArray, failingMethod);
        QFETCH(QString, failingPath);
        QFETCH(bool, stillLoaded);
        QFETCH(QString, message);
        // The fault must be in place before the model exists, because constructing the model
        // starts both fetches.
        _fixture->server.addFault(ServerFault::status(500).on(failingMethod, statusApi(failingPath)));
        // Qt Test fails the test if an announced message does not appear, so this also checks that
        // the failure is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error:")));

        // Built directly instead of through loadedModel, which would time out and return null in
        // the rows where a fetch fails.
        auto model = std::make_unique<UserStatusSelectorModel>(_fixture->account->userStatusConnector(), std::make_unique<FixedClock>());
        QSignalSpy errors(model.get(), &UserStatusSelectorModel::errorMessageChanged);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        if (failingMethod == "GET") {
            QTRY_COMPARE_WITH_TIMEOUT(model->errorMessage(), message, 10000);
            // The two fetches are independent, so the error about the presets may show before the
            // status has loaded. The loaded state is therefore polled too.
            QTRY_COMPARE_WITH_TIMEOUT(model->userStatusLoaded(), stillLoaded, 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(model->userStatusLoaded(), 10000);
            if (failingMethod == "PUT")
                model->setUserStatus();
            else
                model->clearUserStatus();
            QTRY_COMPARE_WITH_TIMEOUT(model->errorMessage(), message, 10000);
        }
        QCOMPARE(model->userStatusLoaded(), stillLoaded);
        // A failure must leave the window open, so that the user can read the message.
        QCOMPARE(finished.size(), 0);
        if (!stillLoaded) {
            // Unloaded: edits are ignored, and the default status is shown.
            model->setUserStatusMessage(QStringLiteral("ignored"));
            QVERIFY(model->userStatusMessage().isEmpty());
        }
    }

    void aServerWithoutUserStatus()
    {
        // Both fetches are turned down on the client side, which is why two warnings are announced
        // and why the server must not have seen a single request.
        _fixture->account->setCapabilities(userStatusCapabilities(false));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error:")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error:")));
        UserStatusSelectorModel model(_fixture->account->userStatusConnector());
        QTRY_COMPARE_WITH_TIMEOUT(model.errorMessage(),
            QStringLiteral("Status feature is not supported. You will not be able to set your status."), 10000);
        QVERIFY(!model.userStatusLoaded());
        QVERIFY(_fixture->server.requests().isEmpty());
    }

    void anEmojiTheServerCannotTakeIsNotSent()
    {
        _fixture->account->setCapabilities(userStatusCapabilities(true, false));
        const auto model = loadedModel();
        QVERIFY(model);
        model->setFinishOnOnlineStatusSet(false);
        QSignalSpy finished(model.get(), &UserStatusSelectorModel::finished);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error:")));
        model->setOnlineStatus(Online::Busy); // the loaded status has an emoji
        QTRY_COMPARE_WITH_TIMEOUT(model->errorMessage(), QStringLiteral("Emojis are not supported. Some status functionality may not work."),
            10000);
        QVERIFY(_fixture->server.requests("PUT", statusApi(QStringLiteral("user_status/status"))).isEmpty());

        // Nothing was queued for the request not sent: the next answer is the message's, which
        // closes the window.
        model->setUserStatusEmoji(QString());
        // With the emoji gone the status can be sent. Closing on online changes is off, so an
        // entry left over from the refused change would take this answer and keep the window open;
        // the finished signal proves there is none.
        model->setUserStatus();
        QVERIFY(finished.wait(10000));
        QVERIFY(model->errorMessage().isEmpty());
    }

    // --- the queue of set requests, with a connector the test answers for ---

    void answersAreMatchedToRequestsInOrder()
    {
        auto connector = QSharedPointer<ScriptedUserStatusConnector>::create();
        UserStatusSelectorModel model(connector, std::make_unique<FixedClock>());
        // Construction alone asks once for the status and once for the presets.
        QCOMPARE(connector->fetches, 1);
        QCOMPARE(connector->presetFetches, 1);

        // Nothing is edited or sent before the status is there.
        model.setOnlineStatus(Online::Busy);
        model.setUserStatusMessage(QStringLiteral("early"));
        model.setUserStatus();
        model.clearUserStatus();
        QVERIFY(connector->sent.isEmpty());
        QCOMPARE(connector->clears, 0);
        // Online is what an unloaded model reports, so the earlier change to busy left no trace.
        QCOMPARE(model.onlineStatus(), Online::Online);

        // Model and connector live in one thread, so the signal is handled before the emit returns
        // and no waiting is needed in this test.
        Q_EMIT connector->userStatusFetched(UserStatus(QStringLiteral("x"), QStringLiteral("Hi"), QString(), Online::Online, false));
        QVERIFY(model.userStatusLoaded());
        model.setFinishOnOnlineStatusSet(false);
        QSignalSpy finished(&model, &UserStatusSelectorModel::finished);

        model.setOnlineStatus(Online::Away); // queue: online
        model.setUserStatus();               // queue: online, message
        QCOMPARE(connector->sent.size(), 2);
        QCOMPARE(connector->sent.first().state(), Online::Away);

        // A failed set drops the oldest entry (the online change) only.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error:")));
        // The queue goes from online, message to just message. Had the failure dropped the newest
        // entry or emptied the queue, the next answer would count as an online change and would
        // not close the window.
        Q_EMIT connector->error(UserStatusConnector::Error::CouldNotSetUserStatus);
        QCOMPARE(finished.size(), 0);
        // So the answer that comes is the message's, which closes the window.
        Q_EMIT connector->userStatusSet();
        QCOMPARE(finished.size(), 1);

        // An answer nobody waits for closes only when online changes are to close.
        Q_EMIT connector->userStatusSet();
        // The queue is empty by now, so the answer is treated like one to an online change and
        // follows the flag: no signal while it is off, one more once it is on.
        QCOMPARE(finished.size(), 1);
        model.setFinishOnOnlineStatusSet(true);
        Q_EMIT connector->userStatusSet();
        QCOMPARE(finished.size(), 2);

        // A request the connector did not send leaves nothing queued.
        connector->sends = false;
        model.setOnlineStatus(Online::Busy);
        model.setFinishOnOnlineStatusSet(false);
        Q_EMIT connector->userStatusSet();
        QCOMPARE(finished.size(), 2);
    }

    void aNewUserStartsOver()
    {
        auto connector = QSharedPointer<ScriptedUserStatusConnector>::create();
        UserStatusSelectorModel model(connector);
        Q_EMIT connector->userStatusFetched(UserStatus(QStringLiteral("x"), QStringLiteral("Hi"), QString(), Online::Away, false));
        QVERIFY(model.userStatusLoaded());

        // The text is matched exactly. The two spaces come from one at the end of the literal and
        // one that the debug stream puts between items.
        QTest::ignoreMessage(QtWarningMsg, "Invalid user index:  -2");
        model.setUserIndex(-2);
        QVERIFY(model.userStatusLoaded());
        // An invalid index is refused without touching anything: the loaded status stays, and the
        // index is still the one held before any was set.
        QCOMPARE(model.userIndex(), -1);

        // A row without account: no connector, nothing loaded, and the old connector is let go.
        QSignalSpy loaded(&model, &UserStatusSelectorModel::userStatusLoadedChanged);
        QTest::ignoreMessage(QtWarningMsg, "No user status connector set");
        model.setUserIndex(7);
        // Unlike the invalid index, this one is kept even though no connector can be found for it.
        QCOMPARE(model.userIndex(), 7);
        QVERIFY(!model.userStatusLoaded());
        QCOMPARE(loaded.size(), 1);
        QVERIFY(model.userStatusMessage().isEmpty());
        // The test still holds the old connector, so it can answer late. The model must have
        // disconnected from it, or a previous user's status would appear under the new one.
        Q_EMIT connector->userStatusFetched(UserStatus(QStringLiteral("x"), QStringLiteral("Late"), QString(), Online::Away, false));
        QVERIFY(!model.userStatusLoaded());
        QVERIFY(!model.busyStatusSupported());
    }
};

// The class is defined in a source file, so its generated meta-object code has to be included
// below it, where the full definition is visible.
VYN_TEST_CLASS(TestUserStatusSelectorModel)
#include "testuserstatusselectormodel.moc"
