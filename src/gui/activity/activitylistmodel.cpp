/*
 * Holds the rows of an account's activity list for the views, along with two short previews for
 * compact display. Server pages, notifications, synchronised items and errors all enter through
 * addEntriesToActivityList, which appends them, updates the side lists and trims old synced files.
 * A flag is set during row changes, so that neither paging nor the time refresh runs inside one.
 * The previews store row numbers, so each change of the rows must be followed by a preview
 * refresh. Actions on a row open a file, a dialog or the browser, act on the sync folder, or leave
 * as a signal asking for a server request.
 */
#include "activitylistmodel.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "accountapp.h"
#include "activity/activitypresenter.h"
#include "activity/murmelreply.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "csync/filesystem.h"
#include "invalidfilenamedialog.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/jsonapijob.h"
#include "libsync/syncfileitem.h"
#include "libsync/syncresult.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopedValueRollback>
#include <QUrlQuery>

#include <algorithm>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcActivity, "holvane.gui.activity", QtInfoMsg)

namespace {

const QString activityPath = QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity");
// Ends in a slash because slotTriggerDismiss appends the notification id directly: id 42 gives
// ".../notifications/42".
const QString activityListNotificationsPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/");
// The two markers are stored in objectType, and the placeholder rows are recognised by them again
// when the list is checked for their presence.
const QString dummyFetchingMarker = QStringLiteral("dummy_fetching_activity");
const QString moreActivitiesMarker = QStringLiteral("activity_fetch_more_activities");
const QString activityListSvgImageTemplate = QStringLiteral("image://svgimage-custom-color/%1");
const QString trayImageTemplate = QStringLiteral("image://tray-image-provider/%1");
const QString replyImage = QStringLiteral("image://svgimage-custom-color/reply.svg/");

// These four statuses are the ones slotTriggerDefaultAction answers with a dialog.
// slotTriggerAction relies on that when it hands a fix over to the default action, so the two sets
// have to stay the same.
bool isFixableItemStatus(int status)
{
    return status == SyncFileItem::Conflict || status == SyncFileItem::FileNameInvalid || status == SyncFileItem::FileNameInvalidOnServer
        || status == SyncFileItem::FileNameClash;
}

/// A file synced without a problem: such rows come by the thousand in a long run, and only the
/// newest are kept.
bool isSyncedFileRow(const Activity &activity)
{
    // Only these two statuses count as synced without a problem. A row with another status is not
    // counted in _syncedFileRowCount and is never trimmed for age, so problems stay listed however
    // long the run is.
    return activity.type == Activity::SyncFileItemType
        && (activity.syncItemStatus == SyncFileItem::NoStatus || activity.syncItemStatus == SyncFileItem::Success);
}

/// The rows from @p first to @p last (the end of the list when -1) that are candidates, unsorted.
QList<int> activityPreviewCandidates(const ActivityList &rows, bool (Activity::*isCandidate)() const, int first = 0,
                                     int last = -1)
{
    QList<int> candidates;
    // An empty list gives -1 here, so the loop does not run and the result is empty.
    const int end = last < 0 ? int(rows.size()) - 1 : last;
    for (int row = first; row <= end; ++row) {
        if ((rows.at(row).*isCandidate)())
            candidates.append(row);
    }
    return candidates;
}

/// Sorts rows newest first, rows of the same time in their order. With @p middle before @p last
/// only [first, middle) is sorted and the rest follow in no order, all of them after it: a
/// preview shows a few rows of a list that a long sync run fills with many. The rows are sorted
/// by number, not copied.
void sortActivityRowsNewestFirst(const ActivityList &rows, QList<int>::iterator first, QList<int>::iterator middle,
                                 QList<int>::iterator last)
{
    // Neither std::sort nor std::partial_sort keeps equal elements in order, so the row number
    // decides between rows of the same time. Without it their order could change from one refresh
    // to the next and the previews would look changed.
    const auto newerFirst = [&rows](int a, int b) {
        const QDateTime &timeA = rows.at(a).dateTime;
        const QDateTime &timeB = rows.at(b).dateTime;
        if (timeA != timeB)
            return timeA > timeB;
        return a < b;
    };
    if (middle == last)
        std::sort(first, last, newerFirst);
    else
        std::partial_sort(first, middle, last, newerFirst);
}

/// @p rows without @p removed, the rows after it one lower.
QList<int> rowsAfterRemoval(const QList<int> &rows, int removed)
{
    QList<int> result;
    result.reserve(rows.size());
    for (const int row : rows) {
        // Removing row 5 from {2, 5, 7} gives {2, 6}: the removed row is dropped, 7 moves down to
        // 6, and 2 stays.
        if (row != removed)
            result.append(row > removed ? row - 1 : row);
    }
    return result;
}

// Milliseconds since the first call, from a timer that starts on that call. Changes of the system
// time don't disturb it where the platform has a monotonic clock, which suits measuring how long
// an account has been offline. Results start at about 0, so -1 is free to mean "not disconnected".
qint64 steadyClock()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

} // namespace

ActivityListModel::ActivityListModel(QObject *parent)
    : QAbstractListModel(parent)
    , _clock(steadyClock)
{
    startRelativeTimeRefresh();
}

ActivityListModel::ActivityListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
    , _clock(steadyClock)
{
    startRelativeTimeRefresh();
    if (!_accountState)
        return;
    connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateChanged);
    // The per-account list follows the connection too: network errors are listed only once the
    // account has been disconnected for a while.
    connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
    // The starting state is recorded here because accountStateHasChanged reacts only to a change.
    // An account that is offline from the beginning would otherwise have no starting time for the
    // network error delay.
    _accountStateWasConnected = _accountState->isConnected();
    if (!_accountStateWasConnected)
        _disconnectedSince = now();
}

ActivityListModel::~ActivityListModel() = default;

qint64 ActivityListModel::now() const
{
    return _clock();
}

// Shared by both constructors. The clock that words the row times is set here as a replaceable
// function, apart from the steady clock that measures durations.
void ActivityListModel::startRelativeTimeRefresh()
{
    _wallClock = [] { return QDateTime::currentDateTimeUtc(); };
    _relativeTimeTimer.setInterval(relativeTimeRefreshInterval);
    // Only PointInTimeRole is announced, so views need not read the other roles again. An empty
    // list has no valid index range to announce, and during a row change the row numbers are not
    // settled, so both cases skip this tick.
    connect(&_relativeTimeTimer, &QTimer::timeout, this, [this] {
        // "Less than a minute ago" becomes "5 minutes ago" without the rows changing.
        if (!_finalList.isEmpty() && !_changingRows)
            Q_EMIT dataChanged(index(0), index(int(_finalList.size()) - 1), {PointInTimeRole});
    });
    _relativeTimeTimer.start();
}

AccountState *ActivityListModel::accountState() const
{
    return _accountState;
}

// A null state is accepted: the change is still announced, but there is nothing to connect to.
void ActivityListModel::setAccountState(AccountState *state)
{
    if (_accountState == state)
        return;
    _accountState = state;
    Q_EMIT accountStateChanged();
    if (!state)
        return;
    connect(state, &AccountState::stateChanged, this, &ActivityListModel::accountStateHasChanged);
    _accountStateWasConnected = false;
}

// Acts only when the connection goes up or down. A move between two states that both count as
// disconnected leaves the time of the first disconnection untouched, so the delay for network
// errors keeps running.
void ActivityListModel::accountStateHasChanged()
{
    if (!_accountState)
        return;
    const bool connected = _accountState->isConnected();
    if (connected == _accountStateWasConnected)
        return;
    _disconnectedSince = connected ? -1 : now();
    _accountStateWasConnected = connected;
}

