/*
 * Redraws a tree view's tool tip while it shows. The event filter notes where the tip was asked
 * for, and dataChanged() shows the new text at that place.
 */
#include "tooltipupdater.h"

#include <QAbstractItemModel>
#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

namespace Vyn {

ToolTipUpdater::ToolTipUpdater(QTreeView *treeView)
    : QObject(treeView)
    , _treeView(treeView)
{
    // Connects to the model the view has at this moment, so the model must be set before.
    connect(_treeView->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _treeView->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject *obj, QEvent *ev)
{
    Q_UNUSED(obj)
    if (ev->type() == QEvent::ToolTip)
        _toolTipPos = static_cast<QHelpEvent *>(ev)->globalPos();
    // The view still gets the event and shows the tip itself.
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull())
        return;

    const QModelIndex index = _treeView->indexAt(_treeView->viewport()->mapFromGlobal(QCursor::pos()));
    // A change of one cell matters only if the cursor is on it.
    if (topLeft == bottomRight && index != topLeft)
        return;

    const QString text = _treeView->model()->data(index, Qt::ToolTipRole).toString();
    QToolTip::showText(_toolTipPos, text, nullptr, QRect(), -1);
}

} // namespace Vyn
