/*
 * Draws the rows of the folder list and works out their heights. A folder row has a heading, then
 * two text lines or a progress bar, then message boxes with a possible access button among them,
 * and an options button at the trailing edge. sizeHint adds up the pieces that paint stacks, so a
 * change to the spacing in one has to be repeated in the other. Positions are computed left to
 * right and mirrored for right-to-left layouts. editorEvent keeps the pressed row in
 * _pressedIndex, which paint reads to draw the add button sunken.
 */
#include "folderstatusdelegate.h"

#include "folderstatusmodel.h"
#include "libsync/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>
#include <QStyleOptionToolButton>

namespace Vyn {

namespace {

/// One Fusion style paints every folder progress bar, so the bar looks the same on every
/// platform style. Made on first use and kept for the program's lifetime.
QStyle *progressBarStyle()
{
    static QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"));
    return style;
}

// Bold and two points larger, so 9 points become 11. The font must be sized in points, because
// pointSize() returns -1 for one sized in pixels.
QFont headingFont(const QFont &font)
{
    QFont aliasFont = font;
    aliasFont.setWeight(QFont::Bold);
    aliasFont.setPointSize(font.pointSize() + 2);
    return aliasFont;
}

// Sums the wrapped height of each text on its own. drawTextBox in paint measures with the same
// call and flags; if the two differed, boxes would outgrow their row or leave gaps.
int listHeight(const QStringList &texts, const QFontMetrics &fm, int width)
{
    int height = 0;
    for (const QString &text : texts)
        height += fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, text).height();
    return height;
}

QSize grantAccessButtonSize(const QStyleOptionViewItem &option)
{
    QStyleOptionButton button;
    // Assigns only the QStyleOption part, such as state, rectangle, palette and direction; the
    // button's own fields keep their defaults until set.
    static_cast<QStyleOption &>(button) = option;
    button.text = FolderStatusDelegate::tr("Grant access");
    const QFontMetrics fm(QApplication::font("QPushButton"));
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &button,
                                                   fm.size(Qt::TextSingleLine, button.text));
}

QSize addButtonSize(const QStyleOptionButton &base)
{
    QStyleOptionButton button = base;
    button.text = FolderStatusDelegate::addFolderText();
    const QFontMetrics fm(QApplication::font("QPushButton"));
    return QApplication::style()->sizeFromContents(QStyle::CT_PushButton, &button,
                                                   fm.size(Qt::TextSingleLine, button.text));
}

} // namespace

FolderStatusDelegate::FolderStatusDelegate()
{
    // Creates the shared style now, so it exists before the first row is painted.
    progressBarStyle();
    customizeStyle();
}

QString FolderStatusDelegate::addFolderText()
{
    return tr("Add Folder Sync Connection");
}

// Height of a folder row down to its first message box. With a text height of 16 and a heading
// height of 20, the margins are 4 and 10, which gives 10 + 20 + 32 + 12 = 74. paint reaches the
// same 74 by stacking its three line rectangles, so both must change together.
int FolderStatusDelegate::rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm)
{
    const int aliasMargin = aliasFm.height() / 2;
    const int margin = fm.height() / 4;
    return aliasMargin + aliasFm.height() + 2 * fm.height() + 3 * margin;
}

// Puts the button at the leading edge, centred vertically: in a row 60 high, a button 30 high
// starts 15 below the top. To agree with what is drawn, a caller must pass the same rectangle as
// paint, which widens the row to the viewport first.
QRect FolderStatusDelegate::addButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QSize size = addButtonSize(QStyleOptionButton());
    const QRect r(QPoint(within.left(), within.top() + within.height() / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, r);
}

// Centred on the fixed upper part of the row and not on the whole row, so message boxes below do
// not move the button. If that part is 74 high, a button 28 high starts 37 - 14 = 23 below the
// top.
QRect FolderStatusDelegate::optionsButtonRect(QRect within, Qt::LayoutDirection direction)
{
    const QFont font;
    const int h = rootFolderHeightWithoutErrors(QFontMetrics(font), QFontMetrics(headingFont(font)));
    QStyleOptionToolButton opt;
    const int e = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    opt.rect.setSize(QSize(e, e));
    const QSize size = QApplication::style()->sizeFromContents(QStyle::CT_ToolButton, &opt, opt.rect.size());
    const int margin = QApplication::style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    const QRect r(QPoint(within.right() - size.width() - margin, within.top() + h / 2 - size.height() / 2), size);
    return QStyle::visualRect(direction, within, r);
}