void ActivityListModel::setHasSyncConflicts(bool conflictsFound)
{
    if (_hasSyncConflicts == conflictsFound)
        return;
    _hasSyncConflicts = conflictsFound;
    Q_EMIT hasSyncConflictsChanged();
}

void ActivityListModel::updateHasSyncConflicts()
{
    setHasSyncConflicts(!_conflictList.isEmpty());
}

// insertOrRemoveDummyFetchingActivity expects to run once per change of the flag. Calling it again
// while fetching would find the placeholder in the list and take it out, which is why an unchanged
// value returns early.
void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    if (_currentlyFetching == value)
        return;
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

QString ActivityListModel::accountDisplayName() const
{
    return _accountState && _accountState->account() ? _accountState->account()->displayName() : QString();
}

QString ActivityListModel::accountId() const
{
    return _accountState && _accountState->account() ? _accountState->account()->id() : QString();
}

// Finds the first row equal in type, id and account, or -1. Other fields play no part, so a record
// whose text or reply has changed since it was copied still finds its row.
int ActivityListModel::rowOf(const Activity &activity) const
{
    return int(_finalList.indexOf(activity));
}

// The model's own account is tried first, and the account manager is asked only for rows of other
// accounts. The result is a plain pointer that may be null, so callers have to check it.
AccountState *ActivityListModel::accountStateOf(const Activity &activity) const
{
    if (_accountState && _accountState->account() && _accountState->account()->id() == activity.accountId)
        return _accountState;
    if (activity.accountId.isEmpty())
        return nullptr;
    return AccountManager::instance()->accountById(activity.accountId).data();
}

// --- row data ------------------------------------------------------------------------------------

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no levels below the root, so a valid parent, which is one of the rows, has no
    // children.
    return parent.isValid() ? 0 : int(_finalList.size());
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles.insert(DisplayPathRole, "displayPath");
    roles.insert(PathRole, "path");
    roles.insert(OpenablePathRole, "openablePath");
    roles.insert(DisplayLocationRole, "displayLocation");
    roles.insert(ActionsLinksRole, "links");
    roles.insert(ActionsLinksContextMenuRole, "linksContextMenu");
    roles.insert(ActionsLinksForActionButtonsRole, "linksForActionButtons");
    roles.insert(ActionTextRole, "subject");
    roles.insert(ActionRole, "type");
    roles.insert(IconRole, "icon");
    roles.insert(MessageRole, "message");
    roles.insert(LinkRole, "link");
    roles.insert(PointInTimeRole, "dateTime");
    roles.insert(DisplayActions, "displayActions");
    roles.insert(ShowFileDetailsRole, "showFileDetails");
    roles.insert(ShareableRole, "isShareable");
    roles.insert(DismissableRole, "isDismissable");
    roles.insert(IsCurrentUserFileActivityRole, "isCurrentUserFileActivity");
    roles.insert(ThumbnailRole, "thumbnail");
    roles.insert(MurmelNotificationConversationTokenRole, "conversationToken");
    roles.insert(MurmelNotificationMessageIdRole, "messageId");
    roles.insert(MurmelNotificationMessageSentRole, "messageSent");
    roles.insert(MurmelNotificationUserAvatarRole, "userAvatar");
    roles.insert(ActivityIndexRole, "activityIndex");
    roles.insert(ActivityRole, "activity");
    roles.insert(ActivityIntegrationRole, "serverHasIntegration");
    roles.insert(ActionTextColorRole, "activityTextTitleColor");
    roles.insert(ObjectTypeRole, "objectType");
    roles.insert(ObjectIdRole, "objectId");
    roles.insert(ObjectNameRole, "objectName");
    return roles;
}

// Returns the local path first and the path to show second. Both are empty when the row names no
// file or no local copy is found; only the first is empty for an end-to-end encrypted item. With a
// folder synced to "/Docs/" and the row path "a/b.txt", the search uses "/Docs/a/b.txt", the shown
// path is "Docs/a/b.txt", and the journal is asked for "a/b.txt".
QPair<QString, QString> ActivityListModel::localAndDisplayPath(const Activity &activity, AccountState *rowAccountState) const
{
    // A renamed or moved file is found under its new name; the old one is gone.
    const bool renamed = activity.activityKind == QLatin1String("file_renamed") && !activity.renameTarget.isEmpty();
    const QString filePath = renamed ? activity.renameTarget : activity.filePath;
    if (filePath.isEmpty())
        return {};
    FolderMan *folderMan = FolderMan::instance();
    Folder *folder = folderMan->folder(activity.folderAlias);
    // Without a matching folder the row's path is taken to be relative to the server root already.
    const QString relPath = folder ? folder->remotePathTrailingSlash() + filePath : filePath;
    const AccountPtr account = rowAccountState ? rowAccountState->account() : AccountPtr();
    const QStringList localFiles = folderMan->findFileInLocalFolders(relPath, account);
    if (localFiles.isEmpty())
        return {};

    QString displayPath = relPath;
    if (displayPath.startsWith(QLatin1Char('/')) || displayPath.startsWith(QLatin1Char('\\')))
        displayPath.remove(0, 1);

    if (!folder)
        return {localFiles.first(), displayPath};

    // The journal holds paths relative to the folder: the row's own file path.
    QString journalPath = filePath;
    if (journalPath.startsWith(QLatin1Char('/')))
        journalPath.remove(0, 1);
    SyncJournalFileRecord record;
    // A failed lookup is only logged. The record then stays invalid, the encryption test below
    // does not apply, and the local file is returned as usual.
    if (!folder->journalDb().getFileRecord(journalPath.toUtf8(), &record))
        qCWarning(lcActivity) << "could not get file from local DB" << journalPath;
    // Withholding the local path here has effects elsewhere: PathRole and OpenablePathRole come
    // out empty, the file details are not offered, and the default action goes on to the row's
    // link instead of opening a file.
    if (record.isValid() && (record.isE2eEncrypted() || !record._e2eMangledName.isEmpty()))
        return {QString(), displayPath};
    return {localFiles.first(), displayPath};
}

// For a synchronised item the status decides first, and the kind of change matters only when the
// status has no icon of its own. The other types fall through a series of tests that ends in the
// general activity icon, so the result is never empty.
QString ActivityListModel::iconOf(const Activity &activity) const
{
    if (activity.type == Activity::SyncFileItemType) {
        switch (activity.syncItemStatus) {
        case 3: case 4: case 6: case 7: case 8: case 9: case 10:
            return activityListSvgImageTemplate.arg(QStringLiteral("warning.svg"));
        case 1: case 2: case 11: case 12:
            return activityListSvgImageTemplate.arg(QStringLiteral("error.svg"));
        case 5:
            return activityListSvgImageTemplate.arg(QStringLiteral("info.svg"));
        // The two statuses that mean no problem, 0 and 13, end up here and get an icon for the
        // kind of change.
        default:
            break;
        }
        // The bordered variant goes with rows that have a preview. A created file with a preview
        // gives "add-bordered.svg", one without gives "add.svg", and kinds other than created and
        // deleted use the "change" icon.
        const QString border = activity.previews.isEmpty() ? QString() : QStringLiteral("-bordered");
        if (activity.activityKind == QLatin1String("file_created"))
            return activityListSvgImageTemplate.arg(QStringLiteral("add%1.svg").arg(border));
        if (activity.activityKind == QLatin1String("file_deleted"))
            return activityListSvgImageTemplate.arg(QStringLiteral("delete%1.svg").arg(border));
        return activityListSvgImageTemplate.arg(QStringLiteral("change%1.svg").arg(border));
    }
    if (activity.type == Activity::SyncResultType)
        return activityListSvgImageTemplate.arg(QStringLiteral("error.svg"));
    if (activity.type == Activity::NotificationType && !activity.murmelNotificationData.userAvatar.isEmpty())
        return QStringLiteral("image://svgimage-custom-color/murmel-bordered.svg");
    // An icon that names an image provider already (the fetching placeholder's) is shown as it
    // stands: the tray image provider only serves theme resources, local files and server images.
    if (activity.icon.startsWith(QLatin1String("image://")))
        return activity.icon;
    if (!activity.icon.isEmpty())
        return trayImageTemplate.arg(activity.icon);
    return activityListSvgImageTemplate.arg(QStringLiteral("activity.svg"));
}

