#include "font.h"

#include <QGuiApplication>

#include <cmath>

namespace Vyn::PopupKit {

QFont systemFont(double pointSize, FontWeight weight)
{
    QFont font = QGuiApplication::font();
    // Popup measures are pixels at scale 1, so the size is set in pixels, not in typographic
    // points (which would grow with the screen's dots per inch).
    font.setPixelSize(std::max(1, int(std::lround(pointSize))));
    switch (weight) {
    case FontWeight::Regular:
        font.setWeight(QFont::Normal);
        break;
    case FontWeight::Medium:
        font.setWeight(QFont::Medium);
        break;
    case FontWeight::Semibold:
        font.setWeight(QFont::DemiBold);
        break;
    }
    return font;
}

} // namespace Vyn::PopupKit
