/*
 * Gathers what the tray shows about one account and carries out the account's actions. Signals of
 * the account, its folders, the file provider and the activity model meet in two methods,
 * updateSyncStatus and refreshAccountAlert, which work out their result anew from the current
 * state and signal only a difference. Quota and team folders work the other way: their slots
 * compare a new report with what the last one left in the members. The account state and its
 * account may be null, and the accessors then fall back to empty, false or default values.
 */
#include "user.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "activity/activitypresenter.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "macOS/fileprovider.h"
#include "macOS/fileproviderdomainmanager.h"
#include "macOS/fileproviderservice.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "tray/trayfolderinfo.h"

#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/avatarjob.h"
#include "libsync/capabilities.h"
#include "libsync/clientsideencryption.h"
#include "libsync/configfile.h"
#include "libsync/progressdispatcher.h"
#include "libsync/simplenetworkjob.h"
#include "libsync/theme.h"
#include "libsync/userstatusconnector.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcUser, "holvane.gui.activity", QtInfoMsg)

/// The key from which the fixed id of the certificate-migration notice is derived.
constexpr QLatin1StringView certificateMigrationKey("migrate-certificate");

// Milliseconds since the first call in this process, which starts the timer. All users share this
// one start, and the value does not jump when the system time is changed.
qint64 steadyClockNow()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

/// The alert map of one table row.
QVariantMap alertOf(const QString &title, const QUrl &icon)
{
    return {
        {QStringLiteral("title"), title},
        {QStringLiteral("icon"), icon},
        {QStringLiteral("systemIconName"), QStringLiteral("exclamationmark.triangle")},
    };
}

// Ordered from mildest to gravest: worse() picks the larger value, so a new level must be placed
// by its severity.
enum class Level { None, Warning, Error };

Level worse(Level a, Level b)
{
    return std::max(a, b);
}

/// The team-folder entry of a server mount point; nothing when it names no folder.
std::optional<TrayFolderInfo> groupFolderOf(const QString &mountPoint)
{
    QString path = mountPoint;
    // For the mount point "/Team//Docs/" the path becomes "/Team/Docs/", the name "Docs" and the
    // parent "Team", without a leading slash. Empty parts are skipped, so "/" alone leaves no part
    // and gives no entry.
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    const QString name = parts.takeLast();
    return TrayFolderInfo(name, parts.join(QLatin1Char('/')), path, TrayFolderInfo::GroupFolder);
}

} // namespace

