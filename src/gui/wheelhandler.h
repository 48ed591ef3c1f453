#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

namespace Vyn {

/**
 * Smooth, step-wise wheel scrolling for a QML Flickable (a ListView, a ScrollView's content):
 * every wheel notch moves the view by a fixed step instead of flinging it, and a touchpad's pixel
 * deltas move it by exactly that many pixels. Registered under the name "WheelHandler", the
 * name under which the QML activity list expects it.
 *
 *     WheelHandler { target: listView }
 */
class WheelHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(qreal verticalStepSize READ verticalStepSize WRITE setVerticalStepSize NOTIFY verticalStepSizeChanged)
    Q_PROPERTY(qreal horizontalStepSize READ horizontalStepSize WRITE setHorizontalStepSize NOTIFY horizontalStepSizeChanged)
    Q_PROPERTY(bool scrollFlickableTarget READ scrollFlickableTarget WRITE setScrollFlickableTarget NOTIFY scrollFlickableTargetChanged)
    Q_PROPERTY(bool blockTargetWheel READ blockTargetWheel WRITE setBlockTargetWheel NOTIFY blockTargetWheelChanged)
    Q_PROPERTY(bool keyNavigationEnabled READ keyNavigationEnabled WRITE setKeyNavigationEnabled NOTIFY keyNavigationEnabledChanged)

public:
    explicit WheelHandler(QObject *parent = nullptr);
    ~WheelHandler() override;

    /// The Flickable to scroll; the handler filters its wheel (and, when enabled, key) events.
    [[nodiscard]] QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);

    /// Pixels per wheel notch; the default follows the desktop's lines per notch.
    [[nodiscard]] qreal verticalStepSize() const { return _verticalStepSize; }
    void setVerticalStepSize(qreal stepSize);
    [[nodiscard]] qreal horizontalStepSize() const { return _horizontalStepSize; }
    void setHorizontalStepSize(qreal stepSize);

    /// Whether wheel events move the target; off, the handler only blocks or passes them.
    [[nodiscard]] bool scrollFlickableTarget() const { return _scrollFlickableTarget; }
    void setScrollFlickableTarget(bool scroll);
    /// Whether the target's own wheel handling is kept from seeing the events the handler used.
    [[nodiscard]] bool blockTargetWheel() const { return _blockTargetWheel; }
    void setBlockTargetWheel(bool block);
    /// Whether the arrow and page keys scroll the target too.
    [[nodiscard]] bool keyNavigationEnabled() const { return _keyNavigationEnabled; }
    void setKeyNavigationEnabled(bool enabled);

    /// Scroll by a step (the step size when none is given); true when the view moved.
    Q_INVOKABLE bool scrollUp(qreal stepSize = -1);
    Q_INVOKABLE bool scrollDown(qreal stepSize = -1);
    Q_INVOKABLE bool scrollLeft(qreal stepSize = -1);
    Q_INVOKABLE bool scrollRight(qreal stepSize = -1);

Q_SIGNALS:
    void targetChanged();
    void verticalStepSizeChanged();
    void horizontalStepSizeChanged();
    void scrollFlickableTargetChanged();
    void blockTargetWheelChanged();
    void keyNavigationEnabledChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// Moves the content by (dx, dy) pixels within its bounds; true when it moved.
    bool scrollBy(qreal dx, qreal dy);

    QPointer<QQuickItem> _target;
    qreal _verticalStepSize;
    qreal _horizontalStepSize;
    bool _scrollFlickableTarget = true;
    bool _blockTargetWheel = true;
    bool _keyNavigationEnabled = false;
};

} // namespace Vyn
