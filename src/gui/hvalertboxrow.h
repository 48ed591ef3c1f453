#pragma once

#include "platform/popupkit/view.h"

#include <functional>

namespace Vyn::PopupKit {
class Label;
}

namespace Vyn::Mac {

class HVPointingHandButton;

/**
 * An account's alert under its row in the tray popup: the alert's title (at most two lines) and
 * a button, "Resolve" unless another title is given. A click anywhere on it runs the action; the
 * pointer entering it runs the hover action. It has no highlight.
 */
class HVAlertBoxRow : public PopupKit::View
{
    Q_OBJECT
public:
    using Action = std::function<void()>;
    using HoverAction = std::function<void(HVAlertBoxRow *row)>;

    HVAlertBoxRow(const QString &title, Action action, HoverAction hoverAction, const QString &buttonTitle = QString());

public Q_SLOTS:
    void resolveButtonClicked();

protected:
    void layoutSubviews() override;
    void mouseEntered() override;
    void mouseUp() override;

private:
    Action _action;
    HoverAction _hoverAction;
    PopupKit::Label *_label;
    HVPointingHandButton *_button;
};

} // namespace Vyn::Mac