// Connects the sources first and computes status and alert once near the end, since the signals
// report only later changes. Connections to the state and the account are made only if these exist
// now. Both clocks count in milliseconds, the first from an arbitrary start, the second from the
// epoch.
User::User(const AccountStatePtr &accountState, const bool &isCurrent, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _isCurrentUser(isCurrent)
    , _activityModel(new ActivityListModel(accountState.data(), this))
    , _monotonicClock(steadyClockNow)
    , _epochClock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    auto *dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this,
        [this](const QString &folder, const SyncFileItemPtr &item, ErrorCategory) { slotItemCompleted(folder, item); });
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    connect(&_notificationCheckTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(&_expiredActivitiesCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);

    AccountState *state = _accountState.data();
    const AccountPtr acc = account();
    if (state) {
        // Connected ahead of the forwarding below: Qt calls slots in the order of their
        // connection, so on a change to Connected the refresh is asked for before
        // accountStateChanged goes out. The state is dereferenced without a test, as this lambda
        // is only connected when there is one.
        connect(state, &AccountState::stateChanged, this, [this] {
            if (_accountState->connectionStatus() == ConnectionValidator::Connected)
                slotRefreshImmediately();
        });
        connect(state, &AccountState::stateChanged, this, &User::accountStateChanged);
        connect(state, &AccountState::stateChanged, this, &User::refreshAccountAlert);
    }
    if (acc) {
        connect(acc.data(), &Account::accountChangedDisplayName, this, &User::nameChanged);
        connect(acc.data(), &Account::rootFolderQuotaChanged, this,
            [this](qint64 used, qint64 available) { slotQuotaChanged(used, available); });
    }
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    if (acc) {
        connect(acc.data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
        connect(acc.data(), &Account::userStatusChanged, this, &User::statusChanged);
    }
    if (state)
        connect(state, &AccountState::desktopNotificationsAllowedChanged, this, &User::desktopNotificationsAllowedChanged);
    if (acc) {
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerColorChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::accentColorChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::serverHasUserStatusChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::assistantStateChanged);
        connect(acc.data(), &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);
    }

    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    // The tray is looked up when the signal comes: it may itself be creating the user list now.
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, [] {
        if (ActivityPresenter *presenter = ActivityPresenter::instance())
            presenter->openSettingsWindow();
    });
    connect(_activityModel, &ActivityListModel::hasSyncConflictsChanged, this, &User::refreshAccountAlert);
    connect(_activityModel, &ActivityListModel::recentActivityPreviewDataChanged, this, &User::recentActivitiesChanged);
    connect(_activityModel, &ActivityListModel::notificationPreviewDataChanged, this, &User::trayNotificationsChanged);
    connect(_activityModel, &ActivityListModel::activityListChanged, this, &User::refreshAccountAlert);
    if (acc)
        connect(acc.data(), &Account::userCertificateNeedsMigrationChanged, this, &User::handleCertificateMigration);

    connect(FolderMan::instance(), &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
        // The signal covers the folders of every account, so others are filtered out. A null
        // folder names none in particular and is taken as possibly concerning this user.
        if (!folder || folder->accountState() == _accountState.data()) {
            updateSyncStatus();
            refreshAccountAlert();
        }
    });
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, [this](const Folder::Map &folders) {
        // What a removed folder connection reported goes with it.
        QSet<QString> gone;
        const ActivityList rows = _activityModel->activityList();
        // The aliases are collected before anything is removed, and in a set, so a folder with
        // several rows is cleaned up by one call. Rows without an alias stay. Status and alert are
        // worked out after the removal, so that they no longer count the rows of the removed
        // folder.
        for (const Activity &row : rows) {
            if (!row.folderAlias.isEmpty() && !folders.contains(row.folderAlias))
                gone.insert(row.folderAlias);
        }
        for (const QString &alias : std::as_const(gone))
            _activityModel->removeActivitiesOfFolder(alias);
        updateSyncStatus();
        refreshAccountAlert();
    });
    connect(FolderMan::instance(), &FolderMan::existingFolderNowBig, this, &User::slotExistingFolderNowBig);
    if (state) {
        connect(state, &AccountState::isConnectedChanged, this, &User::updateSyncStatus);
        connect(state, &AccountState::isConnectedChanged, this, &User::refreshAccountAlert);
        connect(state, &AccountState::isConnectedChanged, this, [this] {
            if (_accountState->isConnected())
                _loginNeededNotified = false;
        });
        connect(state, &AccountState::credentialsRejectedByServer, this, &User::slotCredentialsRejected);
    }
    updateSyncStatus();
    refreshAccountAlert();

    auto *service = Mac::FileProvider::instance()->service();
    connect(service, &Mac::FileProviderService::syncStateChanged, this, [this](const AccountPtr &reported) {
        // The null test matters: without it a report with no account would match a user who has no
        // account, as two null pointers compare equal.
        if (reported && reported == account()) {
            updateSyncStatus();
            refreshAccountAlert();
        }
    });
    connect(service, &Mac::FileProviderService::itemExcludedFromSync, this, &User::slotFileProviderItemExcludedFromSync);
    connect(service, &Mac::FileProviderService::insufficientQuotaForItem, this, &User::slotFileProviderInsufficientQuotaForItem);
    connect(service, &Mac::FileProviderService::insufficientQuotaSummary, this, &User::slotFileProviderInsufficientQuotaSummary);
    connect(_activityModel, &ActivityListModel::fileProviderRetryUploadsRequested, this, &User::slotFileProviderRetryUploads);

    setupAssistant();
}

