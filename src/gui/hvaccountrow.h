#pragma once

#include "hvhoverview.h"

namespace Vyn::Mac {

class HVAccountRowDelegate;

/**
 * An account row of the tray popup: a highlight while the pointer is inside or while the row is
 * marked as the one whose side panel is open, and reports of hovering and clicks to its
 * delegate. Its content (avatar, texts, icons) is added and placed by its owner.
 */
class HVAccountRow : public HVHoverView
{
    Q_OBJECT
public:
    explicit HVAccountRow(QWidget *parent = nullptr);

    [[nodiscard]] int userIndex() const { return _userIndex; }
    void setUserIndex(int userIndex) { _userIndex = userIndex; }
    /// Not owned; it must outlive the row or be cleared.
    [[nodiscard]] HVAccountRowDelegate *popupDelegate() const { return _popupDelegate; }
    void setPopupDelegate(HVAccountRowDelegate *delegate) { _popupDelegate = delegate; }

    void setPersistentHighlight(bool persistentHighlight);
    [[nodiscard]] bool persistentHighlight() const { return _persistentHighlight; }
    void updateHoverHighlight();
    /// Whether the highlight shows now.
    [[nodiscard]] bool isHighlighted() const;

protected:
    void layoutSubviews() override;
    void mouseEntered() override;
    void mouseExited() override;
    void mouseUp() override;

private:
    PopupKit::View *_hoverView;
    bool _mouseInside = false;
    bool _persistentHighlight = false;
    int _userIndex = 0;
    HVAccountRowDelegate *_popupDelegate = nullptr;
};

} // namespace Vyn::Mac
