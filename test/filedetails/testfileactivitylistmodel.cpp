/*
 * Runs FileActivityListModel against the scripted test server and checks both what it asks for and
 * what it lists. Before each test, init() builds a new server, account and sync folder with two
 * synced files, plus an empty model under a model tester. A test puts activities or faults on the
 * server, then gives the model an account state and a local path; the load starts when the second
 * of the two is set. Results are read from the server's request log and from the model's rows.
 */
#include "filedetailsfixture.h"
#include "testregistry.h"

#include "fileactivitylistmodel.h"
#include "libsync/jsonapijob.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/// The activities of one file against the test server: the filter request it sends, the rows
/// it lists, when it loads, and answers that come late or broken.
class TestFileActivityListModel : public QObject
{
    Q_OBJECT

    const QString filterPath = QStringLiteral("/ocs/v2.php/apps/activity/api/v2/activity/filter");
    // The model is given a raw pointer to the account state that the fixture holds, and the tester
    // watches the model. Declared in this order, they are also destroyed from the dependent end:
    // tester, model, fixture.
    std::unique_ptr<FileDetailsFixture> f;
    std::unique_ptr<FileActivityListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QString aPath;
    QString bPath;

    [[nodiscard]] int filterRequests() const { return f->requestCount("GET", filterPath); }

    // A model that has not started is not fetching either, so the request count is needed to avoid
    // returning too early. The count never drops during a test, so this suits the first load; a
    // later one needs its own condition.
    [[nodiscard]] bool waitFetched() const
    {
        return QTest::qWaitFor([this] { return filterRequests() > 0 && !model->currentlyFetching(); }, 10000);
    }

    /// The subjects of the activity rows, in row order.
    [[nodiscard]] QStringList subjects() const
    {
        // The entry that points to the activity app is part of activityList() too, so its subject
        // is included when it is present.
        QStringList result;
        for (const Activity &activity : model->activityList())
            result.append(activity.subject);
        return result;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<FileDetailsFixture>();
        QVERIFY(f->start());
        aPath = f->addSyncedFile(QStringLiteral("Documents/a.txt"), "a");
        bPath = f->addSyncedFile(QStringLiteral("Photos/b.png"), "b");
        // addSyncedFile() returns an empty path when writing the file or its journal record fails.
        QVERIFY(!aPath.isEmpty() && !bPath.isEmpty());
        model = std::make_unique<FileActivityListModel>();
        tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        tester.reset();
        model.reset();
        f.reset();
    }

    void listsTheFilesActivitiesFromOneRequest()
    {
        f->addFileActivity(QStringLiteral("Documents/a.txt"), QStringLiteral("You created a.txt"), 2);
        f->addFileActivity(QStringLiteral("Photos/b.png"), QStringLiteral("You created b.png"));
        // The markup has to come through in the subject as it was sent.
        f->addFileActivity(QStringLiteral("Documents/a.txt"), QStringLiteral("<b>Ann</b> changed a.txt"));

        model->setAccountState(f->state.data());
        model->setLocalPath(aPath);
        QVERIFY(waitFetched());

        QCOMPARE(filterRequests(), 1);
        const HttpRequest request = f->server.requests("GET", filterPath).first();
        auto items = request.query.queryItems(QUrl::FullyDecoded);
        // The format parameter is dropped before comparing; what remains must match in order as
        // well as in content.
        items.removeAll({QStringLiteral("format"), QStringLiteral("json")});
        const QString id = QString::number(f->fileIdOf(QStringLiteral("Documents/a.txt")));
        QCOMPARE(items, (QList<std::pair<QString, QString>>{{QStringLiteral("sort"), QStringLiteral("desc")},
                            {QStringLiteral("object_type"), QStringLiteral("files")}, {QStringLiteral("object_id"), id}}));
        QCOMPARE(model->fileId(), int(f->fileIdOf(QStringLiteral("Documents/a.txt"))));
        // Newest first: today's change comes before the creation two days ago, and the activity of
        // b.png is absent.
        QCOMPARE(subjects(), (QStringList{QStringLiteral("<b>Ann</b> changed a.txt"), QStringLiteral("You created a.txt")}));
        // Rows of this list offer no actions.
        for (int row = 0; row < model->rowCount(); ++row) {
            QCOMPARE(model->index(row, 0).data(ActivityListModel::DisplayActions).toBool(), false);
            QCOMPARE(model->index(row, 0).data(ActivityListModel::ShowFileDetailsRole).toBool(), false);
        }
        // The single answer is the whole list, so a view has no reason to ask for another page.
        QVERIFY(!model->canFetchMore({}));
    }

