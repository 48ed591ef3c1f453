#pragma once

#include "activity/activitydata.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>

Q_MOC_INCLUDE("accountstate.h")

namespace Vyn {

class AccountState;
class CaseClashFilenameDialog;
class ConflictDialog;
class InvalidFilenameDialog;

/**
 * One account's activity list: server activities fetched page by page, server notifications,
 * sync errors, synchronised items, File Provider reports and two placeholder rows (while
 * fetching; more activities available). Rows are appended in arrival order; the display order
 * is SortedActivityListModel's. Of the synchronised files only the newest maxSyncedFileRows stay.
 *
 * Rows belong to accounts by account id. Requests to the server are not sent from here: the
 * list emits sendNotificationRequest and its owner sends it.
 */
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(Vyn::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(Vyn::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)

public:
    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        MurmelNotificationConversationTokenRole,
        MurmelNotificationMessageIdRole,
        MurmelNotificationMessageSentRole,
        MurmelNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ActivityIntegrationRole,
    };
    Q_ENUM(DataRole)

    enum ErrorType {
        SyncError = 0,
        NetworkError = 1,
    };
    Q_ENUM(ErrorType)

    /// Activities per page.
    static constexpr int pageSize = 50;
    /// Paging stops once more than this many activity ids were ingested.
    static constexpr int maxPresentedActivityIds = 99;
    /// With old activities hidden, paging stops at the first activity older than this.
    static constexpr int maxActivityAgeDays = 30;
    /// A network error is listed once the account has been disconnected for longer than this.
    static constexpr qint64 networkErrorGraceMsecs = 180000;
    /// Rows of files synced without a problem beyond this many go, the oldest first.
    static constexpr int maxSyncedFileRows = 500;

    /// A monotonic clock in milliseconds; replaceable so that tests need not wait.
    using Clock = std::function<qint64()>;
    /// The time of day the rows' relative times ("5 minutes ago") are measured against.
    using WallClock = std::function<QDateTime()>;
    /// How often the relative times of the rows are brought up to date.
    static constexpr std::chrono::seconds relativeTimeRefreshInterval{30};

    explicit ActivityListModel(QObject *parent = nullptr);
    /// The list of that account; it also follows the account's connection, so that network
    /// errors are listed once it has been disconnected long enough.
    explicit ActivityListModel(AccountState *accountState, QObject *parent = nullptr);
    ~ActivityListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    [[nodiscard]] int maxActionButtons() const { return 3; }
    [[nodiscard]] AccountState *accountState() const;
    void setAccountState(AccountState *state);

    [[nodiscard]] bool currentlyFetching() const { return _currentlyFetching; }
    void setDisplayActions(bool value) { _displayActions = value; }
    [[nodiscard]] bool hasSyncConflicts() const { return _hasSyncConflicts; }
    void setHasSyncConflicts(bool conflictsFound);
    [[nodiscard]] ActivityList allConflicts() const { return _conflictList; }
    /// The error rows, newest first; the owner expires and clears them.
    [[nodiscard]] ActivityList errorsList() const { return _syncErrorList; }
    /// Every row, in row order.
    [[nodiscard]] ActivityList activityList() const { return _finalList; }
    /// The row of that record (same type, id and account); -1 when it is not listed.
    [[nodiscard]] int rowOf(const Activity &activity) const;

    [[nodiscard]] bool canFetchActivities() const;
    void setDoneFetching(bool done) { _doneFetching = done; }
    void setHideOldActivities(bool hide) { _hideOldActivities = hide; }
    [[nodiscard]] int currentItem() const { return int(_currentItem); }
    void setCurrentItem(int currentItem) { _currentItem = currentItem; }

    [[nodiscard]] QString replyMessageSent(const Activity &activity) const { return activity.murmelNotificationData.messageSent; }

    [[nodiscard]] static QVariantList convertLinksToMenuEntries(const Activity &activity);
    [[nodiscard]] static QVariantList convertLinksToActionButtons(const Activity &activity);
    [[nodiscard]] static QVariant convertLinkToActionButton(const ActivityLink &activityLink, int actionIndex);

    Q_INVOKABLE [[nodiscard]] static qint64 fileProviderQuotaSummaryActivityId(const QString &domainIdentifier);
    Q_INVOKABLE [[nodiscard]] static qint64 fileProviderQuotaItemActivityId(const QString &domainIdentifier, const QString &itemKey, const QString &fileName);

    /// The recent-activity preview: the cached one for 5 entries, else built on the spot.
    [[nodiscard]] QVariantList recentActivityPreviewData(int maxCount = 5) const;
    [[nodiscard]] QVariantList notificationPreviewData() const { return _notificationPreviewData; }
    [[nodiscard]] QVariantList buildRecentActivityPreviewData(int maxCount) const;
    [[nodiscard]] QVariantList buildNotificationPreviewData() const;

