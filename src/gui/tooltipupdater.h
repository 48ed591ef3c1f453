#pragma once

#include <QObject>
#include <QPoint>

class QModelIndex;
class QTreeView;

namespace Vyn {

/// Keeps a tree view's visible tool tip up to date when the model's tool-tip data changes.
class ToolTipUpdater : public QObject
{
    Q_OBJECT
public:
    explicit ToolTipUpdater(QTreeView *treeView);

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override;

private Q_SLOTS:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QTreeView *_treeView;
    QPoint _toolTipPos;
};

} // namespace Vyn
