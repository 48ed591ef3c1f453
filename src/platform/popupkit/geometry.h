#pragma once

namespace Vyn::PopupKit {

/*
 * Screen coordinates of the popup kit: device-independent pixels ("points"), origin at the
 * bottom left of the primary screen, y growing upwards. Popup placement rules are written in
 * these coordinates; Screen converts them to and from Qt's global coordinates (y downwards).
 */

struct Point
{
    double x = 0;
    double y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

struct Size
{
    double width = 0;
    double height = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

struct Rect
{
    Point origin;
    Size size;

    [[nodiscard]] double minX() const { return origin.x; }
    [[nodiscard]] double maxX() const { return origin.x + size.width; }
    [[nodiscard]] double minY() const { return origin.y; }
    [[nodiscard]] double maxY() const { return origin.y + size.height; }
    [[nodiscard]] double width() const { return size.width; }
    [[nodiscard]] double height() const { return size.height; }
    [[nodiscard]] bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    friend bool operator==(const Rect &, const Rect &) = default;
};

} // namespace Vyn::PopupKit
