/*
 * Runs the notification fetch, the notification action job and the chat reply against a scripted
 * HTTP server and checks both what they send and what they signal. Before each test a new server,
 * account and connected account state are made, and afterwards they are dropped again. A fetch
 * goes through a helper that starts a handler, records its signals and waits until the handler is
 * gone, so a test compares plain values. Replies come from the notification backend, or from
 * routes and delays that a test sets before it starts the request. The ETag kept on the account
 * state links one fetch to the next, so the order of fetches within a test matters.
 */
#include "activitybackend.h"
#include "scriptedaccountstate.h"
#include "serveraccount.h"
#include "testregistry.h"
#include "activitytestutils.h"

#include "accountstate.h"
#include "activity/murmelreply.h"
#include "activity/notificationhandler.h"
#include "notificationconfirmjob.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using Vyn::Test::ActivityBackend;
using Vyn::Test::HttpRequest;
using Vyn::Test::HttpResponse;
using Vyn::Test::ScriptedAccountState;
using Vyn::Test::ServerAccount;

namespace {

const QString notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");

// The status text stays "ok" whatever the code, so a test using this body shows that the number
// alone decides the reported result.
QString ocsXml(int statusCode)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<ocs><meta><status>ok</status><statuscode>%1</statuscode></meta><data/></ocs>\n")
        .arg(statusCode);
}

// What one fetch reported.
struct Fetch
{
    bool started = false;
    // One entry per signal, not per notification: an empty outer list means the signal never came,
    // which differs from a signal that carried an empty list.
    QList<ActivityList> notificationLists;
    QList<ActivityList> callLists;
    int finished = 0;
};

} // namespace

