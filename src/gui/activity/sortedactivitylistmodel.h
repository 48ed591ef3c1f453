#pragma once

#include <QSortFilterProxyModel>

namespace Vyn {

/**
 * The display order of an activity list: the fetching placeholder on top, rows that ask for an
 * action next, security events and problems before ordinary rows, then by kind and status,
 * newest first, and the more-activities placeholder at the bottom.
 */
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace Vyn
