/*
 * Switches the background between clear and the label colour at 8 percent opacity as the pointer
 * enters and leaves.
 */
#include "hvhoverview.h"

namespace Vyn::Mac {

HVHoverView::HVHoverView(QWidget *parent)
    : PopupKit::View(parent)
{
    setBackgroundColor(PopupKit::Color::clear());
}

void HVHoverView::mouseEntered()
{
    setBackgroundColor(PopupKit::Color::labelColor().withAlphaComponent(0.08));
}

void HVHoverView::mouseExited()
{
    setBackgroundColor(PopupKit::Color::clear());
}

} // namespace Vyn::Mac
