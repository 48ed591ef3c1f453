/*
 * Sets the cursor once at construction and leaves the rest to PopupKit::Button.
 */
#include "hvpointinghandbutton.h"

namespace Vyn::Mac {

HVPointingHandButton::HVPointingHandButton(const QString &title, QWidget *parent)
    : PopupKit::Button(title, parent)
{
    setCursor(Qt::PointingHandCursor);
}

} // namespace Vyn::Mac
