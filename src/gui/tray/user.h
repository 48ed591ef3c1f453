#pragma once

#include "accountstatefwd.h"
#include "activity/activitydata.h"
#include "activity/activitylistmodel.h"
#include "libsync/accountfwd.h"
#include "libsync/errorcategory.h"
#include "libsync/progressinfo.h"
#include "libsync/syncfileitem.h"
#include "libsync/syncresult.h"
#include "libsync/userstatus.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMimeDatabase>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;

// The meta-object code registers Vyn::AccountState types, for which it needs the whole class.
Q_MOC_INCLUDE("accountstate.h")

namespace Vyn {

class Folder;
class OcsAssistantConnector;

/**
 * One account as the tray sees it. It owns the account's activity list and keeps it filled: server
 * notifications (polled on a timer with a throttle, or pushed), sync results and errors, File
 * Provider reports and quota warnings; it raises desktop notifications and incoming-call windows,
 * runs notification actions, sums the account up in a sync status icon and an account alert, keeps
 * the account's team folders, and carries out the account actions of the tray (open the local
 * folder or the server, log in and out, remove, sync now).
 *
 * UserModel makes one per account and deletes it with the account's row. GUI thread only.
 */
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus NOTIFY serverHasUserStatusChanged)
    Q_PROPERTY(Vyn::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool hasFileProvider READ hasFileProvider NOTIFY accountStateChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QVariantList recentActivities READ recentActivities NOTIFY recentActivitiesChanged)
    Q_PROPERTY(QVariantList trayNotifications READ trayNotifications NOTIFY trayNotificationsChanged)
    Q_PROPERTY(QVariantMap accountAlert READ accountAlert NOTIFY accountAlertChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isHvAssistantEnabled NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantQuestion READ assistantQuestion NOTIFY assistantQuestionChanged)
    Q_PROPERTY(QString assistantResponse READ assistantResponse NOTIFY assistantResponseChanged)
    Q_PROPERTY(QString assistantError READ assistantError NOTIFY assistantErrorChanged)
    Q_PROPERTY(QVariantList assistantMessages READ assistantMessages NOTIFY assistantMessagesChanged)
    Q_PROPERTY(bool assistantRequestInProgress READ assistantRequestInProgress NOTIFY assistantRequestInProgressChanged)

