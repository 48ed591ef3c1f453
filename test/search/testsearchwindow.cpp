#include "testregistry.h"

#include "qmltypes.h"
#include "quickitems.h"
#include "quickwindowfixture.h"
#include "scriptedaccountstate.h"
#include "searchbackend.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "serveraccount.h"
#include "tray/trayimageprovider.h"

#include <QQuickItem>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// The search window of the search module on a real model: what it shows in each state, that the
/// field writes the term and that server texts stay plain text.
class TestSearchWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    ScriptedAccountState::Ptr _state;
    std::unique_ptr<UnifiedSearchResultsListModel> _model;
    std::unique_ptr<QuickWindowFixture> _quick;

    QQuickItem *child(const QString &name) const { return _quick->item(name); }
    bool shown(const QString &name) const { return _quick->shown(name); }

private Q_SLOTS:
    void initTestCase() { QmlTypes::registerAll(); }

    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        _state = ScriptedAccountState::connected(_fixture->account);
        _model = std::make_unique<UnifiedSearchResultsListModel>(_state.data());
        _model->setSearchTermEditInterval(std::chrono::hours(1));

        _quick = std::make_unique<QuickWindowFixture>();
        _quick->engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        QVERIFY(_quick->openQml("import com.holvane.desktopclient.search 254.0\nSearchWindow {}\n", {
            {QStringLiteral("account"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("server"), QStringLiteral("cloud.example.org")}}},
            {QStringLiteral("searchModel"), QVariant::fromValue(_model.get())},
        }));
    }

    void cleanup()
    {
        QVERIFY2(_quick->warnings.isEmpty(), _quick->warningText().constData());
        _quick.reset();
        _model.reset();
        _state.reset();
        _fixture.reset();
    }

    void showsEachStateAndResultsAsPlainText()
    {
        SearchBackend *backend = _fixture->server.searchBackend();
        backend->addProvider(QStringLiteral("files"), QStringLiteral("Files"), 0, 5);
        backend->addEntry(QStringLiteral("files"),
            {{QStringLiteral("title"), QStringLiteral("<b>plan</b>\nfinal")}, {QStringLiteral("subline"), QStringLiteral("<img src=x>")}});
        backend->addEntries(QStringLiteral("files"), QStringLiteral("plan"), 6);

        QVERIFY(shown(QStringLiteral("searchPlaceholder")));
        QQuickItem *field = child(QStringLiteral("searchField"));
        QVERIFY(field);
        QVERIFY(field->hasActiveFocus());
        QVERIFY(!field->property("readOnly").toBool());

        // Typing writes the term; until the pause ends, skeleton rows show.
        typeText(_quick->window.get(), QStringLiteral("plan"));
        QCOMPARE(_model->searchTerm(), QStringLiteral("plan"));
        QVERIFY(shown(QStringLiteral("searchSkeleton")));
        QVERIFY(!_quick->items(QStringLiteral("skeletonRow")).isEmpty());

        _model->finishSearchTermEditNow();
        QTRY_VERIFY(shown(QStringLiteral("searchResults")));
        QTRY_VERIFY(!_model->isSearchInProgress());
        QTRY_VERIFY(!_quick->items(QStringLiteral("resultTitle")).isEmpty());
        QQuickItem *title = _quick->items(QStringLiteral("resultTitle")).constFirst();
        QCOMPARE(title->property("text").toString(), QStringLiteral("<b>plan</b> final"));
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *subline = _quick->items(QStringLiteral("resultSubline")).constFirst();
        QCOMPARE(subline->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(_quick->items(QStringLiteral("sectionHeading")).constFirst()->property("text").toString(),
            QStringLiteral("Files"));
        QVERIFY(shown(QStringLiteral("loadMoreLabel")));

        // The clear button empties the term.
        QQuickItem *clear = child(QStringLiteral("clearSearchButton"));
        QVERIFY(clear && clear->isVisible());
        QVERIFY(QMetaObject::invokeMethod(clear, "clicked"));
        QVERIFY(_model->searchTerm().isEmpty());
        QVERIFY(shown(QStringLiteral("searchPlaceholder")));

        // Nothing found shows the term.
        typeText(_quick->window.get(), QStringLiteral("zzz"));
        _model->finishSearchTermEditNow();
        QTRY_VERIFY(shown(QStringLiteral("searchNothingFound")));
        QCOMPARE(child(QStringLiteral("nothingFoundTerm"))->property("text").toString(), QStringLiteral("zzz"));
    }

    void errorBoxAndDisconnectedField()
    {
        _fixture->server.addFault(ServerFault::status(500).on("GET", QStringLiteral("/ocs/v2.php/search/providers")));
        _model->setSearchTerm(QStringLiteral("x"));
        _model->finishSearchTermEditNow();
        QTRY_VERIFY(shown(QStringLiteral("searchErrorBox")));
        QVERIFY(child(QStringLiteral("errorLabel"))->property("text").toString().startsWith(QStringLiteral("Failed to fetch search providers")));

        _state->setState(AccountState::Disconnected);
        QQuickItem *field = child(QStringLiteral("searchField"));
        QVERIFY(field->property("readOnly").toBool());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Search is available when this account is connected"));
    }
};

VYN_TEST_CLASS(TestSearchWindow)
#include "testsearchwindow.moc"
