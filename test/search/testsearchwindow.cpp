/*
 * Drives the QML search window over a real result model and a test server, then finds its items by
 * name to check what is on screen. For each test, init builds a chain of server account, account
 * state, model and window, and cleanup takes it down from the window backwards. A test first puts
 * providers and entries into the server's search backend, then sets a term, ends the typing pause
 * by hand and waits for the replies with the QTRY macros. QML warnings collected on the way fail
 * the test in cleanup.
 */
#include "testregistry.h"

#include "accountmanager.h"
#include "httpresponse.h"
#include "qmltypes.h"
#include "quickitems.h"
#include "quickwindowfixture.h"
#include "scriptedaccountstate.h"
#include "searchbackend.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "serveraccount.h"
#include "tray/trayimageprovider.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QQuickItem>
#include <QScopeGuard>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// The search window of the search module on a real model: what it shows in each state, that the
/// field writes the term and that server texts stay plain text.
class TestSearchWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    // The model is built on the bare pointer from this one, so it is released after the model.
    ScriptedAccountState::Ptr _state;
    // The window gets this as a bare pointer among its properties, so the window has to go first.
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
        // An hour is longer than a test runs, so the timer starts no search by itself; each test
        // calls finishSearchTermEditNow at the point it chooses.
        _model->setSearchTermEditInterval(std::chrono::hours(1));

        _quick = std::make_unique<QuickWindowFixture>();
        // The engine takes ownership of the provider, hence the bare new. The name is the host
        // part of the image URLs that the result icons use.
        _quick->engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        // Window and test share one model, so what is typed into the window can be read back from
        // _model.
        QVERIFY(_quick->openQml("import com.holvane.desktopclient.search 254.0\nSearchWindow {}\n", {
            {QStringLiteral("account"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("server"), QStringLiteral("cloud.example.org")}}},
            {QStringLiteral("searchModel"), QVariant::fromValue(_model.get())},
        }));
    }

    void cleanup()
    {
        // The warnings live in the fixture, so they are read before it is destroyed. A broken
        // binding fails the test here even when its own checks passed.
        QVERIFY2(_quick->warnings.isEmpty(), _quick->warningText().constData());
        _quick.reset();
        _model.reset();
        _state.reset();
        _fixture.reset();
    }

    // Takes one window through placeholder, skeleton, results, placeholder again and nothing
    // found. Each step starts from the state the one before left.
    void showsEachStateAndResultsAsPlainText()
    {
        SearchBackend *backend = _fixture->server.searchBackend();
        // Order 0, page size 5. The seven entries added below all contain "plan", so the first
        // page is full and the load-more label has a reason to show.
        backend->addProvider(QStringLiteral("files"), QStringLiteral("Files"), 0, 5);
        // The title must keep its bold tags as literal text and turn the line break into a space.
        backend->addEntry(QStringLiteral("files"),
            {{QStringLiteral("title"), QStringLiteral("<b>plan</b>\nfinal")}, {QStringLiteral("subline"), QStringLiteral("<img src=x>")}});
        backend->addEntries(QStringLiteral("files"), QStringLiteral("plan"), 6);

        QVERIFY(shown(QStringLiteral("searchPlaceholder")));
        QQuickItem *field = child(QStringLiteral("searchField"));
        QVERIFY(field);
        // typeText is given the window and not the field, so without the focus the letters would
        // not reach the term.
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
        // The results view can be visible before its rows have been created. The titles are waited
        // for as well, since constFirst needs a list that is not empty.
        QTRY_VERIFY(!_quick->items(QStringLiteral("resultTitle")).isEmpty());
        QQuickItem *title = _quick->items(QStringLiteral("resultTitle")).constFirst();
        QCOMPARE(title->property("text").toString(), QStringLiteral("<b>plan</b> final"));
        // The text property would read the same in a rich text label, so the format is checked
        // too.
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QQuickItem *subline = _quick->items(QStringLiteral("resultSubline")).constFirst();
        QCOMPARE(subline->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(_quick->items(QStringLiteral("sectionHeading")).constFirst()->property("text").toString(),
            QStringLiteral("Files"));
        QVERIFY(shown(QStringLiteral("loadMoreLabel")));

        // The clear button empties the term.
        QQuickItem *clear = child(QStringLiteral("clearSearchButton"));
        QVERIFY(clear && clear->isVisible());
        // Invokes clicked by name without a mouse event, so the button's position plays no part.
        QVERIFY(QMetaObject::invokeMethod(clear, "clicked"));
        // Read without waiting: clearing takes effect within the call, with no pause or reply in
        // between.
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
        // The model fetches the provider list before it asks a provider, so this fault is enough
        // and no provider needs to be added.
        _fixture->server.addFault(ServerFault::status(500).on("GET", QStringLiteral("/ocs/v2.php/search/providers")));
        _model->setSearchTerm(QStringLiteral("x"));
        _model->finishSearchTermEditNow();
        QTRY_VERIFY(shown(QStringLiteral("searchErrorBox")));
        // Just the start is compared, as the text goes on with the details of the failure.
        QVERIFY(child(QStringLiteral("errorLabel"))->property("text").toString().startsWith(QStringLiteral("Failed to fetch search providers")));

        // The field follows the account state within this call, so the checks below do not wait.
        _state->setState(AccountState::Disconnected);
        QQuickItem *field = child(QStringLiteral("searchField"));
        QVERIFY(field->property("readOnly").toBool());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Search is available when this account is connected"));
    }

    /// Results of three providers that go on below the window: the scroll bar stays in sight to
    /// say so, and the list scrolls down to the last section's row.
    void everySectionIsReachable()
    {
        SearchBackend *backend = _fixture->server.searchBackend();
        // Orders 5, 10 and 20 put the mail block last, which is the one looked for after
        // scrolling.
        backend->addProvider(QStringLiteral("files"), QStringLiteral("Files"), 5, 5);
        backend->addProvider(QStringLiteral("calendar"), QStringLiteral("Events"), 10);
        backend->addProvider(QStringLiteral("mail"), QStringLiteral("Mail"), 20);
        backend->addEntries(QStringLiteral("files"), QStringLiteral("report file"), 6);
        backend->addEntries(QStringLiteral("calendar"), QStringLiteral("report event"), 1);
        backend->addEntries(QStringLiteral("mail"), QStringLiteral("report mail"), 1);
        _model->setSearchTerm(QStringLiteral("report"));
        _model->finishSearchTermEditNow();
        QTRY_VERIFY(shown(QStringLiteral("searchResults")));
        QTRY_VERIFY(!_model->isSearchInProgress());
        QTRY_COMPARE(_model->rowCount(), 8); // five files of six, "load more", an event, a mail

        QQuickItem *list = child(QStringLiteral("searchResults"));
        // A precondition for the rest: if all rows fitted, neither the scroll bar nor the
        // scrolling would be put to the test.
        QVERIFY(list->property("contentHeight").toReal() > list->height());
        QQuickItem *bar = nullptr;
        const auto listChildren = list->childItems();
        // The bar is found by its C++ class name among the list's direct children. inherits also
        // matches when QML has put a derived type on top of that class.
        for (QQuickItem *item : listChildren) {
            if (item->inherits("QQuickScrollBar"))
                bar = item;
        }
        QVERIFY(bar);
        // Not just while the list moves: also when nothing does.
        QTRY_VERIFY(!bar->property("active").toBool());
        QVERIFY(bar->isVisible());
        // The bar can count as visible while the style has faded its handle, so the handle's own
        // state is looked at.
        auto *handle = bar->property("contentItem").value<QQuickItem *>();
        QVERIFY(handle);
        QCOMPARE(handle->state(), QStringLiteral("active")); // the style's shown state, not faded out

        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        // Looks the row up anew on each call, because a list view creates and drops row items as
        // it scrolls. It gives null until the row exists, so QTRY can poll it.
        const auto lastRow = [this]() -> QQuickItem * {
            const auto titles = _quick->items(QStringLiteral("resultTitle"));
            for (QQuickItem *title : titles) {
                if (title->property("text").toString() == QStringLiteral("report mail 1"))
                    return title;
            }
            return nullptr;
        };
        QTRY_VERIFY(lastRow());
        QQuickItem *title = lastRow();
        // Both edges are in the list's own coordinates, where 0 is the top of the visible part and
        // not of the content. A title from -4 to 16 in a list 400 high would be cut off and fail.
        const QPointF top = title->mapToItem(list, QPointF(0, 0));
        const QPointF bottom = title->mapToItem(list, QPointF(0, title->height()));
        QVERIFY2(top.y() >= 0 && bottom.y() <= list->height(), qPrintable(QStringLiteral("%1 to %2 of %3").arg(top.y()).arg(bottom.y()).arg(list->height())));
        const auto headings = _quick->items(QStringLiteral("sectionHeading"));
        // The section's heading must be in view too. Headings of other sections may still exist,
        // so one match is enough.
        QVERIFY(std::any_of(headings.cbegin(), headings.cend(), [list](QQuickItem *heading) {
            return heading->property("text").toString() == QStringLiteral("Mail") && heading->isVisible()
                && heading->mapToItem(list, QPointF(0, 0)).y() >= 0;
        }));
    }

    /// Every result row shows a picture, loaded through the tray's image provider: the theme icon
    /// for the server's icon class, a thumbnail fetched from the account's server with the
    /// account's credentials, and the provider's placeholder for a result without an icon or
    /// with a thumbnail that does not load.
    void resultRowsShowTheirIcons()
    {
        AccountManager::instance()->addAccountState(_state.data()); // the image provider finds the account there
        // A failed QVERIFY returns early, and the guard runs then as well. Otherwise the manager,
        // which the whole process shares, would keep this account for later tests.
        const auto unregister = qScopeGuard([this] { AccountManager::instance()->removeAccountState(_state.data()); });
        // A real picture that can be decoded, as the row must reach the ready status with a width
        // above 0.
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        const QString previewPath = QStringLiteral("/index.php/core/preview");
        _fixture->server.setRoute("GET", previewPath, HttpResponse::text(200, png, "image/png"));

        SearchBackend *backend = _fixture->server.searchBackend();
        backend->addProvider(QStringLiteral("files"), QStringLiteral("Files"));
        // An empty key gives a result with a title alone, for the row without an icon.
        const auto entry = [](const QString &title, const QString &key, const QString &value) {
            QJsonObject result{{QStringLiteral("title"), title}};
            if (!key.isEmpty())
                result.insert(key, value);
            return result;
        };
        backend->addEntry(QStringLiteral("files"), entry(QStringLiteral("plan folder"), QStringLiteral("icon"), QStringLiteral("icon-folder")));
        backend->addEntry(QStringLiteral("files"),
            entry(QStringLiteral("plan preview"), QStringLiteral("thumbnailUrl"), previewPath + QStringLiteral("?fileId=7&x=64&y=64")));
        backend->addEntry(QStringLiteral("files"), entry(QStringLiteral("plan plain"), QString(), QString()));
        // No route is set for this path, so the thumbnail fails to load and the row has to fall
        // back to its placeholder.
        backend->addEntry(QStringLiteral("files"),
            entry(QStringLiteral("plan lost"), QStringLiteral("thumbnailUrl"), QStringLiteral("/index.php/core/gone?fileId=8")));

        _model->setSearchTerm(QStringLiteral("plan"));
        _model->finishSearchTermEditNow();
        QTRY_COMPARE(_quick->items(QStringLiteral("searchResult")).size(), 4);

        const QString provider = QStringLiteral("image://tray-image-provider/");
        const QString server = _fixture->server.baseUrl().toString();
        // Keyed by title, so row order does not matter. The placeholder edit.svg is expected
        // twice, for the plain and for the lost row.
        const QHash<QString, QString> expected{
            {QStringLiteral("plan folder"), provider + QStringLiteral(":/client/theme/black/folder.svg")},
            {QStringLiteral("plan preview"), provider + server + previewPath + QStringLiteral("?fileId=7&x=64&y=64")},
            {QStringLiteral("plan plain"), provider + QStringLiteral(":/client/theme/black/edit.svg")},
            {QStringLiteral("plan lost"), provider + QStringLiteral(":/client/theme/black/edit.svg")},
        };
        const auto rows = _quick->items(QStringLiteral("searchResult"));
        for (QQuickItem *row : rows) {
            const QString title = firstQuickItemNamed(row, QStringLiteral("resultTitle"))->property("text").toString();
            QQuickItem *icon = firstQuickItemNamed(row, QStringLiteral("resultIcon"));
            QVERIFY(icon);
            // The source of the lost row can change after a failed load, so it is waited for
            // before the status is.
            QTRY_COMPARE_WITH_TIMEOUT(icon->property("source").toUrl().toString(), expected.value(title), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(icon->property("status").toInt(), 1 /* Image.Ready */, 10000);
            QVERIFY2(icon->property("implicitWidth").toReal() > 0, qPrintable(title));
        }
        const auto previews = _fixture->server.requests("GET", previewPath);
        // One picture, one fetch, and it carries login data: the thumbnail goes through the
        // account and is not loaded anonymously.
        QCOMPARE(previews.size(), 1);
        QVERIFY(previews.constFirst().header("Authorization").startsWith("Basic "));
    }
};

VYN_TEST_CLASS(TestSearchWindow)
#include "testsearchwindow.moc"
