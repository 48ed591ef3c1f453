#pragma once

#include "view.h"

namespace Vyn::PopupKit {

/**
 * The background of a popup: the menu material. Here it is the palette's window colour with a
 * faint outline, rounded by the corner radius, as no blur behind windows is available.
 */
class VisualEffectView : public View
{
    Q_OBJECT
public:
    enum class Material { Menu };
    enum class BlendingMode { BehindWindow, WithinWindow };
    enum class State { FollowsWindowActiveState, Active, Inactive };

    explicit VisualEffectView(QWidget *parent = nullptr);

    void setMaterial(Material material) { _material = material; }
    [[nodiscard]] Material material() const { return _material; }
    void setBlendingMode(BlendingMode mode) { _blendingMode = mode; }
    [[nodiscard]] BlendingMode blendingMode() const { return _blendingMode; }
    void setState(State state) { _state = state; }
    [[nodiscard]] State state() const { return _state; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Material _material = Material::Menu;
    BlendingMode _blendingMode = BlendingMode::BehindWindow;
    State _state = State::FollowsWindowActiveState;
};

} // namespace Vyn::PopupKit
