#pragma once

#include "color.h"
#include "geometry.h"
#include "screen.h"
#include "view.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace Vyn::PopupKit {


/**
 * A borderless popup window: a frameless tool window that floats above ordinary windows, with a
 * content view that fills it. Its frame is in screen coordinates (geometry.h).
 *
 * Key status: a panel whose canBecomeKeyWindow() is true becomes the active window when made key
 * and calls resignKeyWindow() once when it stops being key, whether another window became active
 * or it was ordered out. A panel that cannot become key never takes the focus, neither when shown
 * nor when clicked, so that clicking it leaves the key panel key.
 */
class Panel : public QWidget
{
    Q_OBJECT
public:
    /// Window levels, in the platform's numbers: higher levels float above lower ones.
    enum WindowLevel : int { NormalLevel = 0, FloatingLevel = 3, MainMenuLevel = 24, PopUpMenuLevel = 101 };

    /// A borderless panel whose content has the given size (the origin is its screen position).
    explicit Panel(const Rect &contentRect);
    ~Panel() override;

    void setLevel(int level);
    [[nodiscard]] int level() const { return _level; }
    /// Whether the window system should draw a shadow. Only a compositing window manager draws
    /// one for borderless windows; invalidateShadow() has nothing to recompute here.
    void setHasShadow(bool hasShadow) { _hasShadow = hasShadow; }
    [[nodiscard]] bool hasShadow() const { return _hasShadow; }
    void invalidateShadow() { }
    /// A clear background and a non-opaque panel let the content's rounded corners show the desktop.
    void setBackgroundColor(const Color &color);
    [[nodiscard]] Color backgroundColor() const { return _backgroundColor; }
    void setOpaque(bool opaque);
    [[nodiscard]] bool isOpaque() const { return _opaque; }

    /// Replaces the content view (the old one is deleted); the panel owns it and it fills the panel.
    void setContentView(View *view);
    [[nodiscard]] View *contentView() const { return _contentView; }
    /// Lays the content out now, so that sizes read afterwards are current.
    void layoutIfNeeded();

    [[nodiscard]] Rect frame() const;
    void setFrame(const Rect &frame, bool display);
    void setFrameOrigin(const Point &origin);
    [[nodiscard]] std::optional<Screen> currentScreen() const;

    /// Shows the panel above other windows without making it key.
    void orderFront();
    /// The same: a panel is shown whether the application is active or not.
    void orderFrontRegardless();
    /// Makes the panel key (active), when it can become key.
    void makeKeyWindow();
    void makeKeyAndOrderFront();
    /// Hides the panel; a key panel stops being key.
    virtual void orderOut();
    [[nodiscard]] bool isKeyWindow() const { return _key; }

    [[nodiscard]] virtual bool canBecomeKeyWindow() const { return false; }

protected:
    /// Called once when the panel stops being key. Subclasses that override it call this first.
    virtual void resignKeyWindow() { }

    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyWindowFlags();
    void showPanel();

    QPointer<View> _contentView;
    Color _backgroundColor = Color::windowBackgroundColor();
    int _level = NormalLevel;
    bool _hasShadow = true;
    bool _opaque = true;
    bool _key = false;
};

} // namespace Vyn::PopupKit