public:
    /// Milliseconds on a clock; replaceable so that tests need not wait.
    using Clock = std::function<qint64()>;

    /// Notifications are fetched again only when more than this has passed since the last fetch.
    static constexpr qint64 notificationRefreshThrottleMsecs = 14999;
    /// The activity preview is refreshed at most this often.
    static constexpr qint64 activityPreviewThrottleMsecs = 15000;
    /// The ids of shown desktop notifications are forgotten this long after the last one.
    static constexpr qint64 notifiedNotificationsMemoryMsecs = 3600000;
    /// Item error rows and File Provider reports leave the list this long after they came.
    static constexpr qint64 errorActivityLifetimeMsecs = 600000;
    /// How often expiring rows are looked at.
    static constexpr int expiredActivitiesCheckIntervalMsecs = 60000;

    User(const AccountStatePtr &accountState, const bool &isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] AccountStatePtr accountState() const;
    [[nodiscard]] ActivityListModel *getActivityModel() { return _activityModel; }

    /// "Public Share Link" for a public-share-link account, else the account's pretty name.
    [[nodiscard]] QString name() const;
    /// The account URL as text; shortened, without every "https://" and "http://".
    [[nodiscard]] QString server(bool shortened = true) const;
    [[nodiscard]] bool isPublicShareLink() const;
    [[nodiscard]] bool canLogout() const { return !isPublicShareLink(); }
    /// The connection validator's last verdict was "connected".
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool needsToSignTermsOfService() const;
    [[nodiscard]] bool isCurrentUser() const { return _isCurrentUser; }
    void setCurrentUser(const bool &isCurrent) { _isCurrentUser = isCurrent; }
    [[nodiscard]] bool isDesktopNotificationsAllowed() const;
    [[nodiscard]] UserStatus::OnlineStatus status() const;
    [[nodiscard]] QString statusMessage() const;
    [[nodiscard]] QUrl statusIcon() const;
    [[nodiscard]] QString statusEmoji() const;
    [[nodiscard]] bool serverHasUserStatus() const;
    [[nodiscard]] bool hasActivities() const;
    [[nodiscard]] QColor headerColor() const;
    [[nodiscard]] QColor headerTextColor() const;
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] bool isHvAssistantEnabled() const;

    // --- assistant chat ---

    /// Asks the server's assistant, with the conversation so far as its history; the answer is
    /// polled for and added to assistantMessages.
    Q_INVOKABLE void submitAssistantQuestion(const QString &question);
    /// Starts a new conversation: stops polling and deletes the server task of a running question.
    Q_INVOKABLE void clearAssistantResponse();
    [[nodiscard]] QString assistantQuestion() const { return _assistantQuestion; }
    [[nodiscard]] QString assistantResponse() const { return _assistantResponse; }
    [[nodiscard]] QString assistantError() const { return _assistantError; }
    /// The conversation: maps with "role" ("user" or "assistant") and "text".
    [[nodiscard]] QVariantList assistantMessages() const { return _assistantMessages; }
    [[nodiscard]] bool assistantRequestInProgress() const { return _assistantRequestInProgress; }
    /// Whether a look at the running assistant task is due or awaits its answer.
    [[nodiscard]] bool isAssistantPolling() const;
    /// Test seam: the time between two looks at a running assistant task (default 2000 ms).
    void setAssistantPollInterval(std::chrono::milliseconds interval) { _assistantPollTimer.setInterval(interval); }
    /// Test seam: looks at the running assistant task at once, as the poll timer does.
    void pollAssistantNow() { slotAssistantPoll(); }
    /// The account's avatar, made round; null without one.
    [[nodiscard]] QImage avatar() const;
    /// "image://avatars/" and the account id; empty while the account has no avatar image.
    [[nodiscard]] QString avatarUrl() const;
    /// Whether some sync folder belongs to this account.
    [[nodiscard]] bool hasLocalFolder() const;
    /// Whether the account is served by a File Provider domain.
    [[nodiscard]] bool hasFileProvider() const;
    [[nodiscard]] QVariantList recentActivities() const;
    [[nodiscard]] QVariantList trayNotifications() const;
    [[nodiscard]] QVariantMap accountAlert() const { return _accountAlert; }
    [[nodiscard]] QVariantList groupFolders() const { return _groupFolders; }
    [[nodiscard]] QUrl syncStatusIcon() const { return _syncStatusIcon; }
    [[nodiscard]] bool syncStatusOk() const { return _syncStatusOk; }

    void refreshActivities() { slotRefresh(); }

    // --- account alert and actions ---

    /// What is wrong with the account in one line (title, icon, system icon name); empty when nothing is.
    [[nodiscard]] QVariantMap buildAccountAlert() const;
    /// Rebuilds the alert; emits accountAlertChanged when it changed.
    void refreshAccountAlert();
    void openLocalFolder() const;
    void openFileProviderDomain() const;
    /// Opens a server folder in the file manager when a sync folder has it, else in the browser.
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);
    void login() const;
    void logout() const;
    void removeAccount() const;

    // --- sync status ---

    /// Recomputes the sync status icon and ok flag; emits syncStatusChanged when either changed.
    void updateSyncStatus();

    // --- notifications ---

    /// Whether the notifications are pushed now (connecting the push signals when they are);
    /// otherwise waits for the push connection to become ready.
    [[nodiscard]] bool checkPushNotificationsAreReady();
    /// Whether a desktop notification with that id may be shown now.
    [[nodiscard]] bool canShowNotification(qint64 id);
    [[nodiscard]] bool notificationAlreadyShown(qint64 id);
    [[nodiscard]] bool isNotificationPollingActive() const { return _notificationCheckTimer.isActive(); }
    /// A server notification fetch is under way.
    [[nodiscard]] bool isNotificationFetchRunning() const { return _isNotificationFetchRunning; }
    /// Notification action requests in flight.
    [[nodiscard]] int notificationRequestsRunning() const { return _notificationRequestsRunning; }

    // --- sync results ---

    [[nodiscard]] bool isActivityOfCurrentAccount(const Folder *folder) const;
    [[nodiscard]] static bool isUnsolvableConflict(const SyncFileItemPtr &item);
    /// The text of the desktop notification that announces several server notifications at once:
    /// the account (with @p withAccountName), then the title and text of the first three, then how
    /// many more there are.
    [[nodiscard]] static QString notificationListText(const ActivityList &activityList, bool withAccountName);
    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);

    // --- team folders ---

    void parseNewGroupFolderPath(const QString &mountPoint);
    void prePendGroupFoldersWithLocalFolder();
    /// The account's first sync folder; null without one.
    [[nodiscard]] Folder *getFolder() const;

    /// Test seams: the monotonic clock of the throttles and the wall clock (milliseconds since the
    /// epoch) of the expiry times.
    void setClocksForTesting(Clock monotonic, Clock epoch);

