/*
 * Serves the apps of one account to a view as flat rows with a name, a URL and an icon URL. Data
 * flows one way: setUserId fetches the app pointers through appsForUserId and swaps the held list
 * between the row signals, and data then reads the app objects when the view asks. Those pointers
 * are borrowed, so once the account's apps have been replaced, setUserId must run again before the
 * rows are read.
 */
#include "trayaccountappsmodel.h"

#include "accountapp.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "guiutility.h"

#include <QLoggingCategory>

#include <algorithm>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcTrayAccountApps, "holvane.gui.tray.accountapps", QtInfoMsg)

TrayAccountAppsModel *TrayAccountAppsModel::instance()
{
    static auto *const model = new TrayAccountAppsModel;
    return model;
}

TrayAccountAppsModel::TrayAccountAppsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int TrayAccountAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_apps.size());
}

QVariant TrayAccountAppsModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= _apps.size())
        return {};
    const AccountApp *app = _apps.at(row);
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> TrayAccountAppsModel::roleNames() const
{
    return {
        {NameRole, "appName"},
        {UrlRole, "appUrl"},
        {IconUrlRole, "appIconUrl"},
    };
}

QList<AccountApp *> TrayAccountAppsModel::appsForUserId(int userId)
{
    const auto accounts = AccountManager::instance()->accounts();
    if (userId < 0 || userId >= accounts.size())
        return {};
    const AccountStatePtr &state = accounts.at(userId);
    if (!state)
        return {};
    return state->appList();
}

void TrayAccountAppsModel::setUserId(int userId)
{
    const QList<AccountApp *> apps = appsForUserId(userId);
    _userId = userId;
    // Compared element by element: QList's own comparison hands a null pointer to memcmp for
    // two empty lists.
    if (apps.size() == _apps.size() && std::equal(apps.cbegin(), apps.cend(), _apps.cbegin()))
        return;

    const auto oldCount = _apps.size();
    // Row ranges include their last row, so 3 apps are rows 0 to 2. An empty list would give the
    // range 0 to -1, hence the tests around both halves.
    if (!_apps.isEmpty()) {
        beginRemoveRows({}, 0, int(_apps.size()) - 1);
        _apps.clear();
        endRemoveRows();
    }
    if (!apps.isEmpty()) {
        beginInsertRows({}, 0, int(apps.size()) - 1);
        _apps = apps;
        endInsertRows();
    }
    qCDebug(lcTrayAccountApps) << "Apps of user" << userId << ":" << _apps.size();
    // Tells only of a new count: 3 apps replaced by 3 others are reported by the row signals
    // alone.
    if (_apps.size() != oldCount)
        Q_EMIT countChanged();
}

void TrayAccountAppsModel::openAppUrl(const QUrl &url)
{
    const bool opened = Utility::openBrowser(url);
    Q_UNUSED(opened)
}

} // namespace Vyn