// The id -1 belongs to the "more activities" row. It carries a time like other records, but that
// is just the moment it was added, so no time is shown for it.
QString ActivityListModel::pointInTimeOf(const Activity &activity) const
{
    if (activity.id == -1)
        return QString();
    return Utility::timeAgoInWords(activity.dateTime.toLocalTime(), _wallClock());
}

// Answers from the stored record, except for the roles that need the account or the local files.
// The path roles search the sync folders and may read the journal on every call, so they cost far
// more than the rest.
QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Activity a = _finalList.at(index.row());
    AccountState *rowAccountState = accountStateOf(a);
    // A model bound to an account shows nothing for a row whose account can no longer be found. A
    // model without an account still shows such rows, and the roles below have to cope with a null
    // account state.
    if (!rowAccountState && _accountState)
        return {};

    switch (role) {
    case IconRole:
        return iconOf(a);
    case AccountRole:
        return a.accountDisplayName;
    case ObjectTypeRole:
        return a.objectType;
    case ObjectIdRole:
        return a.objectId;
    case ObjectNameRole:
        return a.objectName;
    case ActionsLinksRole: {
        QVariantList links;
        for (const ActivityLink &link : a.links)
            links.append(QVariant::fromValue(link));
        return links;
    }
    case ActionsLinksContextMenuRole:
        return convertLinksToMenuEntries(a);
    case ActionsLinksForActionButtonsRole:
        return convertLinksToActionButtons(a);
    case ActionTextRole:
        return a.richSubjectText.isEmpty() ? a.subject : a.richSubjectText;
    case ActionTextColorRole:
        return a.id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        switch (a.type) {
        case Activity::DummyFetchingActivityType:
        case Activity::ActivityType:
        case Activity::DummyMoreActivitiesAvailableType:
            return QStringLiteral("Activity");
        case Activity::OpenSettingsNotificationType:
        case Activity::NotificationType:
            return QStringLiteral("Notification");
        case Activity::SyncResultType:
            return QStringLiteral("Sync");
        case Activity::SyncFileItemType:
            return QStringLiteral("File");
        }
        return {};
    case MessageRole:
        return a.message;
    case DisplayPathRole:
        return localAndDisplayPath(a, rowAccountState).second;
    case PathRole:
    case OpenablePathRole:
        return localAndDisplayPath(a, rowAccountState).first;
    case DisplayLocationRole: {
        // Gives the folder part of the shown path: "Docs/a.txt" becomes "Docs". A file at the top
        // level gives ".", which would mean nothing to the user and is turned into an empty text.
        const QString location = QFileInfo(localAndDisplayPath(a, rowAccountState).second).path();
        if (location == QLatin1String(".") || location == QLatin1String("/"))
            return QString();
        return Utility::escape(location);
    }
    case LinkRole:
        return a.link.isEmpty() ? QString() : a.link.toString();
    case PointInTimeRole:
        return pointInTimeOf(a);
    case AccountConnectedRole:
        return rowAccountState && rowAccountState->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // The path lookup stands last, so that the cheap tests can spare the search through the
        // sync folders. It goes through data() again with another role, which ends the recursion
        // after one step.
        return _displayActions && a.objectType == QLatin1String("files") && a.activityKind != QLatin1String("file_deleted")
            && a.syncItemStatus != SyncFileItem::FileIgnored && !data(index, OpenablePathRole).toString().isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole:
        return a.isDismissableActivity();
    case IsCurrentUserFileActivityRole:
        return a.isCurrentUserFileActivity;
    case ThumbnailRole: {
        const bool notification = a.type == Activity::OpenSettingsNotificationType || a.type == Activity::NotificationType;
        // A chat partner's avatar takes precedence over file previews. Its URL is passed on as it
        // is, while a preview source below is wrapped for the tray image provider; isUserAvatar
        // tells the view which of the two it got.
        if (notification && !a.murmelNotificationData.userAvatar.isEmpty()) {
            return QVariantMap{
                {QStringLiteral("source"), a.murmelNotificationData.userAvatar},
                {QStringLiteral("isMimeTypeIcon"), false},
                {QStringLiteral("isUserAvatar"), true},
            };
        }
        if (a.previews.isEmpty())
            return {};
        const PreviewData &preview = a.previews.first();
        return QVariantMap{
            {QStringLiteral("source"), trayImageTemplate.arg(preview.source)},
            {QStringLiteral("link"), preview.link},
            {QStringLiteral("mimeType"), preview.mimeType},
            {QStringLiteral("fileId"), preview.fileId},
            {QStringLiteral("view"), preview.view},
            {QStringLiteral("isMimeTypeIcon"), preview.isMimeTypeIcon},
            {QStringLiteral("filename"), preview.filename},
            {QStringLiteral("isUserAvatar"), false},
        };
    }
    case MurmelNotificationConversationTokenRole:
        return a.murmelNotificationData.conversationToken;
    case MurmelNotificationMessageIdRole:
        return a.murmelNotificationData.messageId;
    case MurmelNotificationMessageSentRole:
        return a.murmelNotificationData.messageSent;
    case MurmelNotificationUserAvatarRole:
        return a.murmelNotificationData.userAvatar;
    case ActivityIndexRole:
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(a);
    case ActivityIntegrationRole:
        return rowAccountState && rowAccountState->account() && rowAccountState->account()->serverHasIntegration();
    default:
        return {};
    }
}

// --- placeholder rows ----------------------------------------------------------------------------

void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    // The placeholder appears only in an empty list, as rows already there are a better sight
    // during a fetch. It therefore always enters as row 0, and looking at the first row is enough
    // to find it again.
    if (_currentlyFetching && _finalList.isEmpty()) {
        _dummyFetchingActivity = Activity();
        _dummyFetchingActivity.type = Activity::DummyFetchingActivityType;
        _dummyFetchingActivity.accountDisplayName = accountDisplayName();
        _dummyFetchingActivity.accountId = accountId();
        // Fixed together with the type and account id, this makes the record equal to the row in
        // the list, so the stored copy can be used to remove it later.
        _dummyFetchingActivity.id = -2;
        _dummyFetchingActivity.objectType = dummyFetchingMarker;
        _dummyFetchingActivity.subject = tr("Fetching activities …");
        _dummyFetchingActivity.dateTime = QDateTime::currentDateTime();
        _dummyFetchingActivity.icon = QStringLiteral("image://svgimage-custom-color/change-bordered.svg/");
        addEntriesToActivityList({_dummyFetchingActivity});
    } else if (!_finalList.isEmpty() && _finalList.first().objectType == dummyFetchingMarker) {
        // Uses the record kept from the insertion rather than a new one, since equality includes
        // the account id and the model's account may have changed in between.
        removeActivityFromActivityList(_dummyFetchingActivity);
    }
}