public Q_SLOTS:
    // Sync results and errors as activities.
    void slotItemCompleted(const QString &folder, const Vyn::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const Vyn::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, Vyn::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, Vyn::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, Vyn::ErrorCategory category);
    void slotAddNotification(const Vyn::Folder *folder, const Vyn::Activity &activity);
    /// A notification that offers to keep ("Keep syncing") or stop ("Stop syncing") syncing the
    /// folder @p path of @p folder, which grew past the size limit; only for this user's account.
    void slotExistingFolderNowBig(const Vyn::Folder *folder, const QString &path);

    // Notifications, push and refresh.
    void slotNotificationRequestFinished(int statusCode);
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotEndNotificationRequest(int replyCode);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    /// Sends a notification action for the account with that id; the row of @p activity leaves
    /// the list once the server accepted it.
    void slotSendNotificationRequest(const QString &accountId, const QString &link, const QByteArray &verb,
        const Vyn::Activity &activity);
    void slotBuildNotificationDisplay(const Vyn::ActivityList &list);
    void slotNotificationFetchFinished();
    void slotBuildIncomingCallDialogs(const Vyn::ActivityList &list);
    void slotRefreshNotifications();
    void slotRefreshActivitiesInitial();
    void slotRefreshActivityPreview();
    void slotRefreshActivities();
    void slotRefresh();
    void slotRefreshUserStatus();
    void slotRefreshImmediately();
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);

    // Account actions callable from QML.
    void forceSyncNow() const;
    void openServer() const;

    // Team folders.
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    void slotFetchGroupFolders();

    // File Provider reports.
    void slotFileProviderItemExcludedFromSync(const QString &domainIdentifier, const QString &itemKey,
        const QString &fileName, const QString &reason);
    void slotFileProviderInsufficientQuotaForItem(const QString &domainIdentifier, const QString &itemKey,
        const QString &fileName, qint64 fileSize, qint64 availableSize);
    void slotFileProviderInsufficientQuotaSummary(const QString &domainIdentifier);
    void slotFileProviderRetryUploads(const QString &domainIdentifier);

    // Expiry of error rows, quota.
    void slotCheckExpiredActivities();
    void slotQuotaChanged(const int64_t &usedBytes, const int64_t &availableBytes);
    void slotGroupFoldersFetched(QNetworkReply *reply);

Q_SIGNALS:
    void nameChanged();
    void hasLocalFolderChanged();
    void avatarChanged();
    void recentActivitiesChanged();
    void trayNotificationsChanged();
    void accountAlertChanged();
    void accountStateChanged();
    void serverHasUserStatusChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void syncStatusChanged();
    void groupFoldersChanged();
    void assistantStateChanged();
    void assistantQuestionChanged();
    void assistantResponseChanged();
    void assistantErrorChanged();
    void assistantMessagesChanged();
    void assistantRequestInProgressChanged();