User::~User() = default;

void User::setClocksForTesting(Clock monotonic, Clock epoch)
{
    _monotonicClock = std::move(monotonic);
    _epochClock = std::move(epoch);
}

qint64 User::monotonicNow() const
{
    return _monotonicClock();
}

qint64 User::epochNow() const
{
    return _epochClock();
}

// --- accessors -----------------------------------------------------------------------------------

AccountStatePtr User::accountState() const
{
    return _accountState;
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

// With shortened set, the scheme prefix is cut out; openServer needs the full form. For a public
// share link the user name is taken out of the URL first, so that it does not show in the text.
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

bool User::isPublicShareLink() const
{
    const AccountPtr acc = account();
    return acc && acc->isPublicShareLink();
}

bool User::isConnected() const
{
    return _accountState && _accountState->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _accountState && _accountState->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::isDesktopNotificationsAllowed() const
{
    return _accountState && _accountState->isDesktopNotificationsAllowed();
}

UserStatus::OnlineStatus User::status() const
{
    const AccountPtr acc = account();
    if (!acc || !acc->userStatusConnector())
        return UserStatus::OnlineStatus::Online;
    return acc->userStatusConnector()->userStatus().state();
}

QString User::statusMessage() const
{
    const AccountPtr acc = account();
    if (!acc || !acc->userStatusConnector())
        return {};
    return acc->userStatusConnector()->userStatus().message();
}

QUrl User::statusIcon() const
{
    const Theme *theme = Theme::instance();
    switch (status()) {
    case UserStatus::OnlineStatus::Online:
        return theme->statusOnlineImageSource();
    case UserStatus::OnlineStatus::DoNotDisturb:
        return theme->statusDoNotDisturbImageSource();
    case UserStatus::OnlineStatus::Away:
        return theme->statusAwayImageSource();
    case UserStatus::OnlineStatus::Busy:
        return theme->statusBusyImageSource();
    case UserStatus::OnlineStatus::Offline:
    case UserStatus::OnlineStatus::Invisible:
        return theme->statusInvisibleImageSource();
    }
    return {};
}

QString User::statusEmoji() const
{
    const AccountPtr acc = account();
    if (!acc || !acc->userStatusConnector())
        return {};
    return acc->userStatusConnector()->userStatus().icon();
}

bool User::serverHasUserStatus() const
{
    const AccountPtr acc = account();
    return acc && acc->capabilities().userStatus();
}

bool User::hasActivities() const
{
    const AccountPtr acc = account();
    return acc && acc->capabilities().hasActivities();
}

QColor User::headerColor() const
{
    const AccountPtr acc = account();
    return acc ? acc->headerColor() : QColor();
}

QColor User::headerTextColor() const
{
    const AccountPtr acc = account();
    return acc ? acc->headerTextColor() : QColor();
}

QColor User::accentColor() const
{
    const AccountPtr acc = account();
    return acc ? acc->accentColor() : QColor();
}

bool User::isHvAssistantEnabled() const
{
    const AccountPtr acc = account();
    return acc && acc->capabilities().hvAssistantEnabled();
}

QImage User::avatar() const
{
    const AccountPtr acc = account();
    if (!acc || acc->avatar().isNull())
        return {};
    return AvatarJob::makeCircularAvatar(acc->avatar());
}

QString User::avatarUrl() const
{
    if (avatar().isNull())
        return {};
    return QStringLiteral("image://avatars/") + account()->id();
}

bool User::hasLocalFolder() const
{
    return getFolder() != nullptr;
}

bool User::hasFileProvider() const
{
    const AccountPtr acc = account();
    return acc && !acc->fileProviderDomainIdentifier().isEmpty();
}

QVariantList User::recentActivities() const
{
    return _activityModel->recentActivityPreviewData(5);
}

QVariantList User::trayNotifications() const
{
    return _activityModel->notificationPreviewData();
}

// Returns the first folder of this account in the map's order, or null. With several folder
// connections the others are out of reach for the callers here: openLocalFolder and forceSyncNow
// act on this one alone.
Folder *User::getFolder() const
{
    const auto &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (folder && folder->accountState() == _accountState.data())
            return folder;
    }
    return nullptr;
}

// Brings the notice in line with the present need. The old one is removed first, so a repeated
// signal leaves a single notice, and one that comes when no migration is needed leaves none.
void User::handleCertificateMigration()
{
    const AccountPtr acc = account();
    if (!acc)
        return;
    Activity notice;
    notice.type = Activity::OpenSettingsNotificationType;
    // The hash of a fixed key with the fixed seed 0 is the same on every call, so the removal
    // below can find the notice an earlier call added. Bit 62 is set on top of the hash.
    notice.id = qint64(qHash(certificateMigrationKey, 0)) | (qint64(1) << 62);
    notice.subject = tr("End-to-end certificate needs to be migrated to a new one");
    notice.message = tr("Trigger the migration");
    notice.dateTime = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    notice.accountDisplayName = acc->displayName();
    notice.accountId = acc->id();
    _activityModel->removeActivityFromActivityList(notice);
    if (acc->e2e() && acc->e2e()->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(notice);
        showDesktopNotification(notice);
    }
}

// --- account alert -------------------------------------------------------------------------------

QVariantMap User::buildAccountAlert() const
{
    // The first check that applies returns, so their order is the precedence: signed out,
    // conflicts, reauthorization, terms of service, unwritable folder, then failed files. With
    // conflicts and an unwritable folder together, only the conflicts are shown. An empty map
    // means there is no alert.
    const Theme *theme = Theme::instance();
    // Looks the text up in the translation context "Vyn::SyncStatusSummary", where tr() would
    // search that of this class. The English text is the key, so rewording it loses its
    // translations.
    const auto summaryText = [](const char *text) { return QCoreApplication::translate("Vyn::SyncStatusSummary", text); };

    // Public share links are left out, as login() does nothing for them and the action would lead
    // nowhere.
    if (_accountState && _accountState->isSignedOut() && !isPublicShareLink()) {
        // Nothing syncs until the user logs in again: that comes first, with its action.
        QVariantMap alert = alertOf(tr("Signed out"), theme->error());
        alert.insert(QStringLiteral("action"), QStringLiteral("logIn"));
        return alert;
    }

    if (_activityModel->hasSyncConflicts())
        return alertOf(tr("Sync conflicts"), theme->warning());

    const auto &folders = FolderMan::instance()->map();
    // True if the test holds for one of this account's folders; the search stops there. Null
    // entries and the folders of other accounts are ruled out before the test sees them, so it may
    // dereference its argument.
    const auto ownFolders = [this, &folders](auto test) {
        return std::any_of(folders.cbegin(), folders.cend(),
            [this, &test](const Folder *folder) { return folder && folder->accountState() == _accountState.data() && test(folder); });
    };
    const bool connected = _accountState && _accountState->isConnected();
    if (connected && ownFolders([](const Folder *folder) { return folder->needsSandboxBookmark(); }))
        return alertOf(summaryText("Reauthorization required"), theme->error());
    if (needsToSignTermsOfService())
        return alertOf(summaryText("You need to accept the terms of service"), theme->warning());
    if (ownFolders([](const Folder *folder) { return !folder->localFolderWritable(); }))
        return alertOf(summaryText("The sync folder cannot be written"), theme->error());

    Level activityLevel = Level::None;
    const ActivityList rows = _activityModel->activityList();
    for (const Activity &row : rows) {
        if (row.type == Activity::SyncFileItemType) {
            // Values 1, 2, 11 and 12 count as an error and 3 to 10 as a warning; anything else
            // changes nothing. Rows with 4 and then 11 give Warning, then Error, which ends the
            // loop, since no later row could raise it.
            const int s = row.syncItemStatus;
            if (s == 1 || s == 2 || s == 11 || s == 12) {
                activityLevel = Level::Error;
                break;
            }
            if (s >= 3 && s <= 10)
                activityLevel = worse(activityLevel, Level::Warning);
        } else if (row.type == Activity::SyncResultType) {
            const int s = row.syncRunStatus;
            if (s == 7 || s == 8) {
                activityLevel = Level::Error;
                break;
            }
            if (s == 0 || s == 6)
                activityLevel = worse(activityLevel, Level::Warning);
        }
    }

    // Stays at None while disconnected, so that only the activity rows count then; the last
    // results of the folders are not looked at.
    Level folderLevel = Level::None;
    if (connected) {
        for (const Folder *folder : folders) {
            if (!folder || folder->accountState() != _accountState.data())
                continue;
            const SyncResult result = folder->syncResult();
            const int s = result.status();
            if (s == 7 || s == 8) {
                folderLevel = Level::Error;
                break;
            }
            // Status 5 or 6 alone is no warning: conflicts must have been found as well, new or
            // old.
            if ((s == 5 || s == 6) && result.numNewConflictItems() + result.numOldConflictItems() > 0)
                folderLevel = worse(folderLevel, Level::Warning);
        }
        // The file provider can only raise the level, so it is asked only when the folders have
        // not already given the highest one.
        if (folderLevel != Level::Error) {
            const int s = Mac::FileProvider::instance()->service()->latestReceivedSyncStatusForAccount(account());
            if (s == 7 || s == 8)
                folderLevel = Level::Error;
            else if (s == 6)
                folderLevel = worse(folderLevel, Level::Warning);
        }
    }

    const Level level = worse(activityLevel, folderLevel);
    if (level == Level::Error)
        return alertOf(summaryText("Some files couldn't be synced!"), theme->error());
    if (level == Level::Warning)
        return alertOf(summaryText("Some files could not be synced!"), theme->warning());
    return {};
}

void User::refreshAccountAlert()
{
    const QVariantMap alert = buildAccountAlert();
    // Many signals lead here, often without effect on the result. The member is set before the
    // signal goes out, so that a listener reading it already gets the new alert.
    if (alert == _accountAlert)
        return;
    _accountAlert = alert;
    Q_EMIT accountAlertChanged();
}

// --- account actions -----------------------------------------------------------------------------

void User::openLocalFolder() const
{
    if (const Folder *folder = getFolder())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
}

void User::openServer() const
{
    // server() may give a text without a scheme, such as "host/path". QUrl would take that for a
    // relative path, so https is put in front unless http or https is there already.
    QString text = server(false);
    if (!text.startsWith(QLatin1StringView("http://")) && !text.startsWith(QLatin1StringView("https://")))
        text.prepend(QLatin1StringView("https://"));
    QDesktopServices::openUrl(QUrl(text, QUrl::TolerantMode));
}

void User::openFileProviderDomain() const
{
    if (!hasFileProvider())
        return;
    Mac::FileProvider::instance()->domainManager()->openFileViewerForDomainIdentifier(account()->fileProviderDomainIdentifier());
}

void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    Folder *folder = getFolder();
    if (!folder)
        return;
    // The journal is asked with a path relative to the folder's remote root and without a leading
    // slash. With the root "/", "/Docs/A" becomes "Docs/A" by the removal below; with "/Team/", 6
    // characters long, "/Team/Docs" becomes "Docs".
    QString relativePath = folder->remotePath() == QLatin1StringView("/")
        ? fullRemotePath
        : fullRemotePath.mid(folder->remotePathTrailingSlash().size());
    if (relativePath.startsWith(QLatin1Char('/')))
        relativePath.remove(0, 1);

    SyncJournalFileRecord record;
    // Only a path known to the journal is opened locally. A failed query, an invalid record or an
    // empty resolved path falls through to the browser.
    if (folder->journalDb().getFileRecord(relativePath.toUtf8(), &record) && record.isValid()) {
        const QString localPath = FileSystem::resolvedPathInside(folder->path(), QString::fromUtf8(record._path));
        if (!localPath.isEmpty()) {
            qCInfo(lcUser) << "Opening locally a folder" << fullRemotePath;
            QDesktopServices::openUrl(QUrl::fromLocalFile(localPath));
            return;
        }
    }

    // The web page gets the full remote path, not the one relative to the sync folder, because it
    // addresses the account's whole file tree. The query is set after the URL is built, so
    // concatUrlPath is given an empty one.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/files/"), QUrlQuery());
    url.setQuery(query);
    if (!url.scheme().startsWith(QLatin1StringView("http")))
        url.setScheme(QStringLiteral("https"));
    qCInfo(lcUser) << "Opening in browser a folder" << fullRemotePath;
    static_cast<void>(Utility::openBrowser(url, nullptr));
}

