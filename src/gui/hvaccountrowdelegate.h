#pragma once

namespace Vyn::Mac {

class HVAccountRow;

/// Receives the pointer and clicks of account rows.
class HVAccountRowDelegate
{
public:
    virtual ~HVAccountRowDelegate() = default;
    virtual void onAccountRowHovered(HVAccountRow *row) = 0;
    virtual void onAccountRowClicked(int userIndex) = 0;
};

} // namespace Vyn::Mac
