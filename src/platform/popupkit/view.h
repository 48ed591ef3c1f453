#pragma once

#include "color.h"
#include "geometry.h"

#include <QWidget>

#include <functional>

namespace Vyn::PopupKit {

/**
 * The base of every popup view: a widget with a background colour, a corner radius, optional
 * clipping of its own painting to the rounded bounds, and pointer tracking.
 *
 * Pointer tracking covers the view's current bounds at all times, also while the application is
 * not active: the pointer entering the view calls mouseEntered() and leaving it mouseExited();
 * moving onto a child view does not count as leaving. A view that takes clicks
 * (setTakesClicks) gets mouseUp() when the left button is released over it after a press on it
 * or on a child that does not take clicks itself; other views pass clicks on to their parent.
 *
 * Subviews are placed by layoutSubviews(), which runs whenever the view's size changes, or by a
 * pinned subview (pinSubview) that always fills the view.
 */
class View : public QWidget
{
    Q_OBJECT
public:
    explicit View(QWidget *parent = nullptr);

    void setBackgroundColor(const Color &color);
    [[nodiscard]] Color backgroundColor() const { return _backgroundColor; }
    void setCornerRadius(double radius);
    [[nodiscard]] double cornerRadius() const { return _cornerRadius; }

    /// Makes @p subview a child that always fills this view (pinned to all four edges).
    void pinSubview(QWidget *subview);
    /// Takes the view out of its parent and deletes it once control returns to the event loop.
    void removeFromSuperview();

    /// Called after layoutSubviews(), so that the owner of a plain view can place the subviews it
    /// added to it.
    void setLayoutHandler(std::function<void()> handler) { _layoutHandler = std::move(handler); }

    /// Places the subviews for the current size now (it happens by itself on a size change of a
    /// shown view).
    void layoutIfNeeded() { runLayout(); }

    /// The view's bounds in screen coordinates.
    [[nodiscard]] Rect screenFrame() const;
    [[nodiscard]] bool isMouseInside() const { return _mouseInside; }

protected:
    virtual void mouseEntered() { }
    virtual void mouseExited() { }
    virtual void mouseUp() { }
    /// Places the subviews for the current size.
    virtual void layoutSubviews() { }
    void setTakesClicks(bool takesClicks) { _takesClicks = takesClicks; }

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Color _backgroundColor;
    double _cornerRadius = 0;
    bool _mouseInside = false;
    bool _takesClicks = false;
    std::function<void()> _layoutHandler;

    void runLayout();
};

} // namespace Vyn::PopupKit
