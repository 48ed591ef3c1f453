/*
 * Answers questions about the application's appearance, activation and top panel from Qt's current
 * palette, active window and primary screen, keeping no state of its own.
 */
#include "application.h"

#include <QApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace Vyn::PopupKit {

Application::Appearance Application::effectiveAppearance()
{
    return isDarkPalette(QGuiApplication::palette()) ? Appearance::DarkAqua : Appearance::Aqua;
}

bool Application::isDarkPalette(const QPalette &palette)
{
    // Equal lightness counts as light.
    return palette.color(QPalette::Active, QPalette::Window).lightness()
        < palette.color(QPalette::Active, QPalette::WindowText).lightness();
}

void Application::activateIgnoringOtherApps()
{
    if (QWidget *active = QApplication::activeWindow())
        active->activateWindow();
}

std::optional<double> Application::mainMenuBarHeight()
{
    return std::nullopt;
}

double Application::statusBarThickness()
{
    constexpr double fallback = 24;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return fallback;
    // Screen coordinates need not start at 0: a screen at 1080 with its available area from 1112
    // has a panel of 32.
    const int top = primary->availableGeometry().top() - primary->geometry().top();
    return top > 0 ? top : fallback;
}

} // namespace Vyn::PopupKit