// Adds the closing row only when the paging was cut short, when there is something above it, and
// when it is not already last. It must be called after the rows of the page have been added, or it
// would stand in front of them.
void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    if (!_showMoreActivitiesAvailableEntry || _finalList.isEmpty() || _finalList.last().objectType == moreActivitiesMarker)
        return;
    Activity more;
    more.type = Activity::DummyMoreActivitiesAvailableType;
    more.accountDisplayName = accountDisplayName();
    more.accountId = accountId();
    // This id is also what data() goes by to show the text in grey and to leave the time empty.
    more.id = -1;
    more.objectType = moreActivitiesMarker;
    more.subject = tr("For more activities please open the Activity app.");
    more.dateTime = QDateTime::currentDateTime();
    // The row gets a link only if the account offers the activity app. Without one the row is
    // still shown, but its default action has nothing to open.
    if (_accountState) {
        if (const AccountApp *app = _accountState->findApp(QStringLiteral("activity")))
            more.link = app->url();
    }
    addEntriesToActivityList({more});
}

// --- entries -------------------------------------------------------------------------------------

void ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    // The one way for rows to enter the list. The order matters: filter, insert together with the
    // bookkeeping, find preview candidates among the new rows, trim, and then refresh the previews
    // once for both changes. Listeners of activityListChanged thus find rows, conflicts and
    // previews in agreement.
    if (activityList.isEmpty())
        return;
    ActivityList newRows;
    for (const Activity &activity : activityList) {
        // Notifications are listed again on each poll, so those already present are skipped by id.
        // Server activities are filtered in ingestActivities instead, and the other types may
        // repeat.
        if (activity.type == Activity::NotificationType && _presentedNotificationIds.contains(activity.id))
            continue;
        newRows.append(activity);
    }
    // Needed before the insertion: with no rows, last would be one less than first, a range that
    // beginInsertRows does not accept.
    if (newRows.isEmpty())
        return;

    // Both ends are inclusive, as Qt expects: three new rows after ten existing ones give 10 and
    // 12.
    const int first = int(_finalList.size());
    const int last = first + int(newRows.size()) - 1;
    {
        // Views may call fetchMore from within the insertion signals. The flag makes that call
        // return at once, and the rollback object restores its former value when the block ends.
        const QScopedValueRollback changing(_changingRows, true);
        beginInsertRows({}, first, last);
        for (const Activity &activity : std::as_const(newRows)) {
            _finalList.append(activity);
            if (activity.syncItemStatus == SyncFileItem::Conflict)
                _conflictList.append(activity);
            if (activity.type == Activity::NotificationType)
                _presentedNotificationIds.insert(activity.id);
            if (isSyncedFileRow(activity))
                ++_syncedFileRowCount;
        }
        endInsertRows();
    }

    updateHasSyncConflicts();
    // The new rows are numbered before the trim; the previews follow both at once.
    const QList<int> addedRecent = activityPreviewCandidates(_finalList, &Activity::isRecentActivityPreviewCandidate, first, last);
    const QList<int> addedNotifications = activityPreviewCandidates(_finalList, &Activity::isNotificationPreviewCandidate, first, last);
    const QList<int> removed = trimSyncedFileRows();
    refreshPreviewDataAfter(addedRecent, addedNotifications, removed);
    Q_EMIT activityListChanged();
}

// Takes out one row and nothing else: the conflict, error and notification lists are left alone,
// and the previews still hold the old numbers. The caller has to pass the row to
// refreshPreviewDataAfter. The kind of row is determined first, because the record is gone
// afterwards.
void ActivityListModel::removeRowAt(int row)
{
    const bool synced = isSyncedFileRow(_finalList.at(row));
    {
        const QScopedValueRollback changing(_changingRows, true);
        beginRemoveRows({}, row, row);
        _finalList.removeAt(row);
        endRemoveRows();
    }
    if (synced)
        --_syncedFileRowCount;
}

// Returns the removed rows in the order of removal, each numbered as the list stood at that
// moment. With two rows too many and the oldest synced files at 0 and 3, the result is {0, 2},
// since the second had moved down by then. refreshPreviewDataAfter replays the numbers in the same
// order.
QList<int> ActivityListModel::trimSyncedFileRows()
{
    QList<int> removed;
    // Rows are appended as they come: the first synced-file row is the oldest.
    while (_syncedFileRowCount > maxSyncedFileRows) {
        const auto oldest = std::find_if(_finalList.cbegin(), _finalList.cend(), isSyncedFileRow);
        if (oldest == _finalList.cend())
            break;
        removed.append(int(oldest - _finalList.cbegin()));
        removeRowAt(removed.last());
    }
    return removed;
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list: " << activity.subject;
    addEntriesToActivityList({activity});
    // The signal is emitted for each matching link, so a row with both a WEB and a REPLY link
    // emits it twice.
    for (const ActivityLink &link : activity.links) {
        if (link.verb == "WEB" || link.verb == "REPLY" || link.verb == "POST")
            Q_EMIT interactiveActivityReceived();
    }
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list: " << activity.subject;
    addEntriesToActivityList({activity});
}

// Accepts sync errors at once and network errors only after a lasting disconnection; other types
// are ignored. Accepted errors are kept twice, as a row at the end of the list and at the front of
// _syncErrorList, which therefore has the newest first.
void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    if (type == NetworkError) {
        // A negative start means the account is connected. Otherwise the time offline has to
        // exceed the grace period: an error arriving exactly at its end is still dropped, so short
        // interruptions leave no row.
        if (_disconnectedSince < 0 || now() - _disconnectedSince <= networkErrorGraceMsecs)
            return;
    } else if (type != SyncError) {
        return;
    }
    qCWarning(lcActivity) << "Error successfully added to the notification list: " << type << activity.message << activity.subject
                          << SyncResult::Status(activity.syncRunStatus) << SyncFileItem::Status(activity.syncItemStatus);
    // The subject is replaced on a copy, and the same copy goes into both lists, so that the row
    // and the error entry match.
    Activity row = activity;
    if (type == NetworkError)
        row.subject = tr("Network error occurred: client will retry syncing.");
    addEntriesToActivityList({row});
    _syncErrorList.prepend(row);
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (!isValidRow(row)) {
        qCWarning(lcActivity) << "Couldn't remove activity at index" << row << "/ final list size:" << _finalList.size();
        return;
    }
    // The explicit copy is necessary. A reference to the list element would no longer be valid
    // once the row is removed, while the called method goes on reading the record after that.
    removeActivityFromActivityList(Activity(_finalList.at(row)));
}

// Removes the first equal row and clears the record from the side lists that its type and status
// point to. The side lists are cleaned even when no row is found, but the signals are sent only if
// the visible list has changed. The argument must not refer to an element of the lists changed
// here.
void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    const int row = rowOf(activity);
    if (row >= 0) {
        removeRowAt(row);
        refreshPreviewDataAfter({}, {}, {row});
    }
    if (activity.syncItemStatus == SyncFileItem::Conflict) {
        const auto found = _conflictList.indexOf(activity);
        if (found >= 0)
            _conflictList.removeAt(found);
    }
    // Forgetting the id lets the same notification be listed again if the server still reports it
    // later.
    if (activity.type == Activity::NotificationType)
        _presentedNotificationIds.remove(activity.id);
    if (activity.type == Activity::SyncResultType || activity.type == Activity::SyncFileItemType) {
        const auto found = _syncErrorList.indexOf(activity);
        if (found >= 0)
            _syncErrorList.removeAt(found);
    }
    if (row < 0)
        return;
    updateHasSyncConflicts();
    Q_EMIT activityListChanged();
}