void User::login() const
{
    if (!_accountState || _accountState->isConnected() || isPublicShareLink())
        return;
    // The rejected certificates are reset ahead of both branches, so the attempt that follows
    // starts without them. A signed-out account must sign in; one that is merely not connected
    // only tries to connect again.
    account()->resetRejectedCertificates();
    if (_accountState->isSignedOut())
        _accountState->signIn();
    else
        _accountState->freshConnectionAttempt();
}

void User::logout() const
{
    if (_accountState)
        _accountState->signOutByUi();
}

void User::removeAccount() const
{
    if (!_accountState)
        return;
    // Saved after the deletion, as saving first would store the account once more.
    AccountManager::instance()->deleteAccount(_accountState.data());
    AccountManager::instance()->save(true);
}

void User::forceSyncNow() const
{
    // A sync folder takes precedence: the file provider domain is signalled only for an account
    // that has no folder. With neither, the call just logs a warning.
    if (Folder *folder = getFolder()) {
        FolderMan::instance()->forceSyncForFolder(folder);
        return;
    }
    if (hasFileProvider()) {
        Mac::FileProvider::instance()->domainManager()->signalEnumeratorChanged(account().data());
        return;
    }
    qCWarning(lcUser) << "forceSyncNow: no folder and no file provider domain to sync for"
                          << (account() ? account()->displayName() : QStringLiteral("<no account>"));
}

