/*
 * Tests that theme icons come out in the requested colour and size, either from a ready-coloured
 * file or by recolouring, that the pixmap cache answers as its callers must expect, and that a
 * ToolTipUpdater keeps the visible tool tip of a tree view in step with its model. The colour
 * cases judge pixels, by comparison with the theme's file or with one single colour. The tool tip
 * case needs a cursor it can move and a tool tip that really shows, and skips itself where the
 * platform lacks either.
 */
#include "iconutils.h"
#include "tooltipupdater.h"
#include "libsync/theme.h"
#include "testregistry.h"

#include <QPixmapCache>
#include <QStandardItemModel>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

using namespace Vyn;
namespace IconUtils = Vyn::Ui::IconUtils;

namespace {

QString themeFile(const QString &relative)
{
    return Theme::instance()->themePrefix() + relative;
}

// True when every pixel that the icon covers has @p color's red, green and blue, and some pixel is covered.
bool paintedOnlyIn(const QImage &image, const QColor &color)
{
    if (image.isNull())
        return false;
    // Format_ARGB32 holds the colour apart from the alpha, so the red, green and blue of a
    // half-transparent edge pixel can be compared directly with the opaque colour.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    bool covered = false;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor pixel = argb.pixelColor(x, y);
            if (pixel.alpha() == 0)
                continue;
            covered = true;
            if (pixel.red() != color.red() || pixel.green() != color.green() || pixel.blue() != color.blue())
                return false;
        }
    }
    return covered;
}

} // namespace

