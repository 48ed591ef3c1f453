#pragma once

#include <QFontMetrics>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

namespace Vyn {

/**
 * Paints the rows of an account's folder tree that are not ordinary items: each sync folder as a
 * card (status icon, heading, sync mode, local path or progress, message boxes, options button)
 * and the add-folder row as a push button. Its static rectangles let the page hit-test clicks.
 */
class FolderStatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    FolderStatusDelegate();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    [[nodiscard]] static QString addFolderText();
    [[nodiscard]] static int rootFolderHeightWithoutErrors(const QFontMetrics &fm, const QFontMetrics &aliasFm);
    [[nodiscard]] static QRect addButtonRect(QRect within, Qt::LayoutDirection direction);
    [[nodiscard]] static QRect optionsButtonRect(QRect within, Qt::LayoutDirection direction);
    [[nodiscard]] static QRect errorsListRect(QRect within);

    /// The row pressed while a mouse button is held; invalid otherwise.
    [[nodiscard]] QModelIndex pressedIndex() const { return _pressedIndex; }

public Q_SLOTS:
    void slotStyleChanged();

private:
    void customizeStyle();

    QPersistentModelIndex _pressedIndex;
    QIcon _moreIcon;
};

} // namespace Vyn
