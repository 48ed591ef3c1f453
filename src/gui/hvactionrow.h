#pragma once

#include "hvhoverview.h"
#include "platform/popupkit/image.h"

#include <functional>

namespace Vyn::PopupKit {
class ImageView;
class Label;
} // namespace Vyn::PopupKit

namespace Vyn::Mac {

/**
 * A command row of the tray popup: a title with an optional icon before it, an optional subtitle
 * and date line under it, and an optional chevron that marks a submenu. An enabled row runs its
 * action on a click and its hover action when the pointer enters it; a disabled one shows its
 * texts dimmed, never highlights and runs neither.
 *
 * Heights: 26 points without a date line; with one 52, or 58 with a subtitle. A title over a
 * date line without subtitle wraps onto at most two lines; all other texts stay on one line,
 * truncated at the tail, and then the row shows all its texts as tooltip.
 */
class HVActionRow : public HVHoverView
{
    Q_OBJECT
public:
    using Action = std::function<void()>;
    using HoverAction = std::function<void(HVActionRow *row)>;

    HVActionRow(const QString &title, Action action);
    HVActionRow(const QString &title, double width, bool enabled, Action action);
    HVActionRow(const QString &title, double width, bool enabled, Action action, HoverAction hoverAction);
    HVActionRow(const QString &title, const PopupKit::Image &icon, double width, bool enabled, Action action);
    HVActionRow(const QString &title, const PopupKit::Image &icon, double width, bool enabled, Action action,
        HoverAction hoverAction);
    HVActionRow(const QString &title, const PopupKit::Image &icon, double width, bool enabled, Action action,
        HoverAction hoverAction, bool showsSubmenuIndicator);
    HVActionRow(const QString &title, const PopupKit::Image &icon, const QString &dateTime, double width, bool enabled,
        Action action, HoverAction hoverAction);
    HVActionRow(const QString &title, const PopupKit::Image &icon, const QString &dateTime, double width, bool enabled,
        Action action, HoverAction hoverAction, bool showsSubmenuIndicator);
    HVActionRow(const QString &title, const PopupKit::Image &icon, const QString &subtitle, const QString &dateTime,
        double width, bool enabled, Action action, HoverAction hoverAction);
    /// The designated constructor; a null icon means none, empty texts mean none.
    HVActionRow(const QString &title, const PopupKit::Image &icon, const QString &subtitle, const QString &dateTime,
        double width, bool enabled, Action action, HoverAction hoverAction, bool showsSubmenuIndicator);

    /// Shows another icon; nothing for the null image or on a row made without an icon.
    void setIcon(const PopupKit::Image &icon);
    /// Draws the icon as a template image in the label colour (or as it is, when switched off).
    void setIconTintedToLabelColor(bool tinted);
    void setPersistentHighlight(bool persistentHighlight);
    [[nodiscard]] bool persistentHighlight() const { return _persistentHighlight; }
    void updateHoverHighlight();
    [[nodiscard]] bool isHighlighted() const;
    [[nodiscard]] bool isActionEnabled() const { return _actionEnabled; }

protected:
    void layoutSubviews() override;
    void mouseEntered() override;
    void mouseExited() override;
    void mouseUp() override;

private:
    [[nodiscard]] PopupKit::Label *makeLabel(const QString &text, const QString &name, QWidget *parent) const;

    Action _action;
    HoverAction _hoverAction;
    PopupKit::View *_hoverView = nullptr;
    PopupKit::ImageView *_iconView = nullptr;
    PopupKit::Label *_label = nullptr;
    bool _actionEnabled = true;
    bool _iconTintedToLabelColor = false;
    bool _mouseInside = false;
    bool _persistentHighlight = false;

    PopupKit::View *_container = nullptr;
    PopupKit::Label *_subtitleLabel = nullptr;
    PopupKit::Label *_dateLabel = nullptr;
    PopupKit::ImageView *_chevronView = nullptr;
};

} // namespace Vyn::Mac
