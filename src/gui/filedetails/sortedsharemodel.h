#pragma once

#include <QSortFilterProxyModel>

namespace Vyn {

/**
 * The display order of a ShareModel's rows: the row that offers to create a link first, then
 * the link shares by label, then the other shares by type and within a type by the recipient's
 * formatted name, and the internal link last. Keeps its rows sorted as the source changes.
 */
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace Vyn
