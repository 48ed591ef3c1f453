/*
 * Builds the popup's panel, fills and empties its stack, and sizes and places it beside a row. A
 * panel goes through configurePopupPanel() once, and the stack returned there is then filled, or
 * cleared and filled again. After that resizePopupToStack() has to run before
 * positionPopupFromRow(), which reads the popup's current size to find its place. The placement
 * itself is plain arithmetic on rectangles, with the screen looked up only by the outer function.
 */
#include "traypopupviewutils.h"

#include "guiutility.h"
#include "platform/popupkit/application.h"
#include "platform/popupkit/label.h"
#include "platform/popupkit/panel.h"
#include "platform/popupkit/stackview.h"
#include "platform/popupkit/view.h"
#include "platform/popupkit/visualeffectview.h"

#include <algorithm>

namespace Vyn::Mac::TrayPopupViewUtils {

std::optional<PopupKit::Screen> mainOrFirstScreen()
{
    if (auto main = PopupKit::Screen::mainScreen())
        return main;
    const auto screens = PopupKit::Screen::screens();
    if (!screens.isEmpty())
        return screens.first();
    return std::nullopt;
}

PopupKit::Point clampedPopupOrigin(
    const PopupKit::Point &wanted, const PopupKit::Size &popupSize, const PopupKit::Rect &visibleFrame)
{
    const auto clampAxis = [](double value, double frameOrigin, double frameExtent, double popupExtent) {
        const double lower = frameOrigin + screenMargin;
        const double upper = frameOrigin + frameExtent - popupExtent - screenMargin;
        // std::clamp is undefined when the lower bound exceeds the upper one, so a popup that is
        // too large is handled first. In a frame from 0 to 1440 a popup 300 wide has bounds 8 and
        // 1132, so 1200 becomes 1132; one 1430 wide has an upper bound of 2 and is put at 8.
        if (lower > upper)
            return lower;
        return std::clamp(value, lower, upper);
    };
    return PopupKit::Point{
        clampAxis(wanted.x, visibleFrame.origin.x, visibleFrame.size.width, popupSize.width),
        clampAxis(wanted.y, visibleFrame.origin.y, visibleFrame.size.height, popupSize.height),
    };
}

PopupKit::Point popupOriginBesideRow(
    const PopupKit::Rect &rowFrame, const PopupKit::Size &popupSize, const PopupKit::Rect &visibleFrame)
{
    const PopupKit::Point leftAnchor{rowFrame.minX() + rowInset, rowFrame.maxY()};
    const PopupKit::Point rightAnchor{rowFrame.maxX() - rowInset, rowFrame.maxY()};

    double x = rightAnchor.x;
    // With a visible frame from 0 to 1440 and a popup 300 wide, a row from 100 to 400 gives x =
    // 386, which fits. A row from 1000 to 1300 gives 1286, whose right end 1586 is past 1432, so
    // the popup goes left to 1014 - 300 = 714. If neither side fits, x stays on the right and the
    // clamp pushes the popup over the row.
    if (x + popupSize.width > visibleFrame.maxX() - screenMargin) {
        const double leftX = leftAnchor.x - popupSize.width;
        if (leftX >= visibleFrame.minX() + screenMargin)
            x = leftX;
    }
    // The origin is the bottom edge and y grows upwards, so the height is subtracted to bring the
    // top edges level.
    const double y = rightAnchor.y - popupSize.height;
    return clampedPopupOrigin(PopupKit::Point{x, y}, popupSize, visibleFrame);
}

void addOwnedArrangedSubview(PopupKit::StackView *stack, QWidget *view)
{
    // Without a stack the view is not taken over and stays with the caller.
    if (stack && view)
        stack->addArrangedSubview(view);
}

bool labelLikelyClipsText(const PopupKit::Label *label, const QString &text, double availableWidth)
{
    if (!label || availableWidth <= 0 || text.isEmpty())
        return false;
    const int lines = label->maximumNumberOfLines() >= 1 ? label->maximumNumberOfLines() : 1;
    // An estimate, as line breaks between words are not considered: at width 100 and two lines, a
    // text 190 wide counts as fitting and one 210 wide as clipped.
    return label->singleLineTextWidth(text) > availableWidth * lines;
}

QString menuRowToolTipText(const QString &first, const QString &second, const QString &third)
{
    QStringList lines;
    for (const QString *line : {&first, &second, &third}) {
        // Empty parts are dropped rather than joined, so a missing middle part leaves no blank
        // line.
        if (line->length() > 0)
            lines.append(*line);
    }
    if (lines.isEmpty())
        return {};
    return lines.join(QLatin1Char('\n'));
}

void setSharedToolTip(const QString &toolTip, const QList<QWidget *> &views)
{
    // Views keep the tooltip they already have.
    if (toolTip.isEmpty())
        return;
    // Rows show names and texts from servers: a tool tip takes markup-like text for rich text.
    const QString shown = Utility::asPlainText(toolTip);
    for (QWidget *view : views) {
        if (view)
            view->setToolTip(shown);
    }
}

// The panel must not be null. The views are nested as content, effect and stack, so the rows lie
// on top of the menu material.
PopupKit::StackView *configurePopupPanel(PopupKit::Panel *panel)
{
    panel->setLevel(PopupKit::Panel::PopUpMenuLevel);
    panel->setHasShadow(true);
    // Both the clear colour and the non-opaque panel are needed for the area outside the rounded
    // corners to show what lies behind.
    panel->setBackgroundColor(PopupKit::Color::clear());
    panel->setOpaque(false);

    auto *stack = new PopupKit::StackView;
    stack->setSpacing(0);

    auto *content = new PopupKit::View;
    content->setCornerRadius(cornerRadius);
    panel->setContentView(content);

    // No blur behind windows here: the effect view draws the menu material as a plain rounded
    // background.
    auto *effect = new PopupKit::VisualEffectView;
    effect->setMaterial(PopupKit::VisualEffectView::Material::Menu);
    effect->setBlendingMode(PopupKit::VisualEffectView::BlendingMode::BehindWindow);
    effect->setState(PopupKit::VisualEffectView::State::Active);
    effect->setCornerRadius(cornerRadius);
    content->pinSubview(effect);
    effect->pinSubview(stack);
    return stack;
}

void clearStack(PopupKit::StackView *stack)
{
    if (!stack)
        return;
    // The loop runs over its own list, because each step takes a view out of the stack.
    const auto views = stack->arrangedSubviews();
    for (QWidget *view : views) {
        stack->removeArrangedSubview(view);
        if (auto *popupView = qobject_cast<PopupKit::View *>(view)) {
            popupView->removeFromSuperview();
        } else {
            view->hide();
            view->setParent(nullptr);
            // The deletion waits for the event loop, so a widget whose own event led to this call
            // is not destroyed while it still handles that event.
            view->deleteLater();
        }
    }
}

void positionPopupFromRow(PopupKit::Panel *popup, const QWidget *row)
{
    if (!popup || !row)
        return;
    const PopupKit::Rect rowFrame = PopupKit::Screen::rectOfWidget(row);
    const PopupKit::Size size = popup->frame().size;
    // The row's screen is used, not the popup's, because the popup may still be on another screen
    // from an earlier opening.
    auto screen = PopupKit::Screen::screenOfWidget(row);
    if (!screen)
        screen = mainOrFirstScreen();
    const PopupKit::Rect visibleFrame = screen ? screen->visibleFrame() : PopupKit::Rect();
    popup->setFrameOrigin(popupOriginBesideRow(rowFrame, size, visibleFrame));
}

PopupKit::Color hoverColor()
{
    // The appearance is asked for at each call, so a colour kept by a caller does not follow a
    // later change.
    return PopupKit::Application::effectiveAppearance() == PopupKit::Application::Appearance::DarkAqua
        ? PopupKit::Color::white(0.08)
        : PopupKit::Color::black(0.08);
}

// Popup and stack must not be null. As the origin is the bottom left corner, a new height moves
// the top edge: at y = 400, growing from 200 to 260 lifts it from 600 to 660, and
// positionPopupFromRow() brings it level with the row again.
void resizePopupToStack(PopupKit::Panel *popup, PopupKit::StackView *stack, double width)
{
    // The layout is brought up to date before the stack's height is measured; otherwise rows just
    // added or removed could be missing from it.
    if (popup->contentView())
        popup->contentView()->layoutIfNeeded();
    popup->layoutIfNeeded();
    PopupKit::Rect newFrame = popup->frame();
    newFrame.size = PopupKit::Size{width, stack->fittingSize().height};
    popup->setFrame(newFrame, false);
    // The shadow belongs to the old outline, so this comes after the new frame is set.
    popup->invalidateShadow();
}

} // namespace Vyn::Mac::TrayPopupViewUtils
