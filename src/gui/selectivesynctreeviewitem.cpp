/*
 * Orders tree rows by the raw byte count kept in the size column, and by Qt's own comparison
 * elsewhere.
 */
#include "selectivesynctreeviewitem.h"

namespace Vyn {

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 1)
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    return QTreeWidgetItem::operator<(other);
}

} // namespace Vyn