// --- sync status ---------------------------------------------------------------------------------

void User::updateSyncStatus()
{
    const Theme *theme = Theme::instance();
    QUrl icon;
    bool ok = false;

    // Runs as a lambda so that each early return still reaches the comparison at the end. It hands
    // its result over through icon and ok; ok becomes true in a single branch, the one with the ok
    // icon.
    const auto decide = [&] {
        if (!_accountState || !_accountState->isConnected()) {
            icon = theme->offline();
            return;
        }
        bool any = false, warning = false, syncing = false, paused = false, error = false;
        const auto &folders = FolderMan::instance()->map();
        for (const Folder *folder : folders) {
            if (!folder || folder->accountState() != _accountState.data())
                continue;
            const SyncResult result = folder->syncResult();
            any = true;
            switch (result.status()) {
            case SyncResult::Success:
            case SyncResult::Problem:
                warning = warning || result.numNewConflictItems() + result.numOldConflictItems() > 0;
                break;
            // A folder that has not synced yet counts as syncing, and so does one with an
            // undefined status, so ok is not shown before there is a first result.
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                syncing = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            }
        }
        const AccountPtr acc = account();
        // An enabled file provider sets any even with a status not listed here, so that an account
        // without folders can reach ok through it.
        if (acc && Mac::FileProviderSettingsController::instance()->vfsEnabledForAccount(acc->userIdAtHostWithPort())) {
            any = true;
            switch (Mac::FileProvider::instance()->service()->latestReceivedSyncStatusForAccount(acc)) {
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
            case SyncResult::SyncAbortRequested:
                syncing = true;
                break;
            // Returns past the flags, so a provider problem shows as a warning even if folders are
            // paused or syncing; only a folder error outranks it.
            case SyncResult::Problem:
                icon = error ? theme->error() : theme->warning();
                return;
            case SyncResult::Error:
            case SyncResult::SetupError:
                icon = theme->error();
                return;
            case SyncResult::Paused:
                paused = true;
                break;
            default:
                break;
            }
        }
        // Precedence from here: error, conflicts, paused, syncing, ok. One paused folder beside a
        // running one thus gives the pause icon.
        if (error) {
            icon = theme->error();
        } else if (warning) {
            icon = theme->warning();
        } else if (paused) {
            icon = theme->pause();
        } else if (syncing) {
            icon = theme->sync();
        } else if (any) {
            icon = theme->ok();
            ok = true;
        } else {
            // Connected, but with neither a folder nor an enabled file provider: ok stays false.
            icon = theme->pause();
        }
    };
    decide();

    if (icon == _syncStatusIcon && ok == _syncStatusOk)
        return;
    _syncStatusIcon = icon;
    _syncStatusOk = ok;
    Q_EMIT syncStatusChanged();
}

