/*
 * Covers the helpers the tray popups share: placing a popup on the screen, turning image bytes,
 * URLs and symbol names into images, building tool tips, and setting up a panel with its stack.
 * Functions ending in _data fill a table, and QtTest runs the function of the same name once for
 * each row. Placement is tested on plain rectangles with y growing upwards, so screen edges need
 * no real screen; positionPopupFromRowOnScreen then goes through real windows. The hover colour
 * test changes the application palette and restores it, since other tests share it.
 */
#include "testregistry.h"

#include "accountstate.h"
#include "libsync/account.h"
#include "platform/popupkit/application.h"
#include "platform/popupkit/font.h"
#include "platform/popupkit/label.h"
#include "platform/popupkit/panel.h"
#include "platform/popupkit/stackview.h"
#include "platform/popupkit/visualeffectview.h"
#include "traypopupimageutils.h"
#include "traypopupviewutils.h"

#include <QApplication>
#include <QBuffer>
#include <QFontMetricsF>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Mac;

namespace {

PopupKit::Rect popupUtilsTestRect(double x, double y, double width, double height)
{
    return PopupKit::Rect{PopupKit::Point{x, y}, PopupKit::Size{width, height}};
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 235));
    return palette;
}

QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    return palette;
}

// A text about `width` points wide in the label's font (a little over it).
QString textOfWidth(const PopupKit::Label &label, double width)
{
    QString text;
    // Stops at the first text over the width, so the result is at most one "m" too wide.
    while (label.singleLineTextWidth(text) <= width)
        text += QLatin1Char('m');
    return text;
}

} // namespace

// QtTest keeps table cells as QMetaType values, so column types of our own must be declared. The
// macro belongs at global scope, after the types and before the first addColumn that uses them.
Q_DECLARE_METATYPE(PopupKit::Rect)
Q_DECLARE_METATYPE(PopupKit::Size)
Q_DECLARE_METATYPE(PopupKit::Point)

class TestTrayPopupUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The popup must stay 8 points inside the frame. In the 1000 x 800 frame a 300 x 200 popup may
    // therefore have x from 8 to 1000 - 8 - 300 = 692 and y from 8 to 800 - 8 - 200 = 592.
    void clampedPopupOrigin_data()
    {
        QTest::addColumn<PopupKit::Point>("wanted");
        QTest::addColumn<PopupKit::Size>("popup");
        QTest::addColumn<PopupKit::Rect>("frame");
        QTest::addColumn<PopupKit::Point>("origin");

        const auto frame = popupUtilsTestRect(0, 0, 1000, 800);
        const PopupKit::Size popup{300, 200};
        QTest::newRow("inside") << PopupKit::Point{100, 100} << popup << frame << PopupKit::Point{100, 100};
        QTest::newRow("past the left margin") << PopupKit::Point{0, 100} << popup << frame << PopupKit::Point{8, 100};
        QTest::newRow("past the right margin") << PopupKit::Point{900, 100} << popup << frame << PopupKit::Point{692, 100};
        QTest::newRow("below the bottom margin") << PopupKit::Point{100, -50} << popup << frame << PopupKit::Point{100, 8};
        QTest::newRow("above the top margin") << PopupKit::Point{100, 700} << popup << frame << PopupKit::Point{100, 592};
        // A popup larger than the room has an upper limit below the lower one: 800 - 8 - 790 = 2
        // against 8. The lower limit wins, so the left or bottom edge keeps its margin.
        QTest::newRow("taller than the frame less 16") << PopupKit::Point{100, 300} << PopupKit::Size{300, 790} << frame
                                                       << PopupKit::Point{100, 8};
        QTest::newRow("wider than the frame less 16") << PopupKit::Point{500, 100} << PopupKit::Size{990, 200} << frame
                                                      << PopupKit::Point{8, 100};
        // Margins count from the frame's own origin: 1000 + 8 and 50 + 8.
        QTest::newRow("frame off the origin") << PopupKit::Point{0, 0} << popup << popupUtilsTestRect(1000, 50, 800, 600)
                                              << PopupKit::Point{1008, 58};
        // With an empty frame the upper limit is negative, 0 - 8 - 300 = -308 for x, so the lower
        // limit of 8 wins again.
        QTest::newRow("no screen: empty frame") << PopupKit::Point{400, 400} << popup << PopupKit::Rect()
                                                << PopupKit::Point{8, 8};
    }

    void clampedPopupOrigin()
    {
        QFETCH(PopupKit::Point, wanted);
        QFETCH(PopupKit::Size, popup);
        QFETCH(PopupKit::Rect, frame);
        QFETCH(PopupKit::Point, origin);
        const auto result = TrayPopupViewUtils::clampedPopupOrigin(wanted, popup, frame);
        QCOMPARE(result.x, origin.x);
        QCOMPARE(result.y, origin.y);
    }

    void popupOriginBesideRow_data()
    {
        QTest::addColumn<PopupKit::Rect>("row");
        QTest::addColumn<PopupKit::Size>("popup");
        QTest::addColumn<PopupKit::Rect>("frame");
        QTest::addColumn<PopupKit::Point>("origin");

        const auto frame = popupUtilsTestRect(0, 0, 1000, 800);
        // The popup overlaps the row by 14 points: x = 100 + 300 - 14 = 386. Its top edge meets
        // the row's top edge at 500 + 26 = 526, so y = 526 - 200 = 326.
        QTest::newRow("opens right, top level with the row") << popupUtilsTestRect(100, 500, 300, 26) << PopupKit::Size{300, 200}
                                                            << frame << PopupKit::Point{386, 326};
        // The row's right edge is 50 points from the frame's right edge: the popup opens to the
        // left, its right edge 14 points right of the row's left edge.
        QTest::newRow("opens left") << popupUtilsTestRect(650, 500, 300, 26) << PopupKit::Size{300, 200} << frame
                                    << PopupKit::Point{364, 326};
        // To the right x would be 100 + 380 - 14 = 466, to the left 100 + 14 - 300 = -186; neither
        // fits a 500-wide frame. The right-hand position is the one that gets clamped, to 500 - 8
        // - 300 = 192; clamping the left one would give 8.
        QTest::newRow("fits neither side: pushed left from the right")
            << popupUtilsTestRect(100, 500, 380, 26) << PopupKit::Size{300, 200} << popupUtilsTestRect(0, 0, 500, 800) << PopupKit::Point{192, 326};
        // With the top edges level y would be 46 - 200 = -154, which the clamp raises to 8.
        QTest::newRow("row near the bottom: lifted to the margin")
            << popupUtilsTestRect(100, 20, 300, 26) << PopupKit::Size{300, 200} << frame << PopupKit::Point{386, 8};
    }

    void popupOriginBesideRow()
    {
        QFETCH(PopupKit::Rect, row);
        QFETCH(PopupKit::Size, popup);
        QFETCH(PopupKit::Rect, frame);
        QFETCH(PopupKit::Point, origin);
        const auto result = TrayPopupViewUtils::popupOriginBesideRow(row, popup, frame);
        QCOMPARE(result.x, origin.x);
        QCOMPARE(result.y, origin.y);
    }

    // The whole way through real windows: a side panel placed beside a row of a shown panel
    // has its top edge on the row's top edge, in Qt's own coordinates too.
    void positionPopupFromRowOnScreen()
    {
        PopupKit::Panel host(popupUtilsTestRect(0, 0, 300, 200));
        auto *stack = TrayPopupViewUtils::configurePopupPanel(&host);
        auto *spacer = new PopupKit::View;
        // The spacer moves the row off the panel's top edge, to 100 + 10 = 110, so aligning with
        // the panel instead of the row would be noticed.
        spacer->setFixedSize(300, 10);
        auto *row = new PopupKit::View;
        row->setFixedSize(300, 26);
        stack->addArrangedSubview(spacer);
        stack->addArrangedSubview(row);
        host.setGeometry(100, 100, 300, 200);
        host.orderFront();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        PopupKit::Panel side(popupUtilsTestRect(0, 0, 340, 100));
        TrayPopupViewUtils::positionPopupFromRow(&side, row);

        const QPoint rowTopLeft = row->mapToGlobal(QPoint(0, 0));
        QCOMPARE(rowTopLeft, QPoint(100, 110));
        // The side panel opens to the right at x = 100 + 300 - 14 = 386 and reaches 726, so the
        // screen must have room for that and the margin of 8.
        QCOMPARE(side.geometry(), QRect(rowTopLeft.x() + 300 - 14, rowTopLeft.y(), 340, 100));
    }

    // The product is rounded and then raised to at least 1: 1.25 x 2 = 2.5 gives 3, while 0.4 x 1
    // rounds to 0 and becomes 1.
    void pixelSizeForPointSize_data()
    {
        QTest::addColumn<double>("points");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("pixels");
        QTest::newRow("18 at 2") << 18.0 << 2.0 << 36;
        QTest::newRow("18 at 1.5") << 18.0 << 1.5 << 27;
        QTest::newRow("18 at 1") << 18.0 << 1.0 << 18;
        QTest::newRow("rounds half up") << 1.25 << 2.0 << 3;
        QTest::newRow("0.4 at 1: never below 1") << 0.4 << 1.0 << 1;
        QTest::newRow("zero") << 0.0 << 2.0 << 1;
    }

    void pixelSizeForPointSize()
    {
        QFETCH(double, points);
        QFETCH(double, scale);
        QFETCH(int, pixels);
        QCOMPARE(TrayPopupImageUtils::pixelSizeForPointSize(points, scale), QSize(pixels, pixels));
    }

    // The key is account id, pixel size and URL joined by colons, so the same icon gets separate
    // keys per account and display scale. An empty key is the answer to a relative or invalid URL,
    // an invalid size or a missing account.
    void remoteAppIconCacheKey_data()
    {
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("key");

        const QUrl icon(QStringLiteral("https://cloud.example.org/apps/files/img/app.svg"));
        QTest::newRow("2x display") << true << icon << QSize(36, 36)
                                    << QStringLiteral("acc-7:36x36:https://cloud.example.org/apps/files/img/app.svg");
        QTest::newRow("1x display") << true << icon << QSize(18, 18)
                                    << QStringLiteral("acc-7:18x18:https://cloud.example.org/apps/files/img/app.svg");
        QTest::newRow("no scheme") << true << QUrl(QStringLiteral("apps/files/img/app.svg")) << QSize(36, 36) << QString();
        QTest::newRow("invalid url") << true << QUrl(QStringLiteral("http://exa mple.org:99999/x")) << QSize(36, 36)
                                     << QString();
        QTest::newRow("negative width") << true << icon << QSize(-1, 36) << QString();
        QTest::newRow("no account") << false << icon << QSize(36, 36) << QString();
    }

    void remoteAppIconCacheKey()
    {
        QFETCH(bool, withAccount);
        QFETCH(QUrl, url);
        QFETCH(QSize, size);
        QFETCH(QString, key);
        AccountStatePtr state;
        if (withAccount) {
            auto account = Account::create();
            account->setId(QStringLiteral("acc-7"));
            account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
            state = AccountStatePtr(new AccountState(account));
        }
        QCOMPARE(TrayPopupImageUtils::remoteAppIconCacheKey(state, url, size), key);
    }

    // The size in points is pixels divided by the ratio, so 20 x 10 at 2 is 10 x 5, while the
    // bitmap keeps its 20 x 10 pixels.
    void nsImageFromQImageKeepsPixelsAndScale_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<PopupKit::Size>("points");
        QTest::newRow("ratio 2") << qreal(2) << PopupKit::Size{10, 5};
        QTest::newRow("ratio 0 counts as 1") << qreal(0) << PopupKit::Size{20, 10};
        QTest::newRow("ratio 1") << qreal(1) << PopupKit::Size{20, 10};
    }

    void nsImageFromQImageKeepsPixelsAndScale()
    {
        QFETCH(qreal, ratio);
        QFETCH(PopupKit::Size, points);
        QImage image(20, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Premultiplied storage holds this red as 255 x 128 / 255 = 128. The converted bitmap must
        // divide the alpha out again and show 255. Marking a pixel with different x and y also
        // reveals swapped rows and columns.
        image.setPixelColor(3, 2, QColor(255, 0, 0, 128));
        image.setDevicePixelRatio(ratio);

        const PopupKit::Image result = TrayPopupImageUtils::nsImageFromQImage(image);
        QVERIFY(!result.isNull());
        QCOMPARE(result.size(), points);
        const auto reps = result.representations();
        QCOMPARE(reps.size(), 1);
        QCOMPARE(reps.first().pixelsWide(), 20);
        QCOMPARE(reps.first().pixelsHigh(), 10);
        QCOMPARE(reps.first().size(), points);
        // Straight (not premultiplied) alpha, bytes R, G, B, A.
        const uchar *pixel = reps.first().bitmapData() + 2 * reps.first().bytesPerRow() + 3 * 4;
        QCOMPARE(int(pixel[0]), 255);
        QCOMPARE(int(pixel[1]), 0);
        QCOMPARE(int(pixel[2]), 0);
        QCOMPARE(int(pixel[3]), 128);
    }

    void nsImageFromNullImageIsNull()
    {
        QVERIFY(TrayPopupImageUtils::nsImageFromQImage(QImage()).isNull());
    }

    void svgIsCentredKeepingItsAspect()
    {
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\" viewBox=\"0 0 100 50\">"
                               "<rect width=\"100\" height=\"50\" fill=\"#0000ff\"/></svg>";
        // 100 x 50 fits 40 x 40 at a scale of 0.4. The 20 rows left over are split evenly, so the
        // drawing covers y 10 to 29 and the probes at 11 and 28 sit just inside.
        const QImage image = TrayPopupImageUtils::qImageFromImageData(svg, QSize(40, 40));
        QCOMPARE(image.size(), QSize(40, 40));
        // Drawn at 40 x 20 from y = 10 on a transparent image.
        QCOMPARE(image.pixelColor(20, 5).alpha(), 0);
        QCOMPARE(image.pixelColor(20, 11), QColor(0, 0, 255));
        QCOMPARE(image.pixelColor(20, 28), QColor(0, 0, 255));
        QCOMPARE(image.pixelColor(20, 35).alpha(), 0);
    }

    void imageDataCases_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QSize>("result"); // invalid size: null image

        QImage wide(20, 10, QImage::Format_ARGB32);
        wide.fill(Qt::red);
        // An invalid size asks for the picture as it is. A valid one is a box to fit into: 20 x 10
        // into 10 x 10 gives 10 x 5 without padding, unlike the SVG above, whose image fills the
        // box with transparent rows.
        QTest::newRow("png unscaled at -1 x -1") << pngBytes(wide) << QSize(-1, -1) << QSize(20, 10);
        QTest::newRow("png fitted keeping its aspect") << pngBytes(wide) << QSize(10, 10) << QSize(10, 5);
        QTest::newRow("empty bytes") << QByteArray() << QSize(10, 10) << QSize();
        QTest::newRow("not an image") << QByteArray("hello, not a picture") << QSize(10, 10) << QSize();
        QTest::newRow("broken svg") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect") << QSize(10, 10)
                                    << QSize();
    }

    void imageDataCases()
    {
        QFETCH(QByteArray, data);
        QFETCH(QSize, wanted);
        QFETCH(QSize, result);
        const QImage image = TrayPopupImageUtils::qImageFromImageData(data, wanted);
        if (!result.isValid()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), result);
    }

    void imageFromUrl()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage picture(6, 4, QImage::Format_ARGB32);
        picture.fill(Qt::green);
        const QString path = dir.filePath(QStringLiteral("icon.png"));
        QVERIFY(picture.save(path));

        // Local files and qrc resources are read; an https URL, an empty URL or a missing file
        // gives a null image.
        QCOMPARE(TrayPopupImageUtils::qImageFromQUrl(QUrl::fromLocalFile(path)).size(), QSize(6, 4));
        QVERIFY(!TrayPopupImageUtils::qImageFromQUrl(QUrl(QStringLiteral("qrc:///popupkit/symbols/doc.svg"))).isNull());
        QVERIFY(TrayPopupImageUtils::qImageFromQUrl(QUrl(QStringLiteral("https://cloud.example.org/icon.png"))).isNull());
        QVERIFY(TrayPopupImageUtils::qImageFromQUrl(QUrl()).isNull());
        QCOMPARE(TrayPopupImageUtils::nsImageFromQUrl(QUrl::fromLocalFile(path)).size(), (PopupKit::Size{6, 4}));
        QVERIFY(TrayPopupImageUtils::nsImageFromQUrl(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.png")))).isNull());
    }

    void systemSymbols_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        for (const char *name : {"person.circle.fill", "chevron.right", "app", "clock", "doc", "bell",
                 "exclamationmark.triangle", "trash", "pencil", "calendar", "message"}) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(name);
        }
        // A name without a symbol falls back to doc, so the caller still gets an image to show.
        QTest::newRow("unknown name shows doc") << QStringLiteral("no.such.symbol") << QStringLiteral("doc");
        QTest::newRow("path-like name shows doc") << QStringLiteral("../doc") << QStringLiteral("doc");
    }

    void systemSymbols()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        const PopupKit::Image image = TrayPopupImageUtils::systemSymbolImage(name, 14);
        QVERIFY(!image.isNull());
        QCOMPARE(image.symbolName(), shown);
        QVERIFY(image.isTemplate());
        QCOMPARE(image.size().height, 14.0);
        // Drawn in a tint: something of that colour, nothing of another.
        const QImage drawn = image.render(QSize(28, 28), QColor(Qt::red));
        // Fully transparent pixels are skipped because their colour is not seen. Without this flag
        // a blank image would pass the loop.
        bool anyInk = false;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                if (c.alpha() > 0) {
                    anyInk = true;
                    QCOMPARE(c.green(), 0);
                    QCOMPARE(c.blue(), 0);
                }
            }
        }
        QVERIFY(anyInk);
    }

    void menuRowToolTipText_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("third");
        QTest::addColumn<QString>("toolTip");
        // Empty parts are left out together with their line break, so no blank line appears.
        QTest::newRow("empty middle line") << "A" << "" << "C" << "A\nC";
        QTest::newRow("three lines") << "A" << "B" << "C" << "A\nB\nC";
        QTest::newRow("only the second") << "" << "B" << "" << "B";
        QTest::newRow("none") << "" << "" << "" << QString();
    }

    void menuRowToolTipText()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, third);
        QFETCH(QString, toolTip);
        const QString result = TrayPopupViewUtils::menuRowToolTipText(first, second, third);
        QCOMPARE(result, toolTip);
        // QCOMPARE treats a null and an empty string as equal, so the null result for three empty
        // parts needs its own check.
        QCOMPARE(result.isNull(), toolTip.isNull());
    }

    void sharedToolTipNeverClears()
    {
        QWidget a;
        QWidget b;
        a.setToolTip(QStringLiteral("kept"));
        // A null text leaves existing tool tips alone, so this helper cannot be used to clear one.
        // Null widgets in the list are skipped.
        TrayPopupViewUtils::setSharedToolTip(QString(), {&a, &b});
        QCOMPARE(a.toolTip(), QStringLiteral("kept"));
        TrayPopupViewUtils::setSharedToolTip(QStringLiteral("both"), {&a, &b, nullptr});
        QCOMPARE(a.toolTip(), QStringLiteral("both"));
        QCOMPARE(b.toolTip(), QStringLiteral("both"));
    }

    // The width of the text on one line counts against the available width times the line limit:
    // two lines at 100 hold 150 but not 220. A limit of 0 counts as one line, so 150 clips there.
    void labelLikelyClipsText_data()
    {
        QTest::addColumn<int>("maximumLines");
        QTest::addColumn<double>("textWidthOverAvailable");
        QTest::addColumn<bool>("clips");
        QTest::newRow("one line, wider") << 1 << 1.2 << true;
        QTest::newRow("one line, narrower") << 1 << 0.8 << false;
        QTest::newRow("unlimited counts as one line") << 0 << 1.5 << true;
        QTest::newRow("two lines hold one and a half") << 2 << 1.5 << false;
        QTest::newRow("two lines, more than twice") << 2 << 2.2 << true;
    }

    void labelLikelyClipsText()
    {
        QFETCH(int, maximumLines);
        QFETCH(double, textWidthOverAvailable);
        QFETCH(bool, clips);
        PopupKit::Label label;
        label.setFont(PopupKit::systemFont(13, PopupKit::FontWeight::Semibold));
        label.setMaximumNumberOfLines(maximumLines);
        const double available = 100;
        QString text = textOfWidth(label, available * textWidthOverAvailable);
        // Step back to just below the wanted width when the text should fit.
        while (!clips && label.singleLineTextWidth(text) > available * textWidthOverAvailable)
            text.chop(1);
        QCOMPARE(TrayPopupViewUtils::labelLikelyClipsText(&label, text, available), clips);
    }

    void labelLikelyClipsTextWithoutWhatItNeeds()
    {
        PopupKit::Label label;
        // Without a label, a width above 0 or a text there is nothing to compare, and the answer
        // is false.
        QVERIFY(!TrayPopupViewUtils::labelLikelyClipsText(nullptr, QStringLiteral("text"), 10));
        QVERIFY(!TrayPopupViewUtils::labelLikelyClipsText(&label, QStringLiteral("a long text here"), 0));
        QVERIFY(!TrayPopupViewUtils::labelLikelyClipsText(&label, QString(), 10));
    }

    void hoverColorFollowsTheAppearance_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("color");
        QTest::newRow("light") << false << QColor(0, 0, 0, 20);
        QTest::newRow("dark") << true << QColor(255, 255, 255, 20);
    }

    void hoverColorFollowsTheAppearance()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, color);
        const QPalette saved = QApplication::palette();
        QApplication::setPalette(dark ? darkPalette() : lightPalette());
        // Resolved while the test palette is active; the saved one returns before the checks, as a
        // failing check leaves the function at once.
        const QColor hover = TrayPopupViewUtils::hoverColor().resolved();
        QApplication::setPalette(saved);
        // rgb() reports full alpha, so this compares only red, green and blue. Alpha is checked
        // apart against 0.08; the table's alpha of 20, or 20 / 255 = 0.078, is not compared and
        // would miss the tolerance of 0.001.
        QCOMPARE(hover.rgb(), color.rgb());
        QVERIFY(qAbs(hover.alphaF() - 0.08) < 0.001);
    }

    void backingScaleFactorIsAlwaysPositive()
    {
        // Pixel sizes are points times a scale, so a factor of 0 would shrink an icon to the
        // 1-pixel minimum. A missing window needs a usable value too.
        QVERIFY(TrayPopupImageUtils::backingScaleFactorForWindow(nullptr) > 0);
        QWidget window;
        QVERIFY(TrayPopupImageUtils::backingScaleFactorForWindow(&window) > 0);
    }

    void configuredPanelHoldsAnEmptyStackAndClears()
    {
        PopupKit::Panel panel(popupUtilsTestRect(0, 0, 300, 120));
        PopupKit::StackView *stack = TrayPopupViewUtils::configurePopupPanel(&panel);
        QVERIFY(stack);
        QCOMPARE(panel.level(), int(PopupKit::Panel::PopUpMenuLevel));
        QVERIFY(panel.hasShadow());
        QVERIFY(!panel.isOpaque());
        QVERIFY(panel.backgroundColor().isClear());
        QCOMPARE(panel.contentView()->cornerRadius(), 14.0);
        // The nesting is content view, effect view, stack. Both outer views carry the radius of
        // 14, and the panel itself is clear, so nothing is painted behind the rounded corners.
        auto *effect = qobject_cast<PopupKit::VisualEffectView *>(stack->parentWidget());
        QVERIFY(effect);
        QCOMPARE(effect->cornerRadius(), 14.0);
        QCOMPARE(effect->parentWidget(), panel.contentView());
        QVERIFY(stack->arrangedSubviews().isEmpty());
        QCOMPARE(stack->spacing(), 0.0);

        // QPointer turns null when its object is deleted, which is how the last check sees that
        // the views are gone.
        QPointer<PopupKit::View> first = new PopupKit::View;
        first->setFixedSize(300, 8);
        QPointer<PopupKit::View> second = new PopupKit::View;
        second->setFixedSize(300, 26);
        TrayPopupViewUtils::addOwnedArrangedSubview(stack, first);
        TrayPopupViewUtils::addOwnedArrangedSubview(stack, second);
        QCOMPARE(stack->arrangedSubviews(), (QList<QWidget *>{first, second}));
        // The widest view by the summed heights, 8 + 26 = 34, as the spacing is 0.
        QCOMPARE(stack->fittingSize(), (PopupKit::Size{300, 34}));

        TrayPopupViewUtils::clearStack(stack);
        // The views leave the stack at once, so its size is 0 straight away. QTRY_VERIFY then runs
        // the event loop, in case the deletion itself is deferred.
        QVERIFY(stack->arrangedSubviews().isEmpty());
        QCOMPARE(stack->fittingSize(), (PopupKit::Size{0, 0}));
        QTRY_VERIFY(!first && !second);
    }

    void mainOrFirstScreenExists()
    {
        const auto screen = TrayPopupViewUtils::mainOrFirstScreen();
        // The result is optional, so this check must come before it is dereferenced. It needs a
        // platform with at least one screen.
        QVERIFY(screen.has_value());
        QVERIFY(!screen->visibleFrame().isEmpty());
    }
};

// The .moc include comes after the class, because the generated code for a Q_OBJECT class in a
// .cpp file needs the definition above it.
VYN_TEST_CLASS(TestTrayPopupUtils)
#include "testtraypopuputils.moc"