// Used when all rows of one sync folder have to go. Many rows may disappear at once, so the
// previews are rebuilt from the whole list instead of being adjusted row by row.
void ActivityListModel::removeActivitiesOfFolder(const QString &folderAlias)
{
    // Rows that belong to no folder have an empty alias too. An empty argument would match every
    // one of them, server activities and notifications included.
    if (folderAlias.isEmpty())
        return;
    const auto ofFolder = [&folderAlias](const Activity &activity) { return activity.folderAlias == folderAlias; };
    bool removed = false;
    {
        const QScopedValueRollback changing(_changingRows, true);
        // Row by row, from the end: rows of different folders can be equal as records.
        for (int row = int(_finalList.size()) - 1; row >= 0; --row) {
            if (!ofFolder(_finalList.at(row)))
                continue;
            beginRemoveRows({}, row, row);
            _finalList.removeAt(row);
            endRemoveRows();
            removed = true;
        }
    }
    // The side lists are filtered even if no row was found, because an entry there need not have a
    // row any more.
    _syncErrorList.removeIf(ofFolder);
    _conflictList.removeIf(ofFolder);
    if (!removed)
        return;
    updateHasSyncConflicts();
    refreshPreviewData();
    Q_EMIT activityListChanged();
}

// Expects the complete current notification list: a notification row without an equal in it is
// taken as gone from the server. Passing only some of the notifications would remove the others.
void ActivityListModel::removeOutdatedNotifications(const ActivityList &activities)
{
    // The rows are copied first and removed in a second loop, since each removal changes the list
    // being searched.
    ActivityList outdated;
    for (const Activity &activity : std::as_const(_finalList)) {
        if (activity.type != Activity::NotificationType || activities.contains(activity))
            continue;
        qCDebug(lcActivity) << "marking notification activity for removal"
                            << " activity.type=" << activity.type << " activity.id=" << activity.id
                            << " activity.objectType=" << activity.objectType << " activity.accName=" << activity.accountDisplayName;
        outdated.append(activity);
    }
    for (const Activity &activity : std::as_const(outdated))
        removeActivityFromActivityList(activity);
}

// Derives the id from the domain, so a summary row can be found again without storing its id
// anywhere. The fixed seed 0 gives the same id for the same domain on each call, and the text
// prefix keeps summary and item ids from being computed from the same input.
qint64 ActivityListModel::fileProviderQuotaSummaryActivityId(const QString &domainIdentifier)
{
    return -qint64(qHash(QStringLiteral("fp-quota-summary:") + domainIdentifier, 0));
}

// Works like the summary id, but includes the item key and file name, so that the items of one
// domain get ids of their own.
qint64 ActivityListModel::fileProviderQuotaItemActivityId(const QString &domainIdentifier, const QString &itemKey, const QString &fileName)
{
    return -qint64(qHash(QStringLiteral("fp-quota-item:") + domainIdentifier + itemKey + fileName, 0));
}

// For these rows folderAlias holds the domain identifier, not the alias of a sync folder. The
// summary is recognised by its computed id; the items are recognised by type, status and domain,
// because their keys and file names are not known here.
void ActivityListModel::removeFileProviderQuotaActivitiesForDomain(const QString &domainIdentifier)
{
    if (domainIdentifier.isEmpty())
        return;
    const qint64 summaryId = fileProviderQuotaSummaryActivityId(domainIdentifier);
    ActivityList toRemove;
    for (const Activity &activity : std::as_const(_finalList)) {
        const bool summary = activity.id == summaryId;
        const bool item = activity.type == Activity::SyncFileItemType && activity.syncItemStatus == SyncFileItem::InsufficientRemoteStorage
            && activity.folderAlias == domainIdentifier;
        if (summary || item)
            toRemove.append(activity);
    }
    for (const Activity &activity : std::as_const(toRemove))
        removeActivityFromActivityList(activity);
    qCInfo(lcActivity) << "Removed" << toRemove.size() << "file provider quota activities for domain" << domainIdentifier;
}

// Empties the list for an account that goes away and puts the paging back to its start. The ids
// already presented are forgotten as well; otherwise the same activities and notifications would
// be filtered out when they are fetched again.
void ActivityListModel::slotRemoveAccount()
{
    {
        // Views answer the reset by asking for more rows; no page may start inside it.
        const QScopedValueRollback changing(_changingRows, true);
        beginResetModel();
        _finalList.clear();
        _conflictList.clear();
        _serverActivityList.clear();
        _presentedActivityIds.clear();
        _presentedNotificationIds.clear();
        _syncedFileRowCount = 0;
        endResetModel();
    }

    // The flag is lowered only after the reset. The list is empty by then, so the call finds no
    // placeholder to remove.
    if (_currentlyFetching) {
        _currentlyFetching = false;
        insertOrRemoveDummyFetchingActivity();
    }
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    setHasSyncConflicts(false);
    refreshPreviewData();
    Q_EMIT activityListChanged();
}

// --- paging --------------------------------------------------------------------------------------

bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    // Tells views whether asking for more makes sense. Pages are loaded on demand only while an
    // activity view is visible, so a hidden list causes no requests. Explicit refreshes don't pass
    // through here and work without a visible view.
    return _accountState && _accountState->isConnected() && !_doneFetching && !_currentlyFetching
        && ActivityPresenter::instance() && ActivityPresenter::instance()->isActivitySurfaceVisible();
}

void ActivityListModel::fetchMore(const QModelIndex &)
{
    // A view may ask for more while rows are being added or removed; the list is not in a state
    // to start a page then.
    if (_changingRows)
        return;
    // The checks for paging being finished or under way are not repeated here: views are expected
    // to ask canFetchMore first, and startFetchJob itself refuses to run twice.
    if (canFetchActivities())
        startFetchJob();
}

bool ActivityListModel::canFetchActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()
        && _accountState->account()->capabilities().hasActivities();
}

// Requests one page. The reply arrives later in activitiesReceived, which lowers the fetching flag
// again; until then further calls return without effect, so two pages are never requested side by
// side.
void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || !_accountState->account() || _currentlyFetching)
        return;
    auto *job = new JsonApiJob(_accountState->account(), activityPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);

    QUrlQuery params;
    params.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    // The id of the last activity taken over tells the server where the page should continue.
    // After a refresh it is 0 and the list is read from its beginning again.
    params.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    params.addQueryItem(QStringLiteral("limit"), QString::number(pageSize));
    job->addQueryParams(params);

    if (!_currentlyFetching) {
        // Raised before the job starts, so that an empty list shows the placeholder while waiting.
        _currentlyFetching = true;
        insertOrRemoveDummyFetchingActivity();
    }
    qCInfo(lcActivity) << "Start fetching activities for " << accountDisplayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    // A reply without this structure, such as an error page, reads as an empty array and is
    // handled like the end of the list.
    const QJsonArray activities = json.object()
                                      .value(QStringLiteral("ocs"))
                                      .toObject()
                                      .value(QStringLiteral("data"))
                                      .toArray();
    if (!_accountState)
        return;
    // An empty page ends the paging until slotRefreshActivity or slotRemoveAccount starts it anew.
    if (activities.isEmpty())
        _doneFetching = true;
    // The placeholder leaves before the page is added, so the new rows don't appear below it for a
    // moment.
    if (_currentlyFetching) {
        _currentlyFetching = false;
        insertOrRemoveDummyFetchingActivity();
    }
    ingestActivities(activities);
    Q_EMIT activityJobStatusCode(statusCode);
}

