#pragma once

#include <QTreeWidgetItem>

namespace Vyn {

/// An item of the selective-sync tree: sorts by byte count when the tree is sorted by size.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem &other) const override;
};

} // namespace Vyn
