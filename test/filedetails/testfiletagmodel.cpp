/*
 * Drives FileTagModel with real PROPFIND requests to the test server. Constructing the model sends
 * the first request, so each test sets up tags and faults on the server before makeModel(). After
 * that it waits for the answer, then compares the visible rows, the total and the number of
 * requests sent. A model tester stays attached throughout and reports broken row or reset signals
 * as test failures.
 */
#include "filedetailsfixture.h"
#include "testregistry.h"

#include "filetagmodel.h"
#include "libsync/propfindjob.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/// A file's tags against the test server: user tags, then system tags, the shown limit with its
/// overflow text, and answers that come late, fail or say nothing.
class TestFileTagModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileDetailsFixture> f;
    // Declared after the fixture, whose account it uses, and before the tester that watches it.
    std::unique_ptr<FileTagModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // The tester is attached after the constructor has sent its request but before the event loop
    // can deliver the answer, so it sees the rows arrive.
    void makeModel(const QString &path)
    {
        model = std::make_unique<FileTagModel>(path, f->account);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    /// Waits until no request of the model is under way any more.
    [[nodiscard]] bool waitIdle() const
    {
        // The jobs are children of the model, so an empty child list means that none is running.
        // With nothing started this returns at once, so call it after the step that sends the
        // request.
        return QTest::qWaitFor([this] { return model->findChildren<PropfindJob *>().isEmpty(); }, 10000);
    }

    // Reads the rows as a view would, so tags beyond the limit are missing here although
    // totalTags() still counts them.
    [[nodiscard]] QStringList rows() const
    {
        QStringList result;
        for (int row = 0; row < model->rowCount(); ++row)
            result.append(model->index(row, 0).data().toString());
        return result;
    }

    // Counts by prefix, so requests for any file of the account are included.
    [[nodiscard]] int propfinds() const { return f->requestCount("PROPFIND", f->server.davPrefix()); }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<FileDetailsFixture>();
        QVERIFY(f->start());
        // A second file for the tests that switch the model from one path to another.
        f->server.davTree()->addFile(QStringLiteral("Documents/b.txt"), "b");
    }

    void cleanup()
    {
        // Taken down from the outside in: the tester watches the model, and the model uses the
        // fixture's account.
        tester.reset();
        model.reset();
        f.reset();
    }

    void userTagsComeBeforeSystemTags()
    {
        f->server.davTree()->setTags(QStringLiteral("Documents/a.txt"), {QStringLiteral("A"), QStringLiteral("<b>B</b>")}, {QStringLiteral("C")});
        makeModel(QStringLiteral("/Documents/a.txt"));
        QVERIFY(waitIdle());
        QCOMPARE(rows(), (QStringList{QStringLiteral("A"), QStringLiteral("<b>B</b>"), QStringLiteral("C")}));
        QCOMPARE(model->totalTags(), 3);
        // Roles other than the supported one give an invalid value, not an empty string.
        QVERIFY(!model->index(0, 0).data(Qt::EditRole).isValid());
        // The list is flat, so a row used as a parent must report no children.
        QCOMPARE(model->rowCount(model->index(0, 0)), 0);
        QCOMPARE(propfinds(), 1);
    }

    void limitAndOverflow_data()
    {
        QTest::addColumn<int>("tagCount");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("rowCount");
        QTest::addColumn<QString>("overflow");
        QTest::addColumn<int>("resets");

        // Going from no limit to 3 cuts five rows to three, which costs one reset. The remaining
        // tags t4 and t5 go into the overflow text.
        QTest::newRow("five, limit three") << 5 << 3 << 3 << QStringLiteral("t4, t5") << 1;
        // Both tags were visible before and still are, so the new limit resets nothing.
        QTest::newRow("two, limit three") << 2 << 3 << 2 << QString() << 0;
        QTest::newRow("three, limit three") << 3 << 3 << 3 << QString() << 0;
        // 0 is the limit the model starts with, so setting it changes nothing. Without a limit all
        // rows are shown, and the overflow text lists all tags too.
        QTest::newRow("limit 0 shows all") << 2 << 0 << 2 << QStringLiteral("t1, t2") << 0;
        // -1 differs from the starting 0, so the signals and one reset come, although the same two
        // rows stay visible.
        QTest::newRow("negative limit shows all") << 2 << -1 << 2 << QStringLiteral("t1, t2") << 1;
    }
    void limitAndOverflow()
    {
        QFETCH(int, tagCount);
        QFETCH(int, limit);
        QFETCH(int, rowCount);
        QFETCH(QString, overflow);
        QFETCH(int, resets);

        QStringList tags;
        for (int i = 1; i <= tagCount; ++i)
            tags.append(QStringLiteral("t%1").arg(i));
        // The first two tags become user tags and the rest system tags. As user tags come first,
        // the model keeps the order t1, t2, t3 and so on.
        f->server.davTree()->setTags(QStringLiteral("Documents/a.txt"), tags.mid(0, 2), tags.mid(2));
        makeModel(QStringLiteral("/Documents/a.txt"));
        // The load has to be over before the spies are connected, or its own signals would be
        // counted as well.
        QVERIFY(QTest::qWaitFor([this, tagCount] { return model->totalTags() == tagCount; }, 10000));

        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy overflowChanged(model.get(), &FileTagModel::overflowTagsStringChanged);
        QSignalSpy maxChanged(model.get(), &FileTagModel::maxTagsChanged);
        model->setMaxTags(limit);
        QCOMPARE(model->rowCount(), rowCount);
        QCOMPARE(rows(), tags.mid(0, rowCount));
        QCOMPARE(model->overflowTagsString(), overflow);
        QCOMPARE(reset.size(), resets);
        QCOMPARE(maxChanged.size(), limit == 0 ? 0 : 1);
        QCOMPARE(overflowChanged.size(), limit == 0 ? 0 : 1); // emitted also when it stays empty

        // The same limit again changes nothing.
        model->setMaxTags(limit);
        QCOMPARE(maxChanged.size(), limit == 0 ? 0 : 1);
        QCOMPARE(reset.size(), resets);
    }

    void aFileWithoutTagsHasNone()
    {
        makeModel(QStringLiteral("/Documents/a.txt"));
        // Waits for the job and not for a count: the total is 0 before the answer too, so a wait
        // for 0 would succeed too early.
        QVERIFY(waitIdle());
        QCOMPARE(model->totalTags(), 0);
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(propfinds(), 1);
    }

    void aFailedRequestKeepsTheList()
    {
        f->server.davTree()->setTags(QStringLiteral("Documents/a.txt"), {QStringLiteral("A")});
        makeModel(QStringLiteral("/Documents/a.txt"));
        QVERIFY(QTest::qWaitFor([this] { return model->totalTags() == 1; }, 10000));

        // The fault covers the whole prefix and is meant for both requests below, the repeated one
        // and the one for the other file.
        f->server.addFault(ServerFault::status(500).onPrefix("PROPFIND", f->server.davPrefix()));
        // One call covers one message, so it is repeated before the second request.
        QTest::ignoreMessage(QtWarningMsg, "File tag fetch request job ended with error.");
        model->fetchFileTags();
        QVERIFY(waitIdle());
        QCOMPARE(rows(), QStringList{QStringLiteral("A")});

        // A new file empties the list first; its failure leaves it empty.
        QTest::ignoreMessage(QtWarningMsg, "File tag fetch request job ended with error.");
        model->setServerRelativePath(QStringLiteral("/Documents/b.txt"));
        // Read before the event loop runs again, so it is the setter that emptied the list and not
        // the answer.
        QCOMPARE(model->totalTags(), 0);
        QVERIFY(waitIdle());
        QCOMPARE(model->totalTags(), 0);
    }

    void aMissingFileLeavesTheListEmpty()
    {
        QTest::ignoreMessage(QtWarningMsg, "File tag fetch request job ended with error.");
        makeModel(QStringLiteral("/Documents/gone.txt"));
        QVERIFY(waitIdle());
        QCOMPARE(model->totalTags(), 0);
    }

    void changesOfPathOrAccountAskAgain()
    {
        f->server.davTree()->setTags(QStringLiteral("Documents/a.txt"), {QStringLiteral("A")});
        f->server.davTree()->setTags(QStringLiteral("Documents/b.txt"), {}, {QStringLiteral("B")});
        makeModel(QStringLiteral("/Documents/a.txt"));
        QVERIFY(waitIdle());
        QCOMPARE(propfinds(), 1);

        QSignalSpy pathChanged(model.get(), &FileTagModel::serverRelativePathChanged);
        model->setServerRelativePath(QStringLiteral("/Documents/a.txt"));
        // An equal path must bring neither a signal nor a new job.
        QCOMPARE(pathChanged.size(), 0);
        QVERIFY(model->findChildren<PropfindJob *>().isEmpty());

        model->setServerRelativePath(QStringLiteral("/Documents/b.txt"));
        QCOMPARE(pathChanged.size(), 1);
        QVERIFY(waitIdle());
        QCOMPARE(rows(), QStringList{QStringLiteral("B")});

        // The warning is written inside setAccount(), so it must be announced before that call.
        QTest::ignoreMessage(QtWarningMsg, "Cannot fetch filetags as account is null, or server relative path is empty");
        model->setAccount({});
        QCOMPARE(model->totalTags(), 0);
        // Still the two requests for a.txt and b.txt: without an account the list is emptied and
        // nothing is sent.
        QCOMPARE(propfinds(), 2);
    }

    void aLateAnswerForThePreviousFileIsIgnored()
    {
        f->server.davTree()->setTags(QStringLiteral("Documents/a.txt"), {QStringLiteral("old")});
        f->server.davTree()->setTags(QStringLiteral("Documents/b.txt"), {QStringLiteral("new")});
        // Only the first file's answer is held back by 300 ms, so the answer for b.txt can
        // overtake it.
        f->server.addFault(ServerFault::delayed(300ms).on("PROPFIND", f->server.davPrefix() + QStringLiteral("Documents/a.txt")));
        makeModel(QStringLiteral("/Documents/a.txt"));
        model->setServerRelativePath(QStringLiteral("/Documents/b.txt"));
        QVERIFY(waitIdle());
        // Shows that the first request did reach the server. Otherwise the right rows could simply
        // mean that it was never sent.
        QCOMPARE(f->requestCount("PROPFIND", f->server.davPrefix() + QStringLiteral("Documents/a.txt")), 1);
        QCOMPARE(rows(), QStringList{QStringLiteral("new")});
    }
};

VYN_TEST_CLASS(TestFileTagModel)
#include "testfiletagmodel.moc"
