#pragma once

// Header only, for the gallery programs that the screenshot script drives.

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <functional>

namespace Vyn::Test {

/// Tells the screenshot script which window to take: "READY" and the window id on standard
/// output. Without a window, says so on standard error under @p program and ends the program
/// with status 1.
inline void announceGalleryWindow(const char *program, const QWindow *window)
{
    if (!window) {
        std::fprintf(stderr, "%s: no window came up\n", program);
        QCoreApplication::exit(1);
        return;
    }
    std::printf("READY 0x%llx\n", static_cast<unsigned long long>(window->winId()));
    std::fflush(stdout);
}

/// Runs the gallery's event loop and announces window() once @p settle has passed, time enough
/// for it to draw itself and for what it shows to come in.
inline int execAnnouncingGalleryWindow(const char *program, std::function<const QWindow *()> window,
                                       std::chrono::milliseconds settle)
{
    QTimer::singleShot(settle, QCoreApplication::instance(),
                       [program, window = std::move(window)] { announceGalleryWindow(program, window()); });
    return QCoreApplication::exec();
}

} // namespace Vyn::Test
