#pragma once

#include "platform/popupkit/image.h"
#include "platform/popupkit/view.h"

namespace Vyn::PopupKit {
class ImageView;
class Label;
} // namespace Vyn::PopupKit

namespace Vyn::Mac {

/// A line of information in the tray popup, with an optional dimmed icon; it does not react to
/// the pointer. 26 points high.
class HVStaticInfoRow : public PopupKit::View
{
    Q_OBJECT
public:
    HVStaticInfoRow(const QString &title, const PopupKit::Image &icon, double width);

protected:
    void layoutSubviews() override;

private:
    PopupKit::Label *_label;
    PopupKit::ImageView *_iconView = nullptr;
};

} // namespace Vyn::Mac
