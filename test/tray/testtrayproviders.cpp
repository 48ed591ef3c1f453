/*
 * These tests run the two QML image providers, the engine's disk cache and the wheel handler as a
 * client would, comparing results with images drawn directly, with the request log of a local test
 * server, or with the scroll position. Image ids go in as strings and responses come out; local
 * ids are read at once through imageOf, while answers from the server are awaited through
 * awaitedImageOf. The network tests register an account for the server first, because the provider
 * asks only servers that belong to an account. Scope guards remove those accounts again even when
 * a check returns early.
 */
#include "testregistry.h"

#include "accessmanagerfactory.h"

#include "folderfixture.h"
#include "httpresponse.h"
#include "serverfault.h"
#include "iconutils.h"
#include "testfiles.h"
#include "testserver.h"
#include "tray/trayimageprovider.h"
#include "qmltypes.h"
#include "tray/svgimageprovider.h"
#include "wheelhandler.h"

#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPainter>
#include <QQmlComponent>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>

#include <sys/stat.h>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// The image a response holds now (null until it finished).
QImage imageOf(QQuickImageResponse *response)
{
    // The caller owns the factory that textureFactory() returns, hence the unique_ptr. Nothing
    // here waits, so a response still under way gives a null image just like a failed one.
    const std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    return texture ? texture->image() : QImage();
}

/// The image of a response that answers later, once it finished.
QImage awaitedImageOf(QQuickImageResponse *response)
{
    // The spy is set up after the request was made. That works for network answers, since they
    // arrive only once wait() runs the event loop; a response that finished earlier would run into
    // the timeout.
    QSignalSpy finished(response, &QQuickImageResponse::finished);
    // On a timeout the result is neither null nor of a requested size, so both the isNull() checks
    // and the size checks of the callers fail instead of mistaking silence for an answer.
    if (!finished.wait(10000))
        return QImage(QSize(1, 1), QImage::Format_Mono); // a marker that no test expects
    return imageOf(response);
}

// Only the upper half, y 0 to 5 of 10, is filled, and with blue. The lower half stays transparent,
// so one drawing can show both that a colour was replaced and that transparency was kept.
const QByteArray redSquareSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                                "<rect x=\"0\" y=\"0\" width=\"10\" height=\"5\" fill=\"#0000ff\"/></svg>";

} // namespace

