/*
 * Fixes the size of an empty view, rounding both measures: 7.5 becomes 8.
 */
#include "hvspacerview.h"

#include <cmath>

namespace Vyn::Mac {

HVSpacerView::HVSpacerView(double height)
    : HVSpacerView(height, 300)
{
}

HVSpacerView::HVSpacerView(double height, double width)
{
    setFixedSize(int(std::lround(width)), int(std::lround(height)));
}

} // namespace Vyn::Mac
