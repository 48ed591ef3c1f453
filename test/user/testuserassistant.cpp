/*
 * Drives a real User object against a local test server and checks what the assistant chat shows
 * and which requests reach the server. A question makes the user fetch the task types, schedule a
 * task, list tasks until its own one has ended, and delete it. Tests script the outcome through
 * the backend or through faults on single paths, submit a question, and spin the event loop until
 * the request is no longer in progress. They then compare the user's properties with the server's
 * request log. Fixture, account state and user are rebuilt for each test row, so request counts
 * and task ids start afresh.
 */
#include "testregistry.h"

#include "assistantbackend.h"
#include "scriptedaccountstate.h"
#include "serveraccount.h"
#include "tray/user.h"

#include "libsync/account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

const QString assistantTestTaskTypesPath = QStringLiteral("/ocs/v2.php/taskprocessing/tasktypes");
const QString assistantTestSchedulePath = QStringLiteral("/ocs/v2.php/taskprocessing/schedule");
const QString assistantTestTasksPath = QStringLiteral("/ocs/v2.php/taskprocessing/tasks");
const QString assistantTestChatType = QStringLiteral("core:text2text:chat");

// A map comparison covers the key set too, so a message with an additional key beside role and
// text would fail the tests that compare whole message lists.
QVariantMap assistantTestMessage(const QString &role, const QString &text)
{
    return {{QStringLiteral("role"), role}, {QStringLiteral("text"), text}};
}

} // namespace

/// The assistant chat of a user against the test server's task processing: task types, the
/// history sent, polling until the task ends, giving up, a new conversation and errors.
class TestUserAssistant : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    // The user works on this state and the state on the fixture's account, so the members are
    // declared in the order they depend on each other and are destroyed in the reverse order.
    AccountStatePtr _state;
    std::unique_ptr<User> _user;

    AssistantBackend *backend() const { return _fixture->server.assistantBackend(); }
    TestServer &server() const { return _fixture->server; }

    /// The JSON body of the n-th schedule request.
    QJsonObject scheduled(int n) const
    {
        // An index past the logged requests gives an empty object, so a request that was not sent
        // shows up as a failed comparison instead of an out-of-range access.
        const auto requests = server().requests("POST", assistantTestSchedulePath);
        return n < requests.size() ? QJsonDocument::fromJson(requests.at(n).body).object() : QJsonObject();
    }
    static QJsonArray historyOf(const QJsonObject &body)
    {
        // Missing keys turn into empty objects and an empty array along this chain, so a body
        // without history compares as an empty history.
        return body.value(QStringLiteral("input")).toObject().value(QStringLiteral("history")).toArray();
    }
    static QString historyEntry(const QString &role, const QString &content)
    {
        // A history entry is a string that holds compact JSON, not a nested object. QJsonObject
        // orders its keys, so the text is {"content":"Hi","role":"human"} whatever order is
        // written here, and it is compared character by character.
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}}).toJson(QJsonDocument::Compact));
    }
    qsizetype taskListings() const { return server().requests("GET", assistantTestTasksPath).size(); }

