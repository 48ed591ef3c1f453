#include "testregistry.h"

#include "qmltypes.h"
#include "quickitems.h"
#include "scriptedaccountstate.h"
#include "searchbackend.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "serveraccount.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// The search window of the search module on a real model: what it shows in each state, that the
/// field writes the term and that server texts stay plain text.
class TestSearchWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    AccountStatePtr _state;
    ScriptedAccountState *_scripted = nullptr;
    std::unique_ptr<UnifiedSearchResultsListModel> _model;
    std::unique_ptr<QQmlEngine> _engine;
    std::unique_ptr<QQuickWindow> _window;
    QStringList _warnings;

    QQuickItem *child(const QString &name) const
    {
        const auto found = quickItemsNamed(_window->contentItem(), name);
        return found.isEmpty() ? nullptr : found.constFirst();
    }
    bool shown(const QString &name) const
    {
        QQuickItem *item = child(name);
        return item && item->isVisible();
    }

private Q_SLOTS:
    void initTestCase() { QmlTypes::registerAll(); }

    void init()
    {
        _warnings.clear();
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        _scripted = new ScriptedAccountState(_fixture->account);
        _state = AccountStatePtr(_scripted);
        _scripted->setState(AccountState::Connected);
        _model = std::make_unique<UnifiedSearchResultsListModel>(_state.data());
        _model->setSearchTermEditInterval(std::chrono::hours(1));

        _engine = std::make_unique<QQmlEngine>();
        _engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
        _engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        _engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
        _engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        connect(_engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &warnings) {
            for (const QQmlError &warning : warnings)
                _warnings.append(warning.toString());
        });

        QQmlComponent component(_engine.get());
        component.setData("import com.holvane.desktopclient.search 254.0\nSearchWindow {}\n", QUrl());
        QObject *created = component.createWithInitialProperties({
            {QStringLiteral("account"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("server"), QStringLiteral("cloud.example.org")}}},
            {QStringLiteral("searchModel"), QVariant::fromValue(_model.get())},
        });
        QVERIFY2(created, qPrintable(component.errorString()));
        _window.reset(qobject_cast<QQuickWindow *>(created));
        QVERIFY(_window);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup()
    {
        QVERIFY2(_warnings.isEmpty(), qPrintable(_warnings.join(QLatin1Char('\n'))));
        _window.reset();
        _engine.reset();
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
        typeText(_window.get(), QStringLiteral("plan"));
        QCOMPARE(_model->searchTerm(), QStringLiteral("plan"));
        QVERIFY(shown(QStringLiteral("searchSkeleton")));
        QVERIFY(!quickItemsNamed(_window->contentItem(), QStringLiteral("skeletonRow")).isEmpty());

        _model->finishSearchTermEditNow();
        QTRY_VERIFY(shown(QStringLiteral("searchResults")));
        QTRY_VERIFY(!_model->isSearchInProgress());
        QTRY_VERIFY(!quickItemsNamed(_window->contentItem(), QStringLiteral("resultTitle")).isEmpty());
        QQuickItem *title = quickItemsNamed(_window->contentItem(), QStringLiteral("resultTitle")).constFirst();
        QCOMPARE(title->property("text").toString(), QStringLiteral("<b>plan</b> final"));
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *subline = quickItemsNamed(_window->contentItem(), QStringLiteral("resultSubline")).constFirst();
        QCOMPARE(subline->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(quickItemsNamed(_window->contentItem(), QStringLiteral("sectionHeading")).constFirst()->property("text").toString(),
            QStringLiteral("Files"));
        QVERIFY(shown(QStringLiteral("loadMoreLabel")));

        // The clear button empties the term.
        QQuickItem *clear = child(QStringLiteral("clearSearchButton"));
        QVERIFY(clear && clear->isVisible());
        QVERIFY(QMetaObject::invokeMethod(clear, "clicked"));
        QVERIFY(_model->searchTerm().isEmpty());
        QVERIFY(shown(QStringLiteral("searchPlaceholder")));

        // Nothing found shows the term.
        typeText(_window.get(), QStringLiteral("zzz"));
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

        _scripted->setState(AccountState::Disconnected);
        QQuickItem *field = child(QStringLiteral("searchField"));
        QVERIFY(field->property("readOnly").toBool());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Search is available when this account is connected"));
    }
};

VYN_TEST_CLASS(TestSearchWindow)
#include "testsearchwindow.moc"
