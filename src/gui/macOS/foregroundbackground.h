#pragma once

#include <QObject>

namespace Vyn {

/**
 * Installed on windows that should bring the application to the foreground while shown. Linux
 * desktops have no separate foreground and background process types, so switching is nothing;
 * the filter never consumes an event.
 */
class ForegroundBackground : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool eventFilter(QObject *obj, QEvent *event) override;

    static void ToForeground();
    static void ToBackground();
};

} // namespace Vyn
