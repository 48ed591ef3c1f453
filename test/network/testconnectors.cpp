/*
 * Runs the user-status, assistant and profile connectors against a local HTTP server and checks
 * both the signals they emit and the requests they send. init() gives each test a fresh logged-in
 * account with its own server. A test then sets capabilities where it needs them, registers the
 * routes, attaches its signal spies and starts the request, in that order, because answers arrive
 * later through the event loop. clearAtToTimestamp() is the exception: it calls a static function
 * with a fixed time and does not use the network.
 */
#include "networktestutils.h"
#include "testregistry.h"

#include "libsync/ocsassistantconnector.h"
#include "libsync/ocsprofileconnector.h"
#include "libsync/ocsuserstatusconnector.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <limits>

using namespace Vyn;
using namespace Vyn::Test;

/// The user-status, assistant and profile connectors against the test server.
class TestConnectors : public QObject
{
    Q_OBJECT

private:
    // Holds the server and the account that talks to it. It is replaced for every test function
    // and every data row, so routes, recorded requests and capabilities do not carry over.
    std::unique_ptr<ServerAccount> _fixture;
    const QString _statusBase = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");

    // Gives the account a capabilities map with nothing but the user-status section. Tests call it
    // before they ask for the connector. Passing false leaves user status enabled but without
    // emoji, which setUserStatusWithoutEmojiSupport() needs.
    void enableUserStatus(bool emoji = true)
    {
        _fixture->account->setCapabilities({{QStringLiteral("user_status"),
                                    QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("supports_emoji"), emoji},
                                                {QStringLiteral("supports_busy"), true}}}});
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. A failed QVERIFY here makes
    // it skip that test's body.
    void init()
    {
        _fixture = std::make_unique<ServerAccount>(testLogin);
        QVERIFY(_fixture->start());
    }

    // Tears the server and account down right after each test instead of leaving them until the
    // next init().
    void cleanup() { _fixture.reset(); }

    // --- user status --------------------------------------------------------------------------

    void fetchUserStatus()
    {
        enableUserStatus();
        // ocsResponse() wraps the object in the OCS envelope, so the fields here are what ends up
        // under "ocs" and "data".
        _fixture->server.setRoute("GET", _statusBase + "/user_status",
                          TestServer::ocsResponse(200, "OK",
                                                  QJsonObject{{"status", "dnd"}, {"message", "In a meeting"}, {"icon", "📅"},
                                                              {"clearAt", 1700000000}, {"messageIsPredefined", true},
                                                              {"messageId", "meeting"}}));
        auto connector = _fixture->account->userStatusConnector();
        QVERIFY(connector);
        QSignalSpy fetched(connector.data(), &UserStatusConnector::userStatusFetched);
        // One fetch is expected to be announced twice, by the connector with the status itself and
        // by the account that owns the connector. Both spies must exist before the request starts.
        QSignalSpy accountChanged(_fixture->account.data(), &Account::userStatusChanged);
        connector->fetchUserStatus();
        // Returns as soon as the signal comes; the 5000 ms are the limit for a request that gets
        // no answer.
        QVERIFY(fetched.wait(5000));
        const auto status = fetched.first().at(0).value<UserStatus>();
        QCOMPARE(status.state(), UserStatus::OnlineStatus::DoNotDisturb);
        // Pins the numeric value of the enumerator too, so reordering the enum fails here even
        // though the comparison by name would still pass.
        QCOMPARE(int(status.state()), 1);
        QCOMPARE(status.message(), QStringLiteral("In a meeting"));
        QCOMPARE(status.icon(), QStringLiteral("📅"));
        QCOMPARE(status.id(), QStringLiteral("meeting"));
        QVERIFY(status.messagePredefined());
        QVERIFY(status.clearAt().has_value());
        QCOMPARE(status.clearAt()->_type, ClearAtType::Timestamp);
        // The connector keeps the fetched status as its current one, equal to the copy sent with
        // the signal.
        QCOMPARE(connector->userStatus(), status);
        QCOMPARE(accountChanged.count(), 1);
    }

    void clearAtOutOfRangeIsNone_data()
    {
        // A QJsonValue column lets each row choose between an integer and a double, as a JSON
        // number can be either.
        QTest::addColumn<QJsonValue>("clearAt");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a time") << QJsonValue(1700000000) << true;
        QTest::newRow("before 1970") << QJsonValue(-1) << false;
        QTest::newRow("the most negative") << QJsonValue(qint64(std::numeric_limits<qint64>::min())) << false;
        // The last second of the year 9999 is 253402300799 in UTC, so 1e15 is far past it although
        // it fits a qint64. The next row, 1e300, does not fit one at all.
        QTest::newRow("after the year 9999") << QJsonValue(1e15) << false;
        QTest::newRow("huge") << QJsonValue(1e300) << false;
    }
    void clearAtOutOfRangeIsNone()
    {
        QFETCH(QJsonValue, clearAt);
        QFETCH(bool, kept);
        enableUserStatus();
        _fixture->server.setRoute("GET", _statusBase + "/user_status",
                                  TestServer::ocsResponse(200, "OK", QJsonObject{{"status", "away"}, {"clearAt", clearAt}}));
        auto connector = _fixture->account->userStatusConnector();
        QSignalSpy fetched(connector.data(), &UserStatusConnector::userStatusFetched);
        connector->fetchUserStatus();
        QVERIFY(fetched.wait(5000));
        const auto status = fetched.first().at(0).value<UserStatus>();
        // An unusable time drops just the clear time: the fetch still succeeds and delivers a
        // status.
        QCOMPARE(status.clearAt().has_value(), kept);
        // clearAt() is an optional, and reading through an empty one is undefined, so the
        // timestamp is looked at just in the row that keeps it.
        if (kept)
            QCOMPARE(status.clearAt()->_timestamp, quint64(clearAt.toInteger()));
    }

    void userStatusErrors_data()
    {
        QTest::addColumn<bool>("supported");
        QTest::addColumn<int>("expected");
        // Both rows get the same 500 answer from the server. The different error in this one
        // therefore has to come from the capabilities and not from the reply.
        QTest::newRow("server has no user status") << false << int(UserStatusConnector::Error::UserStatusNotSupported);
        QTest::newRow("fetch fails") << true << int(UserStatusConnector::Error::CouldNotFetchUserStatus);
    }
    void userStatusErrors()
    {
        QFETCH(bool, supported);
        QFETCH(int, expected);
        if (supported)
            enableUserStatus();
        _fixture->server.setRoute("GET", _statusBase + "/user_status", HttpResponse::text(500, "broken"));
        auto connector = _fixture->account->userStatusConnector();
        QSignalSpy error(connector.data(), &UserStatusConnector::error);
        connector->fetchUserStatus();
        // Nothing may be emitted from inside the call, even where the capabilities alone decide
        // the outcome. A caller can thus connect after calling, and the wait below still sees the
        // signal.
        QCOMPARE(error.count(), 0);
        QVERIFY(error.wait(5000));
        QCOMPARE(int(error.first().at(0).value<UserStatusConnector::Error>()), expected);
    }

    void predefinedStatuses()
    {
        enableUserStatus();
        // The presets cover the three shapes of clearAt: a period in seconds, null for no clear
        // time, and the end of a named span. Their order is relied on by the indexes below.
        const QJsonArray presets{QJsonObject{{"id", "meeting"}, {"icon", "📅"}, {"message", "In a meeting"},
                                             {"clearAt", QJsonObject{{"type", "period"}, {"time", 3600}}}},
                                 QJsonObject{{"id", "vacationing"}, {"icon", "🌴"}, {"message", "Vacationing"}, {"clearAt", QJsonValue()}},
                                 QJsonObject{{"id", "remote"}, {"icon", "🏡"}, {"message", "Working remotely"},
                                             {"clearAt", QJsonObject{{"type", "end-of"}, {"time", "day"}}}}};
        _fixture->server.setRoute("GET", _statusBase + "/predefined_statuses", TestServer::ocsResponse(200, "OK", presets));
        auto connector = _fixture->account->userStatusConnector();
        QSignalSpy fetched(connector.data(), &UserStatusConnector::predefinedStatusesFetched);
        connector->fetchPredefinedUserStatuses();
        QVERIFY(fetched.wait(5000));
        const auto statuses = fetched.first().at(0).value<QList<UserStatus>>();
        // Checked before the list is indexed, since reading past the end of a QList is not
        // allowed.
        QCOMPARE(statuses.size(), 3);
        QCOMPARE(statuses[0].clearAt()->_type, ClearAtType::Period);
        QCOMPARE(statuses[0].clearAt()->_period, 3600);
        QVERIFY(!statuses[1].clearAt().has_value());
        QCOMPARE(statuses[2].clearAt()->_endof, QStringLiteral("day"));
        // The presets carry no "messageIsPredefined" field, so the flag is set because of where
        // they were fetched from.
        QVERIFY(statuses[2].messagePredefined());
    }

    void setUserStatus_data()
    {
        // Setting a status takes two PUT requests, one for the state and one for the message. A
        // row fails one of them at a time, and either failure must make the whole call fail.
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<int>("messageCode");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("both ok") << 200 << 200 << true;
        QTest::newRow("status refused") << 500 << 200 << false;
        QTest::newRow("message refused") << 200 << 400 << false;
    }
    void setUserStatus()
    {
        QFETCH(int, statusCode);
        QFETCH(int, messageCode);
        QFETCH(bool, succeeds);
        enableUserStatus();
        _fixture->server.setRoute("PUT", _statusBase + "/user_status/status", TestServer::ocsResponse(statusCode, "", QJsonValue(), statusCode));
        _fixture->server.setRoute("PUT", _statusBase + "/user_status/message/custom", TestServer::ocsResponse(messageCode, "", QJsonValue(), messageCode));
        auto connector = _fixture->account->userStatusConnector();
        // The two spies are counted together below, so a success and an error for the same call
        // would show up as 2.
        QSignalSpy set(connector.data(), &UserStatusConnector::userStatusSet);
        QSignalSpy error(connector.data(), &UserStatusConnector::error);

        ClearAt clearAt;
        clearAt._type = ClearAtType::Period;
        // Half an hour from now, given as a length of time. The request has to carry a point in
        // time, which the last check of this test looks at.
        clearAt._period = 1800;
        const UserStatus status(QString(), QStringLiteral("Focus time"), QStringLiteral("🎧"), UserStatus::OnlineStatus::Busy, false, clearAt);
        // True means that the request was taken on, not that it succeeded: the rows with a refused
        // request also get true here and hear of the failure by signal.
        QVERIFY(connector->setUserStatus(status));
        // Polls until the first answer has arrived. The 100 ms after it leave time for a second
        // one, which the repeated comparison would catch.
        QTRY_COMPARE(set.count() + error.count(), 1);
        QTest::qWait(100);
        QCOMPARE(set.count() + error.count(), 1); // exactly one answer per request
        QCOMPARE(set.count(), succeeds ? 1 : 0);
        if (!succeeds)
            QCOMPARE(error.first().at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::CouldNotSetUserStatus);

        // value(0) gives a default-constructed request if none was recorded, so the comparison
        // fails cleanly instead of reading past the end of the list.
        const auto stateRequest = _fixture->server.requests("PUT", _statusBase + "/user_status/status").value(0);
        QCOMPARE(QUrlQuery(QString::fromUtf8(stateRequest.body)).queryItemValue("statusType"), QStringLiteral("busy"));
        // With the state refused, nothing is claimed about whether a message request was sent, so
        // its form is examined just for the rows where the state was accepted.
        if (statusCode == 200) {
            const auto messageRequest = _fixture->server.requests("PUT", _statusBase + "/user_status/message/custom").value(0);
            const QUrlQuery form(QString::fromUtf8(messageRequest.body));
            // QUrlQuery decodes percent escapes but leaves a plus sign alone, so this passes when
            // the space in "Focus time" was sent as %20 and not as "+".
            QCOMPARE(form.queryItemValue("message", QUrl::FullyDecoded), QStringLiteral("Focus time"));
            // The period of 1800 seconds must have been added to the current time before sending.
            // The bare 1800 would lie far below the current time in seconds and fail.
            QVERIFY(form.queryItemValue("clearAt").toLongLong() > QDateTime::currentSecsSinceEpoch());
        }
    }

    void setUserStatusWithoutEmojiSupport()
    {
        enableUserStatus(false);
        auto connector = _fixture->account->userStatusConnector();
        QSignalSpy error(connector.data(), &UserStatusConnector::error);
        // The refusal is told in two ways: false at once, and the error signal later. wait()
        // counts just signals that arrive while it runs, so the error has to come after the call
        // has returned.
        QVERIFY(!connector->setUserStatus(UserStatus(QString(), QStringLiteral("x"), QStringLiteral("🎧"), UserStatus::OnlineStatus::Away, false)));
        QVERIFY(error.wait(2000));
        QCOMPARE(error.first().at(0).value<UserStatusConnector::Error>(), UserStatusConnector::Error::EmojisNotSupported);
        // The check happens before any network traffic, so the state without the emoji is not sent
        // either.
        QVERIFY(_fixture->server.requests().isEmpty());
    }

    void clearMessage()
    {
        enableUserStatus();
        // The route is the message path without "/custom", which is where messages are set.
        _fixture->server.setRoute("DELETE", _statusBase + "/user_status/message", TestServer::ocsResponse(200, "", QJsonValue()));
        auto connector = _fixture->account->userStatusConnector();
        QSignalSpy cleared(connector.data(), &UserStatusConnector::messageCleared);
        connector->clearMessage();
        QVERIFY(cleared.wait(5000));
        // Answered from the capabilities that enableUserStatus() set, without another request.
        QVERIFY(connector->supportsBusyStatus());
    }

    void clearAtToTimestamp_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("endOf");
        QTest::addColumn<qint64>("expected");
        // now: Wednesday 2024-01-10 12:00:00 UTC
        QTest::newRow("period") << int(ClearAtType::Period) << 1800 << QString() << qint64(1704889800);
        // Noon is 1704888000. The end of the day is its last second, 43199 seconds later, which
        // gives 1704931199; the period row above adds 1800 and gives 1704889800.
        QTest::newRow("end of day") << int(ClearAtType::EndOf) << 0 << "day" << qint64(1704931199);
        // The week ends on Sunday, four days after this Wednesday: 1704931199 + 4 * 86400 =
        // 1705276799.
        QTest::newRow("end of week") << int(ClearAtType::EndOf) << 0 << "week" << qint64(1705276799);
        QTest::newRow("timestamp") << int(ClearAtType::Timestamp) << 0 << QString() << qint64(1700000000);
    }
    void clearAtToTimestamp()
    {
        QFETCH(int, type);
        QFETCH(int, period);
        QFETCH(QString, endOf);
        QFETCH(qint64, expected);
        // All the fields are filled in whatever the type is, so a row passes just when the field
        // that belongs to its type is the one used.
        ClearAt clearAt;
        clearAt._type = static_cast<ClearAtType>(type);
        clearAt._period = period;
        clearAt._endof = endOf;
        clearAt._timestamp = 1700000000;
        // A fixed moment in UTC keeps the end of day and week independent of the clock and the
        // time zone of the machine.
        const QDateTime now(QDate(2024, 1, 10), QTime(12, 0), QTimeZone::utc());
        QCOMPARE(qint64(OcsUserStatusConnector::clearAtToTimestamp(clearAt, now)), expected);
        // An empty clear time converts to 0, which stands for no clearing.
        QCOMPARE(OcsUserStatusConnector::clearAtToTimestamp({}, now), quint64(0));
    }

    // --- assistant ----------------------------------------------------------------------------

    void assistant()
    {
        // Three routes succeed and the DELETE answers 500, so one run covers the success signal of
        // three calls and the shared error signal.
        const QString base = QStringLiteral("/ocs/v2.php/taskprocessing");
        _fixture->server.setRoute("GET", base + "/tasktypes", TestServer::ocsResponse(200, "OK", QJsonObject{{"types", QJsonObject{{"core:text2text", QJsonObject()}}}}));
        _fixture->server.setRoute("POST", base + "/schedule", TestServer::ocsResponse(200, "OK", QJsonObject{{"task", QJsonObject{{"id", 7}}}}));
        _fixture->server.setRoute("GET", base + "/tasks", TestServer::ocsResponse(200, "OK", QJsonObject{{"tasks", QJsonArray()}}));
        _fixture->server.setRoute("DELETE", base + "/task/7", HttpResponse::text(500, "broken"));

        // This connector is built directly on the account and no capabilities are set, so its
        // requests do not depend on the assistant being announced there.
        OcsAssistantConnector connector(_fixture->account);
        QSignalSpy types(&connector, &OcsAssistantConnector::taskTypesFetched);
        QSignalSpy scheduled(&connector, &OcsAssistantConnector::taskScheduled);
        QSignalSpy tasks(&connector, &OcsAssistantConnector::tasksFetched);
        QSignalSpy deleted(&connector, &OcsAssistantConnector::taskDeleted);
        QSignalSpy failed(&connector, &OcsAssistantConnector::requestError);

        connector.fetchTaskTypes();
        QVERIFY(types.wait(5000));
        QCOMPARE(types.first().at(1).toInt(), 200);
        // The signal hands over the whole JSON answer with its OCS envelope, so whoever receives
        // it has to go through "ocs" and "data" to reach the types.
        QVERIFY(types.first().at(0).toJsonDocument().object()["ocs"].toObject()["data"].toObject()["types"].toObject().contains("core:text2text"));

        connector.scheduleTask(QStringLiteral("Hello?"), QStringLiteral("core:text2text"), {QStringLiteral("earlier")}, QStringLiteral("assistant"), QString());
        QVERIFY(scheduled.wait(5000));
        // Looks at what was sent: the first argument of scheduleTask() ends up nested as "input"
        // inside "input", while the type and the app id are at the top level.
        const auto body = QJsonDocument::fromJson(_fixture->server.requests("POST", base + "/schedule").value(0).body).object();
        QCOMPARE(body["type"].toString(), QStringLiteral("core:text2text"));
        QCOMPARE(body["appId"].toString(), QStringLiteral("assistant"));
        QCOMPARE(body["input"].toObject()["input"].toString(), QStringLiteral("Hello?"));

        connector.fetchTasks(QStringLiteral("core:text2text"));
        QVERIFY(tasks.wait(5000));

        connector.deleteTask(7);
        // A refused request is reported through requestError with the HTTP status as its second
        // argument, and the signal for the successful case must stay silent.
        QVERIFY(failed.wait(5000));
        QCOMPARE(deleted.count(), 0);
        QCOMPARE(failed.first().at(1).toInt(), 500);
    }

    // --- profile ------------------------------------------------------------------------------

    void hovercard()
    {
        // A tiny picture is encoded in memory, so the icon is real PNG data without a file on
        // disk.
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::green);
        QByteArray png;
        // The buffer writes straight into png, which is therefore filled as soon as save()
        // returns.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        _fixture->server.setRoute("GET", QStringLiteral("/icons/mail.png"), HttpResponse::text(200, png, "image/png"));
        // The first action has an absolute icon address on the running server, whose port is known
        // just after init() has started it. The second has an empty one, so there is a single icon
        // to load.
        const QJsonArray actions{QJsonObject{{"title", "Email"}, {"icon", _fixture->server.url("/icons/mail.png").toString()}, {"hyperlink", "mailto:bob@example"}},
                                 QJsonObject{{"title", "Profile"}, {"icon", ""}, {"hyperlink", "https://cloud.example/u/bob"}}};
        _fixture->server.setRoute("GET", QStringLiteral("/ocs/v2.php/hovercard/v1/bob"),
                          TestServer::ocsResponse(200, "OK", QJsonObject{{"userId", "bob"}, {"actions", actions}}));

        OcsProfileConnector connector(_fixture->account);
        // The card and its icons arrive separately. Waiting for iconLoaded after hovercardFetched
        // works because the icon needs a request of its own, which ends later.
        QSignalSpy fetched(&connector, &OcsProfileConnector::hovercardFetched);
        QSignalSpy iconLoaded(&connector, &OcsProfileConnector::iconLoaded);
        connector.fetchHovercard(QStringLiteral("bob"));
        QVERIFY(fetched.wait(5000));
        // The size is checked first because the two lines below index the actions.
        QCOMPARE(connector.hovercard()._actions.size(), std::size_t(2));
        QCOMPARE(connector.hovercard()._actions[1]._title, QStringLiteral("Profile"));
        QCOMPARE(connector.hovercard()._actions[0]._link, QUrl(QStringLiteral("mailto:bob@example")));
        QVERIFY(iconLoaded.wait(5000));
        // The signal carries the index of the action whose icon is there, and the picture has been
        // stored in the card by then.
        QCOMPARE(iconLoaded.first().at(0).value<std::size_t>(), std::size_t(0));
        QVERIFY(!connector.hovercard()._actions[0]._icon.isNull());
    }
};

VYN_TEST_CLASS(TestConnectors)
#include "testconnectors.moc"
