/*
 * Builds a single-line row of fixed height from a label and, when the icon is not null, an image
 * view before it. The constructor creates the children, fixes the size, decides on the tooltip and
 * then asks for a layout. layoutSubviews starts the text after the icon, or at the inset when
 * there is no icon view.
 */
#include "hvstaticinforow.h"

#include "traypopupviewutils.h"

#include "platform/popupkit/font.h"
#include "platform/popupkit/imageview.h"
#include "platform/popupkit/label.h"

#include <cmath>

namespace Vyn::Mac {

namespace {
constexpr int staticInfoRowInset = 14;
constexpr int staticInfoRowIconSize = 16;
constexpr int staticInfoRowIconGap = 8;
constexpr int staticInfoRowHeight = 26;
} // namespace

HVStaticInfoRow::HVStaticInfoRow(const QString &title, const PopupKit::Image &icon, double width)
    : _label(new PopupKit::Label(title, this))
{
    _label->setObjectName(QStringLiteral("title"));
    _label->setFont(PopupKit::systemFont(13));
    _label->setTextColor(PopupKit::Color::labelColor());
    _label->setLineBreakMode(PopupKit::Label::LineBreakMode::TruncatingTail);
    _label->setMaximumNumberOfLines(1);

    if (!icon.isNull()) {
        _iconView = new PopupKit::ImageView(this);
        _iconView->setObjectName(QStringLiteral("icon"));
        _iconView->setImage(icon);
        _iconView->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
        _iconView->setContentTintColor(PopupKit::Color::secondaryLabelColor());
    }
    setFixedSize(int(std::lround(width)), staticInfoRowHeight);

    // Has to match textWidth in layoutSubviews, or the tooltip is decided for the wrong width. A
    // row 300 wide has 300 - 28 = 272 without an icon and 272 - 24 = 248 with one.
    const double available = width - 2 * staticInfoRowInset - (_iconView ? staticInfoRowIconSize + staticInfoRowIconGap : 0);
    if (TrayPopupViewUtils::labelLikelyClipsText(_label, title, available))
        TrayPopupViewUtils::setSharedToolTip(title, {this, _label});
    layoutIfNeeded();
}

void HVStaticInfoRow::layoutSubviews()
{
    int textLeft = staticInfoRowInset;
    if (_iconView) {
        _iconView->setGeometry(staticInfoRowInset, (height() - staticInfoRowIconSize) / 2, staticInfoRowIconSize, staticInfoRowIconSize);
        textLeft = staticInfoRowInset + staticInfoRowIconSize + staticInfoRowIconGap;
    }
    // A row narrower than its insets would otherwise get a negative text width.
    const int textWidth = std::max(0, width() - staticInfoRowInset - textLeft);
    const int labelHeight = _label->textHeightForWidth(textWidth);
    _label->setGeometry(textLeft, (height() - labelHeight) / 2, textWidth, labelHeight);
}

} // namespace Vyn::Mac