// Takes over the activities of one page that are not yet listed and decides whether paging should
// end. The whole page is added in one go, which gives a single insertion and a single preview
// refresh.
void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    const QDateTime cutoff = QDateTime::currentDateTime().addDays(-maxActivityAgeDays);
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();
    ActivityList list;
    for (const QJsonValue &value : activities) {
        const Activity a = Activity::fromActivityJson(value.toObject(), account);
        // After a refresh the first page repeats activities that are already shown. They are
        // dropped here, so refreshing adds just the new ones.
        if (_presentedActivityIds.contains(a.id))
            continue;
        list.append(a);
        _presentedActivityIds.insert(a.id);
        _currentItem = a.id;
        // An activity without a valid time is never treated as too old, since its age is unknown.
        const bool tooOld = _hideOldActivities && a.dateTime.isValid() && a.dateTime < cutoff;
        // Tested after the activity has been taken over: the one that crosses a limit is still
        // shown, and the rest of the page is left out. Ending the paging and showing the closing
        // row belong together, as that row stands for what is not loaded.
        if (_presentedActivityIds.size() > maxPresentedActivityIds || tooOld) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
    }
    if (list.isEmpty())
        return;
    addEntriesToActivityList(list);
    appendMoreActivitiesAvailableEntry();
    // Kept apart from the visible rows, which also hold local entries. slotRefreshActivityInitial
    // looks here to see whether the server's activities have been loaded yet.
    _serverActivityList.append(list);
}

// Starts reading from the newest page again without clearing the rows; activities already listed
// are filtered out on arrival. If the account cannot deliver activities at present, paging is
// marked as finished, so that views stop asking.
void ActivityListModel::slotRefreshActivity()
{
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    if (canFetchActivities())
        startFetchJob();
    else
        _doneFetching = true;
}

// Meant for the first display of the list: it does nothing once server activities are there or a
// fetch is running, so it may be called each time a view opens.
void ActivityListModel::slotRefreshActivityInitial()
{
    if (!_serverActivityList.isEmpty() || _currentlyFetching)
        return;
    slotRefreshActivity();
}

// --- actions -------------------------------------------------------------------------------------

QVariant ActivityListModel::convertLinkToActionButton(const ActivityLink &activityLink, int actionIndex)
{
    // A reply uses the client's own icon instead of the images that came with the link.
    const bool reply = activityLink.verb == "REPLY";
    return QVariantMap{
        {QStringLiteral("actionIndex"), actionIndex},
        {QStringLiteral("imageSource"), reply ? replyImage : activityLink.imageSource},
        {QStringLiteral("imageSourceHovered"), reply ? replyImage : activityLink.imageSourceHovered},
        {QStringLiteral("label"), activityLink.label},
        {QStringLiteral("link"), activityLink.link},
        {QStringLiteral("primary"), activityLink.primary},
        {QStringLiteral("verb"), QString::fromUtf8(activityLink.verb)},
    };
}

// Each button carries its link's position in the full list of links, not its place among the
// buttons. slotTriggerAction uses that number directly, so links left out in between do not shift
// the others.
QVariantList ActivityListModel::convertLinksToActionButtons(const Activity &activity)
{
    QVariantList buttons;
    // The argument is the highest position to examine, not a number of buttons: 3 covers positions
    // 0 to 3.
    const auto metadata = activity.activityActionMetadata(3);
    for (const auto &[position, link] : metadata)
        buttons.append(convertLinkToActionButton(link, position));
    return buttons;
}

QVariantList ActivityListModel::convertLinksToMenuEntries(const Activity &activity)
{
    QVariantList entries;
    // The menu takes the links from position 3 on. Five links give entries for positions 3 and 4;
    // three or fewer give no menu.
    if (activity.links.size() < 4)
        return entries;
    for (int i = 3; i < activity.links.size(); ++i)
        entries.append(QVariantMap{{QStringLiteral("actionIndex"), i}, {QStringLiteral("label"), activity.links.at(i).label}});
    return entries;
}

// Chooses by status first: name clashes, conflicts and invalid names open a dialog and end there.
// For other rows a local file is preferred to the link, and the link is opened only when no local
// path was found.
void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (!isValidRow(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    const QString path = data(index(activityIndex, 0), PathRole).toString();
    // Works on a copy, because a dialog or a signal handler may change the list before the method
    // is finished.
    const Activity activity = _finalList.at(activityIndex);

    switch (activity.syncItemStatus) {
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::Conflict:
        // A single conflict gets its own dialog. From two on, the presenter is asked for one
        // dialog covering them all, whichever row was chosen; without a presenter nothing opens.
        if (_conflictList.size() < 2)
            displaySingleConflictDialog(activity);
        else if (ActivityPresenter *presenter = ActivityPresenter::instance())
            presenter->createResolveConflictsDialog(_conflictList);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        openInvalidFilenameDialog(activity);
        return;
    default:
        break;
    }

    // Does not return here: a settings notice that also has a link opens it after the signal.
    if (activity.type == Activity::OpenSettingsNotificationType)
        Q_EMIT showSettingsDialog();
    if (!path.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    const QUrl link(data(index(activityIndex, 0), LinkRole).toString());
    if (!link.isEmpty())
        Utility::openBrowser(link);
}

// Replaces a dialog that is still open, so there is one at a time. The row only names the folder
// and a path within it, so both the folder and the account must still exist when the user clicks;
// otherwise nothing opens.
void ActivityListModel::openInvalidFilenameDialog(const Activity &activity)
{
    if (_invalidFilenameDialog)
        _invalidFilenameDialog->close();
    Folder *folder = FolderMan::instance()->folder(activity.folderAlias);
    AccountState *rowAccountState = accountStateOf(activity);
    if (!folder || !rowAccountState) {
        qCWarning(lcActivity) << "No folder or account for the invalid file name" << activity.filePath;
        return;
    }
    const QString filePath = FileSystem::resolvedPathInside(folder->path(), activity.filePath);
    if (filePath.isEmpty())
        return;
    const bool onServer = activity.syncItemStatus == SyncFileItem::FileNameInvalidOnServer;
    const auto location = onServer ? InvalidFilenameDialog::FileLocation(1) : InvalidFilenameDialog::FileLocation(0);
    const auto mode = onServer ? InvalidFilenameDialog::InvalidMode(1) : InvalidFilenameDialog::InvalidMode(0);
    _invalidFilenameDialog = new InvalidFilenameDialog(rowAccountState->account(), folder, filePath, location, mode);
    _invalidFilenameDialog->setAttribute(Qt::WA_DeleteOnClose);
    // The folder is the context of these connections. If it is destroyed while the dialog is open,
    // Qt drops them and the captured pointer is never used.
    connect(_invalidFilenameDialog, &InvalidFilenameDialog::accepted, folder, [folder] { folder->scheduleThisFolderSoon(); });
    // The name has to be accepted before the sync is scheduled, so that the next run already knows
    // about it.
    connect(_invalidFilenameDialog, &InvalidFilenameDialog::acceptedInvalidName, folder, [folder](const QString &path) {
        folder->acceptInvalidFileName(path);
        folder->scheduleThisFolderSoon();
    });
    _invalidFilenameDialog->open();
    Utility::raiseDialog(_invalidFilenameDialog);
}

// The row's file is the conflict copy. The journal supplies the name of the file it was split
// from, and the dialog compares the two. If either path cannot be resolved inside the folder, no
// dialog opens.
void ActivityListModel::displaySingleConflictDialog(const Activity &activity)
{
    Folder *folder = FolderMan::instance()->folder(activity.folderAlias);
    if (!folder) {
        qCWarning(lcActivity) << "No folder for the conflict" << activity.filePath;
        return;
    }
    const QString conflictedRelativePath = activity.filePath;
    const QString baseRelativePath = QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflictedRelativePath.toUtf8()));
    const QString conflictedPath = FileSystem::resolvedPathInside(folder->path(), conflictedRelativePath);
    const QString basePath = FileSystem::resolvedPathInside(folder->path(), baseRelativePath);
    if (conflictedPath.isEmpty() || basePath.isEmpty())
        return;
    const QString baseName = QFileInfo(basePath).fileName();

    if (_conflictDialog)
        _conflictDialog->close();
    _conflictDialog = new ConflictDialog;
    _conflictDialog->setBaseFilename(baseName);
    // The conflict copy is passed as the local version, and the file under the original name as
    // the server's. Swapping the two would make the user's choice act on the wrong file.
    _conflictDialog->setLocalVersionFilename(conflictedPath);
    _conflictDialog->setRemoteVersionFilename(basePath);
    _conflictDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(_conflictDialog, &ConflictDialog::accepted, folder, [folder] { folder->scheduleThisFolderSoon(); });
    _conflictDialog->open();
    Utility::raiseDialog(_conflictDialog);
}

