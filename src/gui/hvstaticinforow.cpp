#include "hvstaticinforow.h"

#include "traypopupviewutils.h"

#include "platform/popupkit/font.h"
#include "platform/popupkit/imageview.h"
#include "platform/popupkit/label.h"

#include <cmath>

namespace Vyn::Mac {

namespace {
constexpr int inset = 14;
constexpr int iconSize = 16;
constexpr int iconGap = 8;
constexpr int rowHeight = 26;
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
    setFixedSize(int(std::lround(width)), rowHeight);

    const double available = width - 2 * inset - (_iconView ? iconSize + iconGap : 0);
    if (TrayPopupViewUtils::labelLikelyClipsText(_label, title, available))
        TrayPopupViewUtils::setSharedToolTip(title, {this, _label});
    layoutIfNeeded();
}

void HVStaticInfoRow::layoutSubviews()
{
    int textLeft = inset;
    if (_iconView) {
        _iconView->setGeometry(inset, (height() - iconSize) / 2, iconSize, iconSize);
        textLeft = inset + iconSize + iconGap;
    }
    const int textWidth = std::max(0, width() - inset - textLeft);
    const int labelHeight = _label->textHeightForWidth(textWidth);
    _label->setGeometry(textLeft, (height() - labelHeight) / 2, textWidth, labelHeight);
}

} // namespace Vyn::Mac