/// The tray engine's recolouring icon provider and the wheel handler of the QML lists.
class TestTrayProviders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows for svgImage(), which Qt Test runs once per row. An id is an icon name, optionally
    // followed by a slash and a colour.
    void svgImage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("icon"); // empty: a null image
        QTest::addColumn<QColor>("color");

        QTest::newRow("red") << QStringLiteral("change.svg/#ff0000") << QStringLiteral("change.svg") << QColor(Qt::red);
        QTest::newRow("no colour is black") << QStringLiteral("change.svg") << QStringLiteral("change.svg") << QColor(Qt::black);
        // The SVG colour name green is #008000, which Qt calls darkGreen; Qt::green is the
        // brighter #00ff00 of the next row.
        QTest::newRow("colour name") << QStringLiteral("change.svg/green") << QStringLiteral("change.svg") << QColor(Qt::darkGreen);
        // Empty parts between slashes are dropped: the id still comes down to two parts,
        // change.svg and #00ff00.
        QTest::newRow("extra slashes") << QStringLiteral("//change.svg//#00ff00/") << QStringLiteral("change.svg") << QColor(Qt::green);
        QTest::newRow("not a colour") << QStringLiteral("change.svg/notacolour") << QString() << QColor();
        QTest::newRow("empty") << QString() << QString() << QColor();
        // Three parts remain here, a, b.svg and red, so the id is refused although it ends in a
        // valid colour.
        QTest::newRow("a folder is no icon name") << QStringLiteral("a/b.svg/red") << QString() << QColor();
    }
    void svgImage()
    {
        QFETCH(QString, id);
        QFETCH(QString, icon);
        QFETCH(QColor, color);

        Ui::SvgImageProvider provider;
        QSize size;
        // The expected warning must be announced before the call. Qt Test also fails the row if
        // the warning never comes, so this checks the message as well as hiding it.
        if (icon.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Image id is incorrect!");
        const QImage image = provider.requestImage(id, &size, QSize(16, 16));
        if (icon.isEmpty()) {
            QVERIFY(image.isNull());
            return;
        }
        // The provider must add nothing of its own: its image equals, pixel for pixel, what the
        // helper draws for the same name, colour and size.
        QCOMPARE(image, Ui::IconUtils::createSvgImageWithCustomColor(icon, color, nullptr, QSize(16, 16)));
    }

    void svgImageWithoutSizeIs64()
    {
        Ui::SvgImageProvider provider;
        QSize size;
        // An invalid QSize is what QML passes when no sourceSize is set, so the provider has to
        // choose a size itself.
        const QImage image = provider.requestImage(QStringLiteral("change.svg/#0000ff"), &size, QSize());
        QCOMPARE(image.size(), QSize(64, 64));
    }

    void trayImagesOfTheProgramAndTheDesktop()
    {
        TrayImageProvider provider;
        // Resource paths are answered without the network, which is why imageOf can read the
        // result straight after the request, with no wait for finished.
        std::unique_ptr<QQuickImageResponse> theme(provider.requestImageResponse(QStringLiteral(":/client/theme/change.svg"), QSize(16, 16)));
        const QImage themeImage = imageOf(theme.get());
        QCOMPARE(themeImage.size(), QSize(16, 16));
        QCOMPARE(themeImage, QIcon(QStringLiteral(":/client/theme/change.svg")).pixmap(QSize(16, 16)).toImage());

        QTemporaryDir dir;
        // The absolute path starts with a slash, so the id becomes :/fileicon/ followed by the
        // rest of the path. The file really exists, letting the provider and the comparison below
        // look at the same thing.
        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        QVERIFY(writeFile(pdf, "%PDF-1.4\n"));
        std::unique_ptr<QQuickImageResponse> fileIcon(provider.requestImageResponse(QStringLiteral(":/fileicon") + pdf, QSize(32, 32)));
        QCOMPARE(imageOf(fileIcon.get()), QFileIconProvider().icon(QFileInfo(pdf)).pixmap(QSize(32, 32)).toImage());

        // Nothing but slashes leaves no source to load. The request still has to return a response
        // object, holding a null image.
        std::unique_ptr<QQuickImageResponse> empty(provider.requestImageResponse(QStringLiteral("///"), QSize(16, 16)));
        QVERIFY(imageOf(empty.get()).isNull());
    }

    void trayImagesFromTheAccountsServer()
    {
        TestServer server;
        QVERIFY(server.listen());
        auto *account = registerAccount(QStringLiteral("images"), server.baseUrl());
        // Declared after the server, so it runs before the server is destroyed: the account never
        // outlives the address it points to.
        const auto remove = qScopeGuard([account] { AccountManager::instance()->removeAccountState(account); });
        // The paths below bring their own leading slash; a trailing one kept here would double it
        // and miss the routes.
        const QString base = server.baseUrl().toString(QUrl::StripTrailingSlash);
        server.setRoute("GET", QStringLiteral("/empty.png"), HttpResponse::text(200, QByteArray(), "image/png"));
        server.setRoute("GET", QStringLiteral("/broken.png"), HttpResponse::text(200, "not a png at all", "image/png"));
        server.setRoute("GET", QStringLiteral("/icon.svg"), HttpResponse::text(200, redSquareSvg, "image/svg+xml"));
        TrayImageProvider provider;

        // An empty answer moves on to the next candidate.
        std::unique_ptr<QQuickImageResponse> fallback(provider.requestImageResponse(
            base + QStringLiteral("/empty.png;") + base + QStringLiteral("/icon.svg"), QSize(20, 20)));
        QCOMPARE(awaitedImageOf(fallback.get()).size(), QSize(20, 20));
        // The log of /icon.svg is counted through the whole test: 1 after this fallback, still 1
        // after the broken image, 2 after the recoloured one.
        QCOMPARE(server.requests("GET", QStringLiteral("/icon.svg")).size(), 1);

        // A broken image ends the request: the next candidate is never asked for.
        std::unique_ptr<QQuickImageResponse> broken(provider.requestImageResponse(
            base + QStringLiteral("/broken.png;") + base + QStringLiteral("/icon.svg"), QSize(20, 20)));
        QVERIFY(awaitedImageOf(broken.get()).isNull());
        QCOMPARE(server.requests("GET", QStringLiteral("/icon.svg")).size(), 1);

        // A colour at the end recolours the SVG where it is drawn, keeping its transparency.
        std::unique_ptr<QQuickImageResponse> red(provider.requestImageResponse(base + QStringLiteral("/icon.svg/red"), QSize(20, 20)));
        // A fixed pixel format lets the two pixel checks below read colour and alpha independently
        // of how the provider stored the image.
        const QImage image = awaitedImageOf(red.get()).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(20, 20));
        // At 20 by 20 the drawing is doubled, so the filled half covers rows 0 to 9. Row 2 lies
        // inside it and must have turned from blue to red; row 17 lies below it and must stay
        // fully transparent.
        QCOMPARE(image.pixelColor(10, 2), QColor(Qt::red));
        QCOMPARE(image.pixelColor(10, 17).alpha(), 0);
        QCOMPARE(server.requests("GET", QStringLiteral("/icon.svg")).size(), 2);

        // A server of no account gets no request, nor one that only looks like the account's.
        const int before = server.requests().size();
        // The second address begins with the account's complete base address and merely continues
        // with a 0, so comparing text prefixes would accept it. The third reuses the server's port
        // under https.
        for (const QString &elsewhere : {QStringLiteral("https://elsewhere.example.org/icon.svg"),
                 base + QStringLiteral("0/icon.svg"), QStringLiteral("https://127.0.0.1:%1/icon.svg").arg(server.baseUrl().port())}) {
            std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(elsewhere, QSize(20, 20)));
            // Null alone would also fit a request still under way, so the unchanged request count
            // after the wait is what shows that nothing was sent.
            QVERIFY2(imageOf(response.get()).isNull(), qPrintable(elsewhere));
        }
        QTest::qWait(200); // a request sent by mistake would arrive meanwhile
        QCOMPARE(server.requests().size(), before);
    }

    // The reader may give up on an image (cancel) or go away (delete) while the server has not
    // answered yet: the request ends and is freed, and a cancelled response finishes.
    void aResponseThatGoesFirstEndsItsRequest()
    {
        TestServer server;
        QVERIFY(server.listen());
        // The server receives the request but leaves it unanswered, which keeps the reply pending
        // for as long as the test needs. It applies to both requests below.
        server.addFault(ServerFault::hang().on("GET", QStringLiteral("/slow.png")));
        auto *state = registerAccount(QStringLiteral("slow-images"), server.baseUrl());
        const auto remove = qScopeGuard([state] { AccountManager::instance()->removeAccountState(state); });
        const QString slow = server.baseUrl().toString(QUrl::StripTrailingSlash) + QStringLiteral("/slow.png");
        const QSharedPointer<QNetworkAccessManager> manager = state->account()->sharedNetworkAccessManager();
        // Qt makes the access manager the parent of its replies, so counting its children shows
        // whether a request's reply has been freed.
        const auto pendingReplies = [&manager] { return manager->findChildren<QNetworkReply *>().size(); };
        TrayImageProvider provider;

        std::unique_ptr<QQuickImageResponse> cancelled(provider.requestImageResponse(slow, QSize(20, 20)));
        // Waiting until the server has seen the request makes sure that cancel() hits one already
        // under way, not one still queued.
        QTRY_COMPARE(server.requests("GET", QStringLiteral("/slow.png")).size(), 1);
        QCOMPARE(pendingReplies(), 1);
        QSignalSpy finished(cancelled.get(), &QQuickImageResponse::finished);
        cancelled->cancel();
        // No event loop runs between cancel() and this check, so finished has to be emitted,
        // exactly once, within the call itself.
        QCOMPARE(finished.size(), 1);
        QVERIFY(imageOf(cancelled.get()).isNull());
        // The reply may be freed later through the event loop, so the check retries instead of
        // demanding it at once.
        QTRY_COMPARE(pendingReplies(), 0);

        std::unique_ptr<QQuickImageResponse> dropped(provider.requestImageResponse(slow, QSize(20, 20)));
        QTRY_COMPARE(server.requests("GET", QStringLiteral("/slow.png")).size(), 2);
        QCOMPARE(pendingReplies(), 1);
        // Deleting the response is the whole action here: no cancel() comes first, and the reply
        // must still disappear from the manager.
        dropped.reset();
        QTRY_COMPARE(pendingReplies(), 0);
    }

    void trayImagesInQml()
    {
        QQmlEngine engine;
        // The engine takes ownership of the provider, so it is not deleted here.
        engine.addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        QQmlComponent component(&engine);
        // Everything after the provider's name and its slash is the id, here
        // :/client/theme/change.svg, the same form the direct test uses. The sourceSize becomes
        // the requested size.
        component.setData("import QtQuick\nImage { source: \"image://tray-image-provider/:/client/theme/change.svg\"; "
                          "sourceSize.width: 24; sourceSize.height: 24 }\n",
            QUrl());
        std::unique_ptr<QObject> image(component.create());
        QVERIFY2(image, qPrintable(component.errorString()));
        // The engine delivers asynchronous image responses through the event loop, so the status
        // turns ready some time after create().
        QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
    }

    void theEnginesDiskCacheIsPrivate()
    {
        // It holds what the servers answered: only the user may read it, also when an earlier
        // version left its folder open to others.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        QVERIFY(QDir().mkpath(folder));
        const QByteArray encoded = QFile::encodeName(folder);
        // Starting from 0755, where group and others may read and enter, proves that the factory
        // tightens a folder that already exists and not just one it creates.
        QCOMPARE(::chmod(encoded.constData(), 0755), 0);

        AccessManagerFactory factory;
        // Created without a parent, so the unique_ptr is the sole owner.
        const std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));
        const auto *cache = qobject_cast<QNetworkDiskCache *>(manager->cache());
        QVERIFY(cache);
        // The cache may report its directory with a trailing slash; cleaning both sides leaves
        // just the location to compare.
        QCOMPARE(QDir::cleanPath(cache->cacheDirectory()), QDir::cleanPath(folder));
        struct stat status {};
        QCOMPARE(::stat(encoded.constData(), &status), 0);
        // The mask cuts the file type out of st_mode and keeps the permission bits, so 0755 from
        // above must have become exactly 0700.
        QCOMPARE(int(status.st_mode & 07777), 0700);
    }

    void wheelScrollsByStepsWithinTheContent()
    {
        // The QML types must be registered before the component is loaded, or its import and
        // WheelHandler would not resolve.
        QmlTypes::registerAll();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // Content of 250 in a view of 100 lets contentY run from 0 to 150, and one wheel notch
        // moves it by 40. The alias exposes the handler so that the test can call it directly.
        component.setData("import QtQuick\nimport com.holvane.desktopclient 1.0\n"
                          "Flickable { id: view; width: 100; height: 100; contentHeight: 250; contentWidth: 100\n"
                          "  property alias handler: wheel\n"
                          "  WheelHandler { id: wheel; target: view; verticalStepSize: 40 } }\n",
            QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *view = qobject_cast<QQuickItem *>(object.get());
        auto *handler = object->property("handler").value<WheelHandler *>();
        QVERIFY(handler);

        // sendEvent() delivers the event before it returns, so contentY can be read right after
        // each call. An angle of 120 is one notch; a negative value scrolls down.
        const auto wheel = [view](QPoint angleDelta, QPoint pixelDelta = {}) {
            QWheelEvent event(QPointF(50, 50), QPointF(50, 50), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view, &event);
        };
        wheel(QPoint(0, -120)); // one notch down
        QCOMPARE(view->property("contentY").toReal(), 40.0);
        // Three notches ask for 120 more, from 40 to 160, and are held at the end of the content,
        // 150.
        wheel(QPoint(0, -360)); // three more, but only 150 pixels are left to show
        QCOMPARE(view->property("contentY").toReal(), 150.0);
        // The pixel delta wins over the angle: 150 - 25 gives 125, whereas the notch would have
        // given 110.
        wheel(QPoint(0, 120), QPoint(0, 25)); // a touchpad moves by its pixels
        QCOMPARE(view->property("contentY").toReal(), 125.0);
        // From 125, a step of 500 stops at 0. The result tells whether the view moved: true here,
        // false for the next call, made at the top.
        QVERIFY(handler->scrollUp(500));
        QCOMPARE(view->property("contentY").toReal(), 0.0);
        QVERIFY(!handler->scrollUp());
    }
};

VYN_TEST_CLASS(TestTrayProviders)
#include "testtrayproviders.moc"
