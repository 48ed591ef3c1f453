/*
 * Exercises the panel, screen and label classes that the tray popups are built on, using real
 * windows. Panels are given rectangles whose y axis grows upwards, and the tests follow them
 * through moving, taking key status, losing it and being ordered out. KeyPanel counts its resign
 * calls, so the focus tests can tell one report from two. Activation and exposure are waited for,
 * as the window system answers later.
 */
#include "testregistry.h"

#include "platform/popupkit/font.h"
#include "platform/popupkit/label.h"
#include "platform/popupkit/panel.h"
#include "platform/popupkit/screen.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

using namespace Vyn;

namespace {

// Accepting key status is what separates it from the plain Panel in sidePanelNeverTakesTheFocus,
// which stays without focus.
class KeyPanel : public PopupKit::Panel
{
public:
    using PopupKit::Panel::Panel;
    bool canBecomeKeyWindow() const override { return true; }
    int resigned = 0;

protected:
    void resignKeyWindow() override
    {
        PopupKit::Panel::resignKeyWindow();
        ++resigned;
        // The tray popup orders itself out from here; that must not report a second time.
        orderOut();
    }
};

PopupKit::Rect popupPanelTestRect(double x, double y, double width, double height)
{
    return PopupKit::Rect{PopupKit::Point{x, y}, PopupKit::Size{width, height}};
}

} // namespace

class TestPopupPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void screenCoordinatesCountUpFromTheBottom()
    {
        // On a screen at (0, 0) and 1080 high, a rectangle 20 below the top has its upper edge at
        // 1080 - 20 = 1060 counted from the bottom. Converting back must give the same QRect.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect global(50, 20, 300, 100);
        const PopupKit::Rect converted = PopupKit::Screen::rectFromGlobal(global);
        QCOMPARE(converted.origin.x, double(50 - screen.x()));
        QCOMPARE(converted.maxY(), double(screen.y() + screen.height() - 20));
        QCOMPARE(PopupKit::Screen::globalFromRect(converted), global);
    }

    // Growing a panel keeps its bottom edge where it is, as the popups expect before they place
    // the panel again.
    void frameIsInScreenCoordinates()
    {
        PopupKit::Panel panel(popupPanelTestRect(100, 200, 300, 120));
        QCOMPARE(panel.frame(), popupPanelTestRect(100, 200, 300, 120));
        // The origin is the lower left corner: y stays 200 while the top edge moves from 320 to
        // 380.
        panel.setFrame(popupPanelTestRect(100, 200, 300, 180), false);
        QCOMPARE(panel.frame(), popupPanelTestRect(100, 200, 300, 180));
        panel.setFrameOrigin(PopupKit::Point{10, 20});
        QCOMPARE(panel.frame(), popupPanelTestRect(10, 20, 300, 180));
    }

    void keyPanelResignsOnceWhenOrderedOut()
    {
        KeyPanel panel(popupPanelTestRect(100, 100, 300, 120));
        panel.makeKeyAndOrderFront();
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        QVERIFY(panel.isKeyWindow());
        QVERIFY(!panel.testAttribute(Qt::WA_ShowWithoutActivating));

        panel.orderOut();
        QVERIFY(!panel.isVisible());
        QVERIFY(!panel.isKeyWindow());
        // Ordering out resigns key status, and the override calls orderOut() again from inside
        // that. The count must be 1 both now and after the queued events have run.
        QCOMPARE(panel.resigned, 1);
        QApplication::processEvents();
        QCOMPARE(panel.resigned, 1);
    }

    void keyPanelResignsWhenAnotherWindowBecomesActive()
    {
        KeyPanel panel(popupPanelTestRect(100, 100, 300, 120));
        panel.makeKeyAndOrderFront();
        QVERIFY(QTest::qWaitForWindowActive(&panel));

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_COMPARE(panel.resigned, 1);
        QVERIFY(!panel.isKeyWindow());
        QVERIFY(!panel.isVisible());
    }

    void sidePanelNeverTakesTheFocus()
    {
        KeyPanel key(popupPanelTestRect(100, 100, 300, 120));
        key.makeKeyAndOrderFront();
        QVERIFY(QTest::qWaitForWindowActive(&key));

        PopupKit::Panel side(popupPanelTestRect(420, 100, 340, 120));
        side.setLevel(PopupKit::Panel::PopUpMenuLevel);
        side.orderFront();
        QVERIFY(QTest::qWaitForWindowExposed(&side));
        // Asking for key status has no effect here: the key panel keeps it and its resign count
        // stays 0.
        side.makeKeyWindow();
        QApplication::processEvents();
        QVERIFY(side.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(side.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!side.isKeyWindow());
        QVERIFY(key.isKeyWindow());
        QCOMPARE(key.resigned, 0);
    }

    void labelLinesAndTruncation()
    {
        PopupKit::Label label(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"));
        label.setFont(PopupKit::systemFont(13));
        // Room for four of the twelve words, so a limit of one or two lines must end in an
        // ellipsis (U+2026), while full wrapping needs at least three lines.
        const double width = label.singleLineTextWidth(QStringLiteral("one two three four"));

        label.setLineBreakMode(PopupKit::Label::LineBreakMode::TruncatingTail);
        QCOMPARE(label.displayedLines(width).size(), 1);
        QVERIFY(label.displayedLines(width).first().endsWith(QChar(0x2026)));

        label.setMaximumNumberOfLines(2);
        QStringList lines = label.displayedLines(width);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().endsWith(QChar(0x2026)));

        label.setLineBreakMode(PopupKit::Label::LineBreakMode::WordWrapping);
        // 0 lifts the line limit. Joining the lines with single spaces gives the text back, so
        // wrapping may break only at spaces and lose no word.
        label.setMaximumNumberOfLines(0);
        lines = label.displayedLines(width);
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.join(QLatin1Char(' ')), label.text());
        QVERIFY(label.textHeightForWidth(width) > label.sizeHint().height());
    }
};

VYN_TEST_CLASS(TestPopupPanel)
#include "testpopuppanel.moc"
