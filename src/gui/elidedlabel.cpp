/*
 * Keeps the full text in _text and, on each resize, hands QLabel a form of it elided to the new
 * width.
 */
#include "elidedlabel.h"

#include <QResizeEvent>

namespace Vyn {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
    , _text(text)
{
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode elideMode)
{
    _elideMode = elideMode;
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // The base setter is called by name: this class's own setText() would overwrite _text with the
    // shortened string.
    QLabel::setText(fontMetrics().elidedText(_text, _elideMode, event->size().width()));
}

} // namespace Vyn
