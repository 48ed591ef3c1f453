#pragma once

#include "bitmapimagerep.h"
#include "font.h"
#include "geometry.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QPainter;
class QRectF;
class QColor;

namespace Vyn::PopupKit {

/// The size and weight a symbol image is drawn at, as for text of that size.
struct SymbolConfiguration
{
    double pointSize = 13;
    FontWeight weight = FontWeight::Regular;
};

/**
 * An image for popup views: a size in points and either bitmap representations or a symbol
 * drawn from vector outlines at any size. A template image is used only for its shape (its
 * alpha): views draw it in a tint colour. Symbols are template images.
 *
 * A default-constructed image is the null image (no image at all).
 */
class Image
{
public:
    Image() = default;
    explicit Image(const Size &size);

    /// The built-in symbol of that name; the null image when there is none of that name.
    /// Names known: "person.circle.fill", "chevron.right", "app", "clock", "doc", "bell",
    /// "exclamationmark.triangle", "trash", "pencil", "calendar", "message".
    [[nodiscard]] static Image systemSymbol(const QString &name);
    /// This symbol drawn at a configuration's size and weight; an image that is no symbol is
    /// returned unchanged.
    [[nodiscard]] Image withSymbolConfiguration(const SymbolConfiguration &configuration) const;

    [[nodiscard]] bool isNull() const;
    [[nodiscard]] Size size() const { return _size; }
    void setSize(const Size &size) { _size = size; }
    [[nodiscard]] bool isTemplate() const { return _template; }
    void setTemplate(bool isTemplate) { _template = isTemplate; }
    /// A copy marked as a template image.
    [[nodiscard]] Image templateCopy() const;

    void addRepresentation(const BitmapImageRep &representation);
    [[nodiscard]] QList<BitmapImageRep> representations() const { return _representations; }
    [[nodiscard]] QString symbolName() const { return _symbolName; }
    [[nodiscard]] SymbolConfiguration symbolConfiguration() const { return _symbolConfiguration; }

    /// The image drawn at a size in pixels; a template image filled with @p tint when the tint is
    /// valid. A null QImage for the null image.
    [[nodiscard]] QImage render(const QSize &pixelSize, const QColor &tint) const;
    /// Draws the image into a rectangle of the painter's device, at its pixel density.
    void draw(QPainter *painter, const QRectF &target, const QColor &tint) const;

private:
    Size _size;
    QList<BitmapImageRep> _representations;
    bool _template = false;
    QString _symbolName;
    QByteArray _symbolSvg;
    SymbolConfiguration _symbolConfiguration;
};

} // namespace Vyn::PopupKit
