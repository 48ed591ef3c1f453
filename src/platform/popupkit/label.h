#pragma once

#include "view.h"

#include <QStringList>

namespace Vyn::PopupKit {

/**
 * A read-only text. Either one line truncated at the tail (with "…"), or text wrapped at word
 * boundaries over at most maximumNumberOfLines() lines (0: no limit), the last shown line
 * truncated at the tail when text remains. A tail-truncating label with a maximum above 1 wraps
 * too. The text colour is resolved against the palette at each paint.
 */
class Label : public View
{
    Q_OBJECT
public:
    enum class LineBreakMode { TruncatingTail, WordWrapping };

    explicit Label(const QString &text = QString(), QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] QString text() const { return _text; }
    void setTextColor(const Color &color);
    [[nodiscard]] Color textColor() const { return _textColor; }
    void setLineBreakMode(LineBreakMode mode);
    [[nodiscard]] LineBreakMode lineBreakMode() const { return _lineBreakMode; }
    void setMaximumNumberOfLines(int lines);
    [[nodiscard]] int maximumNumberOfLines() const { return _maximumNumberOfLines; }
    void setAlignment(Qt::Alignment alignment);

    /// The width of @p text on one line in this label's font.
    [[nodiscard]] double singleLineTextWidth(const QString &text) const;
    /// The lines as shown at a width (the current width when none is given).
    [[nodiscard]] QStringList displayedLines(double width = -1) const;
    /// The height the text takes at a width.
    [[nodiscard]] int textHeightForWidth(double width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    [[nodiscard]] int lineLimit() const;

    QString _text;
    Color _textColor = Color::labelColor();
    LineBreakMode _lineBreakMode = LineBreakMode::TruncatingTail;
    int _maximumNumberOfLines = 0;
    Qt::Alignment _alignment = Qt::AlignLeft;
};

} // namespace Vyn::PopupKit
