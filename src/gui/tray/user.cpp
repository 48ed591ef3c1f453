#include "user.h"

#include "activity/activitylistmodel.h"
#include "folder.h"
#include "folderman.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcActivity, "holvane.gui.activity", QtInfoMsg)
}

User::User(const AccountStatePtr &accountState, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _activityModel(new ActivityListModel(accountState.data(), this))
    , _isCurrentUser(isCurrent)
{
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    if (_accountState) {
        connect(_accountState.data(), &AccountState::stateChanged, this, &User::accountStateChanged);
        const AccountPtr acc = _accountState->account();
        connect(acc.data(), &Account::capabilitiesChanged, this, [this] {
            Q_EMIT accentColorChanged();
            Q_EMIT serverHasUserStatusChanged();
            Q_EMIT assistantStateChanged();
        });
    }
}

AccountPtr User::account() const
{
    return _accountState ? _accountState->account() : AccountPtr();
}

QString User::name() const
{
    const AccountPtr acc = account();
    if (!acc)
        return {};
    if (acc->isPublicShareLink())
        return tr("Public Share Link");
    return acc->prettyName();
}

QString User::server(bool shortened) const
{
    const AccountPtr acc = account();
    if (!acc)
        return {};
    QUrl url = acc->url();
    if (acc->isPublicShareLink())
        url.setUserName(QString());
    QString text = url.toString();
    if (shortened) {
        text.replace(QLatin1StringView("https://"), QString());
        text.replace(QLatin1StringView("http://"), QString());
    }
    return text;
}

QString User::avatarUrl() const
{
    // The account avatars are served once their image provider exists; until then none is known.
    return {};
}

QColor User::accentColor() const
{
    const AccountPtr acc = account();
    return acc ? acc->accentColor() : QColor();
}

bool User::serverHasUserStatus() const
{
    const AccountPtr acc = account();
    return acc && acc->capabilities().userStatus();
}

bool User::isHvAssistantEnabled() const
{
    const AccountPtr acc = account();
    return acc && acc->capabilities().hvAssistantEnabled();
}

bool User::hasLocalFolder() const
{
    const auto &folders = FolderMan::instance()->map();
    return std::any_of(folders.cbegin(), folders.cend(),
        [this](const Folder *folder) { return folder->accountState() == _accountState.data(); });
}

void User::setCurrentUser(bool isCurrent)
{
    _isCurrentUser = isCurrent;
}

void User::openLocalFolder()
{
    const auto &folders = FolderMan::instance()->map();
    for (const Folder *folder : folders) {
        if (folder->accountState() != _accountState.data())
            continue;
        qCInfo(lcActivity) << "Opening the local folder" << folder->path();
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
        return;
    }
}

void User::refreshActivities()
{
    qCDebug(lcActivity) << "Refreshing the activities of" << name();
    _activityModel->slotRefreshActivity();
}

} // namespace Vyn
