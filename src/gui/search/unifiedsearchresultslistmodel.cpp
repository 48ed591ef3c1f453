#include "unifiedsearchresultslistmodel.h"

#include "accountstate.h"

namespace Vyn {

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 0;
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    Q_UNUSED(index)
    Q_UNUSED(role)
    return {};
}

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (_searchTerm == term)
        return;
    _searchTerm = term;
    Q_EMIT searchTermChanged();
}

} // namespace Vyn
