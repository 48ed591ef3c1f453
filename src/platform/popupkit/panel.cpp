#include "panel.h"

#include "view.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace Vyn::PopupKit {

namespace {
// The panel last made key: the one that takes the focus back when a panel that cannot become key
// was given it.
QPointer<Panel> popupKitKeyPanel;
} // namespace

Panel::Panel(const Rect &contentRect)
    : QWidget(nullptr)
{
    auto *pinLayout = new QVBoxLayout(this);
    pinLayout->setContentsMargins(0, 0, 0, 0);
    pinLayout->setSpacing(0);
    // The panel's frame is what its owner sets, not what the content asks for.
    pinLayout->setSizeConstraint(QLayout::SetNoConstraint);
    setContentView(new View);
    applyWindowFlags();
    setGeometry(Screen::globalFromRect(contentRect));
}

Panel::~Panel() = default;

void Panel::applyWindowFlags()
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint;
    if (_level >= FloatingLevel)
        flags |= Qt::WindowStaysOnTopHint;
    if (!canBecomeKeyWindow())
        flags |= Qt::WindowDoesNotAcceptFocus;
    if (windowFlags() != flags) {
        const bool wasVisible = isVisible();
        setWindowFlags(flags);
        if (wasVisible)
            show();
    }
    setAttribute(Qt::WA_ShowWithoutActivating, !canBecomeKeyWindow());
}

void Panel::setLevel(int level)
{
    if (_level == level)
        return;
    _level = level;
    applyWindowFlags();
}

void Panel::setBackgroundColor(const Color &color)
{
    _backgroundColor = color;
    update();
}

void Panel::setOpaque(bool opaque)
{
    _opaque = opaque;
    setAttribute(Qt::WA_TranslucentBackground, !opaque);
}

void Panel::setContentView(View *view)
{
    if (!view || view == _contentView)
        return;
    if (_contentView) {
        QWidget::layout()->removeWidget(_contentView);
        _contentView->deleteLater();
        _contentView->hide();
    }
    _contentView = view;
    QWidget::layout()->addWidget(view);
}

void Panel::layoutIfNeeded()
{
    // Inner layouts first, so that each outer one sees its children's current size hints.
    auto children = findChildren<QWidget *>();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (QLayout *childLayout = (*it)->layout())
            childLayout->activate();
    }
    QWidget::layout()->activate();
}

Rect Panel::frame() const
{
    return Screen::rectFromGlobal(geometry());
}

void Panel::setFrame(const Rect &frame, bool display)
{
    setGeometry(Screen::globalFromRect(frame));
    if (display)
        update();
}

void Panel::setFrameOrigin(const Point &origin)
{
    Rect frame = this->frame();
    frame.origin = origin;
    setFrame(frame, false);
}

std::optional<Screen> Panel::currentScreen() const
{
    return Screen::screenOfWidget(this);
}

void Panel::showPanel()
{
    // The flags depend on canBecomeKeyWindow(), which a subclass answers only once constructed.
    applyWindowFlags();
    const QRect wanted = geometry();
    show();
    if (geometry() != wanted)
        setGeometry(wanted);
    raise();
}

void Panel::orderFront()
{
    showPanel();
}

void Panel::orderFrontRegardless()
{
    showPanel();
}

void Panel::makeKeyWindow()
{
    if (!canBecomeKeyWindow() || !isVisible())
        return;
    _key = true;
    popupKitKeyPanel = this;
    activateWindow();
}

void Panel::makeKeyAndOrderFront()
{
    showPanel();
    makeKeyWindow();
}

void Panel::orderOut()
{
    const bool wasKey = _key;
    _key = false;
    hide();
    if (wasKey)
        resignKeyWindow();
}

bool Panel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (canBecomeKeyWindow() && isVisible()) {
            _key = true;
            popupKitKeyPanel = this;
        } else if (!canBecomeKeyWindow() && popupKitKeyPanel && popupKitKeyPanel != this) {
            // A panel that cannot become key was given the focus all the same (some window systems
            // activate every window they show), perhaps before the key panel's own activation
            // arrived: the key panel takes the focus back and stays key.
            const QPointer<Panel> key = popupKitKeyPanel;
            QTimer::singleShot(0, key, [key] {
                if (key && key->_key && key->isVisible())
                    key->activateWindow();
            });
        }
        break;
    case QEvent::WindowDeactivate:
        if (_key) {
            const auto *next = qobject_cast<const Panel *>(QApplication::activeWindow());
            if (next && next != this && !next->canBecomeKeyWindow() && isVisible()) {
                // A panel that cannot become key was given the focus all the same (some window
                // systems activate every window they show): this panel takes it back and stays key.
                QTimer::singleShot(0, this, [this] {
                    if (_key && isVisible())
                        activateWindow();
                });
                break;
            }
            _key = false;
            resignKeyWindow();
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void Panel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    if (_backgroundColor.isClear())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), _backgroundColor.resolved(palette()));
}

} // namespace Vyn::PopupKit
