/*
 * Checks the unified search model against a test server: which requests a term leads to, which
 * rows come of them in which order, and what a click opens. A test fills the server's search
 * backend, sets a term, ends the typing pause itself, waits for the replies to become rows and
 * then often counts the requests the server has logged. Each test gets a new fixture and model,
 * and the model is destroyed before the fixture whose account state it uses. A model fetches the
 * provider list once, so it matters to a test with faults or counts whether an earlier search has
 * already loaded that list.
 */
#include "testregistry.h"

#include "folderfixture.h"
#include "openedurls.h"
#include "searchbackend.h"
#include "search/unifiedsearchresultslistmodel.h"

#include "libsync/account.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

using SearchState = UnifiedSearchResultsListModel::SearchState;

namespace {

// The provider list itself; the searches go to paths below it.
const QString searchTestProvidersPath = QStringLiteral("/ocs/v2.php/search/providers");

// For "files" this gives "/ocs/v2.php/search/providers/files/search". Counting requests and
// placing faults both use it, so they mean the same path.
QString searchTestProviderPath(const QString &id)
{
    return searchTestProvidersPath + QLatin1Char('/') + id + QStringLiteral("/search");
}

} // namespace

/// The unified search model against the test server: the pause after typing, providers, paging,
/// the order of the provider blocks, errors, icons and what a click opens.
class TestUnifiedSearch : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _fixture;
    // Works on the fixture's account state, except in iconsOfAResult, which swaps in a model on an
    // account of its own.
    std::unique_ptr<UnifiedSearchResultsListModel> _model;
    OpenedUrls _opened; // for http, https and file, while the class runs

    SearchBackend *backend() const { return _fixture->server.searchBackend(); }
    TestServer &server() const { return _fixture->server; }

    // Makes a model that sends nothing until finishSearchTermEditNow is called or the test
    // shortens the interval.
    std::unique_ptr<UnifiedSearchResultsListModel> makeModel(AccountState *state)
    {
        auto model = std::make_unique<UnifiedSearchResultsListModel>(state);
        // The tester is a child of the model and goes with it. In QtTest mode a broken model
        // contract, such as rows that appear without the insert signals, fails the running test.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        // Nothing starts before the test ends the pause itself.
        model->setSearchTermEditInterval(std::chrono::hours(1));
        return model;
    }

    /// Types the term and ends the pause after it, as if the user stopped typing.
    void search(const QString &term)
    {
        _model->setSearchTerm(term);
        _model->finishSearchTermEditNow();
    }

    // In order of arrival, so the last one is the newest page or search. The list grows over a
    // whole test and is not reset by a new term.
    QList<HttpRequest> providerSearches(const QString &id) const { return server().requests("GET", searchTestProviderPath(id)); }

    // Reads one role of all rows from top to bottom as text, so that a test can compare the whole
    // list at once. The load-more row is included while it is there.
    QStringList column(int role) const
    {
        QStringList values;
        for (int row = 0; row < _model->rowCount(); ++row)
            values.append(_model->index(row).data(role).toString());
        return values;
    }
    QStringList titles() const { return column(UnifiedSearchResultsListModel::TitleRole); }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<FolderFixture>(QStringLiteral("search"));
        QVERIFY(_fixture->folder);
        // The model can be edited just while its account is connected, and
        // canEditOnlyWhileConnected starts from this state.
        _fixture->state->setState(AccountState::Connected);
        _model = makeModel(_fixture->state);
        // The record lives as long as the test object, so URLs opened by an earlier test would
        // otherwise be counted again.
        _opened.urls.clear();
    }

    void cleanup()
    {
        _model.reset();
        _fixture.reset();
    }

    void searchStartsOncePerPauseWithTheLastTerm()
    {
        backend()->addProvider(QStringLiteral("files"), QStringLiteral("Files"));
        backend()->addProvider(QStringLiteral("calendar"), QStringLiteral("Events"));
        backend()->addEntry(QStringLiteral("files"), {{QStringLiteral("title"), QStringLiteral("abc.txt")}});
        // Made without makeModel, which would replace the default interval checked here.
        auto fresh = std::make_unique<UnifiedSearchResultsListModel>(_fixture->state);
        QCOMPARE(fresh->searchTermEditInterval(), std::chrono::milliseconds(800));
        QCOMPARE(fresh->searchState(), SearchState::Placeholder);

        _model->setSearchTerm(QStringLiteral("a"));
        // Two edits within one pause: the second takes the place of the first, so "ab" is searched
        // and "a" is not.
        _model->setSearchTerm(QStringLiteral("ab"));
        QVERIFY(_model->waitingForSearchTermEditEnd());
        QCOMPARE(_model->searchState(), SearchState::Skeleton);
        // Gives a request sent too early the chance to get out; otherwise the empty log would
        // prove little.
        QCoreApplication::processEvents();
        QVERIFY(server().requests().isEmpty());

        _model->finishSearchTermEditNow();
        QVERIFY(!_model->waitingForSearchTermEditEnd());
        QTRY_COMPARE(providerSearches(QStringLiteral("files")).size(), 1);
        QTRY_COMPARE(providerSearches(QStringLiteral("calendar")).size(), 1);
        QCOMPARE(server().requests("GET", searchTestProvidersPath).size(), 1);
        for (const QString &id : {QStringLiteral("files"), QStringLiteral("calendar")})
            QCOMPARE(providerSearches(id).constFirst().query.queryItemValue(QStringLiteral("term")), QStringLiteral("ab"));
        QTRY_VERIFY(!_model->isSearchInProgress());
        // The calendar has no entries, so the one file is the whole result.
        QCOMPARE(titles(), QStringList{QStringLiteral("abc.txt")});
        QCOMPARE(_model->searchState(), SearchState::Results);

        // The providers are fetched once per model; a term nothing matches finds nothing.
        search(QStringLiteral("zzz"));
        // Checked before any reply can arrive: starting a search drops the old rows at once.
        QCOMPARE(_model->rowCount(), 0);
        QTRY_COMPARE(providerSearches(QStringLiteral("calendar")).size(), 2);
        QTRY_VERIFY(!_model->isSearchInProgress());
        QCOMPARE(server().requests("GET", searchTestProvidersPath).size(), 1);
        QCOMPARE(_model->searchState(), SearchState::NothingFound);

        // The real timer ends the pause too.
        _model->setSearchTermEditInterval(std::chrono::milliseconds(0));
        // With an interval of 0 the timer fires when the QTRY below runs the event loop. It is the
        // third search at files, after "ab" and "zzz".
        _model->setSearchTerm(QStringLiteral("abc"));
        QTRY_COMPARE(providerSearches(QStringLiteral("files")).size(), 3);
    }

    void providersWithoutNameOrForTheCurrentChatAreNotAsked()
    {
        // The raw form allows a provider record without a name.
        backend()->addRawProvider({{QStringLiteral("id"), QStringLiteral("nameless")}, {QStringLiteral("order"), 1}});
        // Has a name and is still left out because of its id. A similar id, murmel-conversations,
        // is searched normally in placeholderIcons.
        backend()->addProvider(QStringLiteral("murmel-message-current"), QStringLiteral("Messages in this chat"));
        backend()->addProvider(QStringLiteral("files"), QStringLiteral("Files"));
        search(QStringLiteral("x"));
        QTRY_COMPARE(providerSearches(QStringLiteral("files")).size(), 1);
        // Once the search is over, requests to the other two would be in the log, so their empty
        // lists below mean they were not asked.
        QTRY_VERIFY(!_model->isSearchInProgress());
        // The two are not just skipped when searching: they do not get into the model's provider
        // table at all.
        QCOMPARE(_model->providers().keys(), QStringList{QStringLiteral("files")});
        QVERIFY(providerSearches(QStringLiteral("nameless")).isEmpty());
        QVERIFY(providerSearches(QStringLiteral("murmel-message-current")).isEmpty());
    }

    void blocksAreSortedByOrderThenName_data()
    {
        // The slow provider's block arrives last and must still be put in its sorted place:
        // contacts at the top, mail between the two others, files at the end.
        QTest::addColumn<QString>("slowProvider");
        QTest::newRow("all at once") << QString();
        QTest::newRow("files last") << QStringLiteral("files");
        QTest::newRow("contacts last") << QStringLiteral("contacts");
        QTest::newRow("mail last") << QStringLiteral("mail");
    }
    void blocksAreSortedByOrderThenName()
    {
        QFETCH(QString, slowProvider);
        // Files goes last because of its order 10. Mail and Contacts share order 5, so the name
        // decides and Contacts comes first, although it is added last.
        backend()->addProvider(QStringLiteral("files"), QStringLiteral("Files"), 10);
        backend()->addProvider(QStringLiteral("mail"), QStringLiteral("Mail"), 5);
        backend()->addProvider(QStringLiteral("contacts"), QStringLiteral("Contacts"), 5);
        for (const QString &id : {QStringLiteral("files"), QStringLiteral("mail"), QStringLiteral("contacts")})
            backend()->addEntries(id, QStringLiteral("x ") + id, 2);
        // An empty name is the case without a delay. Otherwise one provider's search path is
        // slowed, so the two others can answer before it.
        if (!slowProvider.isEmpty())
            server().addFault(ServerFault::delayed(std::chrono::milliseconds(150)).on("GET", searchTestProviderPath(slowProvider)));

        search(QStringLiteral("x"));
        QTRY_COMPARE(_model->rowCount(), 6);
        QCOMPARE(column(UnifiedSearchResultsListModel::ProviderNameRole),
            (QStringList{QStringLiteral("Contacts"), QStringLiteral("Contacts"), QStringLiteral("Mail"), QStringLiteral("Mail"),
                QStringLiteral("Files"), QStringLiteral("Files")}));
        QCOMPARE(titles().first(), QStringLiteral("x contacts 1"));
        QCOMPARE(titles().last(), QStringLiteral("x files 2"));
    }

    void pagingAddsPagesBeforeTheTriggerUntilAShortOrEmptyPage_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QList<int>>("rowsAfterEachClick"); // with the trigger row while it stays
        // With pages of 5, 13 entries come as 5, 5 and 3. The first search shows 5 rows and the
        // trigger, the first click 10 and the trigger, which is 11, and the short page ends it at
        // 13. Ten entries come as 5, 5 and 0: the full second page keeps the trigger, and the
        // empty third just takes it away, leaving 10.
        QTest::newRow("short last page") << 13 << QList<int>{11, 13};
        QTest::newRow("empty last page") << 10 << QList<int>{11, 10};
    }
    void pagingAddsPagesBeforeTheTriggerUntilAShortOrEmptyPage()
    {
        QFETCH(int, entries);
        QFETCH(QList<int>, rowsAfterEachClick);
        const QString files = QStringLiteral("files");
        backend()->addProvider(files, QStringLiteral("Files"), 0, 5);
        backend()->addEntries(files, QStringLiteral("doc"), entries);

        search(QStringLiteral("doc"));
        QTRY_COMPARE(_model->rowCount(), 6);
        QTRY_VERIFY(!_model->isSearchInProgress());
        QCOMPARE(column(UnifiedSearchResultsListModel::TypeAsStringRole).last(), QStringLiteral("FetchMoreTrigger"));
        QCOMPARE(_model->providers().value(files)._pageSize, 5);
        // The cursor is where the next page starts, here after the first five results.
        QCOMPARE(_model->providers().value(files)._cursor, 5);

        // What the next click has to send: 5 at the first click, 10 at the second.
        int expectedCursor = 5;
        for (const int rows : rowsAfterEachClick) {
            // Made anew for each click, so signals from the click before do not count.
            QSignalSpy editable(_model.get(), &UnifiedSearchResultsListModel::canEditSearchChanged);
            _model->fetchMoreTriggerClicked(files);
            // The id is set and editing is locked within the call, before the page arrives.
            QCOMPARE(_model->currentFetchMoreInProgressProviderId(), files);
            QVERIFY(!_model->canEditSearch());
            QVERIFY(!editable.isEmpty());
            // A second click while the page loads does nothing.
            _model->fetchMoreTriggerClicked(files);
            QTRY_VERIFY(!_model->isFetchMoreInProgress());
            QCOMPARE(providerSearches(files).last().query.queryItemValue(QStringLiteral("cursor")), QString::number(expectedCursor));
            QCOMPARE(_model->rowCount(), rows);
            QVERIFY(_model->canEditSearch());
            expectedCursor += 5;
        }
        // One request for the search and one for each round of the loop. If the second click in a
        // round had got through, the count would be higher.
        QCOMPARE(providerSearches(files).size(), 1 + rowsAfterEachClick.size());
        QVERIFY(!column(UnifiedSearchResultsListModel::TypeAsStringRole).contains(QStringLiteral("FetchMoreTrigger")));
        QCOMPARE(titles().first(), QStringLiteral("doc 1"));
        // With the trigger gone the last row is a result again, doc 13 or doc 10.
        QCOMPARE(titles().last(), QStringLiteral("doc %1").arg(entries));
        // Without the trigger a click does nothing.
        _model->fetchMoreTriggerClicked(files);
        QVERIFY(!_model->isFetchMoreInProgress());
    }

    void aFirstPageShorterThanFiveHasNoTrigger()
    {
        // Nine entries in pages of 4 leave five more to fetch, and still no trigger is expected. A
        // first page with fewer than five results ends the paging, even when the server's page was
        // full.
        backend()->addProvider(QStringLiteral("files"), QStringLiteral("Files"), 0, 4);
        backend()->addEntries(QStringLiteral("files"), QStringLiteral("doc"), 9);
        search(QStringLiteral("doc"));
        QTRY_COMPARE(_model->rowCount(), 4);
        QTRY_VERIFY(!_model->isSearchInProgress());
        QCOMPARE(column(UnifiedSearchResultsListModel::TypeAsStringRole), QStringList(4, QStringLiteral("Default")));
    }

    void clearingTheTermDropsRunningSearches()
    {
        backend()->addProvider(QStringLiteral("files"), QStringLiteral("Files"));
        backend()->addEntries(QStringLiteral("files"), QStringLiteral("late"), 3);
        search(QStringLiteral("late"));
        QTRY_COMPARE(_model->rowCount(), 3);
        // The providers are known now: the next search sends only the provider requests.
        server().addFault(ServerFault::delayed(std::chrono::milliseconds(100)).on("GET", searchTestProviderPath(QStringLiteral("files"))));
        // Counts the replies to the provider's searches as the model's jobs get them.
        QObject context;
        int searchReplies = 0;
        // The connection is tied to context and so ends with this test, while the network manager
        // belongs to the fixture's account. Comparing the path leaves other replies out of the
        // count.
        connect(_fixture->account()->networkAccessManager(), &QNetworkAccessManager::finished, &context,
            [&searchReplies](QNetworkReply *reply) { searchReplies += reply->url().path() == searchTestProviderPath(QStringLiteral("files")) ? 1 : 0; });

        search(QStringLiteral("lat"));
        QVERIFY(_model->isSearchInProgress());
        // The three rows of "late" are gone although the delayed reply has not come yet.
        QCOMPARE(_model->rowCount(), 0);
        QCOMPARE(_model->searchState(), SearchState::Skeleton);
        QSignalSpy progress(_model.get(), &UnifiedSearchResultsListModel::isSearchInProgressChanged);
        _model->setSearchTerm(QString());
        // Dropping the search is told once and within the call, not when the reply comes in later.
        QCOMPARE(progress.size(), 1);
        QVERIFY(!_model->isSearchInProgress());
        QVERIFY(!_model->waitingForSearchTermEditEnd());
        QCOMPARE(_model->searchState(), SearchState::Placeholder);

        // Waits until the dropped request has finished. Without this the checks below could pass
        // just because its reply was still on the way.
        QTRY_COMPARE(searchReplies, 1);
        // Lets work that was queued for the event loop run before the model is read again.
        QCoreApplication::processEvents();
        QCOMPARE(_model->rowCount(), 0);
        QCOMPARE(_model->searchState(), SearchState::Placeholder);
    }

    void errorsShowOnlyWithoutRowsAndClearOnTheNextEdit()
    {
        backend()->addProvider(QStringLiteral("files"), QStringLiteral("Files"));
        backend()->addProvider(QStringLiteral("mail"), QStringLiteral("Mail"));
        backend()->addEntries(QStringLiteral("files"), QStringLiteral("report"), 2);
        // The failure stays set for later searches, so mail fails in the second half of the test
        // as well.
        backend()->setFailure(QStringLiteral("mail"), 500);

        // One provider fails, the other has rows: the rows show.
        search(QStringLiteral("report"));
        QTRY_COMPARE(_model->rowCount(), 2);
        QTRY_VERIFY(_model->hasSearchError());
        // The rows of files and the error of mail are both in by now, so no further wait is
        // needed.
        QVERIFY(!_model->isSearchInProgress());
        // Rows win over an error: the text is kept in the model, but the state stays at results.
        QCOMPARE(_model->searchState(), SearchState::Results);
        QVERIFY(_model->errorString().startsWith(QStringLiteral("Search has failed for 'report'. Error: ")));
        // Each error ends with its own line break, so counting the breaks further down counts the
        // failed providers: 2.
        QVERIFY(_model->errorString().endsWith(QLatin1Char('\n')));

        // Both fail: one line each, shown as the error.
        backend()->setFailure(QStringLiteral("files"), 404);
        // The changed term also clears the error of the first search, so the count below covers
        // this search alone.
        search(QStringLiteral("reports"));
        QTRY_VERIFY(!_model->isSearchInProgress());
        QCOMPARE(_model->rowCount(), 0);
        QCOMPARE(_model->searchState(), SearchState::SearchError);
        QCOMPARE(_model->errorString().count(QLatin1Char('\n')), 2);
        QVERIFY(_model->hasSearchError());

        // The edit is enough to clear the error and bring back the skeleton. The pause is still
        // running, so no search has started.
        _model->setSearchTerm(QStringLiteral("other"));
        QVERIFY(_model->errorString().isEmpty());
        QCOMPARE(_model->searchState(), SearchState::Skeleton);
    }

    void aFailedProviderListIsAnError()
    {
        // Fails the list of providers itself, once, before a provider can be asked. The message
        // differs from the one for a failed search at a provider.
        server().addFault(ServerFault::status(500).on("GET", searchTestProvidersPath).times(1));
        search(QStringLiteral("x"));
        QTRY_VERIFY(_model->hasSearchError());
        QVERIFY(_model->errorString().startsWith(QStringLiteral("Failed to fetch search providers for 'x'. Error: ")));
        QCOMPARE(_model->searchState(), SearchState::SearchError);
    }

    void withoutAccountNothingIsSent()
    {
        UnifiedSearchResultsListModel model(nullptr);
        // No pause at all, so the timer could start a search too.
        model.setSearchTermEditInterval(std::chrono::milliseconds(0));
        QVERIFY(!model.canEditSearch());
        QVERIFY(!model.isAccountConnected());
        // Has to stand before the search starts. It is also a check, as Qt Test fails a test whose
        // ignored message does not turn up.
        QTest::ignoreMessage(QtCriticalMsg, "Account state is invalid. Could not start search!");
        model.setSearchTerm(QStringLiteral("x"));
        model.finishSearchTermEditNow();
        // The missing account is logged and not shown as a search error, so a term without rows
        // ends up here.
        QCOMPARE(model.searchState(), SearchState::NothingFound);
        // Runs the event loop, so that a request started after all would have its chance to go
        // out.
        QCoreApplication::processEvents();
        QVERIFY(server().requests().isEmpty());
    }

    void canEditOnlyWhileConnected()
    {
        QSignalSpy editable(_model.get(), &UnifiedSearchResultsListModel::canEditSearchChanged);
        QVERIFY(_model->canEditSearch());
        // No wait follows, so the model has to take over the change and signal it within this
        // call.
        _fixture->state->setState(AccountState::Disconnected);
        QVERIFY(!_model->canEditSearch());
        QVERIFY(!_model->isAccountConnected());
        QVERIFY(!editable.isEmpty());
    }

    void iconsOfAResult_data()
    {
        QTest::addColumn<QString>("thumbnail");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("darkIcons"); // "SERVER" stands for the account's scheme, host and port
        QTest::addColumn<QString>("lightIcons");
        QTest::addColumn<bool>("isThumbnail");

        // The account in this test lives under "/sub", but the expected URL does not contain it: a
        // path sent by the server starts at the root of the host.
        QTest::newRow("server thumbnail with a query replaces the account's path")
            << "/core/preview?fileId=7&x=32" << QString() << "SERVER/core/preview?fileId=7&x=32"
            << "SERVER/core/preview?fileId=7&x=32" << true;
        // The part after "icon-" names the file. The dark role points to the white set and the
        // light role to the black one.
        QTest::newRow("icon class of a theme folder")
            << QString() << "icon-folder" << ":/client/theme/white/folder.svg" << ":/client/theme/black/folder.svg" << false;
        // Without a known name or category the general change.svg is the fallback.
        QTest::newRow("unknown icon class without category")
            << QString() << "icon-zz" << ":/client/theme/white/change.svg" << ":/client/theme/black/change.svg" << false;
        // The whole name is not known as an icon, so the category word inside it decides:
        // "icon-calendar-dark" gives calendar.svg.
        QTest::newRow("unknown icon class naming a category")
            << QString() << "icon-calendar-dark" << ":/client/theme/white/calendar.svg" << ":/client/theme/black/calendar.svg" << false;
        QTest::newRow("icon class naming contacts")
            << QString() << "icon-contacts-dark" << ":/client/theme/white/wizard-groupware.svg" << ":/client/theme/black/wizard-groupware.svg" << false;
        QTest::newRow("icon class naming mail")
            << QString() << "icon-mail" << ":/client/theme/white/email.svg" << ":/client/theme/black/email.svg" << false;
        // This icon lies outside the white and black folders, so both roles give the same path.
        QTest::newRow("icon class of an icon without colour variants")
            << QString() << "icon-settings" << ":/client/theme/settings.svg" << ":/client/theme/settings.svg" << false;
        // Differs from "icon-folder" above by the prefix alone, and that is enough to end at the
        // fallback.
        QTest::newRow("category word without the icon class prefix")
            << QString() << "folder" << ":/client/theme/white/change.svg" << ":/client/theme/black/change.svg" << false;
        // Both pictures go into one string, thumbnail first, joined by a semicolon. The absolute
        // URL stays as it is and does not get the server put in front.
        QTest::newRow("thumbnail and absolute icon URL")
            << "/core/preview?fileId=7" << "https://cdn.example.org/i.svg" << "SERVER/core/preview?fileId=7;https://cdn.example.org/i.svg"
            << "SERVER/core/preview?fileId=7;https://cdn.example.org/i.svg" << true;
        // Lies on the server like a thumbnail but comes from the icon field, so the flag stays
        // false.
        QTest::newRow("server icon path") << QString() << "/apps/x/img/app.svg" << "SERVER/apps/x/img/app.svg"
                                          << "SERVER/apps/x/img/app.svg" << false;
        QTest::newRow("none") << QString() << QString() << QString() << QString() << false;
    }
    void iconsOfAResult()
    {
        QFETCH(QString, thumbnail);
        QFETCH(QString, icon);
        QFETCH(QString, darkIcons);
        QFETCH(QString, lightIcons);
        QFETCH(bool, isThumbnail);

        // An account below a path of its own on the server.
        auto account = makeAccount(server().url(QStringLiteral("/sub")), Login{server().davUser(), QStringLiteral("secret")});
        const auto state = ScriptedAccountState::connected(account);
        // Answers the account's requests below "/sub" by handing them to the usual search backend.
        server().setPrefixRoute("GET", QStringLiteral("/sub/ocs/"), [this](const HttpRequest &request) {
            HttpRequest inner = request;
            // Cuts off the four characters of "/sub", so "/sub/ocs/v2.php" becomes "/ocs/v2.php",
            // the form the backend gets from the other tests.
            inner.path = request.path.mid(4);
            return backend()->handle(inner);
        });
        backend()->addProvider(QStringLiteral("files"), QStringLiteral("Files"));
        backend()->addEntry(QStringLiteral("files"),
            {{QStringLiteral("title"), QStringLiteral("t")}, {QStringLiteral("thumbnailUrl"), thumbnail}, {QStringLiteral("icon"), icon},
                {QStringLiteral("resourceUrl"), QStringLiteral("/f/7")}});
        // Takes the place of the model from init, which belongs to the fixture's account.
        _model = makeModel(state.data());
        search(QStringLiteral("t"));
        QTRY_COMPARE(_model->rowCount(), 1);

        const QString serverText = server().baseUrl().toString();
        const QModelIndex row = _model->index(0);
        QCOMPARE(row.data(UnifiedSearchResultsListModel::DarkIconsRole).toString(), darkIcons.replace(QStringLiteral("SERVER"), serverText));
        QCOMPARE(row.data(UnifiedSearchResultsListModel::LightIconsRole).toString(), lightIcons.replace(QStringLiteral("SERVER"), serverText));
        QCOMPARE(row.data(UnifiedSearchResultsListModel::DarkIconsIsThumbnailRole).toBool(), isThumbnail);
        QCOMPARE(row.data(UnifiedSearchResultsListModel::LightIconsIsThumbnailRole).toBool(), isThumbnail);
        // A relative resource URL becomes one on the account's server, in place of its path.
        QCOMPARE(row.data(UnifiedSearchResultsListModel::ResourceUrlRole).toUrl(), server().url(QStringLiteral("/f/7")));
        // The placeholder follows the provider, here files, whatever icon the entry itself has.
        QCOMPARE(row.data(UnifiedSearchResultsListModel::DarkImagePlaceholderRole).toString(), QStringLiteral(":/client/theme/white/edit.svg"));
        QCOMPARE(row.data(UnifiedSearchResultsListModel::LightImagePlaceholderRole).toString(), QStringLiteral(":/client/theme/black/edit.svg"));
        // The roles just give paths. For theme icons the resource must exist as well, so a wrong
        // file name does not pass unnoticed.
        if (darkIcons.startsWith(QLatin1String(":/")))
            QVERIFY2(QFileInfo::exists(darkIcons) && QFileInfo::exists(lightIcons), qPrintable(darkIcons));
        // The model uses state, a local of this function, so it has to go before the function
        // returns; cleanup would be too late.
        _model.reset();
        _fixture->server.removeRoute("GET", QStringLiteral("/sub/ocs/"));
    }

    void placeholderIcons_data()
    {
        // The entry has neither icon nor thumbnail and each provider is named "P", so the id alone
        // picks the file. An id of no known kind, such as settings, gets change.svg.
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("file");
        QTest::newRow("chat") << "murmel-conversations" << "wizard-murmel.svg";
        QTest::newRow("files") << "files" << "edit.svg";
        QTest::newRow("calendar") << "calendar" << "calendar.svg";
        QTest::newRow("mail") << "mail" << "email.svg";
        QTest::newRow("comments") << "comments" << "comment.svg";
        QTest::newRow("other") << "settings" << "change.svg";
    }
    void placeholderIcons()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, file);
        backend()->addProvider(providerId, QStringLiteral("P"));
        backend()->addEntry(providerId, {{QStringLiteral("title"), QStringLiteral("t")}});
        search(QStringLiteral("t"));
        QTRY_COMPARE(_model->rowCount(), 1);
        // Checks one file name in two folders, white for the dark role and black for the light
        // one.
        for (const auto &[role, prefix] : {std::pair{UnifiedSearchResultsListModel::DarkImagePlaceholderRole, QStringLiteral(":/client/theme/white/")},
                 std::pair{UnifiedSearchResultsListModel::LightImagePlaceholderRole, QStringLiteral(":/client/theme/black/")}}) {
            const QString icon = _model->index(0).data(role).toString();
            QCOMPARE(icon, prefix + file);
            QVERIFY2(QFileInfo::exists(icon), qPrintable(icon));
        }
    }

    void clickOpensOnlyLinksAndFoldersInsideTheSyncFolder_data()
    {
        QTest::addColumn<QString>("providerId");
        QTest::addColumn<QString>("resourceUrl"); // "SERVER" stands for the server's URL
        QTest::addColumn<QString>("opened");      // "LOCAL" stands for the sync folder's local path

        // The dir part of the link is looked up below the sync folder. The file named in scrollto
        // does not appear in the opened path.
        QTest::newRow("file in a sync folder opens its local folder")
            << "files" << "SERVER/index.php/apps/files/?dir=/Photos&scrollto=beach.jpg" << "file://LOCAL/Photos";
        QTest::newRow("file in the sync folder's root")
            << "files" << "SERVER/index.php/apps/files/?dir=/&scrollto=beach.jpg" << "file://LOCAL/";
        QTest::newRow("file not synced opens the browser")
            << "files" << "SERVER/index.php/apps/files/?dir=/Elsewhere&scrollto=a.txt" << "SERVER/index.php/apps/files/?dir=/Elsewhere&scrollto=a.txt";
        // The target does exist on disk, so testing for existence alone would accept it. The link
        // opens in the browser because the path leaves the sync folder.
        QTest::newRow("a dir climbing out of the sync folder is not opened locally")
            << "files" << "SERVER/index.php/apps/files/?dir=/../outside&scrollto=a.txt" << "SERVER/index.php/apps/files/?dir=/../outside&scrollto=a.txt";
        // Has the same dir and scrollto as the synced file above, but comes from the calendar, so
        // it is not turned into a local folder.
        QTest::newRow("calendar result opens the browser") << "calendar" << "SERVER/apps/calendar/1?dir=/Photos&scrollto=x" << "SERVER/apps/calendar/1?dir=/Photos&scrollto=x";
        // An empty last column means that nothing may be opened.
        QTest::newRow("a local file link is not opened") << "mail" << "file:///etc/passwd" << QString();
        QTest::newRow("a script link is not opened") << "mail" << "javascript:alert(1)" << QString();
    }
    void clickOpensOnlyLinksAndFoldersInsideTheSyncFolder()
    {
        QFETCH(QString, providerId);
        QFETCH(QString, resourceUrl);
        QFETCH(QString, opened);

        // The URLs are compared as text, so links in the path are resolved first to match the path
        // that the model opens.
        const QString local = QDir(_fixture->folder->cleanPath()).canonicalPath();
        // Photos exists and Elsewhere does not, which is what separates the local case from the
        // browser case.
        QVERIFY(QDir(local).mkpath(QStringLiteral("Photos")));
        // A directory next to the sync folder, where "/../outside" points.
        QVERIFY(QDir(local).mkpath(QStringLiteral("../outside")));

        const QString serverText = server().baseUrl().toString();
        // A click needs no search before it: the provider's id and the URL are enough.
        _model->resultClicked(providerId, QUrl(resourceUrl.replace(QStringLiteral("SERVER"), serverText)));
        if (opened.isEmpty()) {
            // Opening happens within resultClicked, so an empty record right after it settles the
            // case.
            QVERIFY(_opened.urls.isEmpty());
            return;
        }
        QCOMPARE(_opened.urls.size(), 1);
        QCOMPARE(_opened.urls.constFirst().toString(), opened.replace(QStringLiteral("SERVER"), serverText).replace(QStringLiteral("LOCAL"), local));
    }
};

// The moc file is included below because the class with Q_OBJECT is defined in a source file and
// not in a header.
VYN_TEST_CLASS(TestUnifiedSearch)
#include "testunifiedsearch.moc"
