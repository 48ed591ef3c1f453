#pragma once

#include "platform/popupkit/view.h"

namespace Vyn::Mac {

/// Empty space of a fixed size in the tray popup (300 points wide unless given).
class HVSpacerView : public PopupKit::View
{
    Q_OBJECT
public:
    explicit HVSpacerView(double height);
    HVSpacerView(double height, double width);
};

} // namespace Vyn::Mac
