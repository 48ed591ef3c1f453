/*
 * Types search texts into the recipient model and compares its rows, signals and requests with
 * what the test server was told to offer. Most tests go through search(), which waits until a new
 * request has arrived and the model is idle again, then read the list as strings from rows(). A
 * model tester watches the model throughout, so inconsistent row signals fail the test as well.
 * The search delay is set to zero in init(); the debounce test puts the default back.
 */
#include "scriptedaccountstate.h"
#include "sharingfixture.h"
#include "testregistry.h"

#include "filedetails/shareemodel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>

using namespace Vyn;
using namespace Vyn::Test;
using namespace std::chrono_literals;

/// The sharee search against the test server: what it asks, how it reads the answer, the
/// recipients it leaves out, and that only the answer to the latest text is shown.
class TestShareeModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<SharingFixture> f;
    // The model gets this as a raw pointer, so it has to outlive the model.
    ScriptedAccountState::Ptr state;
    std::unique_ptr<ShareeModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    const QString shareesApi = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees");

    /// Each row as "type display text".
    QStringList rows() const
    {
        // A group row reads "1 Staff (group)". Besides recipients, the model adds a row of its own
        // at the end, such as "999 Search globally", which these lists include.
        QStringList result;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            result.append(QStringLiteral("%1 %2").arg(index.data(ShareeModel::TypeRole).toInt()).arg(index.data(Qt::DisplayRole).toString()));
        }
        return result;
    }

    // The log grows over the whole test, so callers compare counts instead of expecting a single
    // request.
    QList<HttpRequest> searches() const { return f->server.requests("GET", shareesApi); }

    /// Types @p text and waits for the rows of its answer (or its failure).
    [[nodiscard]] bool search(const QString &text)
    {
        // Taken before typing, so that requests from earlier searches do not satisfy the wait.
        const auto sent = searches().size();
        model->setSearchString(text);
        // Both conditions are needed: right after typing the model may not have started fetching
        // yet, and being idle alone would end the wait too soon. The text has to be non-empty and
        // different from the current one; otherwise no request follows and this gives up after 10
        // seconds.
        return QTest::qWaitFor([&] { return searches().size() > sent && !model->fetchOngoing(); }, 10000);
    }

    static QVariant shareeVariant(const QString &shareWith, Sharee::Type type)
    {
        // The id doubles as the label, so a blocked entry can match "Bob" by id and type only, not
        // by its name.
        return QVariant::fromValue(ShareePtr::create(shareWith, shareWith, type));
    }

    static QJsonObject candidate(const QString &label, const QString &shareWith, int type)
    {
        // Builds one entry in the shape of the server's answer: the label on the outer object, the
        // id and type nested under "value".
        return {{QStringLiteral("label"), label},
                {QStringLiteral("value"), QJsonObject{{QStringLiteral("shareWith"), shareWith}, {QStringLiteral("shareType"), type}}}};
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<SharingFixture>();
        QVERIFY(f->start());
        state = ScriptedAccountState::connected(f->account);
        model = std::make_unique<ShareeModel>();
        // In this mode a broken model contract, such as a row count that does not fit the signals,
        // is reported as a test failure.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Searches start without the debounce pause, which keeps the tests short.
        model->setSearchDelay(0ms);
        model->setAccountState(state.data());
    }

    void cleanup()
    {
        // The order runs from user to used: the tester refers to the model, the model to the
        // account state, and the state was made from the fixture's account.
        tester.reset();
        model.reset();
        state.reset();
        f.reset();
    }

    void asksForOnePageOfTheItemsKind_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("itemType");
        QTest::newRow("file") << false << "file";
        QTest::newRow("folder") << true << "folder";
    }
    void asksForOnePageOfTheItemsKind()
    {
        QFETCH(bool, folder);
        QFETCH(QString, itemType);
        // Set before the search, since the kind of item goes into the request as itemType.
        model->setShareItemIsFolder(folder);
        QVERIFY(search(QStringLiteral("bo")));
        QCOMPARE(f->lastParams(), QStringList({"itemType=" + itemType, "lookup=false", "page=1", "perPage=50", "search=bo"}));
        // Type 0 is the user found for "bo"; 999 marks the model's own row that offers the global
        // search.
        QCOMPARE(rows(), QStringList({"0 Bob", "999 Search globally"}));
        QCOMPARE(model->index(0, 0).data(ShareeModel::ShareeRole).value<ShareePtr>()->shareWith(), QStringLiteral("bob"));
        // The match string holds both label and id, unlike the display text, which is plain "Bob"
        // here.
        QCOMPARE(model->index(0, 0).data(ShareeModel::AutoCompleterStringMatchRole).toString(), QStringLiteral("Bob (bob)"));
        QVERIFY(model->index(0, 0).data(ShareeModel::IconRole).toString().isEmpty());
        // Only the start is compared, because the end of the URL is the theme's colour.
        QVERIFY(model->index(1, 0).data(ShareeModel::IconRole).toString().startsWith(
            QStringLiteral("image://svgimage-custom-color/magnifying-glass.svg/")));
    }

    void listsEveryKindDataBeforeExact()
    {
        // Each recipient contains "al" somewhere, even "Talk", so a single search returns every
        // kind added here.
        f->sharing()->addSharee({QStringLiteral("alice"), QStringLiteral("Alice"), 0, QStringLiteral("alice@example.org")});
        f->sharing()->addSharee({QStringLiteral("alps"), QStringLiteral("Alps"), 1, {}});
        f->sharing()->addSharee({QStringLiteral("al@example.org"), QStringLiteral("al@example.org"), 4, {}});
        f->sharing()->addSharee({QStringLiteral("al@far.example"), QStringLiteral("Al Far"), 6, {}});
        f->sharing()->addSharee({QStringLiteral("t1"), QStringLiteral("Alpine team"), 7, {}});
        f->sharing()->addSharee({QStringLiteral("r1"), QStringLiteral("Talk"), 10, {}});
        f->sharing()->addSharee({QStringLiteral("al"), QStringLiteral("Al"), 0, {}});

        QVERIFY(search(QStringLiteral("al")));
        // The user "Al" comes last among the recipients although users otherwise lead, because it
        // matches the text exactly and exact matches are read after the rest. Alice's fourth field
        // appears in brackets after her name.
        QCOMPARE(rows(), QStringList({"0 Alice (alice@example.org)", "1 Alps (group)", "4 al@example.org (email)", "6 Al Far (remote)",
                                      "7 Alpine team (team)", "10 Talk (conversation)", "0 Al", "999 Search globally"}));
    }

    void debouncesAndSearchesTheLatestText()
    {
        // Undoes the zero delay from init(), so the three changes below fall within one pause.
        model->setSearchDelay(ShareeModel::defaultSearchDelay);
        QSignalSpy ready(model.get(), &ShareeModel::shareesReady);
        model->setSearchString(QStringLiteral("s"));
        model->setSearchString(QStringLiteral("st"));
        model->setSearchString(QStringLiteral("sta"));
        QCOMPARE(ready.count(), 3); // each change clears the rows at once
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount() > 0; }, 10000));
        // Three texts, one request: each change restarts the wait, and only "sta" is sent.
        QCOMPARE(searches().size(), 1);
        QCOMPARE(f->lastParams().last(), QStringLiteral("search=sta"));
        QCOMPARE(rows(), QStringList({"1 Staff (group)", "999 Search globally"}));

        // The same text again neither clears the rows nor asks again.
        model->setSearchString(QStringLiteral("sta"));
        QCOMPARE(rows().size(), 2);
        QVERIFY(!model->fetchOngoing());

        // No text: the rows go at once and nothing is asked.
        model->setSearchString(QString());
        QCOMPARE(model->rowCount(), 0);
        // Even an explicit fetch sends nothing while the text is empty, so the count stays at 1.
        model->fetch();
        QCOMPARE(searches().size(), 1);
        QVERIFY(!model->fetchOngoing());
    }

    void anOlderAnswerNeverReplacesANewerOne()
    {
        const auto slow = 300ms;
        // The delay applies to one request only, so the first search is slow and the second is
        // answered at once.
        f->server.addFault(ServerFault::delayed(slow).on("GET", shareesApi).times(1));
        QSignalSpy ready(model.get(), &ShareeModel::shareesReady);
        model->setSearchString(QStringLiteral("sta"));
        // The older request must have reached the server before the next text is typed; otherwise
        // "bo" could use up the delay.
        QVERIFY(f->server.waitForRequests(1));
        QVERIFY(model->fetchOngoing());

        QVERIFY(search(QStringLiteral("bo")));
        QCOMPARE(rows(), QStringList({"0 Bob", "999 Search globally"}));
        // Remembered so that a late signal shows up even if the rows happen to look the same.
        const auto readyAfterNewer = ready.count();
        // Past the time the older answer was due: it was cancelled, and nothing changes.
        QTest::qWait(int((slow * 3).count()));
        QCOMPARE(rows(), QStringList({"0 Bob", "999 Search globally"}));
        QCOMPARE(ready.count(), readyAfterNewer);
        QVERIFY(!model->fetchOngoing());
    }

    void leavesOutRecipientsOnTheBlockList()
    {
        // This group shares the id "bob" with the existing user, so matching by id alone would
        // wrongly remove it.
        f->sharing()->addSharee({QStringLiteral("bob"), QStringLiteral("Bob's team"), 1, {}});
        f->sharing()->addSharee({QStringLiteral("bobby"), QStringLiteral("Bobby"), 0, {}});
        QVERIFY(search(QStringLiteral("bob")));
        QCOMPARE(rows(), QStringList({"0 Bobby", "0 Bob", "1 Bob's team (group)", "999 Search globally"}));

        // Two matching rows go one by one, then the list is ready once.
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy ready(model.get(), &ShareeModel::shareesReady);
        // Of these four entries two are usable; the invalid variant and the null pointer must be
        // dropped, which is why the block list has size 2 afterwards.
        model->setShareeBlocklist({shareeVariant(QStringLiteral("bob"), Sharee::User), shareeVariant(QStringLiteral("bobby"), Sharee::User),
                                   QVariant(), QVariant::fromValue(ShareePtr())});
        // The two rows are neighbours, yet each removal is signalled separately.
        QCOMPARE(removed.count(), 2);
        QCOMPARE(ready.count(), 1);
        // The same id of another kind stays.
        QCOMPARE(rows(), QStringList({"1 Bob's team (group)", "999 Search globally"}));
        QCOMPARE(model->shareeBlocklist().size(), 2);

        // Later answers leave them out too.
        model->setSearchString(QString());
        // The text was cleared first because typing "bob" again unchanged would not ask the
        // server.
        QVERIFY(search(QStringLiteral("bob")));
        QCOMPARE(rows(), QStringList({"1 Bob's team (group)", "999 Search globally"}));
    }

    void searchesGloballyOnceWhenAsked()
    {
        // This recipient belongs to the lookup list and appears only in the global results below.
        f->sharing()->addLookupSharee({QStringLiteral("bob@far.example"), QStringLiteral("Bob Far"), 6, {}});
        QVERIFY(search(QStringLiteral("bob")));
        QSignalSpy modeChanged(model.get(), &ShareeModel::lookupModeChanged);
        model->searchGlobally();
        QCOMPARE(model->rowCount(), 0);
        // This waits on the fetching flag alone, so searchGlobally() must already have set it when
        // it returns.
        QVERIFY(QTest::qWaitFor([&] { return !model->fetchOngoing(); }, 10000));
        // Index 1 is the lookup parameter, as the list is alphabetical and itemType comes first.
        QCOMPARE(f->lastParams().at(1), QStringLiteral("lookup=true"));
        QCOMPARE(rows(), QStringList({"6 Bob Far (remote)", "0 Bob", "1000 Global search results"}));
        // One change to global and one back to local: the global mode lasts for a single search
        // when started this way.
        QCOMPARE(modeChanged.count(), 2);
        QCOMPARE(model->lookupMode(), ShareeModel::LocalSearch);

        model->setSearchString(QString());
        QVERIFY(search(QStringLiteral("bo")));
        // The next typed text is again searched locally, which confirms the mode was really reset.
        QCOMPARE(f->lastParams().at(1), QStringLiteral("lookup=false"));

        model->setLookupMode(ShareeModel::GlobalSearch);
        model->setSearchString(QString());
        QVERIFY(search(QStringLiteral("nobody")));
        // Row 1000 closes a global search. With no recipients its text changes from "Global search
        // results" to "No results found".
        QCOMPARE(rows(), QStringList({"1000 No results found"}));
    }

    void readsWhatTheServerSends_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("errorCode");

        // Wraps the data in a successful answer, so these rows vary only in the data part.
        const auto ocs = [](const QJsonValue &data) { return TestServer::ocsJson(200, QStringLiteral("OK"), data); };
        QTest::newRow("no candidates") << ocs(QJsonObject()) << QStringList{"999 Search globally"} << 0;
        QTest::newRow("data not an object") << ocs(QJsonArray{1, 2}) << QStringList{"999 Search globally"} << 0;
        // A kind that holds an object instead of an array is skipped without an error.
        QTest::newRow("kind not a list") << ocs(QJsonObject{{"users", QJsonObject{{"label", "x"}}}}) << QStringList{"999 Search globally"} << 0;
        // The number 5 still yields a row, with type 0 and an empty name, hence the trailing space
        // in "0 ".
        QTest::newRow("candidate not an object") << ocs(QJsonObject{{"users", QJsonArray{5}}}) << QStringList{"0 ", "999 Search globally"} << 0;
        // The same person in both places is listed twice; the model does not merge duplicates.
        QTest::newRow("in data and exact")
            << ocs(QJsonObject{{"users", QJsonArray{candidate("Ann", "ann", 0)}}, {"exact", QJsonObject{{"users", QJsonArray{candidate("Ann", "ann", 0)}}}}})
            << QStringList{"0 Ann", "0 Ann", "999 Search globally"} << 0;
        QTest::newRow("unknown type kept")
            << ocs(QJsonObject{{"rooms", QJsonArray{candidate("Odd", "odd", 42)}}}) << QStringList{"42 Odd", "999 Search globally"} << 0;
        QTest::newRow("markup is text") << ocs(QJsonObject{{"users", QJsonArray{candidate("<b>Eve</b>", "eve", 0)}}})
                                        << QStringList{"0 <b>Eve</b>", "999 Search globally"} << 0;
        // After a failure there are no rows at all, not even the offer to search globally. The
        // expected code 200 equals the HTTP status of the reply.
        QTest::newRow("not json") << QByteArray("<html>oops</html>") << QStringList() << 200;
        // The failure is in the body only: OCS status 404 inside a reply with HTTP status 200.
        QTest::newRow("ocs failure") << TestServer::ocsJson(404, QStringLiteral("Not found"), QJsonObject()) << QStringList() << 404;
    }
    void readsWhatTheServerSends()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, expected);
        QFETCH(int, errorCode);
        f->server.setRoute("GET", shareesApi, HttpResponse::text(200, body, "application/json"));
        QSignalSpy errors(model.get(), &ShareeModel::displayErrorMessage);
        QVERIFY(search(QStringLiteral("x")));
        QCOMPARE(rows(), expected);
        // An error code of 0 in the table stands for no message; otherwise exactly one is
        // expected.
        QCOMPARE(errors.count(), errorCode ? 1 : 0);
        if (errorCode)
            QCOMPARE(errors.first().at(0).toInt(), errorCode);
    }

    void readsOnePageOfEachKind()
    {
        QJsonArray many;
        // Offers three times as many candidates as the model keeps per kind, as a server ignoring
        // the page size would.
        for (int i = 0; i < 3 * ShareeModel::candidatesPerKind; ++i)
            many.append(candidate(QStringLiteral("u%1").arg(i), QStringLiteral("u%1").arg(i), 0));
        f->server.setRoute("GET", shareesApi,
                           HttpResponse::text(200, TestServer::ocsJson(200, QStringLiteral("OK"), QJsonObject{{"users", many}, {"groups", many}}),
                                              "application/json"));
        QVERIFY(search(QStringLiteral("u")));
        // The limit counts for each kind separately. If it were 10, the answer would hold 30 users
        // and 30 groups, and the model would keep 10 + 10 plus the global search row, 21 in all.
        QCOMPARE(model->rowCount(), 2 * ShareeModel::candidatesPerKind + 1);
    }

    void hasNoRowsWithoutAnAccount()
    {
        QVERIFY(search(QStringLiteral("bo")));
        QCOMPARE(model->rowCount(), 2);
        // Taking the account away clears the rows at once, without a new search.
        model->setAccountState(nullptr);
        QCOMPARE(model->rowCount(), 0);
        model->setSearchString(QStringLiteral("bob"));
        model->fetch();
        // Still the one request from the start: neither the new text nor the explicit fetch asks
        // anything without an account.
        QCOMPARE(searches().size(), 1);
        QVERIFY(!model->fetchOngoing());
    }
};

VYN_TEST_CLASS(TestShareeModel)
#include "testshareemodel.moc"