// What is left of the row below its fixed upper part. Moving the top keeps the bottom edge, so the
// rectangle gets shorter by that height. The access button lies in this area too.
QRect FolderStatusDelegate::errorsListRect(QRect within)
{
    const QFont font;
    const int h = rootFolderHeightWithoutErrors(QFontMetrics(font), QFontMetrics(headingFont(font)));
    within.setTop(within.top() + h);
    return within;
}

QSize FolderStatusDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    // An index of some other model is treated as a subfolder and gets the standard size.
    const auto kind = model ? model->classify(index) : FolderStatusModel::SubFolderItem;
    if (kind == FolderStatusModel::SubFolderItem || kind == FolderStatusModel::LabelItem)
        return QStyledItemDelegate::sizeHint(option, index);

    const QFont font = option.font;
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(headingFont(font));
    const int margin = fm.height() / 4;

    if (kind == FolderStatusModel::AddFolderItem) {
        QStyleOptionButton opt;
        static_cast<QStyleOption &>(opt) = option;
        const QSize size = addButtonSize(opt);
        // The button's height plus one heading line; as the button is centred, that extra space is
        // split above and below it.
        return {size.width(), aliasFm.height() + size.height()};
    }

    int h = rootFolderHeightWithoutErrors(fm, aliasFm);
    const int aliasMargin = aliasFm.height() / 2;
    const int fullWidth = option.widget ? option.widget->width() : option.rect.width();
    // The same wrap width as inside a box in paint. With margins of 10 and 4 and a width of 400,
    // this gives 400 - 10 - 12 = 378; there the box is 386 wide and loses 8 to its padding. qMax
    // keeps the width positive in a very narrow widget.
    const int width = qMax(1, fullWidth - aliasMargin - 3 * margin);
    for (int role : {FolderStatusModel::ConflictMessagesRole, FolderStatusModel::ErrorMessagesRole,
                     FolderStatusModel::InfoMessagesRole}) {
        const QStringList texts = index.data(role).toStringList();
        // The three margins are the padding above and below the text and the gap after the box.
        if (!texts.isEmpty())
            h += listHeight(texts, fm, width) + 3 * margin;
    }
    if (index.data(FolderStatusModel::NeedsAccessRole).toBool())
        h += margin + grantAccessButtonSize(option).height();
    // Only the height is worked out here; the width stays 0.
    return {0, h};
}