private Q_SLOTS:
    /// The server refused the account's login: a desktop notification says so, once until the
    /// account is connected again.
    void slotCredentialsRejected();
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushFilesChanges(Vyn::Account *account);
    void slotReceivedPushFileIdsChanges(Vyn::Account *account, const QList<qint64> &fileIds);
    void slotReceivedPushNotification(Vyn::Account *account);
    void slotReceivedPushActivity(Vyn::Account *account);

    // Assistant chat.
    void slotAssistantPoll();
    void slotAssistantTaskTypesFetched(const QJsonDocument &reply, int statusCode);
    void slotAssistantTasksFetched(const QJsonDocument &reply, int statusCode);
    void slotAssistantTaskScheduled(const QJsonDocument &reply, int statusCode);
    void slotAssistantTaskDeleted(int statusCode);
    void slotAssistantRequestError(const QString &context, int statusCode);

private:
    void setupAssistant();
    void setAssistantError(const QString &error);
    void setAssistantRequestInProgress(bool inProgress);
    void connectPushNotifications();
    void checkNotifiedNotifications();
    void showDesktopNotification(const QString &title, const QString &message, qint64 notificationId);
    void showDesktopNotification(const Activity &activity);
    void showDesktopNotification(const ActivityList &activityList);
    void showDesktopMurmelNotification(const Activity &activity);
    void handleCertificateMigration();
    [[nodiscard]] bool isConnectedAndVisible() const;
    /// The folder of that alias when it belongs to this account; null otherwise.
    [[nodiscard]] Folder *ownFolder(const QString &alias) const;
    /// Starts the expiry check unless it runs.
    void startExpiredActivitiesCheck();
    /// The common part of a File Provider report row: an expiring error row of @p type for this
    /// account, stamped now (to the second). None when the domain is not this account's or
    /// @p key is in @p reportedKeys already; otherwise the key is added to them.
    [[nodiscard]] std::optional<Activity> newFileProviderReport(const QString &domainIdentifier,
        QSet<QString> &reportedKeys, const QString &key, Activity::Type type);
    /// Lists a File Provider report row and watches it expire.
    void addFileProviderReport(const Activity &activity);
    [[nodiscard]] qint64 monotonicNow() const;
    [[nodiscard]] qint64 epochNow() const;

    AccountStatePtr _accountState;
    bool _isCurrentUser;
    ActivityListModel *_activityModel;
    QVariantMap _accountAlert;
    QVariantList _groupFolders;
    QTimer _expiredActivitiesCheckTimer;
    QTimer _notificationCheckTimer;
    /// When notifications were last fetched, on the monotonic clock; absent or -1: never.
    QHash<AccountState *, qint64> _timeSinceLastCheck;
    /// When the activity preview was last refreshed; -1: never.
    qint64 _activityPreviewTime = -1;
    /// When the last desktop notification was shown; -1: none yet.
    qint64 _notifiedNotificationsTime = -1;
    QSet<qint64> _notifiedNotifications;
    QSet<QString> _fileProviderExcludedItemKeys;
    QSet<QString> _fileProviderQuotaSummaryDomains;
    QSet<QString> _fileProviderQuotaItemKeys;
    QMimeDatabase _mimeDatabase;
    int _notificationRequestsRunning = 0;
    bool _isNotificationFetchRunning = false;
    bool _loginNeededNotified = false;
    int _lastQuotaWarningLevel = 0;
    Activity _quotaWarningActivity;
    QUrl _syncStatusIcon;
    bool _syncStatusOk = true;
    QList<QMetaObject::Connection> _pushConnections;
    Clock _monotonicClock;
    Clock _epochClock;

    // Assistant chat.
    QPointer<OcsAssistantConnector> _assistantConnector;
    QTimer _assistantPollTimer;
    int _assistantPollAttempts = 0;
    int _assistantPollsInFlight = 0; // task listings sent and not answered yet
    int _assistantPollMaxAttempts = 60;
    qint64 _assistantTaskId = -1;
    QString _assistantTaskType;
    QString _assistantQuestion;
    QString _assistantResponse;
    QString _assistantError;
    QVariantList _assistantMessages;
    bool _assistantRequestInProgress = false;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::User *)