    /// Test seam: the clock of the disconnection time.
    void setClockForTesting(Clock clock) { _clock = std::move(clock); }
    /// Test seams: the wall clock of the relative times, and how often they are brought up to date.
    void setWallClockForTesting(WallClock clock) { _wallClock = std::move(clock); }
    void setRelativeTimeRefreshIntervalForTesting(std::chrono::milliseconds interval) { _relativeTimeTimer.setInterval(interval); }

public Q_SLOTS:
    void addNotificationToActivityList(const Vyn::Activity &activity);
    void addErrorToActivityList(const Vyn::Activity &activity, Vyn::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const Vyn::Activity &activity);
    void addEntriesToActivityList(const Vyn::ActivityList &activityList);
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const Vyn::Activity &activity);
    /// Removes every row of that sync folder (its sync results, errors and conflicts): the
    /// folder connection is gone.
    void removeActivitiesOfFolder(const QString &folderAlias);
    void removeOutdatedNotifications(const Vyn::ActivityList &activities);
    void removeFileProviderQuotaActivitiesForDomain(const QString &domainIdentifier);
    void setAndRefreshCurrentlyFetching(bool value);
    void insertOrRemoveDummyFetchingActivity();
    void appendMoreActivitiesAvailableEntry();
    void accountStateHasChanged();

    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotRemoveAccount();

    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo);
    void setReplyMessageSent(int activityIndex, const QString &message);
    void triggerCaseClashAction(Vyn::Activity activity);
    void displaySingleConflictDialog(const Vyn::Activity &activity);

    void refreshPreviewData();

Q_SIGNALS:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void recentActivityPreviewDataChanged();
    void notificationPreviewDataChanged();
    void activityListChanged();
    void activityJobStatusCode(int statusCode);
    /// Asks the owner to send `verb` to `link` for the row of `activity`, on behalf of the
    /// account with that id; the owner removes the row (by its identity) once done.
    void sendNotificationRequest(const QString &accountId, const QString &link, const QByteArray &verb, const Vyn::Activity &activity);
    void interactiveActivityReceived();
    void showSettingsDialog();
    void fileProviderRetryUploadsRequested(const QString &domainIdentifier);

protected:
    virtual void startFetchJob();

protected Q_SLOTS:
    void activitiesReceived(const QJsonDocument &json, int statusCode);

private:
    void ingestActivities(const QJsonArray &activities);
    [[nodiscard]] bool isValidRow(int row) const { return row >= 0 && row < _finalList.size(); }
    /// The account state of a row: the one with the row's account id.
    [[nodiscard]] AccountState *accountStateOf(const Activity &activity) const;
    /// Local path (first) and display path (second) of a row.
    [[nodiscard]] QPair<QString, QString> localAndDisplayPath(const Activity &activity, AccountState *rowAccountState) const;
    [[nodiscard]] QString iconOf(const Activity &activity) const;
    /// The row's time as the lists show it: relative to now; none for the more-activities row.
    [[nodiscard]] QString pointInTimeOf(const Activity &activity) const;
    [[nodiscard]] QString accountDisplayName() const;
    [[nodiscard]] QString accountId() const;
    void openInvalidFilenameDialog(const Activity &activity);
    void updateHasSyncConflicts();
    [[nodiscard]] qint64 now() const;
    void startRelativeTimeRefresh();

    /// A preview's entries and the rows they show, in the preview's order.
    struct Preview
    {
        QVariantList entries;
        QList<int> rows;
    };
    /// The recent-activity preview of these candidate rows (any order, no repeats).
    [[nodiscard]] Preview recentActivityPreview(QList<int> candidates, int maxCount) const;
    /// The notification preview of these candidate rows (any order, no repeats).
    [[nodiscard]] Preview notificationPreview(QList<int> candidates) const;
    /// Takes both previews as the cached ones, each with its change signal when it changed.
    void setPreviewData(Preview recent, Preview notifications);
    /// The previews after rows were appended (their candidates, numbered before the removals) and
    /// then @p removed (rows in the order they went, each numbered as the list was then), from
    /// the rows shown before: a change costs what it touches, not the length of the list.
    void refreshPreviewDataAfter(QList<int> addedRecent, QList<int> addedNotifications, const QList<int> &removed);
    /// Removes the row; the previews and the other lists are the caller's.
    void removeRowAt(int row);
    /// Removes the oldest synced-file rows beyond maxSyncedFileRows; returns the rows removed.
    QList<int> trimSyncedFileRows();

    Activity _dummyFetchingActivity;
    ActivityList _serverActivityList;
    ActivityList _syncErrorList;
    ActivityList _conflictList;
    ActivityList _finalList;
    QVariantList _recentActivityPreviewData;
    QVariantList _notificationPreviewData;
    /// The rows the two previews show, in their order.
    QList<int> _recentActivityPreviewRows;
    QList<int> _notificationPreviewRows;
    /// How many rows of _finalList are synced-file rows.
    int _syncedFileRowCount = 0;
    QSet<qint64> _presentedActivityIds;
    QSet<qint64> _presentedNotificationIds;
    bool _displayActions = true;
    qint64 _currentItem = 0;
    bool _showMoreActivitiesAvailableEntry = false;

    QPointer<ConflictDialog> _conflictDialog;
    QPointer<InvalidFilenameDialog> _invalidFilenameDialog;
    QPointer<CaseClashFilenameDialog> _caseClashFilenameDialog;

    QPointer<AccountState> _accountState;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    bool _accountStateWasConnected = false;
    /// When the account was seen disconnected (by the clock); -1 while it is not.
    qint64 _disconnectedSince = -1;
    Clock _clock;
    WallClock _wallClock;
    /// Tells the views that the relative times changed, as time goes by.
    QTimer _relativeTimeTimer;
    /// Rows are being inserted, removed or reset (views may call back meanwhile).
    bool _changingRows = false;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::ActivityListModel *)