// --- quota ---------------------------------------------------------------------------------------

void User::slotQuotaChanged(const int64_t &usedBytes, const int64_t &availableBytes)
{
    // A negative amount ends the reckoning: the warning row goes and the level starts from 0, so a
    // later report over a threshold warns again.
    if (availableBytes < 0) {
        _lastQuotaWarningLevel = 0;
        _activityModel->removeActivityFromActivityList(_quotaWarningActivity);
        return;
    }
    const int64_t total = usedBytes + availableBytes;
    if (total <= 0)
        return;
    if (!ConfigFile().showQuotaWarningNotifications())
        return;

    // Rounded to whole percent: 799 of 1000 bytes is 79.9, which counts as 80 and reaches the
    // lowest threshold.
    const int percent = int(std::round(double(usedBytes) / double(total) * 100.0));
    const int clamped = std::min(percent, 100);
    qCDebug(lcUser) << QStringLiteral("Quota is updated; %1 percent of the total space is used.").arg(clamped);

    int threshold = 0;
    // Searched from the top, so a jump from 70 to 96 percent warns once, for 95. A level counts
    // only if the last percentage was below it: after 85, a rise to 92 warns for 90, while a
    // further step to 93 is silent.
    for (const int level : {95, 90, 80}) {
        if (percent >= level && _lastQuotaWarningLevel < level) {
            threshold = level;
            break;
        }
    }
    if (threshold > 0) {
        // Must come before the fields are filled: the member still holds the id under which the
        // old warning was added, and gets a new one below.
        _activityModel->removeActivityFromActivityList(_quotaWarningActivity);
        const AccountPtr acc = account();
        _quotaWarningActivity.type = Activity::OpenSettingsNotificationType;
        _quotaWarningActivity.dateTime = QDateTime::fromSecsSinceEpoch(epochNow() / 1000);
        _quotaWarningActivity.subject = tr("Quota Warning - %1 percent or more storage in use").arg(threshold);
        _quotaWarningActivity.accountDisplayName = acc ? acc->displayName() : QString();
        _quotaWarningActivity.accountId = acc ? acc->id() : QString();
        _quotaWarningActivity.id = qint64(qHash(QDateTime::currentMSecsSinceEpoch(), 0));
        showDesktopNotification(_quotaWarningActivity);
        _activityModel->addNotificationToActivityList(_quotaWarningActivity);
    }
    // Holds the last percentage, not the threshold, and is stored also when nothing was shown. A
    // fall to 78 therefore arms the 80 warning again for the next rise.
    _lastQuotaWarningLevel = clamped;
}

