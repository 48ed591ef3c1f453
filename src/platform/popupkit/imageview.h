#pragma once

#include "image.h"
#include "view.h"

#include <optional>

namespace Vyn::PopupKit {

/**
 * Shows an Image inside its bounds. With proportional scaling the image keeps its aspect ratio
 * and is centred; a template image is drawn in the content tint colour, or in the label colour
 * when no tint is set. A corner radius clips the image to the rounded bounds.
 */
class ImageView : public View
{
    Q_OBJECT
public:
    enum class ImageScaling {
        ProportionallyDown,
        AxesIndependently,
        None,
        ProportionallyUpOrDown,
    };

    explicit ImageView(QWidget *parent = nullptr);

    void setImage(const Image &image);
    [[nodiscard]] Image image() const { return _image; }
    void setImageScaling(ImageScaling scaling);
    [[nodiscard]] ImageScaling imageScaling() const { return _scaling; }
    void setContentTintColor(const std::optional<Color> &color);
    [[nodiscard]] std::optional<Color> contentTintColor() const { return _tint; }

    /// Where the image is drawn inside the view's bounds.
    [[nodiscard]] QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Image _image;
    ImageScaling _scaling = ImageScaling::ProportionallyDown;
    std::optional<Color> _tint;
};

} // namespace Vyn::PopupKit
