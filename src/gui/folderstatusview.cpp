/*
 * Sizes a tree to the summed height of its visible rows plus frame and any header, and limits the
 * add-folder row's geometry and hit testing to its button.
 */
#include "folderstatusview.h"

#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"

#include <QHeaderView>

namespace Vyn {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

int FolderStatusView::visibleRowsHeight(const QModelIndex &parent) const
{
    if (!model())
        return 0;
    int height = 0;
    const int rows = model()->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = model()->index(row, 0, parent);
        height += rowHeight(child);
        // Collapsed children take no space, so only expanded rows are descended into.
        if (isExpanded(child))
            height += visibleRowsHeight(child);
    }
    return height;
}

QSize FolderStatusView::sizeHint() const
{
    QSize size = QAbstractScrollArea::sizeHint();
    int height = visibleRowsHeight(QModelIndex());
    if (!header()->isHidden())
        height += header()->height();
    // The frame counts at top and bottom: 120 pixels of rows with a 1-pixel frame give 122.
    size.setHeight(height + 2 * frameWidth());
    return size;
}

QSize FolderStatusView::minimumSizeHint() const
{
    return sizeHint();
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    const QRect rect = QTreeView::visualRect(index);
    if (index.data(FolderStatusModel::AddFolderRowRole).toBool()) {
        // Corner points are inclusive, hence the - 1: a 300-pixel viewport spans x 0 to 299.
        const QRect row(QPoint(0, rect.top()), QPoint(viewport()->width() - 1, rect.bottom()));
        return FolderStatusDelegate::addButtonRect(row, layoutDirection());
    }
    return rect;
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    const QModelIndex index = QTreeView::indexAt(point);
    // Points beside the button hit nothing; an invalid index yields false here and is returned
    // unchanged.
    if (index.data(FolderStatusModel::AddFolderRowRole).toBool() && !visualRect(index).contains(point))
        return {};
    return index;
}

} // namespace Vyn