// --- team folders --------------------------------------------------------------------------------

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    const AccountPtr acc = account();
    if (acc && acc->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
        return;
    }
    if (!_groupFolders.isEmpty()) {
        _groupFolders.clear();
        Q_EMIT groupFoldersChanged();
    }
}

void User::slotFetchGroupFolders()
{
    const AccountPtr acc = account();
    if (!acc)
        return;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    const QUrl url = Utility::concatUrlPath(acc->url(), QStringLiteral("/index.php/apps/groupfolders/folders"), query);
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    SimpleNetworkJob *job = acc->sendRequest(QByteArrayLiteral("GET"), url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
}

void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    // Without a reply the old list is kept. The failures further down leave it empty instead, and
    // tell listeners if it held something before.
    if (!reply) {
        qCWarning(lcUser) << "Team folders fetch error";
        return;
    }
    const QVariantList previous = _groupFolders;
    _groupFolders.clear();
    const QByteArray body = reply->readAll();

    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcUser) << "Team folders fetch error"
                              << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        if (!previous.isEmpty())
            Q_EMIT groupFoldersChanged();
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcUser) << "Team folders JSON parse error" << parseError.error << parseError.errorString();
        if (!previous.isEmpty())
            Q_EMIT groupFoldersChanged();
        return;
    }

    // A missing member or one of another type turns into an empty object here, so an unexpected
    // answer gives an empty list and not a failure. The keys of the entries are not used; an entry
    // without mount_point yields an empty string, which parseNewGroupFolderPath skips.
    const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    for (auto it = data.constBegin(); it != data.constEnd(); ++it)
        parseNewGroupFolderPath(it.value().toObject().value(QStringLiteral("mount_point")).toString());

    std::stable_sort(_groupFolders.begin(), _groupFolders.end(), [](const QVariant &a, const QVariant &b) {
        return a.value<TrayFolderInfo>().fullPath < b.value<TrayFolderInfo>().fullPath;
    });
    // Done after the sorting, so that the local folder stays in front. It is added only next to
    // team folders: an account without them keeps an empty list.
    if (!_groupFolders.isEmpty() && getFolder())
        prePendGroupFoldersWithLocalFolder();

    bool changed = previous.size() != _groupFolders.size();
    // Runs only when the sizes are equal, as changed is already true otherwise, so the index is
    // within both lists. Entries are compared by position, which works because both lists were
    // sorted by path.
    for (qsizetype i = 0; !changed && i < previous.size(); ++i) {
        const auto before = previous.at(i).value<TrayFolderInfo>();
        const auto after = _groupFolders.at(i).value<TrayFolderInfo>();
        changed = before.folderType != after.folderType || before.fullPath != after.fullPath;
    }
    if (changed)
        Q_EMIT groupFoldersChanged();
}

void User::parseNewGroupFolderPath(const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return;
    if (const auto entry = groupFolderOf(mountPoint))
        _groupFolders.append(QVariant::fromValue(*entry));
}

void User::prePendGroupFoldersWithLocalFolder()
{
    // The local folder sits in front when there is one, so testing the first entry is enough to
    // keep it from being added twice.
    if (!_groupFolders.isEmpty() && !_groupFolders.first().value<TrayFolderInfo>().isGroupFolder())
        return;
    const Folder *folder = getFolder();
    if (!folder)
        return;
    QStringList parts = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Drops the folder's own name. A folder directly below the root leaves nothing, for which "/"
    // is used as the parent.
    if (!parts.isEmpty())
        parts.removeLast();
    const QString parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    _groupFolders.prepend(QVariant::fromValue(
        TrayFolderInfo(folder->shortGuiLocalPath(), parentPath, folder->path(), TrayFolderInfo::LocalFolder)));
}

} // namespace Vyn