// Qt Test runs each private slot as a test, so helpers have to stay above the slots section. A
// slot whose name ends in _data fills the table for the test of the same name.
class TestServerNotifications : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    // Declared after the fixture so that it is also destroyed before it, the same order that
    // cleanup() follows.
    ScriptedAccountState::Ptr _state;

    ActivityBackend *backend() { return _fixture->server.activityBackend(); }

    // Runs one fetch to its end and returns what it signalled. The wait sits in a lambda because
    // QTRY_VERIFY leaves its function with a bare return on failure, which a function returning a
    // Fetch cannot do.
    Fetch fetch()
    {
        Fetch result;
        // The guarded pointer turns null when the handler deletes itself; that is the end the wait
        // below looks for, and it also comes when nothing was started.
        QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(_state.data());
        connect(handler, &ServerNotificationHandler::newNotificationList, this, [&result](const ActivityList &l) { result.notificationLists.append(l); });
        connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, [&result](const ActivityList &l) { result.callLists.append(l); });
        connect(handler, &ServerNotificationHandler::jobFinished, this, [&result] { ++result.finished; });
        result.started = handler->startFetchNotifications();
        // Every path ends with the handler deleting itself.
        [&] { QTRY_VERIFY(handler.isNull()); }();
        return result;
    }

    // The log covers all fetches since init(), so tests use first() and last() to pick out one of
    // them.
    QList<HttpRequest> notificationRequests() const { return _fixture->server.requests("GET", notificationsPath); }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        // The mapping test expects this id as the accountId of each activity.
        _fixture->account->setId(QStringLiteral("3"));
        _state = ScriptedAccountState::connected(_fixture->account);
    }

    void cleanup()
    {
        // The state goes before the server and account it was made from. Resetting it is harmless
        // when a test has already done so.
        _state.reset();
        _fixture.reset();
    }

    void fetchesWithEtagAndNotModified()
    {
        backend()->addNotification(Test::parseJsonObject(R"({"subject": "First", "object_type": "files"})"));

        // First fetch: no "If-None-Match" at all, and the ETag is kept on the account.
        Fetch first = fetch();
        QVERIFY(first.started);
        QCOMPARE(first.finished, 1);
        QCOMPARE(first.notificationLists.size(), 1);
        QCOMPARE(first.notificationLists.first().first().subject, QStringLiteral("First"));
        QVERIFY(!notificationRequests().first().hasHeader("If-None-Match"));
        QCOMPARE(_state->notificationsEtagResponseHeader(), backend()->notificationsEtag());

        // Unchanged: the server answers 304 and only jobFinished comes.
        Fetch second = fetch();
        // The second request must carry the tag stored by the first; that is what lets the server
        // answer 304.
        QCOMPARE(notificationRequests().last().header("If-None-Match"), backend()->notificationsEtag());
        QCOMPARE(second.finished, 1);
        QVERIFY(second.notificationLists.isEmpty());
        QVERIFY(second.callLists.isEmpty());

        // Changed: a new list with the new ETag.
        backend()->addNotification(Test::parseJsonObject(R"({"subject": "Second"})"));
        Fetch third = fetch();
        QCOMPARE(third.notificationLists.size(), 1);
        QCOMPARE(third.notificationLists.first().size(), 2);
        // The notification added later comes first in the list.
        QCOMPARE(third.notificationLists.first().first().subject, QStringLiteral("Second"));
        QCOMPARE(_state->notificationsEtagResponseHeader(), backend()->notificationsEtag());
    }

    void anAccountStateGoneBeforeTheAnswerIsLeftAlone()
    {
        // The account goes while the fetch is under way: its answer (with a new ETag) must not
        // reach the state that is gone.
        backend()->addNotification(Test::parseJsonObject(R"({"subject": "Late"})"));
        // The delay keeps the answer outstanding while the state is dropped below. Without it the
        // reply might be handled first and the test would prove nothing.
        _fixture->server.addFault(Test::ServerFault::delayed(std::chrono::milliseconds(300)).on("GET", notificationsPath));
        QPointer<ServerNotificationHandler> handler = new ServerNotificationHandler(_state.data());
        QSignalSpy finished(handler.data(), &ServerNotificationHandler::jobFinished);
        QVERIFY(handler->startFetchNotifications());
        _state.reset();
        // The handler must still report its end without the state, or whoever waits for
        // jobFinished would wait forever.
        QVERIFY(finished.wait(5000));
        QTRY_VERIFY(handler.isNull());
    }

    void parsesAReplyWithoutEtag()
    {
        backend()->setSendNotificationsEtag(false);
        backend()->addNotification(Test::parseJsonObject(R"({"subject": "No tag"})"));
        // The second round shows that an unchanged list is delivered again when there is no tag to
        // compare.
        for (int round = 0; round < 2; ++round) {
            Fetch f = fetch();
            QCOMPARE(f.notificationLists.size(), 1);
            QCOMPARE(f.notificationLists.first().first().subject, QStringLiteral("No tag"));
        }
        QVERIFY(_state->notificationsEtagResponseHeader().isEmpty());
        for (const HttpRequest &request : notificationRequests())
            QVERIFY(!request.hasHeader("If-None-Match"));
    }

    void ignoresAnUnchangedReplyOfAServerWithoutConditionalRequests()
    {
        // A server that answers 200 with the very ETag it was sent.
        _fixture->server.setRoute("GET", notificationsPath, [](const HttpRequest &) {
            HttpResponse r = Test::TestServer::ocsResponse(200, QStringLiteral("OK"), QJsonArray{QJsonObject{{"subject", "Same"}}});
            // The quotes are part of the ETag value.
            r.setHeader("ETag", "\"same\"");
            return r;
        });
        // This fetch stores the tag, so the next one gets a full 200 reply with an equal tag and
        // must drop its list, as it would after a 304.
        QCOMPARE(fetch().notificationLists.size(), 1);
        Fetch again = fetch();
        QCOMPARE(again.finished, 1);
        QVERIFY(again.notificationLists.isEmpty());
    }

    void reportsFailuresWithJobFinishedOnly()
    {
        _fixture->server.setRoute("GET", notificationsPath, HttpResponse::text(500, "broken"));
        Fetch f = fetch();
        QVERIFY(f.started);
        QCOMPARE(f.finished, 1);
        QVERIFY(f.notificationLists.isEmpty());
        // No tag may be kept from a failed reply, as the next fetch would then be conditional on a
        // list that was never delivered.
        QVERIFY(_state->notificationsEtagResponseHeader().isEmpty());
    }

    void startsNothingWhenItCannot()
    {
        // Notifications switched off on the server.
        _fixture->account->setCapabilities({{QStringLiteral("core"), QVariantMap{{QStringLiteral("pollinterval"), 60}}}});
        // The new capabilities have no notifications entry, which is enough to refuse the fetch.
        Fetch off = fetch();
        QVERIFY(!off.started);
        QCOMPARE(off.finished, 0);

        // Switched on again, but not connected.
        _fixture->account->setCapabilities({{QStringLiteral("notifications"), QVariantMap{{QStringLiteral("ocs-endpoints"), QStringList{"list"}}}}});
        _state->setState(AccountState::Disconnected);
        Fetch disconnected = fetch();
        QVERIFY(!disconnected.started);
        QCOMPARE(disconnected.finished, 0);
        QVERIFY(notificationRequests().isEmpty());

        _state->setState(AccountState::Connected);
        // Only the connection state changed since the refusal, so that alone was the cause.
        QVERIFY(fetch().started);
    }

    void mapsChatCallAndDismiss()
    {
        const QString base = _fixture->server.baseUrl().toString();
        // Ten seconds and two minutes lie on either side of the age up to which a call still
        // rings.
        const QString tenSecondsAgo = QDateTime::currentDateTimeUtc().addSecs(-10).toString(Qt::ISODate);
        const QString twoMinutesAgo = QDateTime::currentDateTimeUtc().addSecs(-120).toString(Qt::ISODate);
        // Not primary, so a primary flag found on another link was set by the client.
        const QJsonObject serverAction{{"label", "View"}, {"link", "/x"}, {"type", "WEB"}, {"primary", false}};
        const QJsonObject annUser{{"user", QJsonObject{{"type", "user"}, {"id", "ann"}, {"name", "Ann"}}}};

        // The object id holds token and message id: "tok/57" becomes conversation "tok" and
        // message "57".
        backend()->addNotification({{"notification_id", 1}, {"object_type", "chat"}, {"object_id", "tok/57"}, {"actions", QJsonArray{serverAction}},
            {"subjectRichParameters", annUser}, {"link", "/call/tok"}});
        backend()->addNotification({{"notification_id", 2}, {"object_type", "chat"}, {"object_id", "tok"}});
        backend()->addNotification({{"notification_id", 3}, {"object_type", "call"}, {"object_id", "room"}, {"datetime", tenSecondsAgo},
            {"actions", QJsonArray{serverAction}}, {"subjectRichParameters", annUser}});
        backend()->addNotification({{"notification_id", 4}, {"object_type", "call"}, {"object_id", "old"}, {"datetime", twoMinutesAgo}});
        backend()->addNotification({{"notification_id", 5}, {"object_type", "files"}, {"shouldNotify", false}});
        backend()->addNotification({{"notification_id", 6}, {"object_type", "remote_share"}});

        Fetch f = fetch();
        QCOMPARE(f.notificationLists.size(), 1);
        // Looked up by id, so the checks below do not depend on the order of the list.
        QHash<qint64, Activity> byId;
        for (const Activity &a : f.notificationLists.first()) {
            QCOMPARE(a.type, Activity::NotificationType);
            QCOMPARE(a.accountId, QStringLiteral("3"));
            byId.insert(a.id, a);
        }
        // All six arrive, including the one with shouldNotify false and the call too old to ring.
        QCOMPARE(byId.size(), 6);

        const Activity chat = byId.value(1);
        QCOMPARE(chat.murmelNotificationData.conversationToken, QStringLiteral("tok"));
        QCOMPARE(chat.murmelNotificationData.messageId, QStringLiteral("57"));
        QCOMPARE(chat.links.size(), 2);
        // For a chat, Reply goes in front of the server's action and is primary; for a call (id 3)
        // it comes last and is not.
        QCOMPARE(chat.links.at(0).verb, QByteArrayLiteral("REPLY"));
        QCOMPARE(chat.links.at(0).label, QStringLiteral("Reply"));
        QVERIFY(chat.links.at(0).primary);
        QCOMPARE(chat.murmelNotificationData.userAvatar, base + QStringLiteral("/index.php/avatar/ann/128"));
        // The relative link was resolved against the server's base URL.
        QCOMPARE(chat.link.toString(), base + QStringLiteral("/call/tok"));
        const auto user = chat.subjectRichParameters.value(QStringLiteral("user")).value<RichSubjectParameter>();
        QCOMPARE(user.name, QStringLiteral("Ann"));
        QVERIFY(user.link.isEmpty());

        QCOMPARE(byId.value(2).murmelNotificationData.conversationToken, QStringLiteral("tok"));
        // Without a slash the whole object id is the token.
        QVERIFY(byId.value(2).murmelNotificationData.messageId.isEmpty());

        const Activity call = byId.value(3);
        QCOMPARE(call.links.size(), 2);
        QCOMPARE(call.links.at(0).verb, QByteArrayLiteral("WEB"));
        QCOMPARE(call.links.at(1).verb, QByteArrayLiteral("REPLY"));
        QVERIFY(!call.links.at(1).primary);
        QCOMPARE(call.murmelNotificationData.userAvatar, base + QStringLiteral("/index.php/avatar/ann/128"));

        // Only the recent call rings, and its copy carries the server's actions alone.
        QCOMPARE(f.callLists.size(), 1);
        QCOMPARE(f.callLists.first().size(), 1);
        QCOMPARE(f.callLists.first().first().id, 3);
        QCOMPARE(f.callLists.first().first().links.size(), 1);
        QCOMPARE(f.callLists.first().first().links.first().verb, QByteArrayLiteral("WEB"));

        const Activity files = byId.value(5);
        QVERIFY(!files.shouldNotify);
        // The server sent no actions here, so the only link is the added Dismiss. The remote share
        // (id 6) gets none.
        QCOMPARE(files.links.size(), 1);
        QCOMPARE(files.links.first().verb, QByteArrayLiteral("DELETE"));
        QCOMPARE(files.links.first().label, QStringLiteral("Dismiss"));
        QVERIFY(files.links.first().primary);
        QVERIFY(byId.value(6).links.isEmpty());
        // A notification without the field counts as shouldNotify true.
        QVERIFY(byId.value(6).shouldNotify);
    }

    void confirmJobReportsTheOcsStatus_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::newRow("xml 100") << ocsXml(100).toUtf8() << 100;
        QTest::newRow("xml 997") << ocsXml(997).toUtf8() << 997;
        // 99999999999 is above the largest 32-bit int, 2147483647, so the conversion fails and 0
        // is reported.
        QTest::newRow("xml above int") << ocsXml(0).replace("<statuscode>0<", "<statuscode>99999999999<").toUtf8() << 0;
        QTest::newRow("xml without status") << QByteArray("<?xml version=\"1.0\"?>\n<ocs/>") << 0;
        // The body carries status 100, but as JSON; only XML is read, so the code is 0.
        QTest::newRow("json") << Test::TestServer::ocsJson(100, QStringLiteral("OK"), QJsonArray()) << 0;
        QTest::newRow("empty") << QByteArray() << 0;
    }

    void confirmJobReportsTheOcsStatus()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        const QString path = QStringLiteral("/ocs/v2.php/apps/x/act");
        // HTTP status 200 for every row, so the differing codes can only come from the body.
        _fixture->server.setRoute("*", path, HttpResponse::text(200, body, "text/xml"));
        for (const QByteArray &verb : {QByteArrayLiteral("POST"), QByteArrayLiteral("DELETE"), QByteArrayLiteral("GET")}) {
            auto *job = new NotificationConfirmJob(_fixture->account);
            job->setLinkAndVerb(_fixture->server.url(path), verb);
            QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
            job->start();
            QVERIFY(finished.wait());
            QCOMPARE(finished.first().at(0).toString(), QString::fromUtf8(body));
            QCOMPARE(finished.first().at(1).toInt(), code);

            // The log also holds the requests of the earlier verbs, so the last one belongs to
            // this job.
            const HttpRequest request = _fixture->server.requests("*", path).last();
            QCOMPARE(request.method, verb);
            QCOMPARE(request.header("Ocs-APIREQUEST"), QByteArrayLiteral("true"));
            QCOMPARE(request.header("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));
            QVERIFY(request.body.isEmpty());
            QVERIFY(request.hasHeader("Authorization"));
        }
    }

    void confirmJobSendsNothingForAnInvalidLink()
    {
        auto *job = new NotificationConfirmJob(_fixture->account);
        // The IPv6 bracket is never closed, which makes the URL invalid.
        job->setLinkAndVerb(QUrl(QStringLiteral("http://[::1")), "POST");
        QVERIFY(!QUrl(QStringLiteral("http://[::1")).isValid());
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        // Must be set before start(). Qt Test also fails the test if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Attempt to trigger invalid URL")));
        job->start();
        // Runs the event loop for a moment, so that a request or signal sent late would still be
        // seen.
        QTest::qWait(50);
        QVERIFY(finished.isEmpty());
        const auto requests = _fixture->server.requests();
        QVERIFY(std::none_of(requests.cbegin(), requests.cend(), [](const HttpRequest &r) { return r.method == "POST"; }));
        // The job never finished, so the test frees it itself.
        delete job;
    }

    void confirmJobKeepsCredentialsAtHome()
    {
        // An action pointing at another origin (here another port) is sent without the account's credentials.
        Test::TestServer other;
        QVERIFY(other.listen());
        other.setRoute("POST", QStringLiteral("/act"), HttpResponse::text(200, ocsXml(200).toUtf8()));
        auto *job = new NotificationConfirmJob(_fixture->account);
        job->setLinkAndVerb(other.url(QStringLiteral("/act")), "POST");
        QSignalSpy finished(job, &NotificationConfirmJob::jobFinished);
        job->start();
        QVERIFY(finished.wait());
        QCOMPARE(finished.first().at(1).toInt(), 200);
        // Exactly one request arrived, so the missing headers below are those of the action
        // itself.
        QCOMPARE(other.requests().size(), 1);
        QVERIFY(other.requests().first().header("Authorization").isEmpty());
        QVERIFY(other.requests().first().header("Cookie").isEmpty());
    }

    void chatReplyReportsTheStoredText()
    {
        QPointer<MurmelReply> reply = new MurmelReply(_state.data());
        QSignalSpy sent(reply.data(), &MurmelReply::replyMessageSent);
        // The ampersand checks the form encoding: sent raw, it would end the field and leave only
        // "Hi ".
        reply->sendReplyMessage(QStringLiteral("tok"), QStringLiteral("Hi & bye"), QString());
        QVERIFY(sent.wait());
        QCOMPARE(sent.first().first().toString(), QStringLiteral("Hi & bye"));
        QCOMPARE(backend()->chatMessages().size(), 1);
        QCOMPARE(backend()->chatMessages().first().token, QStringLiteral("tok"));
        QCOMPARE(backend()->chatMessages().first().message, QStringLiteral("Hi & bye"));
        // An empty replyTo is still sent.
        QVERIFY(_fixture->server.requests("POST", QStringLiteral("/ocs/v2.php/apps/kolvet/api/v1/chat/tok")).last().formData().hasQueryItem(QStringLiteral("replyTo")));
        QTRY_VERIFY(reply.isNull());
    }

    void chatReplyReportsEvenOnFailure()
    {
        _fixture->server.setRoute("POST", QStringLiteral("/ocs/v2.php/apps/kolvet/api/v1/chat/tok"),
            Test::TestServer::ocsResponse(404, QStringLiteral("No room"), QJsonObject{{"message", "kept"}}, 404));
        QPointer<MurmelReply> reply = new MurmelReply(_state.data());
        QSignalSpy sent(reply.data(), &MurmelReply::replyMessageSent);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Status code 404")));
        reply->sendReplyMessage(QStringLiteral("tok"), QStringLiteral("Hi"), QStringLiteral("57"));
        QVERIFY(sent.wait());
        // The text comes from the reply's data even on a 404; the text sent was "Hi".
        QCOMPARE(sent.first().first().toString(), QStringLiteral("kept"));
        QCOMPARE(_fixture->server.requests("POST", QStringLiteral("/ocs/v2.php/apps/kolvet/api/v1/chat/tok")).last().formData().queryItemValue(QStringLiteral("replyTo")),
            QStringLiteral("57"));
        QTRY_VERIFY(reply.isNull());
    }
};

VYN_TEST_CLASS(TestServerNotifications)
#include "testservernotifications.moc"
