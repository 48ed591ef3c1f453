/*
 * Builds a single-line header of fixed height and, on each layout, centres its label vertically
 * between equal side insets.
 */
#include "hvsectionheaderrow.h"

#include "platform/popupkit/font.h"
#include "platform/popupkit/label.h"

#include <cmath>

namespace Vyn::Mac {

namespace {
constexpr int sectionHeaderRowInset = 14;
constexpr int sectionHeaderRowHeight = 24;
} // namespace

HVSectionHeaderRow::HVSectionHeaderRow(const QString &title, double width)
    : _label(new PopupKit::Label(title, this))
{
    _label->setObjectName(QStringLiteral("title"));
    _label->setFont(PopupKit::systemFont(11, PopupKit::FontWeight::Semibold));
    _label->setTextColor(PopupKit::Color::secondaryLabelColor());
    _label->setLineBreakMode(PopupKit::Label::LineBreakMode::TruncatingTail);
    _label->setMaximumNumberOfLines(1);
    // Widget sizes are whole numbers, so a width of 219.6 becomes 220 instead of being cut to 219.
    setFixedSize(int(std::lround(width)), sectionHeaderRowHeight);
    layoutIfNeeded();
}

void HVSectionHeaderRow::layoutSubviews()
{
    // A row 220 wide leaves 192 for the text; a label 14 high then starts at (24 - 14) / 2 = 5.
    const int labelHeight = _label->textHeightForWidth(width() - 2 * sectionHeaderRowInset);
    _label->setGeometry(sectionHeaderRowInset, (height() - labelHeight) / 2, std::max(0, width() - 2 * sectionHeaderRowInset), labelHeight);
}

} // namespace Vyn::Mac
