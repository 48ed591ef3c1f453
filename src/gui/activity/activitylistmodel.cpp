#include "activitylistmodel.h"

namespace Vyn {

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_finalList.size());
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Activity &activity = _finalList.at(index.row());
    if (role == Qt::DisplayRole)
        return activity.subject;
    return {};
}

} // namespace Vyn
