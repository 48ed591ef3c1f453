#include "hvsectionheaderrow.h"

#include "platform/popupkit/font.h"
#include "platform/popupkit/label.h"

#include <cmath>

namespace Vyn::Mac {

namespace {
constexpr int inset = 14;
constexpr int rowHeight = 24;
} // namespace

HVSectionHeaderRow::HVSectionHeaderRow(const QString &title, double width)
    : _label(new PopupKit::Label(title, this))
{
    _label->setObjectName(QStringLiteral("title"));
    _label->setFont(PopupKit::systemFont(11, PopupKit::FontWeight::Semibold));
    _label->setTextColor(PopupKit::Color::secondaryLabelColor());
    _label->setLineBreakMode(PopupKit::Label::LineBreakMode::TruncatingTail);
    _label->setMaximumNumberOfLines(1);
    setFixedSize(int(std::lround(width)), rowHeight);
    layoutIfNeeded();
}

void HVSectionHeaderRow::layoutSubviews()
{
    const int labelHeight = _label->textHeightForWidth(width() - 2 * inset);
    _label->setGeometry(inset, (height() - labelHeight) / 2, std::max(0, width() - 2 * inset), labelHeight);
}

} // namespace Vyn::Mac
