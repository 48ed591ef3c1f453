#pragma once

#include "platform/popupkit/view.h"

namespace Vyn::Mac {

/**
 * The base of the tray popup's rows: a view that tracks the pointer over its bounds and, unless a
 * subclass does otherwise, tints itself while the pointer is inside.
 */
class HVHoverView : public PopupKit::View
{
    Q_OBJECT
public:
    explicit HVHoverView(QWidget *parent = nullptr);

protected:
    void mouseEntered() override;
    void mouseExited() override;
};

} // namespace Vyn::Mac