/// Theme icons recoloured to any colour, and the tool tip of a tree view kept up to date.
class TestIconUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row too; otherwise a row could be handed a pixmap cached earlier for
    // the same icon and colour.
    void init() { QPixmapCache::clear(); }

    void readyColouredVariants_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("readyVariant"); // empty: recoloured
        QTest::newRow("black has a variant") << "state-ok.svg" << QColor(Qt::black) << "black/state-ok.svg";
        QTest::newRow("white has a variant") << "state-ok.svg" << QColor(Qt::white) << "white/state-ok.svg";
        QTest::newRow("other colour is recoloured") << "state-ok.svg" << QColor(0x12, 0x34, 0x56) << QString();
        // This icon has no black file, so it must be recoloured even though other icons have a
        // black variant.
        QTest::newRow("black without a variant is recoloured") << "folder-offline.svg" << QColor(Qt::black) << QString();
    }

    void readyColouredVariants()
    {
        QFETCH(QString, fileName);
        QFETCH(QColor, color);
        QFETCH(QString, readyVariant);

        const QImage image = IconUtils::createSvgImageWithCustomColor(fileName, color);
        QVERIFY(!image.isNull());
        if (readyVariant.isEmpty()) {
            QVERIFY(paintedOnlyIn(image, color));
        } else {
            // Compares whole images, so the ready file must come back at its own size with its
            // pixels unchanged.
            QCOMPARE(image, QImage(themeFile(readyVariant)));
        }
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QColor>("color");
        QTest::newRow("no file name") << QString() << QColor(Qt::red);
        QTest::newRow("invalid colour") << "state-ok.svg" << QColor();
        QTest::newRow("unknown icon") << "no-such-icon.svg" << QColor(Qt::red);
    }

    void failures()
    {
        QFETCH(QString, fileName);
        QFETCH(QColor, color);
        // Failure shows as a null image or pixmap on both paths, uncached and cached, with no
        // substitute icon.
        QVERIFY(IconUtils::createSvgImageWithCustomColor(fileName, color).isNull());
        QVERIFY(IconUtils::createSvgPixmapWithCustomColorCached(fileName, color).isNull());
    }

    void sizes()
    {
        // drawSvgWithCustomFillColor() takes a full path, while the create functions take a bare
        // file name and find it in the theme.
        const QString path = themeFile(QStringLiteral("colored/folder-offline.svg"));
        QSize natural;
        const QImage atDefault = IconUtils::drawSvgWithCustomFillColor(path, Qt::red, &natural);
        QVERIFY(natural.isValid());
        QCOMPARE(atDefault.size(), natural);
        QCOMPARE(IconUtils::drawSvgWithCustomFillColor(path, Qt::red, nullptr, QSize(40, 24)).size(), QSize(40, 24));

        // A negative requested size takes the size the caller put behind the pointer.
        QSize preset(20, 30);
        QCOMPARE(IconUtils::createSvgImageWithCustomColor(QStringLiteral("folder-offline.svg"), Qt::red, &preset, QSize(-1, -1)).size(),
            QSize(20, 30));
        // The pointer serves as input and output: the 20 by 30 placed in it set the image size,
        // and the icon's natural size has then overwritten it.
        QCOMPARE(preset, natural);

        QVERIFY(IconUtils::drawSvgWithCustomFillColor(QStringLiteral("/no/such.svg"), Qt::red).isNull());
    }

    void cacheIgnoresTheSize()
    {
        const QColor color(0x20, 0x40, 0x60);
        QSize natural;
        const QPixmap first = IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("state-sync.svg"), color, &natural, QSize(16, 16));
        QCOMPARE(first.size(), QSize(16, 16));
        QVERIFY(natural.isValid());

        // The entry is found by icon and colour alone, so the first caller's 16 by 16 pixmap comes
        // back although 64 by 64 is asked for. A cache hit also leaves an invalid QSize behind the
        // pointer, so callers cannot rely on the natural size.
        const QPixmap second = IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("state-sync.svg"), color, &natural, QSize(64, 64));
        QCOMPARE(second.size(), QSize(16, 16));
        QCOMPARE(natural, QSize());

        // Another colour is another entry.
        QCOMPARE(IconUtils::createSvgPixmapWithCustomColorCached(QStringLiteral("state-sync.svg"), Qt::red, nullptr, QSize(64, 64)).size(),
            QSize(64, 64));
    }

    void colourForBackground_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("dark") << QColor(0x20, 0x20, 0x20) << QColor(Qt::white);
        QTest::newRow("light") << QColor(0xf0, 0xf0, 0xf0) << QColor(Qt::black);
        // An invalid background colour is treated like a dark one.
        QTest::newRow("unknown") << QColor() << QColor(Qt::white);
    }

    void colourForBackground()
    {
        QFETCH(QColor, background);
        QFETCH(QColor, expected);
        // No ready-coloured variant, so the colour shows in the pixels.
        const QPixmap pixmap = IconUtils::pixmapForBackground(QStringLiteral("folder-offline.svg"), background);
        QVERIFY(paintedOnlyIn(pixmap.toImage(), expected));
    }

    void toolTipFollowsTheModel()
    {
        QStandardItemModel model(3, 1);
        for (int row = 0; row < 3; ++row)
            model.setData(model.index(row, 0), QStringLiteral("row %1").arg(row), Qt::DisplayRole);
        QTreeView view;
        view.setModel(&model);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The view becomes the parent and deletes the updater with itself.
        auto *updater = new ToolTipUpdater(&view);
        QCOMPARE(updater->parent(), &view);

        // The cursor rests on the first row, whose tool tip is shown.
        const QRect firstRow = view.visualRect(model.index(0, 0));
        const QPoint cursor = view.viewport()->mapToGlobal(firstRow.center());
        QCursor::setPos(cursor);
        if (QCursor::pos() != cursor)
            QSKIP("this platform does not move the cursor");
        QHelpEvent help(QEvent::ToolTip, firstRow.center(), cursor);
        QCoreApplication::sendEvent(view.viewport(), &help);
        // Puts a known marker text into the tool tip, so that any later change of the text must
        // come from the updater.
        QToolTip::showText(cursor, QStringLiteral("old"), &view);
        if (!QToolTip::isVisible())
            QSKIP("this platform shows no tool tips");

        // A change of another single cell leaves the tool tip alone.
        model.setData(model.index(2, 0), QStringLiteral("third"), Qt::ToolTipRole);
        QCOMPARE(QToolTip::text(), QStringLiteral("old"));

        // A change of the cell under the cursor shows its new text.
        model.setData(model.index(0, 0), QStringLiteral("first"), Qt::ToolTipRole);
        QCOMPARE(QToolTip::text(), QStringLiteral("first"));

        // A change of several cells refreshes it even when the cursor lies outside them.
        model.setData(model.index(0, 0), QStringLiteral("again"), Qt::ToolTipRole);
        // The setData() above already refreshed the tool tip, so the marker is put back before the
        // signal under test. That signal covers rows 1 and 2, yet the text shown must be that of
        // row 0, where the cursor is.
        QToolTip::showText(cursor, QStringLiteral("old"), &view);
        Q_EMIT model.dataChanged(model.index(1, 0), model.index(2, 0), {Qt::ToolTipRole});
        QCOMPARE(QToolTip::text(), QStringLiteral("again"));

        // Changes that are not about tool tips are ignored.
        QToolTip::showText(cursor, QStringLiteral("old"), &view);
        // The range includes the cell under the cursor, so the tool tip can stay "old" only
        // because the role list does not name the tool tip role.
        Q_EMIT model.dataChanged(model.index(0, 0), model.index(2, 0), {});
        QCOMPARE(QToolTip::text(), QStringLiteral("old"));
        QToolTip::hideText();
    }
};

VYN_TEST_CLASS(TestIconUtils)
#include "testiconutils.moc"
