/*
 * Builds a fixed-size row with a wrapped title on the left and a push button on the right, and
 * passes pointer events on to two callbacks. The constructor measures the title to find the row's
 * height; layoutSubviews later derives the label's width again from the real bounds, so the sums
 * in both places have to agree. A click on the button and one on the rest of the row end in the
 * same action.
 */
#include "hvalertboxrow.h"

#include "hvpointinghandbutton.h"
#include "traypopupviewutils.h"

#include "platform/popupkit/font.h"
#include "platform/popupkit/label.h"

#include <QCoreApplication>

namespace Vyn::Mac {

namespace {
constexpr int rowWidth = 300;
constexpr int minimumRowHeight = 26;
// Level with the name of an account row: its inset, avatar and gap.
constexpr int labelLeft = 14 + 34 + 10;
constexpr int labelGap = 8;
constexpr int verticalMargin = 4;
constexpr int trailingInset = 14;
constexpr int minimumButtonWidth = 76;
// The label's width beside a button of minimum width: 300 - 58 - 8 - 76 - 14 = 144. A wider button
// leaves less.
constexpr double clipWidth = 144;
} // namespace

HVAlertBoxRow::HVAlertBoxRow(const QString &title, Action action, HoverAction hoverAction, const QString &buttonTitle)
    : _action(std::move(action))
    , _hoverAction(std::move(hoverAction))
    , _label(new PopupKit::Label(title, this))
    , _button(new HVPointingHandButton(buttonTitle.isEmpty() ? QCoreApplication::translate("TrayAccountPopup", "Resolve") : buttonTitle, this))
{
    setTakesClicks(true);

    _label->setObjectName(QStringLiteral("title"));
    _label->setFont(PopupKit::systemFont(11, PopupKit::FontWeight::Semibold));
    _label->setTextColor(PopupKit::Color::labelColor());
    _label->setLineBreakMode(PopupKit::Label::LineBreakMode::TruncatingTail);
    _label->setMaximumNumberOfLines(2);

    _button->setObjectName(QStringLiteral("resolve"));
    _button->setBezelStyle(PopupKit::Button::BezelStyle::Push);
    _button->setControlSize(PopupKit::Button::ControlSize::Small);
    _button->setFont(PopupKit::systemFont(11));
    connect(_button, &QPushButton::clicked, this, &HVAlertBoxRow::resolveButtonClicked);

    const int buttonWidth = std::max(minimumButtonWidth, _button->sizeHint().width());
    const int labelWidth = rowWidth - labelLeft - labelGap - buttonWidth - trailingInset;
    // Measured at the width that layoutSubviews will give the label. A text 28 points high makes
    // the row 28 + 2 * 4 = 36 high; up to 18 points the minimum of 26 holds.
    setFixedSize(rowWidth, std::max(minimumRowHeight, _label->textHeightForWidth(labelWidth) + 2 * verticalMargin));

    if (TrayPopupViewUtils::labelLikelyClipsText(_label, title, clipWidth))
        TrayPopupViewUtils::setSharedToolTip(title, {this, _label});
    layoutIfNeeded();
}

void HVAlertBoxRow::resolveButtonClicked()
{
    // Calling an empty std::function throws, so a row made without an action ignores the click.
    if (_action)
        _action();
}

void HVAlertBoxRow::layoutSubviews()
{
    const int buttonWidth = std::max(minimumButtonWidth, _button->sizeHint().width());
    const int buttonHeight = _button->sizeHint().height();
    const int buttonX = width() - trailingInset - buttonWidth;
    _button->setGeometry(buttonX, (height() - buttonHeight) / 2, buttonWidth, buttonHeight);
    const int labelWidth = std::max(0, buttonX - labelGap - labelLeft);
    _label->setGeometry(labelLeft, verticalMargin, labelWidth, std::max(0, height() - 2 * verticalMargin));
}

void HVAlertBoxRow::mouseEntered()
{
    if (_hoverAction)
        _hoverAction(this);
}

void HVAlertBoxRow::mouseUp()
{
    if (_action)
        _action();
}

} // namespace Vyn::Mac
