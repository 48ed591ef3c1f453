#pragma once

#include <QQuickImageProvider>

namespace Vyn::Ui {

/**
 * Theme icons in any colour for QML: "image://svgimage-custom-color/" followed by the icon's file
 * name, "/" and a colour ("#ff0000", "red"); without a colour the icon is black.
 */
class SvgImageProvider : public QQuickImageProvider
{
public:
    SvgImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace Vyn::Ui
