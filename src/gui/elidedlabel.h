/*
 * Declares a QLabel that stores its full text apart from the string on display, so that a resize
 * can shorten it anew.
 */
#pragma once

#include <QLabel>

namespace Vyn {

/// A label that shows its text elided to its width.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    // The full text; QLabel::text() gives the string on display, which may be elided.
    [[nodiscard]] const QString &text() const { return _text; }

    void setElideMode(Qt::TextElideMode elideMode);
    [[nodiscard]] Qt::TextElideMode elideMode() const { return _elideMode; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
};

} // namespace Vyn
