/*
 * Breaks a text into the lines that fit a width, and measures and paints it from them.
 * displayedLines() is the shared step: textHeightForWidth() counts its lines and paintEvent()
 * draws them, so the height reported for a width agrees with what is shown at it. Nothing is
 * cached, so setters that affect the size must announce it with updateGeometry() as well as
 * repaint.
 */
#include "label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace Vyn::PopupKit {

Label::Label(const QString &text, QWidget *parent)
    : View(parent)
    , _text(text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Label::setText(const QString &text)
{
    if (_text == text)
        return;
    _text = text;
    updateGeometry();
    update();
}

void Label::setTextColor(const Color &color)
{
    if (_textColor == color)
        return;
    _textColor = color;
    update();
}

void Label::setLineBreakMode(LineBreakMode mode)
{
    if (_lineBreakMode == mode)
        return;
    _lineBreakMode = mode;
    updateGeometry();
    update();
}

void Label::setMaximumNumberOfLines(int lines)
{
    // Negative limits are stored as 0, before the comparison, so they count as no change when the
    // limit is already 0.
    lines = std::max(0, lines);
    if (_maximumNumberOfLines == lines)
        return;
    _maximumNumberOfLines = lines;
    updateGeometry();
    update();
}

void Label::setAlignment(Qt::Alignment alignment)
{
    _alignment = alignment;
    update();
}

int Label::lineLimit() const
{
    // With tail truncation a maximum of 0 means one line; with word wrapping the 0 is passed on
    // and means no limit.
    if (_lineBreakMode == LineBreakMode::TruncatingTail)
        return std::max(1, _maximumNumberOfLines);
    return _maximumNumberOfLines;
}

double Label::singleLineTextWidth(const QString &text) const
{
    return QFontMetricsF(font()).horizontalAdvance(text);
}

QStringList Label::displayedLines(double width) const
{
    if (width < 0)
        width = this->width();
    if (_text.isEmpty())
        return {};
    const QFontMetricsF metrics(font());
    const int limit = lineLimit();
    if (limit == 1) {
        QString oneLine = _text;
        oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return {metrics.elidedText(oneLine, Qt::ElideRight, width)};
    }

    QTextLayout textLayout(_text, font());
    QTextOption option;
    // A word wider than the line is broken inside, so it cannot run past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textLayout.setTextOption(option);
    QStringList lines;
    QList<int> starts;
    textLayout.beginLayout();
    for (QTextLine line = textLayout.createLine(); line.isValid(); line = textLayout.createLine()) {
        line.setLineWidth(width);
        starts.append(line.textStart());
        lines.append(_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    textLayout.endLayout();

    if (limit > 0 && lines.size() > limit) {
        lines = lines.mid(0, limit);
        // The last kept line is rebuilt from its start to the end of the whole text, so that the
        // elision sees what was left out. With a limit of 2, it starts at starts.at(1).
        QString rest = _text.mid(starts.at(limit - 1));
        rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
        lines.last() = metrics.elidedText(rest, Qt::ElideRight, width);
    }
    return lines;
}

int Label::textHeightForWidth(double width) const
{
    const QFontMetricsF metrics(font());
    const auto lines = std::max<qsizetype>(1, displayedLines(width).size());
    // The first line takes the font height and each further one the line spacing: three lines at
    // height 16 and spacing 18 give 52. An empty text still takes one line.
    return int(std::ceil(metrics.height() + (lines - 1) * metrics.lineSpacing()));
}

QSize Label::sizeHint() const
{
    const QFontMetricsF metrics(font());
    QString oneLine = _text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Rounded up, since a width cut to whole pixels could be too narrow and elide the text at its
    // own preferred size.
    return QSize(int(std::ceil(metrics.horizontalAdvance(oneLine))), int(std::ceil(metrics.height())));
}

QSize Label::minimumSizeHint() const
{
    // A width of 0 lets a layout squeeze the label, whose text is then elided or wrapped.
    return QSize(0, sizeHint().height());
}

bool Label::hasHeightForWidth() const
{
    return lineLimit() != 1;
}

int Label::heightForWidth(int width) const
{
    return textHeightForWidth(width);
}

void Label::paintEvent(QPaintEvent *event)
{
    View::paintEvent(event);
    const QStringList lines = displayedLines();
    if (lines.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(_textColor.resolved(palette()));
    const QFontMetricsF metrics(font());
    const double blockHeight = metrics.height() + (lines.size() - 1) * metrics.lineSpacing();
    // Centres the block vertically; one taller than the view starts at the top, so its first line
    // stays visible.
    double y = std::max(0.0, (height() - blockHeight) / 2);
    for (const QString &line : lines) {
        const QRectF lineRect(0, y, width(), metrics.height());
        painter.drawText(lineRect, int(_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

void Label::changeEvent(QEvent *event)
{
    View::changeEvent(event);
    // The size hints come from the font's metrics, so the layout has to ask for them again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

} // namespace Vyn::PopupKit
