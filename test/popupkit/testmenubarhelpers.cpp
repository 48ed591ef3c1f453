/*
 * Checks three menu bar and tray window helpers through what Qt can report: a thickness, a dark
 * mode flag and window flags. The dark mode check runs once per data row and swaps the application
 * palette, which the whole process shares, so it puts the old one back.
 */
#include "testregistry.h"

#include "platform/popupkit/application.h"
#include "systray_mac_common.h"

#include <QApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>

using namespace Vyn;

class TestMenuBarHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void menuBarThicknessFallsBackToTheStatusBar()
    {
        // Must be announced before the call; QtTest also fails the test if the warning does not
        // arrive.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Got nil for main menu\\. +Going with reasonable menu bar height guess\\.$")));
        const double thickness = menuBarThickness();
        QCOMPARE(thickness, PopupKit::Application::statusBarThickness());
        QVERIFY(thickness > 0);
    }

    void darkModeFollowsThePalette_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << QColor(240, 240, 240) << QColor(20, 20, 20) << false;
        QTest::newRow("dark") << QColor(30, 30, 30) << QColor(230, 230, 230) << true;
    }

    void darkModeFollowsThePalette()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(bool, dark);
        const QPalette saved = QApplication::palette();
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        QApplication::setPalette(palette);
        const bool result = osXInDarkMode();
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the test palette in place.
        QApplication::setPalette(saved);
        QCOMPARE(result, dark);
    }

    void trayWindowStaysOnTopAndOutOfWindowSwitching()
    {
        QWindow window;
        window.show();
        window.hide();
        setTrayWindowLevelAndVisibleOnAllSpaces(&window);
        QVERIFY(window.flags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(window.flags() & Qt::WindowType_Mask, Qt::Tool);
        // A null window must be tolerated. There is no result to compare, so this step passes by
        // returning.
        setTrayWindowLevelAndVisibleOnAllSpaces(nullptr);
    }
};

VYN_TEST_CLASS(TestMenuBarHelpers)
#include "testmenubarhelpers.moc"
