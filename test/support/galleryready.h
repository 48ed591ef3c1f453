#pragma once

// Header only, for the gallery programs that the screenshot script drives.

#include <QCoreApplication>
#include <QWindow>

#include <cstdio>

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

} // namespace Vyn::Test