private Q_SLOTS:
    void init()
    {
        // Qt Test runs this before every data row as well as before each plain test. The server
        // has to be started before the account is used, and the capability is set before the user
        // is created so that the assistant counts as available from the start.
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        _fixture->account->setCapabilities({{QStringLiteral("assistant"), QVariantMap{{QStringLiteral("enabled"), true}}}});
        _state = ScriptedAccountState::connected(_fixture->account);
        _user = std::make_unique<User>(_state);
        // Five milliseconds keeps the polling tests short; tests that depend on the pace of
        // polling set their own interval.
        _user->setAssistantPollInterval(std::chrono::milliseconds(5));
        backend()->setTaskTypes({assistantTestChatType});
    }

    void cleanup()
    {
        // Teardown goes from the user back to the server, so the user is released while the
        // account and server it talks to still exist.
        _user.reset();
        _state.reset();
        _fixture.reset();
    }

    void conversationSendsEarlierTurnsAsHistory_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("used");
        // The chat type is listed second and still expected, so the choice follows a preference
        // and not the server's order. In the next row the plain type is taken and the unknown one
        // is passed over.
        QTest::newRow("chat and plain") << QStringList{QStringLiteral("core:text2text"), assistantTestChatType} << assistantTestChatType;
        QTest::newRow("plain only") << QStringList{QStringLiteral("core:text2text"), QStringLiteral("core:other")}
                                    << QStringLiteral("core:text2text");
    }
    void conversationSendsEarlierTurnsAsHistory()
    {
        QFETCH(QStringList, types);
        QFETCH(QString, used);
        backend()->setTaskTypes(types);
        // With the count 2 the task is not finished at once, so the answer has to be reached by
        // repeated polling.
        backend()->setAnswer(QStringLiteral("Hello!"), QStringLiteral("STATUS_SUCCESSFUL"), 2);
        QSignalSpy progress(_user.get(), &User::assistantRequestInProgressChanged);

        _user->submitAssistantQuestion(QStringLiteral("  Hi  "));
        // The surrounding spaces are trimmed before the question is stored, shown and sent.
        QCOMPARE(_user->assistantQuestion(), QStringLiteral("Hi"));
        QVERIFY(_user->assistantRequestInProgress());
        // The state is checked before the event loop runs again, so no reply can have been handled
        // yet. The text has a no-break space before the ellipsis, and an ordinary space would not
        // compare equal.
        QCOMPARE(_user->assistantResponse(), QStringLiteral("Sending your request\u00a0…"));
        QCOMPARE(_user->assistantMessages(), (QVariantList{assistantTestMessage(QStringLiteral("user"), QStringLiteral("Hi"))}));

        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QCOMPARE(_user->assistantError(), QString());
        // The response property carries progress text here; the answer itself arrives as a
        // message, and the progress text is emptied at that point.
        QCOMPARE(_user->assistantResponse(), QString());
        QCOMPARE(_user->assistantMessages(), (QVariantList{assistantTestMessage(QStringLiteral("user"), QStringLiteral("Hi")),
                                                 assistantTestMessage(QStringLiteral("assistant"), QStringLiteral("Hello!"))}));
        // One change when the request starts and one when it ends; a third would mean the flag
        // flickered between scheduling and polling.
        QCOMPARE(progress.size(), 2);
        // The first question asked for the task types and carried itself as history.
        QCOMPARE(server().requests("GET", assistantTestTaskTypesPath).size(), 1);
        const QJsonObject first = scheduled(0);
        QCOMPARE(first.value(QStringLiteral("type")).toString(), used);
        QCOMPARE(first.value(QStringLiteral("appId")).toString(), QStringLiteral("assistant"));
        QCOMPARE(first.value(QStringLiteral("input")).toObject().value(QStringLiteral("input")).toString(), QStringLiteral("Hi"));
        QCOMPARE(historyOf(first), QJsonArray{historyEntry(QStringLiteral("human"), QStringLiteral("Hi"))});
        // Only the task asked about was looked for, and it is deleted once answered.
        QVERIFY(!server().requests("GET", assistantTestTasksPath).isEmpty());
        // The type contains colons, which may be percent-encoded in the query, so it is decoded
        // fully before the comparison.
        QCOMPARE(server().requests("GET", assistantTestTasksPath).constFirst().query.queryItemValue(QStringLiteral("taskType"), QUrl::FullyDecoded), used);
        // The request counts as finished before the deletion has reached the server, so this has
        // to wait. The id is 1 because this is the first task of a fresh backend.
        QTRY_COMPARE(backend()->deletedTaskIds(), QList<qint64>{1});

        // A later question sends the earlier turns only, and knows the task type.
        backend()->setAnswer(QStringLiteral("Fine."), QStringLiteral("STATUS_SUCCESSFUL"), 0);
        _user->submitAssistantQuestion(QStringLiteral("How are you?"));
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        // Still one listing of task types after two questions: the type found for the first one is
        // reused.
        QCOMPARE(server().requests("GET", assistantTestTaskTypesPath).size(), 1);
        QCOMPARE(historyOf(scheduled(1)), (QJsonArray{historyEntry(QStringLiteral("human"), QStringLiteral("Hi")),
                                              historyEntry(QStringLiteral("assistant"), QStringLiteral("Hello!"))}));
        // Two questions and two answers; the second exchange is appended to the first.
        QCOMPARE(_user->assistantMessages().size(), 4);
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Fine."));
    }

    void outputShapes_data()
    {
        QTest::addColumn<QJsonValue>("output");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QJsonValue(QStringLiteral("a")) << "a";
        QTest::newRow("output text") << QJsonValue(QJsonObject{{QStringLiteral("output"), QStringLiteral("b")}}) << "b";
        QTest::newRow("nested text") << QJsonValue(QJsonObject{{QStringLiteral("output"), QJsonObject{{QStringLiteral("text"), QStringLiteral("c")}}}}) << "c";
        QTest::newRow("nested answer") << QJsonValue(QJsonObject{{QStringLiteral("output"), QJsonObject{{QStringLiteral("answer"), QStringLiteral("d")}}}}) << "d";
        QTest::newRow("outer answer") << QJsonValue(QJsonObject{{QStringLiteral("answer"), QStringLiteral("e")}}) << "e";
        QTest::newRow("markup stays text") << QJsonValue(QStringLiteral("<b>bold</b> [x](javascript:1)")) << "<b>bold</b> [x](javascript:1)";
        // An output without text still adds an assistant message, with empty text, which is why
        // the count checked in the test is 2 for this row too.
        QTest::newRow("none") << QJsonValue(QJsonValue::Null) << "";
    }
    void outputShapes()
    {
        QFETCH(QJsonValue, output);
        QFETCH(QString, text);
        // The count 0 lets the task be finished at the first look, since these rows are about
        // reading the output and not about polling.
        backend()->setAnswer(output, QStringLiteral("STATUS_SUCCESSFUL"), 0);
        _user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QCOMPARE(_user->assistantMessages().size(), 2);
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), text);
    }

    void failedTaskAddsItsOutputWithoutError()
    {
        // A task that ended as failed is treated as ended: polling stops, its output becomes the
        // assistant's message, and the error text stays empty. Errors are reported for failed
        // requests, not for this status.
        backend()->setAnswer(QStringLiteral("partial"), QStringLiteral("STATUS_FAILED"), 1);
        _user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("partial"));
        QCOMPARE(_user->assistantError(), QString());
    }

    void refusedQuestions()
    {
        // Only spaces: nothing happens.
        _user->submitAssistantQuestion(QStringLiteral("   "));
        QVERIFY(!_user->assistantRequestInProgress());
        QVERIFY(_user->assistantMessages().isEmpty());

        // One question at a time; the running one goes on.
        backend()->setAnswer(QStringLiteral("first"), QStringLiteral("STATUS_SUCCESSFUL"), 1);
        _user->submitAssistantQuestion(QStringLiteral("one"));
        _user->submitAssistantQuestion(QStringLiteral("two"));
        // The refusal sets the error but leaves the stored question at "one". The counts below
        // confirm it: two messages, a question and its answer, and one schedule request.
        QCOMPARE(_user->assistantError(), QStringLiteral("Assistant is already processing a request."));
        QCOMPARE(_user->assistantQuestion(), QStringLiteral("one"));
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QCOMPARE(_user->assistantMessages().size(), 2);
        QCOMPARE(server().requests("POST", assistantTestSchedulePath).size(), 1);

        // An account whose server has no assistant.
        _fixture->account->setCapabilities({});
        _user->submitAssistantQuestion(QStringLiteral("three"));
        QCOMPARE(_user->assistantError(), QStringLiteral("Assistant is not available for this account."));
        QVERIFY(!_user->assistantRequestInProgress());
    }

    void givingUpDeletesTheServerTask()
    {
        // With -1 the task does not finish during the test, so the user has to stop by itself.
        backend()->setAnswer(QStringLiteral("never"), QStringLiteral("STATUS_SUCCESSFUL"), -1);
        _user->setAssistantPollInterval(std::chrono::milliseconds(0));
        _user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QVERIFY(!_user->isAssistantPolling());
        // The limit is a number of looks, not a time: 60 listings, however short the interval is.
        QTRY_COMPARE(taskListings(), 60);
        // Giving up leaves the last progress text standing and adds no assistant message, so the
        // question is the one message left.
        QCOMPARE(_user->assistantResponse(), QStringLiteral("Waiting for the assistant response…"));
        QCOMPARE(_user->assistantMessages().size(), 1);
        QTRY_COMPARE(backend()->deletedTaskIds(), QList<qint64>{1});
        QVERIFY(backend()->tasks().isEmpty());

        // The field is free again: a new question is taken.
        backend()->setAnswer(QStringLiteral("now"), QStringLiteral("STATUS_SUCCESSFUL"), 0);
        // Polls every turn of the event loop would give up before the server's first answer.
        _user->setAssistantPollInterval(std::chrono::milliseconds(100));
        _user->submitAssistantQuestion(QStringLiteral("again"));
        // At 100 ms between looks, 60 looks take about 6 s, which is longer than the 5 s
        // QTRY_VERIFY waits by default.
        QTRY_VERIFY_WITH_TIMEOUT(!_user->assistantRequestInProgress(), 10000);
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("now"));
    }

    // However short the interval, the next look at the task is sent only once the previous one
    // was answered: at a slow server the looks do not pile up.
    void pollsWaitForTheirAnswer()
    {
        backend()->setAnswer(QStringLiteral("slow"), QStringLiteral("STATUS_SUCCESSFUL"), 3);
        _user->setAssistantPollInterval(std::chrono::milliseconds(0));
        server().addFault(ServerFault::delayed(std::chrono::milliseconds(50)).on("GET", assistantTestTasksPath));
        // At each answer to a listing, how many listings the server has seen and not answered.
        QObject context;
        qsizetype listingReplies = 0;
        qsizetype mostUnanswered = 0;
        connect(_fixture->account->networkAccessManager(), &QNetworkAccessManager::finished, &context, [&](QNetworkReply *reply) {
            if (reply->url().path() != assistantTestTasksPath)
                return;
            ++listingReplies;
            // The reply being handled is already counted, so a lone listing gives 1 - 1 = 0, while
            // a second one sent in the meantime would give 2 - 1 = 1.
            mostUnanswered = std::max(mostUnanswered, taskListings() - listingReplies);
        });

        _user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY_WITH_TIMEOUT(!_user->assistantRequestInProgress(), 10000);
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("slow"));
        QCOMPARE(mostUnanswered, 0);
        QCOMPARE(taskListings(), listingReplies);
    }

    void otherTasksOfTheTypeAreIgnored()
    {
        // This task has the right type and is already finished, so a user that matched by type
        // alone would take its output.
        backend()->addTask({{QStringLiteral("id"), 100}, {QStringLiteral("type"), assistantTestChatType},
            {QStringLiteral("status"), QStringLiteral("STATUS_SUCCESSFUL")}, {QStringLiteral("output"), QStringLiteral("not yours")}});
        backend()->setAnswer(QStringLiteral("yours"), QStringLiteral("STATUS_SUCCESSFUL"), 2);
        _user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QCOMPARE(_user->assistantMessages().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("yours"));
        // The scheduled task gets the id after the added 100. The list is compared as a whole, so
        // deleting the foreign task would fail here as well.
        QTRY_COMPARE(backend()->deletedTaskIds(), QList<qint64>{101});
    }

    void noPollingWithoutATaskId()
    {
        // A finished task of someone else's question is on the server.
        backend()->addTask({{QStringLiteral("id"), 7}, {QStringLiteral("type"), assistantTestChatType},
            {QStringLiteral("status"), QStringLiteral("STATUS_SUCCESSFUL")}, {QStringLiteral("output"), QStringLiteral("stale")}});
        // The reply is a success whose task object has no id. Without an id the user could not
        // tell its task from the stale one above, so the request has to end here.
        server().setRoute("POST", assistantTestSchedulePath,
            TestServer::ocsResponse(200, QStringLiteral("OK"), QJsonObject{{QStringLiteral("task"), QJsonObject()}}, 200));
        _user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QCOMPARE(_user->assistantError(), QStringLiteral("The assistant did not accept the request."));
        QVERIFY(!_user->isAssistantPolling());
        // Gives a listing that was wrongly queued the chance to go out before the count of 0 is
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(taskListings(), 0);
        QCOMPARE(_user->assistantMessages().size(), 1);
    }

    void newConversationStopsPollingAndDeletesTheTask()
    {
        backend()->setAnswer(QStringLiteral("late"), QStringLiteral("STATUS_SUCCESSFUL"), 0);
        // With an hour between looks the timer does not fire during the test, so the one listing
        // is the one asked for explicitly below.
        _user->setAssistantPollInterval(std::chrono::hours(1));
        // Counts the replies to task listings as the user's jobs get them.
        QObject context;
        int listingReplies = 0;
        connect(_fixture->account->networkAccessManager(), &QNetworkAccessManager::finished, &context,
            [&listingReplies](QNetworkReply *reply) { listingReplies += reply->url().path() == assistantTestTasksPath ? 1 : 0; });
        QSignalSpy messages(_user.get(), &User::assistantMessagesChanged);
        _user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY(_user->isAssistantPolling());
        // The listing that carries the answer comes late.
        server().addFault(ServerFault::delayed(std::chrono::milliseconds(100)).on("GET", assistantTestTasksPath));
        _user->pollAssistantNow();
        // The server has now seen the listing but holds its answer back for 100 ms, so the
        // conversation is cleared while a reply is outstanding.
        QTRY_COMPARE(taskListings(), 1);

        _user->clearAssistantResponse();
        QVERIFY(!_user->isAssistantPolling());
        QVERIFY(!_user->assistantRequestInProgress());
        QVERIFY(_user->assistantMessages().isEmpty());
        QVERIFY(_user->assistantQuestion().isEmpty());
        QVERIFY(_user->assistantResponse().isEmpty());
        QTRY_COMPARE(backend()->deletedTaskIds(), QList<qint64>{1});

        // The late answer does not come back into the new conversation.
        QTRY_COMPARE(listingReplies, 1);
        QCoreApplication::processEvents();
        QVERIFY(_user->assistantMessages().isEmpty());
        QCOMPARE(messages.size(), 2); // the question, then the clearing
    }

    void errorsEndTheRequest_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // Each row breaks a different stage of the request: finding the type, scheduling, and
        // polling. The status codes differ so that the number in the error text is shown to come
        // from the failed reply.
        QTest::newRow("task types") << QByteArray("GET") << assistantTestTaskTypesPath << 500;
        QTest::newRow("schedule") << QByteArray("POST") << assistantTestSchedulePath << 403;
        QTest::newRow("tasks") << QByteArray("GET") << assistantTestTasksPath << 502;
    }
    void errorsEndTheRequest()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        server().addFault(ServerFault::status(status).on(method, path));
        _user->submitAssistantQuestion(QStringLiteral("q"));
        // One failed listing is enough to end the request; polling does not go on after an error.
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QCOMPARE(_user->assistantError(), QStringLiteral("Assistant request failed (%1).").arg(status));
        QVERIFY(!_user->isAssistantPolling());
    }

    void serverWithoutSupportedTaskType()
    {
        backend()->setTaskTypes({QStringLiteral("core:text2image")});
        _user->submitAssistantQuestion(QStringLiteral("q"));
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QCOMPARE(_user->assistantError(), QStringLiteral("No supported assistant task types were returned."));
        // The request ends after the task types were read, before anything is scheduled on the
        // server.
        QVERIFY(server().requests("POST", assistantTestSchedulePath).isEmpty());
    }
};

// The class is declared in a .cpp file, so its moc output has to be included at the end; without
// it the meta-object that Q_OBJECT declares would be undefined at link time.
VYN_TEST_CLASS(TestUserAssistant)
#include "testuserassistant.moc"