    void oldActivitiesEndTheListAfterTheRecentOnes()
    {
        // Of the activities 60, 45 and 1 days old, the last two are listed by subject; the oldest
        // one gives way to the closing entry.
        f->addFileActivity(QStringLiteral("Documents/a.txt"), QStringLiteral("created"), 60);
        f->addFileActivity(QStringLiteral("Documents/a.txt"), QStringLiteral("renamed"), 45);
        f->addFileActivity(QStringLiteral("Documents/a.txt"), QStringLiteral("changed"), 1);

        model->setAccountState(f->state.data());
        model->setLocalPath(aPath);
        QVERIFY(waitFetched());
        // The recent one, the first old one, and the entry that points to the activity app.
        QCOMPARE(subjects().mid(0, 2), (QStringList{QStringLiteral("changed"), QStringLiteral("renamed")}));
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->activityList().last().type, Activity::DummyMoreActivitiesAvailableType);
    }

    void loadsOnceBothPathAndAccountAreSet()
    {
        f->addFileActivity(QStringLiteral("Documents/a.txt"), QStringLiteral("changed"));
        QSignalSpy pathChanged(model.get(), &FileActivityListModel::localPathChanged);
        model->setLocalPath(aPath);
        QCOMPARE(pathChanged.size(), 1);
        // Lets pending events run, so that a load queued by the path alone would have a chance to
        // show up.
        QTest::qWait(0);
        QCOMPARE(filterRequests(), 0);

        model->setAccountState(f->state.data());
        QVERIFY(waitFetched());
        QCOMPARE(subjects(), QStringList{QStringLiteral("changed")});

        // Setting the same path again must neither signal nor reload. A load sets
        // currentlyFetching() at once, so this can be checked without waiting.
        model->setLocalPath(aPath);
        QCOMPARE(pathChanged.size(), 1);
        QVERIFY(!model->currentlyFetching());
        QCOMPARE(filterRequests(), 1);
    }

    void noRequestWithoutAJournalRecordOrFolder_data()
    {
        QTest::addColumn<bool>("insideFolder");
        QTest::addColumn<QString>("warning");
        QTest::newRow("not synced yet") << true << QStringLiteral("Invalid file record for path:");
        QTest::newRow("outside every folder") << false << QStringLiteral("Invalid folder for localPath:");
    }
    void noRequestWithoutAJournalRecordOrFolder()
    {
        QFETCH(bool, insideFolder);
        QFETCH(QString, warning);
        // new.txt lies in the sync folder but was never added to its journal; elsewhere.txt lies
        // beside that folder.
        const QString path = insideFolder ? f->localPath(QStringLiteral("new.txt")) : f->dir.filePath(QStringLiteral("elsewhere.txt"));
        // QtTest fails the test if this warning does not come. The pattern is anchored at the
        // start only, since text may follow the prefix.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(warning)));
        model->setAccountState(f->state.data());
        model->setLocalPath(path);
        QVERIFY(!model->currentlyFetching());
        QCOMPARE(model->fileId(), -1);
        QCOMPARE(filterRequests(), 0);
        QCOMPARE(model->rowCount(), 0);
    }

    void aBrokenAnswerEndsTheFetch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray();
        QTest::newRow("not json") << 200 << QByteArrayLiteral("<html>maintenance</html>");
        // This body is valid JSON in a successful OCS envelope, but its data is an object where a
        // list is expected.
        QTest::newRow("data not a list") << 200 << QByteArrayLiteral(R"({"ocs":{"meta":{"statuscode":200},"data":{"x":1}}})");
    }
    void aBrokenAnswerEndsTheFetch()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // With an activity on the server, an empty model below results from the broken answer and
        // not from a lack of data.
        f->addFileActivity(QStringLiteral("Documents/a.txt"), QStringLiteral("changed"));
        f->server.addFault(ServerFault::status(status, body).on("GET", filterPath));
        model->setAccountState(f->state.data());
        model->setLocalPath(aPath);
        QVERIFY(waitFetched());
        QCOMPARE(model->rowCount(), 0);
    }

    void aLateAnswerForThePreviousFileIsIgnored()
    {
        f->addFileActivity(QStringLiteral("Documents/a.txt"), QStringLiteral("a changed"));
        f->addFileActivity(QStringLiteral("Photos/b.png"), QStringLiteral("b changed"));
        // Limited to one use, the delay holds back the request for a.txt by 300 ms while the one
        // for b.png is answered normally.
        f->server.addFault(ServerFault::delayed(300ms).on("GET", filterPath).times(1));
        model->setAccountState(f->state.data());
        model->setLocalPath(aPath);
        QVERIFY(model->currentlyFetching());

        model->setLocalPath(bPath);
        const QStringList expected{QStringLiteral("b changed")};
        // waitFetched() could be satisfied by the first request alone, so this also waits for the
        // rows of b.png.
        QVERIFY(QTest::qWaitFor([&] { return !model->currentlyFetching() && subjects() == expected; }, 10000));
        QCOMPARE(model->fileId(), int(f->fileIdOf(QStringLiteral("Photos/b.png"))));
        // The first request is gone with its answer.
        QVERIFY(model->findChildren<JsonApiJob *>().isEmpty());
    }
};

VYN_TEST_CLASS(TestFileActivityListModel)
#include "testfileactivitylistmodel.moc"