// The base class paints first and the buttons, bars and boxes go on top of it. Subfolder and label
// rows need no more than that; the add row and the folder rows each have their own branch.
void FolderStatusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    const bool addRow = index.data(FolderStatusModel::AddFolderRowRole).toBool();
    // Keeps the selection highlight off the decoration area of the row that holds the add button.
    if (addRow)
        opt.showDecorationSelected = false;
    QStyledItemDelegate::paint(painter, opt, index);

    if (addRow) {
        QStyleOptionButton button;
        static_cast<QStyleOption &>(button) = option;
        // Sunken only while the pointer is over the row that was pressed, so dragging away with
        // the button held shows it raised again.
        if ((option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver)
            && index == _pressedIndex) {
            button.state |= QStyle::State_Sunken;
        } else {
            button.state |= QStyle::State_Raised;
        }
        button.text = addFolderText();
        QRect rowRect = option.rect;
        const QWidget *w = option.widget;
        // The widget may be the view itself or a child such as its viewport, so the parent is
        // tried as well.
        const auto *view = qobject_cast<const QAbstractItemView *>(w);
        if (!view && w)
            view = qobject_cast<const QAbstractItemView *>(w->parentWidget());
        if (view) {
            // The item's rectangle can start further in than the viewport does, so the row is
            // widened to put the button at the viewport's edge. right() is inclusive, hence the
            // width minus 1.
            rowRect.setLeft(0);
            rowRect.setRight(view->viewport()->width() - 1);
        }
        button.rect = addButtonRect(rowRect, option.direction);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
        painter->restore();
        return;
    }

    const auto *model = qobject_cast<const FolderStatusModel *>(index.model());
    if (!model || model->classify(index) != FolderStatusModel::RootFolderItem)
        return;

    // The early returns come before this save, which keeps it paired with the restore ahead of the
    // options button.
    painter->save();
    const QFont font = option.font;
    const QFont aliasFont = headingFont(font);
    QFont progressFont = font;
    progressFont.setPointSize(font.pointSize() - 2);
    const QFontMetrics fm(font);
    const QFontMetrics aliasFm(aliasFont);
    const int aliasMargin = aliasFm.height() / 2;
    const int margin = fm.height() / 4;

    const QIcon statusIcon = index.data(FolderStatusModel::StatusIconRole).value<QIcon>();
    const QString aliasText = index.data(FolderStatusModel::RemoteTitleRole).toString();
    const QString syncModeText = index.data(FolderStatusModel::SyncModeTextRole).toString();
    const QString pathText = index.data(FolderStatusModel::LocalPathRole).toString();
    const QStringList conflictTexts = index.data(FolderStatusModel::ConflictMessagesRole).toStringList();
    const QStringList errorTexts = index.data(FolderStatusModel::ErrorMessagesRole).toStringList();
    const QStringList infoTexts = index.data(FolderStatusModel::InfoMessagesRole).toStringList();
    const int overallPercent = index.data(FolderStatusModel::OverallPercentRole).toInt();
    const QString overallString = index.data(FolderStatusModel::OverallTextRole).toString();
    const QString itemString = index.data(FolderStatusModel::ItemTextRole).toString();
    const bool needsAccess = index.data(FolderStatusModel::NeedsAccessRole).toBool();
    const bool connected = index.data(FolderStatusModel::ConnectedRole).toBool();

    const QRect row = option.rect;
    QRect iconRect(row.left() + aliasMargin, row.top() + aliasMargin + 4, 24, 24);
    // Already mirrored, so only its width may enter the left-to-right arithmetic below, and the
    // options button takes it without mirroring it again.
    const QRect optionsRect = optionsButtonRect(option.rect, option.direction);
    const int textLeft = iconRect.right() + aliasMargin;
    // The heading, the sync mode and the local path end where the progress bar ends, before the
    // options button, so that a long one is elided instead of running under the button.
    const int textRight = row.right() - optionsRect.width() - aliasMargin - 2 * margin - 1;
    QRect aliasRect(QPoint(textLeft, row.top() + aliasMargin), QPoint(textRight, row.top() + aliasMargin + aliasFm.height()));
    QRect line2(QPoint(textLeft, aliasRect.bottom() + margin), QPoint(textRight, aliasRect.bottom() + margin + fm.height()));
    QRect line3(QPoint(textLeft, line2.bottom() + margin), QPoint(textRight, line2.bottom() + margin + fm.height()));

    // The layout above and below is worked out left to right; each rectangle goes through here
    // just before it is drawn. Mirroring one earlier would upset the positions derived from it.
    const auto mirrored = [&option](const QRect &r) { return QStyle::visualRect(option.direction, option.rect, r); };

    statusIcon.paint(painter, mirrored(iconRect), Qt::AlignCenter, connected ? QIcon::Normal : QIcon::Disabled, QIcon::Off);

    QPalette::ColorGroup group = QPalette::Inactive;
    if (!(option.state & QStyle::State_Enabled))
        group = QPalette::Disabled;
    else if (option.state & QStyle::State_Active)
        group = QPalette::Active;
    const QPalette::ColorRole colorRole = (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(option.palette.color(group, colorRole));

    painter->setFont(aliasFont);
    painter->drawText(mirrored(aliasRect), Qt::AlignLeft, aliasFm.elidedText(aliasText, Qt::ElideRight, aliasRect.width()));

    // Either progress text switches the row to its syncing layout, in which the progress bar and
    // its caption take the place of the second and third line.
    const bool syncing = !overallString.isEmpty() || !itemString.isEmpty();
    if (!syncing) {
        painter->setFont(font);
        painter->drawText(mirrored(line2), Qt::AlignLeft, fm.elidedText(syncModeText, Qt::ElideRight, line2.width()));
        // Elided in the middle, so both the start of the path and its last folder stay readable.
        painter->drawText(mirrored(line3), Qt::AlignLeft, fm.elidedText(pathText, Qt::ElideMiddle, line3.width()));
    }

    // The next free position for boxes and the access button, advanced by each of them. With the
    // heights 16 and 20 it starts 74 below the top of the row, which is where
    // rootFolderHeightWithoutErrors ends.
    int y = line3.bottom() + margin;
    const auto drawTextBox = [&](const QStringList &texts, const QColor &color) {
        // The bottom edge is provisional; it is set once the wrapped texts have been measured.
        QRect box(QPoint(iconRect.left(), y), QPoint(row.right() - margin, y));
        const int width = qMax(1, box.width() - 2 * margin);
        int total = 0;
        QList<int> heights;
        for (const QString &text : texts) {
            const int h = fm.boundingRect(QRect(0, 0, width, 0), Qt::TextWordWrap, text).height();
            heights << h;
            total += h;
        }
        // bottom() is inclusive, hence the minus 1. With y at 74, 32 pixels of text and a margin
        // of 4, the box ends at 113 and is 40 high, and the next piece starts at 117.
        box.setBottom(y + total + 2 * margin - 1);
        painter->save();
        painter->setBrush(color);
        painter->setPen(QColor(0xaa, 0xaa, 0xaa));
        painter->drawRoundedRect(mirrored(box), 4.0, 4.0, Qt::AbsoluteSize);
        painter->setPen(Qt::white);
        painter->setFont(font);
        int textTop = box.top() + margin;
        for (int i = 0; i < texts.size(); ++i) {
            const QRect textRect(box.left() + margin, textTop, width, heights.at(i));
            painter->drawText(mirrored(textRect), Qt::AlignLeft | Qt::TextWordWrap, texts.at(i));
            textTop += heights.at(i);
        }
        painter->restore();
        y = box.bottom() + margin;
    };

    if (!conflictTexts.isEmpty())
        drawTextBox(conflictTexts, QColor(0xba, 0xba, 0x4d));
    if (!errorTexts.isEmpty())
        drawTextBox(errorTexts, QColor(0xbb, 0x4d, 0x4d));
    if (needsAccess) {
        QStyleOptionButton button;
        static_cast<QStyleOption &>(button) = option;
        button.state |= QStyle::State_Raised;
        button.text = tr("Grant access");
        // The size comes from the same helper that sizeHint uses, so the row has room for the
        // button.
        button.rect = QRect(QPoint(row.left() + aliasMargin, y), grantAccessButtonSize(option));
        button.rect = mirrored(button.rect);
        painter->save();
        painter->setFont(QApplication::font("QPushButton"));
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
        painter->restore();
        y += grantAccessButtonSize(option).height() + margin;
    }
    if (!infoTexts.isEmpty())
        drawTextBox(infoTexts, QColor(0x4d, 0x4d, 0xba));

    if (syncing) {
        painter->save();
        // The width of 1 is a placeholder; setRight stretches the bar to where the text lines end.
        QRect barRect(QPoint(textLeft, line2.top()), QSize(1, 7));
        barRect.setRight(textRight);
        QStyleOptionProgressBar bar;
        // The style reads the bar's orientation from this flag; without it the bar would be drawn
        // upright.
        bar.state = QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = overallPercent;
        bar.textVisible = false;
        bar.rect = mirrored(barRect);
        progressBarStyle()->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);

        // A run that has only an overall text shows the sync mode under the bar.
        const QString text = itemString.isEmpty() ? syncModeText : itemString;
        // Measured on a fixed word and not on the caption, so the line keeps its height while item
        // names change.
        const int textHeight = fm.boundingRect(tr("File")).height();
        const QRect textRect(QPoint(barRect.left(), barRect.bottom() + margin), QSize(barRect.width(), textHeight));
        painter->setFont(progressFont);
        painter->drawText(mirrored(textRect), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter->restore();
    }

    painter->restore();

    QStyleOptionToolButton btnOpt;
    btnOpt.state = option.state;
    // The state is copied from the row, so selection and focus are removed; otherwise the button
    // would look selected along with its row.
    btnOpt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Raised);
    btnOpt.state |= QStyle::State_Raised;
    btnOpt.subControls = QStyle::SC_ToolButton;
    btnOpt.arrowType = Qt::NoArrow;
    btnOpt.rect = optionsRect;
    btnOpt.icon = _moreIcon;
    // The same metric from which optionsButtonRect derives the button's size, so the icon fits its
    // frame.
    const int e = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
    btnOpt.iconSize = QSize(e, e);
    QApplication::style()->drawComplexControl(QStyle::CC_ToolButton, &btnOpt, painter);
}

// Only tracks the pressed row for painting. Every event still goes to the base class, whose answer
// is returned.
bool FolderStatusDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
            auto *me = static_cast<QMouseEvent *>(event);
            QModelIndex pressed;
            // Mouse moves arrive here too; with no button held, pressed stays invalid and an
            // earlier press is forgotten.
            if (me->buttons())
                pressed = view->indexAt(me->position().toPoint());
            if (pressed != _pressedIndex) {
                _pressedIndex = pressed;
                // The whole viewport is repainted because the row that was pressed before may need
                // redrawing as well as the new one.
                view->viewport()->update();
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        // Cleared wherever the release lands, so no row stays marked as pressed.
        _pressedIndex = QModelIndex();
        break;
    default:
        break;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// Has to run after a change of style or palette, since the options icon is cached with the colours
// it was made for.
void FolderStatusDelegate::slotStyleChanged()
{
    customizeStyle();
}

void FolderStatusDelegate::customizeStyle()
{
    // Built here and kept, so that paint does not create the icon anew for each row.
    _moreIcon = Theme::createColorAwareIcon(QStringLiteral(":/client/theme/more.svg"), QApplication::palette());
}

} // namespace Vyn
