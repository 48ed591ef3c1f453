#pragma once

#include <QAbstractListModel>
#include <QList>

namespace Vyn {

class AccountApp;

/**
 * The server's navigation apps of one account, as rows for the tray popup's apps list.
 *
 * The account is chosen by its index in AccountManager::accounts (setUserId). The model does not
 * watch the account: the app objects belong to its AccountState, so the list is refreshed with
 * setUserId each time it is about to be shown.
 */
class TrayAccountAppsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };
    Q_ENUM(Roles)

    /// The process-wide instance, made without parent on first use and never deleted.
    static TrayAccountAppsModel *instance();

    explicit TrayAccountAppsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// The apps of the account at @p userId in AccountManager::accounts; none for an index out
    /// of range or an empty entry.
    [[nodiscard]] static QList<AccountApp *> appsForUserId(int userId);

    [[nodiscard]] int userId() const { return _userId; }

public Q_SLOTS:
    /// Selects the account and reloads its apps; sends no notification when they are the same
    /// app objects in the same order.
    void setUserId(int userId);
    /// Opens @p url in the default browser.
    void openAppUrl(const QUrl &url);

Q_SIGNALS:
    void countChanged();

private:
    int _userId = -1;
    QList<AccountApp *> _apps;
};

} // namespace Vyn
