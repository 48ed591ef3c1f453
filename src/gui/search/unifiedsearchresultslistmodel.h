#pragma once

#include <QAbstractListModel>
#include <QPointer>

namespace Vyn {

class AccountState;

/**
 * The results of one account's unified search, one row per result. A new model has an empty
 * search term and no rows.
 */
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)

public:
    UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] QString searchTerm() const { return _searchTerm; }
    void setSearchTerm(const QString &term);
    [[nodiscard]] AccountState *accountState() const { return _accountState; }

Q_SIGNALS:
    void searchTermChanged();

private:
    QPointer<AccountState> _accountState;
    QString _searchTerm;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::UnifiedSearchResultsListModel *)