// Takes the row by value and looks up the clash in the folder's journal by the row's path, which
// gives the path of the conflicting copy. Both paths have to resolve inside the folder before the
// dialog is created.
void ActivityListModel::triggerCaseClashAction(Activity activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity.filePath << SyncFileItem::Status(activity.syncItemStatus);
    if (_caseClashFilenameDialog)
        _caseClashFilenameDialog->close();
    Folder *folder = FolderMan::instance()->folder(activity.folderAlias);
    AccountState *rowAccountState = accountStateOf(activity);
    if (!folder || !rowAccountState) {
        qCWarning(lcActivity) << "No folder or account for the case clash" << activity.filePath;
        return;
    }
    const CaseClashConflictRecord conflictRecord = folder->journalDb().caseConflictRecordByBasePath(activity.filePath);
    const QString filePath = FileSystem::resolvedPathInside(folder->path(), activity.filePath);
    const QString conflictFilePath = FileSystem::resolvedPathInside(folder->path(), QString::fromUtf8(conflictRecord.path));
    if (filePath.isEmpty() || conflictFilePath.isEmpty())
        return;

    _caseClashFilenameDialog = new CaseClashFilenameDialog(rowAccountState->account(), folder, filePath, conflictFilePath);
    _caseClashFilenameDialog->setAttribute(Qt::WA_DeleteOnClose);
    // The row is captured as a copy, since it may have left the list before the rename is done.
    // The folder is told the name stored in the row's message; the path from the signal is only
    // logged.
    connect(_caseClashFilenameDialog, &CaseClashFilenameDialog::successfulRename, folder, [folder, activity](const QString &filePath) {
        qCInfo(lcActivity) << "successfulRename" << filePath << activity.message;
        folder->acceptCaseClashConflictFileName(activity.message);
        folder->scheduleThisFolderSoon();
    });
    _caseClashFilenameDialog->open();
    Utility::raiseDialog(_caseClashFilenameDialog);
}

// Sorts an action by its verb. Verbs that the client handles itself are tried in turn and return;
// whatever is left goes out as a server request at the end. A new local verb has to be handled
// before that point.
void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (!isValidRow(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    // The row and the action are copied, because several branches remove the row and still need
    // their data.
    const Activity activity = _finalList.at(activityIndex);
    if (actionIndex < 0 || actionIndex >= activity.links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex << "/ actions list size:" << activity.links.size();
        return;
    }
    const ActivityLink action = activity.links.at(actionIndex);

    if (action.verb == "WEB") {
        Utility::openBrowser(QUrl(action.link));
        return;
    }
    if ((action.verb == "WHITELIST_FOLDER" || action.verb == "BLACKLIST_FOLDER") && !activity.filePath.isEmpty()) {
        // The client's own notices of a grown folder carry these, with the folder in the row: a
        // server that sends them names no folder of ours, and never changes what is synced.
        const Folder *folder = FolderMan::instance()->folder(activity.folderAlias);
        if (!folder || !FileSystem::isResolvedPathInside(folder->cleanPath(), activity.filePath)) {
            qCWarning(lcActivity) << "Ignoring" << action.verb << "of a row without a path inside its sync folder" << activity.filePath;
            return;
        }
        if (action.verb == "WHITELIST_FOLDER")
            FolderMan::instance()->whitelistFolderPath(activity.filePath);
        else
            FolderMan::instance()->blacklistFolderPath(activity.filePath);
        removeActivityFromActivityList(activity);
        return;
    }
    // Both conditions have to hold, so the verb alone does not open a dialog: on a notification or
    // a row with another status it is treated like any other verb.
    if ((action.verb == "RENAME_LOCAL_FILE" || action.verb == "FIX_CONFLICT_LOCALLY") && activity.type == Activity::SyncFileItemType
        && isFixableItemStatus(activity.syncItemStatus)) {
        slotTriggerDefaultAction(activityIndex);
        return;
    }
    if (action.verb == ActivityLink::RetryAllUploadsVerb.toUtf8()) {
        // The row goes: the retry's own outcome is reported anew.
        if (Folder *folder = FolderMan::instance()->folder(activity.folderAlias))
            folder->retryAllUploads();
        removeActivityFromActivityList(activity);
        return;
    }
    // The link of this action holds a domain identifier instead of a URL. It goes out with the
    // signal and also selects the quota rows to remove, which include the summary.
    if (action.verb == ActivityLink::FileProviderRetryUploadsVerb.toUtf8()) {
        Q_EMIT fileProviderRetryUploadsRequested(action.link);
        removeFileProviderQuotaActivitiesForDomain(action.link);
        return;
    }
    // Names the account by the row's id rather than the model's own, since the list may hold rows
    // of another account.
    Q_EMIT sendNotificationRequest(activity.accountId, action.link, action.verb, activity);
}

// Only asks for the deletion on the server; the row itself stays in the list at this point.
void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (!isValidRow(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    if (!_accountState || !_accountState->account())
        return;
    const Activity activity = _finalList.at(activityIndex);
    const QUrl url = Utility::concatUrlPath(_accountState->account()->url(), activityListNotificationsPath + QString::number(activity.id), QUrlQuery());
    Q_EMIT sendNotificationRequest(activity.accountId, url.toString(), QByteArrayLiteral("DELETE"), activity);
}

// Does nothing without an account, a conversation or a text. The reply object belongs to the
// model, so it cannot outlive it.
void ActivityListModel::sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo)
{
    if (!_accountState || conversationToken.isEmpty() || message.isEmpty())
        return;
    // The answer finds its row by the activity, not by a row number that may have moved since.
    const Activity activity = isValidRow(activityIndex) ? _finalList.at(activityIndex) : Activity();
    auto *reply = new MurmelReply(_accountState, this);
    // The old row number is tried first and accepted only if the same activity still stands there.
    // Otherwise the row is searched for, so a row inserted or removed meanwhile does not put the
    // text on a different notification.
    connect(reply, &MurmelReply::replyMessageSent, this, [this, activity, activityIndex](const QString &sentMessage) {
        const int row = isValidRow(activityIndex) && _finalList.at(activityIndex) == activity ? activityIndex : rowOf(activity);
        setReplyMessageSent(row, sentMessage);
    });
    reply->sendReplyMessage(conversationToken, message, replyTo);
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (!isValidRow(activityIndex)) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex << "/ final list size:" << _finalList.size();
        return;
    }
    // Neither equality nor the previews depend on this field, so a change of one role is all that
    // has to be announced.
    _finalList[activityIndex].murmelNotificationData.messageSent = message;
    const QModelIndex changed = index(activityIndex, 0);
    Q_EMIT dataChanged(changed, changed, {MurmelNotificationMessageSentRole});
}

// --- preview data --------------------------------------------------------------------------------

