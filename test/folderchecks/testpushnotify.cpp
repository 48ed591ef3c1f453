/*
 * Checks which folders the folder manager queues when an account's push service reports changed
 * files. The first test goes the whole way: the account is offered a WebSocket address, logs in at
 * the local server, and a message sent over that socket must reach the queue. The other two call
 * the folder manager's slots directly and need no connection. The server and both accounts last
 * for the whole class, while each test starts with a new folder manager and adds its own folders.
 */
#include "folderchecksutils.h"
#include "testregistry.h"

#include "libsync/pushnotifications.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace Vyn;
using namespace Vyn::Test;

/// Push notifications from the account's WebSocket schedule the right folders.
class TestPushNotify : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Has to listen before anything asks for its port, which goes into both the account URL and
    // the push address.
    QWebSocketServer *_server = nullptr;
    // In the order of connection, so last() is the newest login. The sockets belong to the server
    // and stay listed after they close.
    QList<QWebSocket *> _clients;
    // The account that is offered push, and only for the length of the first test.
    ScriptedAccountState *_pushed = nullptr;
    // Is never given the push capability, so its folders show what must stay unaffected.
    ScriptedAccountState *_polled = nullptr;
    // Runs on through all tests, which keeps aliases in the shared _dir distinct.
    int _counter = 0;

    QUrl serverUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort())); }

    // The port is read here, so the server must be listening already. The path in the address is
    // free to choose, because the server accepts a connection without looking at it.
    void offerPush(const AccountPtr &account)
    {
        account->setCapabilities(
            {{QStringLiteral("notify_push"),
              QVariantMap{{QStringLiteral("type"), QVariantList{QStringLiteral("files"), QStringLiteral("activities")}},
                          {QStringLiteral("endpoints"),
                           QVariantMap{{QStringLiteral("websocket"),
                                        QStringLiteral("ws://127.0.0.1:%1/push/ws").arg(_server->serverPort())}}}}}});
    }

    // The number makes the alias unique: two calls with "pushed" on a new counter give pushed1 and
    // pushed2.
    Folder *newFolder(AccountState *state, const QString &name)
    {
        Folder *folder = addChecksFolder(_dir, QStringLiteral("%1%2").arg(name).arg(++_counter), state);
        emptyRuns(folder);
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = new QWebSocketServer(QStringLiteral("push"), QWebSocketServer::NonSecureMode, this);
        // No port is given, so the system picks a free one; the accounts below can be registered
        // only after that.
        QVERIFY(_server->listen(QHostAddress::LocalHost));
        // Logs in whoever sends the account's credentials, like the push server.
        connect(_server, &QWebSocketServer::newConnection, this, [this] {
            auto *client = _server->nextPendingConnection();
            client->setParent(_server); // handed over without an owner: it goes with the server
            _clients.append(client);
            auto messages = std::make_shared<QStringList>();
            connect(client, &QWebSocket::textMessageReceived, this, [client, messages](const QString &message) {
                messages->append(message);
                if (messages->size() == 2) {
                    // User first, password second. The message list belongs to one connection, so
                    // a reconnecting client logs in afresh, and the answer goes out once, at the
                    // second message.
                    const bool ok = messages->at(0) == folderLogin.user && messages->at(1) == folderLogin.password;
                    client->sendTextMessage(ok ? QStringLiteral("authenticated") : QStringLiteral("err: Invalid credentials"));
                }
            });
        });
        _pushed = registerConnectedAccount(QStringLiteral("pushed"), serverUrl());
        _polled = registerConnectedAccount(QStringLiteral("polled"), serverUrl());
    }

    // Takes the folders down while _dir still exists.
    void cleanupTestCase() { FolderMan::resetInstance(); }

    void filesPushSchedulesTheAccountsFolders()
    {
        FolderMan::resetInstance();
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false); // scheduled folders stay in the queue
        Folder *first = newFolder(_pushed, QStringLiteral("pushed"));
        Folder *second = newFolder(_pushed, QStringLiteral("pushed"));
        Folder *other = newFolder(_polled, QStringLiteral("polled"));
        Q_EMIT folderMan->folderListChanged(folderMan->map());

        const AccountPtr account = _pushed->account();
        // The starting point: without this check, readiness left from earlier would look like a
        // successful login.
        QVERIFY(!folderMan->pushNotificationsFilesReady(account));
        // Listens before the offer is made, so the signal cannot be missed.
        QSignalSpy ready(account.data(), &Account::pushNotificationsReady);
        offerPush(account);
        QVERIFY(ready.wait(5000));
        QVERIFY(folderMan->pushNotificationsFilesReady(account));
        QVERIFY(!folderMan->pushNotificationsFilesReady(_polled->account()));

        // Folders of an account with push are no longer polled.
        QTest::ignoreMessage(QtInfoMsg, "Number of folders that don't use push notifications: 1");
        // The expected log line is itself the check, since Qt Test fails a test whose announced
        // message does not come. Three folders less the two with push leave 1.
        folderMan->slotEtagPollTimerTimeout();

        // Created after the poll tick, so that it counts what the push message causes and nothing
        // before it.
        QueueRecorder queue(folderMan);
        QSignalSpy files(account->pushNotifications(), &PushNotifications::filesChanged);
        _clients.last()->sendTextMessage(QStringLiteral("notify_file"));
        QVERIFY(files.wait(5000));
        // Exactly one: the push reaches both folders of the account and queues neither of them
        // twice.
        QCOMPARE(queue.enqueued.value(first->alias()), 1);
        QCOMPARE(queue.enqueued.value(second->alias()), 1);
        QCOMPARE(queue.enqueued.value(other->alias()), 0);

        // A lost push connection brings the polling back on the next tick.
        _clients.last()->close();
        // Closing needs a round trip through the event loop, hence the repeated check.
        QTRY_VERIFY(!folderMan->pushNotificationsFilesReady(account));
        // All three folders count again: two that lost their push and one that never had it.
        QTest::ignoreMessage(QtInfoMsg, "Number of folders that don't use push notifications: 3");
        folderMan->slotEtagPollTimerTimeout();
        account->setCapabilities({}); // no reconnection during the other tests
    }

    void fileIdPushSchedulesOnlyTheFoldersThatKnowAnId()
    {
        FolderMan::resetInstance();
        auto *folderMan = FolderMan::instance();
        Folder *first = addChecksFolder(_dir, QStringLiteral("ids%1").arg(++_counter), _pushed);
        Folder *second = addChecksFolder(_dir, QStringLiteral("ids%1").arg(++_counter), _pushed);
        Folder *other = addChecksFolder(_dir, QStringLiteral("ids%1").arg(++_counter), _polled);

        // The root file ids come from a run.
        const QList<std::pair<Folder *, qint64>> roots = {{first, 101}, {second, 202}, {other, 303}};
        for (const auto &[folder, id] : roots) {
            SyncRunScript script;
            script.rootFileId = id;
            folder->syncEngine().setScriptedRun(script);
            emptyRuns(folder);
            QSignalSpy finished(folder, &Folder::syncFinished);
            folder->startSync();
            QVERIFY(finished.wait(5000));
            // The id comparisons below depend on this: a folder is matched by the root id its run
            // brought in.
            QCOMPARE(folder->rootFileId(), id);
        }

        folderMan->setSyncEnabled(false);
        // Starts after the runs above, so that nothing they scheduled is counted.
        QueueRecorder queue(folderMan);
        Account *account = _pushed->account().data();
        // The ignored folders show up in debug output alone. With the category off, the messages
        // announced below would not come and the test would fail.
        QLoggingCategory::setFilterRules(QStringLiteral("holvane.gui.folder.manager.debug=true"));
        // Filter rules hold for the whole process. The guard also runs when a failed check returns
        // early.
        const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("no matching file ids, ignoring folder=%1 account=%2")
                                                        .arg(first->alias(), account->displayName())));
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("no matching file ids, ignoring folder=%1 account=%2")
                                                        .arg(second->alias(), account->displayName())));
        // 303 is the root id of a folder, but one of the other account, and 999 belongs to none.
        // So both folders of this account are passed over and the other one is not queued either.
        folderMan->slotProcessFileIdsPushNotification(account, {303, 999});
        QVERIFY(queue.enqueued.isEmpty());

        // One known id in the list is enough: 202 matches the second folder, 5 matches nothing,
        // and the first folder with its 101 stays out.
        folderMan->slotProcessFileIdsPushNotification(account, {5, 202});
        QCOMPARE(queue.enqueued.value(first->alias()), 0);
        QCOMPARE(queue.enqueued.value(second->alias()), 1);
        QCOMPARE(queue.enqueued.value(other->alias()), 0);
    }

    void pushForAnAccountWithoutFoldersSchedulesNothing()
    {
        FolderMan::resetInstance();
        auto *folderMan = FolderMan::instance();
        folderMan->setSyncEnabled(false);
        // The folder manager is not empty here; its one folder just belongs to the account that
        // gets no push.
        newFolder(_polled, QStringLiteral("lonely"));
        QueueRecorder queue(folderMan);
        folderMan->slotProcessFilesPushNotification(_pushed->account().data());
        QVERIFY(queue.enqueued.isEmpty());
    }
};

VYN_TEST_CLASS(TestPushNotify)
#include "testpushnotify.moc"
