/*
 * Feeds fixed numbers to the placement functions and compares the points and rectangles they
 * return; no window is shown. The cases build on one screen, 1440 by 900 with 25 pixels taken at
 * the top, so the expected values can be worked out by hand. QRect's right and bottom are
 * inclusive, hence edges such as 1439 and 899.
 */
#include "testregistry.h"

#include "traywindowplacement.h"

#include <QTest>

using namespace Vyn;
using namespace Vyn::TrayWindowPlacement;

Q_DECLARE_METATYPE(Vyn::TrayWindowPlacement::Corner)

namespace {

// A 1440 x 900 screen whose top 25 pixels hold the panel with the status item.
const Screen screen{QRect(0, 0, 1440, 900), QRect(QPoint(0, 25), QPoint(1439, 899))};
// The centre of a status item at (1200, 0)-(1221, 24).
const QPoint rightItem(1210, 12);

} // namespace

/// Where notification windows and other tray windows go on the screen.
class TestTrayPlacement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void notificationPosition_data()
    {
        QTest::addColumn<QPoint>("trayIconCenter");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<Corner>("corner");
        QTest::addColumn<QPoint>("reference");
        QTest::addColumn<QPoint>("topLeft");

        // Right edge 1439 - 20 = 1419 and top edge 25 + 20 = 45; the window's left is 1419 - 400 =
        // 1019.
        QTest::newRow("beside the item") << rightItem << QSize(400, 300) << 20 << Corner::Default << QPoint(1419, 45) << QPoint(1019, 45);
        // 1419 - 1500 = -81 would leave the screen, so the left margin of 20 wins.
        QTest::newRow("wider than the screen") << rightItem << QSize(1500, 300) << 20 << Corner::Default << QPoint(1419, 45)
                                               << QPoint(20, 45);
        // 300 lies left of the middle, so the default corner changes to the top left.
        QTest::newRow("item in the left half") << QPoint(300, 12) << QSize(400, 300) << 20 << Corner::Default << QPoint(20, 45)
                                               << QPoint(20, 45);
        QTest::newRow("bottom right") << rightItem << QSize(400, 300) << 20 << Corner::BottomRight << QPoint(1419, 879)
                                      << QPoint(1019, 579);
        // The item at 700 is left of the middle too, but a corner that is named wins over it.
        QTest::newRow("top right without margin") << QPoint(700, 400) << QSize(400, 300) << 0 << Corner::TopRight
                                                  << QPoint(1439, 25) << QPoint(1039, 25);
        QTest::newRow("bottom left") << rightItem << QSize(400, 300) << 20 << Corner::BottomLeft << QPoint(20, 879) << QPoint(20, 579);
        // The bottom is held at 879, so the top becomes 879 - 1000 = -121; it is not limited as
        // the left is.
        QTest::newRow("taller than the screen") << rightItem << QSize(400, 1000) << 20 << Corner::Default << QPoint(1419, 45)
                                                << QPoint(1019, -121);
    }
    void notificationPosition()
    {
        QFETCH(QPoint, trayIconCenter);
        QFETCH(QSize, size);
        QFETCH(int, spacing);
        QFETCH(Corner, corner);
        QFETCH(QPoint, reference);
        QFETCH(QPoint, topLeft);

        QCOMPARE(notificationReferencePoint(screen, trayIconCenter, spacing, corner), reference);
        // Qualified, because the test method of the same name hides the function.
        QCOMPARE(TrayWindowPlacement::notificationPosition(screen, trayIconCenter, size, spacing, corner), topLeft);
    }

    void windowRectInside_data()
    {
        QTest::addColumn<QPoint>("topLeft");
        QTest::addColumn<QPoint>("bottomRight");
        QTest::addColumn<QRect>("result");

        QTest::newRow("inside") << QPoint(100, 100) << QPoint(200, 200) << QRect(QPoint(100, 100), QPoint(200, 200));
        // Both x values move by 1500 - 1419 = 81, which keeps the width.
        QTest::newRow("out on the right") << QPoint(1400, 100) << QPoint(1500, 200) << QRect(QPoint(1319, 100), QPoint(1419, 200));
        QTest::newRow("out at the bottom") << QPoint(100, 850) << QPoint(200, 950) << QRect(QPoint(100, 779), QPoint(200, 879));
        // The two edges stay 1510 apart, so the right one ends beyond the screen at 1530.
        QTest::newRow("out left and right: left wins") << QPoint(-10, 100) << QPoint(1500, 200)
                                                       << QRect(QPoint(20, 100), QPoint(1530, 200));
    }
    void windowRectInside()
    {
        QFETCH(QPoint, topLeft);
        QFETCH(QPoint, bottomRight);
        QFETCH(QRect, result);
        QCOMPARE(TrayWindowPlacement::windowRectInside(screen.geometry, 20, topLeft, bottomRight), result);
    }

    void centred()
    {
        // Centre minus half the size, in whole numbers: 1439 / 2 = 719 and 601 / 2 = 300 give 419.
        QCOMPARE(centeredPosition(QRect(QPoint(0, 0), QPoint(1439, 899)), QSize(601, 400)), QPoint(419, 249));
        QCOMPARE(centeredPosition(screen.available, QSize(640, 620)), QPoint(399, 152));
    }
};

VYN_TEST_CLASS(TestTrayPlacement)
#include "testtrayplacement.moc"