QVariantList ActivityListModel::recentActivityPreviewData(int maxCount) const
{
    // Five is the size kept ready by refreshPreviewData and refreshPreviewDataAfter, which pass
    // the same number. Changing it in one place alone would return a preview of the wrong length.
    // Other sizes are computed afresh on each call.
    if (maxCount == 5)
        return _recentActivityPreviewData;
    return buildRecentActivityPreviewData(maxCount);
}

QVariantList ActivityListModel::buildRecentActivityPreviewData(int maxCount) const
{
    return recentActivityPreview(activityPreviewCandidates(_finalList, &Activity::isRecentActivityPreviewCandidate), maxCount).entries;
}

// Sorts the candidates and collects entries, newest first, until maxCount is reached. The
// candidates are taken by value because they are reordered here. Besides the entries, the result
// holds the rows they came from, which the next incremental refresh starts from.
ActivityListModel::Preview ActivityListModel::recentActivityPreview(QList<int> candidates, int maxCount) const
{
    Preview result;
    if (maxCount <= 0)
        return result;
    // Rows without a text are left out: the order is taken further only when they leave too few.
    qsizetype sorted = qMin<qsizetype>(candidates.size(), maxCount);
    sortActivityRowsNewestFirst(_finalList, candidates.begin(), candidates.begin() + sorted, candidates.end());
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        // With 40 candidates and a maximum of 5, only the first five are put in order. If one of
        // them has no title, the loop reaches position 5 and sorts the remaining 35 once. The
        // earlier part stays right, as everything after it is older.
        if (i == sorted) {
            sortActivityRowsNewestFirst(_finalList, candidates.begin() + sorted, candidates.end(), candidates.end());
            sorted = candidates.size();
        }
        const int row = candidates.at(i);
        const Activity &activity = _finalList.at(row);
        const ActivityPreviewText text = activity.recentActivityPreviewText();
        if (text.title.isEmpty())
            continue;
        // What data() gives for the icon and the time, without copying the record for it.
        const bool shown = !_accountState || accountStateOf(activity);
        result.entries.append(QVariantMap{
            {QStringLiteral("title"), text.title},
            {QStringLiteral("subtitle"), text.subtitle},
            {QStringLiteral("icon"), shown ? iconOf(activity) : QString()},
            {QStringLiteral("systemIconName"), activity.recentActivitySystemIconName()},
            {QStringLiteral("dateTime"), shown ? pointInTimeOf(activity) : QString()},
            {QStringLiteral("activityIndex"), row},
        });
        result.rows.append(row);
        if (result.entries.size() >= maxCount)
            break;
    }
    return result;
}

QVariantList ActivityListModel::buildNotificationPreviewData() const
{
    return notificationPreview(activityPreviewCandidates(_finalList, &Activity::isNotificationPreviewCandidate)).entries;
}

// Unlike the recent activities, this preview has no upper limit, so all candidates are sorted at
// once. Rows that end up without a title are left out of both the entries and the row numbers.
ActivityListModel::Preview ActivityListModel::notificationPreview(QList<int> candidates) const
{
    Preview result;
    sortActivityRowsNewestFirst(_finalList, candidates.begin(), candidates.end(), candidates.end());
    for (const int row : std::as_const(candidates)) {
        const Activity &activity = _finalList.at(row);
        QString title = activity.compactNotificationTitle();
        QString subtitle;
        QString systemIconName = activity.recentActivitySystemIconName();
        const auto user = activity.subjectRichParameters.constFind(QStringLiteral("user"));
        // A chat message shows the sender as title and the message below it, but only when both
        // are known. Otherwise the general title stays and the subtitle remains empty.
        if (activity.objectType == QLatin1String("chat") && user != activity.subjectRichParameters.cend()) {
            const auto parameter = user->value<RichSubjectParameter>();
            if (!parameter.name.isEmpty() && !activity.message.isEmpty()) {
                title = parameter.name;
                subtitle = activity.message;
            }
        }
        if (activity.objectType == QLatin1String("chat") || activity.objectType == QLatin1String("room"))
            systemIconName = QStringLiteral("message");
        if (title.isEmpty())
            continue;
        const bool shown = !_accountState || accountStateOf(activity);
        result.entries.append(QVariantMap{
            {QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("icon"), shown ? iconOf(activity) : QString()},
            {QStringLiteral("systemIconName"), systemIconName},
            {QStringLiteral("dateTime"), shown ? pointInTimeOf(activity) : QString()},
            {QStringLiteral("activityIndex"), row},
            {QStringLiteral("opensSettings"), activity.type == Activity::OpenSettingsNotificationType},
            {QStringLiteral("canDismiss"), activity.isDismissableActivity()},
            {QStringLiteral("actions"), activity.notificationPreviewActions()},
        });
        result.rows.append(row);
    }
    return result;
}

// Replaces both previews and announces each one only if its entries differ, so views are not
// rebuilt for rows that don't show up in them. An entry contains its row number, so a shown row
// that merely moved counts as a change too.
void ActivityListModel::setPreviewData(Preview recent, Preview notifications)
{
    // Stored even when the entries are equal, and before the signal, because the next incremental
    // refresh takes these numbers as its starting point.
    _recentActivityPreviewRows = std::move(recent.rows);
    if (recent.entries != _recentActivityPreviewData) {
        _recentActivityPreviewData = std::move(recent.entries);
        Q_EMIT recentActivityPreviewDataChanged();
    }
    _notificationPreviewRows = std::move(notifications.rows);
    if (notifications.entries != _notificationPreviewData) {
        _notificationPreviewData = std::move(notifications.entries);
        Q_EMIT notificationPreviewDataChanged();
    }
}

// Goes through the whole list. It is meant for changes where single row numbers can't be followed,
// such as a reset; refreshPreviewDataAfter is the cheaper way after additions and single removals.
void ActivityListModel::refreshPreviewData()
{
    setPreviewData(recentActivityPreview(activityPreviewCandidates(_finalList, &Activity::isRecentActivityPreviewCandidate), 5),
                   notificationPreview(activityPreviewCandidates(_finalList, &Activity::isNotificationPreviewCandidate)));
}

// Expects the stored and the added rows to be numbered as before the removals, and the removals in
// the order they took place. A change of the list that skips this step would leave the stored
// numbers pointing at the wrong rows.
void ActivityListModel::refreshPreviewDataAfter(QList<int> addedRecent, QList<int> addedNotifications, const QList<int> &removed)
{
    // The recent rows shown are the best of the older rows: only added rows can take their
    // places, unless one of them went, whose place the next best of the whole list takes. Every
    // notification candidate with a title is shown: one that goes leaves no place to fill.
    QList<int> shown = _recentActivityPreviewRows;
    QList<int> notifications = _notificationPreviewRows + addedNotifications;
    bool shownRowRemoved = false;
    for (const int row : removed) {
        // Tested before the numbers are lowered, as the removed row is dropped by the next line.
        // With {9, 7, 4} shown, removing row 2 gives {8, 6, 3}, while removing row 7 calls for a
        // new search.
        shownRowRemoved = shownRowRemoved || shown.contains(row);
        shown = rowsAfterRemoval(shown, row);
        addedRecent = rowsAfterRemoval(addedRecent, row);
        notifications = rowsAfterRemoval(notifications, row);
    }
    // The full search already includes the added rows, which are in the list by now, so
    // addedRecent is needed only in the other case.
    const QList<int> recent = shownRowRemoved ? activityPreviewCandidates(_finalList, &Activity::isRecentActivityPreviewCandidate)
                                              : shown + addedRecent;
    setPreviewData(recentActivityPreview(recent, 5), notificationPreview(notifications));
}

} // namespace Vyn
