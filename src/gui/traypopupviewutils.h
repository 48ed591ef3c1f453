#pragma once

#include "platform/popupkit/color.h"
#include "platform/popupkit/geometry.h"
#include "platform/popupkit/screen.h"

#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace Vyn::PopupKit {
class Label;
class Panel;
class StackView;
} // namespace Vyn::PopupKit

/**
 * View helpers of the tray popup: panel set-up, placement beside a row and on the screen, stack
 * filling, clip tests, row tooltips and the hover colour. Stateless; GUI thread only. Positions
 * are screen coordinates (origin bottom left, y upwards).
 */
namespace Vyn::Mac::TrayPopupViewUtils {

/// Space kept between a popup and each edge of the screen's visible frame.
inline constexpr double screenMargin = 8;
/// How far a popup overlaps the row it opens from.
inline constexpr double rowInset = 14;
/// Corner radius of a popup's content.
inline constexpr double cornerRadius = 14;

/// The main screen, else the first screen; none without screens.
[[nodiscard]] std::optional<PopupKit::Screen> mainOrFirstScreen();
/// The origin nearest to @p wanted that keeps the popup inside the frame's margins; where the
/// popup does not fit, its lower or left edge sits on the margin.
[[nodiscard]] PopupKit::Point clampedPopupOrigin(
    const PopupKit::Point &wanted, const PopupKit::Size &popupSize, const PopupKit::Rect &visibleFrame);
/// Where a popup opens beside a row: top edge level with the row's top, overlapping the row's
/// right end by the row inset, or its left end when the right side does not fit and the left
/// does; then clamped into the visible frame.
[[nodiscard]] PopupKit::Point popupOriginBesideRow(
    const PopupKit::Rect &rowFrame, const PopupKit::Size &popupSize, const PopupKit::Rect &visibleFrame);

/// Appends @p view to the stack, which takes it over.
void addOwnedArrangedSubview(PopupKit::StackView *stack, QWidget *view);
/// Whether @p text, on the label's maximum number of lines (one when unlimited), is wider than
/// the available width in the label's font.
[[nodiscard]] bool labelLikelyClipsText(const PopupKit::Label *label, const QString &text, double availableWidth);
/// The non-empty lines joined by "\n"; a null string when all are empty.
[[nodiscard]] QString menuRowToolTipText(const QString &first, const QString &second, const QString &third);
/// Gives every view the tooltip; an empty tooltip changes nothing.
void setSharedToolTip(const QString &toolTip, const QList<QWidget *> &views);
/// Sets a panel up as a popup (pop-up-menu level, shadow, clear rounded background with the
/// menu material) and returns its empty content stack.
PopupKit::StackView *configurePopupPanel(PopupKit::Panel *panel);
/// Removes and discards every view of the stack.
void clearStack(PopupKit::StackView *stack);
/// Lays the popup out and resizes it to @p width and the height its stack needs; its origin stays.
void resizePopupToStack(PopupKit::Panel *popup, PopupKit::StackView *stack, double width);
/// Moves the popup beside the row (popupOriginBesideRow on the row's screen); its size stays.
void positionPopupFromRow(PopupKit::Panel *popup, const QWidget *row);
/// The highlight of a hovered row: white on a dark appearance, black on a light one, at 8 %.
[[nodiscard]] PopupKit::Color hoverColor();

} // namespace Vyn::Mac::TrayPopupViewUtils
