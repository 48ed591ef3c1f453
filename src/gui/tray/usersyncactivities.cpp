// The sync side of User: completed items, sync errors and folder notices as rows of the activity
// list, the clean-up of stale error rows, and the File Provider extension's reports.

#include "user.h"

#include "accountmanager.h"
#include "folder.h"
#include "folderman.h"
#include "macOS/fileprovider.h"
#include "macOS/fileproviderdomainmanager.h"

#include "csync/filesystem.h"
#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/localdiscoveryenums.h"
#include "libsync/logger.h"
#include "libsync/progressdispatcher.h"
#include "libsync/syncengine.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Vyn {

namespace {
// The QtInfoMsg threshold leaves the qCDebug lines below silent unless a logging rule enables
// them, while the info and warning lines are printed.
Q_LOGGING_CATEGORY(lcUserSyncActivities, "holvane.gui.activity", QtInfoMsg)

/// The id of an error row: the same subject and message always give the same id.
qint64 errorRowId(const QString &subject, const QString &message)
{
    // The fixed seed 0 keeps Qt's per-process hash seed out of the id. The low 32 bits are widened
    // to qint64 before the minus sign, because negating the smallest qint32 would overflow: low
    // bits 0x80000000 become -2147483648 and then the id 2147483648.
    return -qint64(qint32(qHash(subject + message, 0)));
}

// Builds the highlighted button of a row. The verb says what the button does and the link carries
// its argument, which is a URL, a folder path or a File Provider domain identifier depending on
// the caller.
ActivityLink primaryLink(const QString &label, const QString &link, const QByteArray &verb)
{
    ActivityLink action;
    action.label = label;
    action.link = link;
    action.verb = verb;
    action.primary = true;
    return action;
}

QDateTime toTheSecond(qint64 epochMsecs)
{
    // Integer division drops the milliseconds, so 1999 becomes second 1 and rows made within the
    // same second carry equal times.
    return QDateTime::fromSecsSinceEpoch(epochMsecs / 1000);
}

} // namespace

bool User::isActivityOfCurrentAccount(const Folder *folder) const
{
    // Compares account state pointers, so the folder must hang on the very state object this user
    // holds. A null folder gives false.
    return folder && folder->accountState() == _accountState.data();
}

// A conflict counts as unsolvable here when the item's own file name is not that of a conflict
// copy. slotItemCompleted makes no row for such an item. A null item gives false.
bool User::isUnsolvableConflict(const SyncFileItemPtr &item)
{
    return item && item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file);
}

// Looks the alias up among the folders of all accounts and returns null both for an unknown alias
// and for another account's folder, so callers need a single null test.
Folder *User::ownFolder(const QString &alias) const
{
    Folder *folder = FolderMan::instance()->folder(alias);
    return isActivityOfCurrentAccount(folder) ? folder : nullptr;
}

void User::startExpiredActivitiesCheck()
{
    // Starting a running timer would begin its interval again, and a steady stream of errors could
    // then put off the check indefinitely.
    if (!_expiredActivitiesCheckTimer.isActive())
        _expiredActivitiesCheckTimer.start(expiredActivitiesCheckIntervalMsecs);
}

// Works on the error rows at two points of a sync run. At Reconcile it drops rows that this run is
// about to examine again, so that only errors that still occur come back. At Done it publishes the
// conflicts that are listed by then.
void User::slotProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Reconcile) {
        Folder *f = FolderMan::instance()->folder(folder);
        if (!f)
            return;
        const auto style = f->syncEngine().lastLocalDiscoveryStyle();
        // The loop walks its own copy of the list, so removing rows from the model does not
        // disturb the iteration.
        const ActivityList errors = _activityModel->errorsList();
        for (const Activity &activity : errors) {
            // An expiry of -1 marks a row without a time limit. Rows with one, such as those from
            // slotAddErrorToGui, are left to slotCheckExpiredActivities.
            if (activity.expiryMsecs != -1 || activity.folderAlias != folder)
                continue;
            // With this style the local scan relied on the file system alone, so every remaining
            // row of the folder is dropped without looking at its path.
            if (style == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
                _activityModel->removeActivityFromActivityList(activity);
                continue;
            }
            // The file behind the row is gone, so its error no longer applies. Rows from
            // slotAddError have an empty filePath; for them this tests the folder root itself.
            if (!FileSystem::fileExists(f->path() + activity.filePath)) {
                _activityModel->removeActivityFromActivityList(activity);
                continue;
            }
            // For a top-level file such as "a.txt" QFileInfo gives "." as the directory, but the
            // engine is asked about the root with an empty path. "docs/a.txt" gives "docs" and
            // needs no change.
            QString directory = QFileInfo(activity.filePath).dir().path();
            if (directory == QLatin1StringView("."))
                directory.clear();
            // Only directories covered by this run's local discovery lose their rows. An error
            // elsewhere would not be reported again by the run, so its row has to stay.
            if (f->syncEngine().shouldDiscoverLocally(directory))
                _activityModel->removeActivityFromActivityList(activity);
        }
    }

    // The list is read afresh, so it reflects the removals made at Reconcile and the rows added
    // since.
    if (progress.status() == ProgressInfo::Done) {
        QStringList conflicts;
        const ActivityList errors = _activityModel->errorsList();
        for (const Activity &activity : errors) {
            // Name clashes have a status of their own and are not counted as conflicts here,
            // although their rows offer the same "Resolve conflict" button.
            if (activity.folderAlias == folder && activity.syncItemStatus == SyncFileItem::Conflict)
                conflicts.append(activity.filePath);
        }
        // The signal goes out even when the list is empty, which tells receivers that the folder
        // has no listed conflicts left.
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(folder, conflicts);
    }
}

// Filters finished items before a row is built: items of other accounts' folders, null items and
// unsolvable conflicts end here. processCompletedSyncItem relies on this and uses both its
// arguments without a null test.
void User::slotItemCompleted(const QString &folder, const SyncFileItemPtr &item)
{
    const Folder *f = ownFolder(folder);
    if (!f || !item)
        return;
    if (isUnsolvableConflict(item))
        return;
    processCompletedSyncItem(f, item);
}

// Fills in the fields common to all outcomes first, then takes one of two paths: a success gets a
// readable message and perhaps an icon, anything else becomes an error row with an id and possibly
// a button.
void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    // Only content updates from the server are left out, whatever their status. New, renamed and
    // deleted files coming down still go on and are worded as "Synced".
    if (item->_direction == SyncFileItem::Down && item->_instruction == InstructionSync) {
        qCDebug(lcUserSyncActivities) << "Skipping activities about changes coming from server.";
        return;
    }
    const AccountPtr acc = account();

    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.objectType = QStringLiteral("files");
    activity.syncItemStatus = item->_status;
    activity.dateTime = QDateTime::fromMSecsSinceEpoch(epochNow());
    // On success this path is replaced by a sentence. On failure it stays as the row's message and
    // takes part in the row's id.
    activity.message = item->_originalFile;
    activity.link = acc->url();
    activity.accountDisplayName = acc->displayName();
    activity.accountId = acc->id();
    activity.filePath = item->_file;
    activity.folderAlias = folder->alias();
    // The kind set here also steers the code below: it selects the wording for uploads and keeps
    // deleted files from getting a preview.
    switch (item->_instruction) {
    case InstructionRemove:
        activity.activityKind = QStringLiteral("file_deleted");
        break;
    case InstructionRename:
        activity.activityKind = QStringLiteral("file_renamed");
        activity.renameTarget = item->_renameTarget;
        break;
    case InstructionNew:
        activity.activityKind = QStringLiteral("file_created");
        break;
    default:
        activity.activityKind = QStringLiteral("file_changed");
        break;
    }
    // Taken from the original path, so a rename is announced under the old name.
    const QString fileName = QFileInfo(item->_originalFile).fileName();

    // An item that never received a status is treated as a success.
    if (item->_status == SyncFileItem::NoStatus || item->_status == SyncFileItem::Success) {
        qCDebug(lcUserSyncActivities) << "Item " << item->_file << " retrieved successfully.";
        if (item->_direction == SyncFileItem::Up) {
            // A rename into another folder is a move.
            const bool moved = !item->_renameTarget.isEmpty()
                && QFileInfo(item->_renameTarget).path() != QFileInfo(item->_originalFile).path();
            // With "docs/a.txt" as the original, the target "docs/b.txt" has the same parent and
            // reads "You renamed a.txt", while "archive/a.txt" has another parent and reads "You
            // moved a.txt".
            if (activity.activityKind == QLatin1StringView("file_renamed"))
                activity.message = moved ? QObject::tr("You moved %1").arg(fileName) : QObject::tr("You renamed %1").arg(fileName);
            else if (activity.activityKind == QLatin1StringView("file_deleted"))
                activity.message = QObject::tr("You deleted %1").arg(fileName);
            else if (activity.activityKind == QLatin1StringView("file_created"))
                activity.message = QObject::tr("You created %1").arg(fileName);
            else
                activity.message = QObject::tr("You changed %1").arg(fileName);
        } else {
            activity.message = QObject::tr("Synced %1").arg(fileName);
        }

        // The icon is chosen from the local file, which a deleted item no longer has.
        if (activity.activityKind != QLatin1StringView("file_deleted") && !item->_file.isEmpty()) {
            // The lookup works with remote paths, so the item's path is first prefixed with the
            // folder's remote root. Several local folders may match; the first one is used.
            const QStringList localFiles =
                FolderMan::instance()->findFileInLocalFolders(folder->remotePathTrailingSlash() + item->_file, acc);
            if (!localFiles.isEmpty()) {
                const QString localFile = localFiles.first();
                const SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(localFile);
                // A virtual file has no local content from which its type could be determined, so
                // its row goes without a preview.
                if (record._type != ItemTypeVirtualFile && record._type != ItemTypeVirtualFileDownload) {
                    const QMimeType mimeType = _mimeDatabase.mimeTypeForFile(localFile, QMimeDatabase::MatchDefault);
                    PreviewData preview;
                    preview.mimeType = mimeType.name();
                    preview.filename = fileName;
                    // The source below is a generic icon on the server, for a folder or for the
                    // file type, and not a thumbnail of the content.
                    preview.isMimeTypeIcon = true;
                    preview.source = acc->url().toString()
                        + (item->isDirectory() ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                               : Activity::relativeServerFileTypeIconPath(mimeType));
                    activity.previews.append(preview);
                }
            }
        }
        _activityModel->addSyncFileItemToActivityList(activity);
        return;
    }

    qCInfo(lcUserSyncActivities) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
    activity.subject = item->_errorString;
    // Must follow the assignment of subject and message, since it hashes both. The same error on
    // the same file thus gets the same id in every sync run.
    activity.id = errorRowId(activity.subject, activity.message);
    switch (item->_status) {
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameClash:
        activity.links.append(primaryLink(tr("Resolve conflict"), activity.link.toString(), "FIX_CONFLICT_LOCALLY"));
        break;
    case SyncFileItem::FileIgnored:
        // An ignored file without an explanation leaves no row at all, hence the return; one with
        // an explanation goes on to the error list.
        if (item->_errorString.isEmpty())
            return;
        break;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        activity.links.append(primaryLink(tr("Rename file"), activity.link.toString(), "RENAME_LOCAL_FILE"));
        // The id is remembered in the set that slotAddNotification consults as well. This test
        // only governs the GUI log message; the row is added below in either case.
        if (canShowNotification(activity.id)) {
            _notifiedNotifications.insert(activity.id);
            Logger::instance()->postGuiLog(item->_file, activity.subject);
            _notifiedNotificationsTime = monotonicNow();
        }
        break;
    default:
        break;
    }
    _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
}

// Reports an error of a whole folder. The row has no expiry and no file path, so it stays until
// slotProgressInfo removes it by its folder alias. The error text is the subject and the folder
// path the message.
void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcUserSyncActivities) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << message;
    const AccountPtr acc = account();

    Activity activity;
    activity.type = Activity::SyncResultType;
    activity.syncRunStatus = SyncResult::Error;
    activity.dateTime = toTheSecond(epochNow());
    activity.subject = message;
    activity.message = folder->shortGuiLocalPath();
    activity.link = QUrl::fromUserInput(folder->shortGuiLocalPath());
    activity.accountDisplayName = acc->displayName();
    activity.accountId = acc->id();
    activity.folderAlias = folderAlias;
    // The button carries the folder's full path as its link, unlike the shortened path shown in
    // the row.
    if (category == ErrorCategory::InsufficientRemoteStorage)
        activity.links.append(primaryLink(tr("Retry all uploads"), folder->path(), ActivityLink::RetryAllUploadsVerb.toUtf8()));
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError : ActivityListModel::SyncError);
}

// Differs from slotAddError in that the row expires and a desktop notification is shown too. Here
// the error text is the message, and the subject falls back to the folder's short path when the
// caller gives none.
void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
    const QString &subject, ErrorCategory category)
{
    const Folder *folder = ownFolder(folderAlias);
    if (!folder)
        return;
    qCWarning(lcUserSyncActivities) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << errorMessage;
    const AccountPtr acc = account();

    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.syncItemStatus = status;
    // One clock reading serves both the displayed time and the expiry, so the two cannot drift
    // apart.
    const qint64 now = epochNow();
    activity.dateTime = toTheSecond(now);
    activity.expiryMsecs = now + errorActivityLifetimeMsecs;
    activity.subject = subject.isEmpty() ? folder->shortGuiLocalPath() : subject;
    activity.message = errorMessage;
    activity.link = QUrl::fromUserInput(folder->shortGuiLocalPath());
    activity.accountDisplayName = acc->displayName();
    activity.accountId = acc->id();
    activity.folderAlias = folderAlias;
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash)
        activity.links.append(primaryLink(tr("Resolve conflict"), activity.link.toString(), "FIX_CONFLICT_LOCALLY"));
    // Set once subject and message are final; the desktop notification below is given the same id
    // as the row.
    activity.id = errorRowId(activity.subject, activity.message);

    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError : ActivityListModel::SyncError);
    showDesktopNotification(activity.subject, activity.message, activity.id);
    // The row just added carries an expiry, so the periodic check has to be running for it to be
    // removed.
    startExpiredActivitiesCheck();
}

// Shows a notification at most once per id for as long as the id stays in the remembered set. A
// folder of another account is turned away before its id is recorded.
void User::slotAddNotification(const Folder *folder, const Activity &activity)
{
    if (!isActivityOfCurrentAccount(folder) || _notifiedNotifications.contains(activity.id))
        return;
    _notifiedNotifications.insert(activity.id);
    _activityModel->addNotificationToActivityList(activity);
}

void User::slotExistingFolderNowBig(const Folder *folder, const QString &folderPath)
{
    if (!folder || folder->accountState() != _accountState.data())
        return;
    const ConfigFile cfg;
    const AccountPtr account = folder->accountState()->account();

    Activity activity;
    activity.type = Activity::NotificationType;
    ActivityLink keep;
    keep.label = Folder::tr("Keep syncing");
    keep.verb = QByteArrayLiteral("WHITELIST_FOLDER");
    activity.links.append(keep);
    // When the configuration already stops such folders by itself, only "Keep syncing" is offered.
    // Otherwise "Stop syncing" is added as the primary choice.
    if (!cfg.stopSyncingExistingFoldersOverLimit()) {
        ActivityLink stop;
        stop.label = Folder::tr("Stop syncing");
        stop.verb = QByteArrayLiteral("BLACKLIST_FOLDER");
        stop.primary = true;
        activity.links.append(stop);
    }
    // Both values go into one arg() call, which substitutes in a single pass. With chained calls,
    // a folder name containing "%2" would have that part replaced by the size limit.
    activity.subject = Folder::tr("The folder %1 has surpassed the set folder size limit of %2MB.")
                           .arg(folderPath, QString::number(cfg.newBigFolderSizeLimit().second));
    activity.message = Folder::tr("Would you like to stop syncing this folder?");
    activity.accountDisplayName = account->displayName();
    activity.accountId = account->id();
    activity.folderAlias = folder->alias();
    // This path is also the input of the id below, so a change to its form, even to the trailing
    // slash, would make a known folder count as new.
    activity.filePath = folder->cleanPath() + QLatin1Char('/') + Utility::trailingSlashPath(folderPath);
    // The same grown folder always has the same id, so that it is offered once.
    activity.id = qint64(qHash(activity.filePath, 0));
    activity.dateTime = QDateTime::currentDateTime();
    slotAddNotification(folder, activity);
}

// Removes the rows whose time is up, stops the timer once there is nothing left to watch, and lets
// File Provider items be reported again.
void User::slotCheckExpiredActivities()
{
    const ActivityList errors = _activityModel->errorsList();
    for (const Activity &activity : errors) {
        // The first test spares rows without a limit, whose expiry is -1. The limit itself counts
        // as expired: a row with expiry 5000 stays at 4999 and goes at 5000.
        if (activity.expiryMsecs > 0 && activity.expiryMsecs <= epochNow())
            _activityModel->removeActivityFromActivityList(activity);
    }
    // The whole error list must be empty, so rows without an expiry keep the timer going too. The
    // next expiring row starts it again through startExpiredActivitiesCheck.
    if (_activityModel->errorsList().isEmpty())
        _expiredActivitiesCheckTimer.stop();
    // Both sets are emptied on every run, even if no row expired, so duplicates are suppressed
    // only between two checks. The domains with a quota summary are not reset here.
    _fileProviderExcludedItemKeys.clear();
    _fileProviderQuotaItemKeys.clear();
}

// --- File Provider reports -----------------------------------------------------------------------

std::optional<Activity> User::newFileProviderReport(const QString &domainIdentifier, QSet<QString> &reportedKeys,
    const QString &key, Activity::Type type)
{
    // Common gate and template for the File Provider slots. A report for another account's domain
    // is refused before its key is recorded in the set the caller passes in.
    if (AccountManager::instance()->accountFromFileProviderDomainIdentifier(domainIdentifier) != _accountState)
        return std::nullopt;
    if (reportedKeys.contains(key)) {
        qCDebug(lcUserSyncActivities) << "Suppressing a duplicate File Provider report for" << key;
        return std::nullopt;
    }
    // The key is recorded before the row exists, so a caller that receives an activity is expected
    // to complete it and pass it to addFileProviderReport.
    reportedKeys.insert(key);

    const AccountPtr acc = account();
    const qint64 now = epochNow();
    Activity activity;
    activity.type = type;
    activity.dateTime = toTheSecond(now);
    activity.expiryMsecs = now + errorActivityLifetimeMsecs;
    activity.accountDisplayName = acc->displayName();
    activity.accountId = acc->id();
    return activity;
}

// Every report built by newFileProviderReport has an expiry, so adding the row and starting the
// check belong together.
void User::addFileProviderReport(const Activity &activity)
{
    _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
    startExpiredActivitiesCheck();
}

void User::slotFileProviderItemExcludedFromSync(const QString &domainIdentifier, const QString &itemKey,
    const QString &fileName, const QString &reason)
{
    auto activity = newFileProviderReport(domainIdentifier, _fileProviderExcludedItemKeys, itemKey, Activity::SyncFileItemType);
    if (!activity)
        return;
    activity->syncItemStatus = SyncFileItem::FileIgnored;
    activity->subject = tr("“%1” was not synchronized").arg(fileName);
    activity->message = reason;
    activity->link = QUrl::fromUserInput(itemKey);
    // The prefix sets this id apart from other ids built from the same item. The cast and the
    // negation work as in errorRowId.
    activity->id = -qint64(qint32(qHash(QStringLiteral("bundle-excluded:") + itemKey + fileName, 0)));
    addFileProviderReport(*activity);
    qCInfo(lcUserSyncActivities) << "Surfaced bundle-exclusion in activity view for" << fileName << "in domain" << domainIdentifier;
}

void User::slotFileProviderInsufficientQuotaForItem(const QString &domainIdentifier, const QString &itemKey,
    const QString &fileName, qint64 fileSize, qint64 availableSize)
{
    // The domain in front of the item key lets slotFileProviderRetryUploads find all keys of one
    // domain by their prefix.
    auto activity = newFileProviderReport(domainIdentifier, _fileProviderQuotaItemKeys,
        domainIdentifier + QLatin1Char('|') + itemKey, Activity::SyncFileItemType);
    if (!activity)
        return;
    activity->syncItemStatus = SyncFileItem::InsufficientRemoteStorage;
    activity->subject = tr("“%1” was not synchronized").arg(fileName);
    // A negative size means the figure is not known. File size 500 with available -1 names only
    // the required space, while available 0 is a real figure and is shown. Without a file size the
    // available space is not mentioned either.
    if (fileSize < 0) {
        activity->message = tr("Insufficient storage on the server.");
    } else if (availableSize < 0) {
        activity->message = tr("Insufficient storage on the server. The file requires %1.").arg(Utility::octetsToString(fileSize));
    } else {
        activity->message = tr("Insufficient storage on the server. The file requires %1 but only %2 are available.")
                                .arg(Utility::octetsToString(fileSize), Utility::octetsToString(availableSize));
    }
    activity->link = QUrl::fromUserInput(itemKey);
    activity->filePath = fileName;
    // For File Provider rows this field holds the domain identifier instead of the alias of a sync
    // folder.
    activity->folderAlias = domainIdentifier;
    activity->id = ActivityListModel::fileProviderQuotaItemActivityId(domainIdentifier, itemKey, fileName);
    addFileProviderReport(*activity);
    qCInfo(lcUserSyncActivities) << "Surfaced insufficient-quota item in activity view for" << fileName << "in domain" << domainIdentifier;
}

// Adds one row for the whole domain besides the rows for single items. The domain stays recorded
// after the row has expired, until slotFileProviderRetryUploads takes it out again.
void User::slotFileProviderInsufficientQuotaSummary(const QString &domainIdentifier)
{
    auto activity = newFileProviderReport(domainIdentifier, _fileProviderQuotaSummaryDomains, domainIdentifier, Activity::SyncResultType);
    if (!activity)
        return;
    activity->syncRunStatus = SyncResult::Error;
    activity->subject = tr("There is insufficient space available on the server for some uploads.");
    const QString visibleRoot = Mac::FileProvider::instance()->domainManager()->userVisibleUrlForDomainIdentifier(domainIdentifier);
    // Shows the domain identifier when no user-visible location is available, so the message is
    // not left blank.
    activity->message = visibleRoot.isEmpty() ? domainIdentifier : visibleRoot;
    activity->link = QUrl::fromUserInput(domainIdentifier);
    activity->folderAlias = domainIdentifier;
    activity->links.append(primaryLink(tr("Retry all uploads"), domainIdentifier, ActivityLink::FileProviderRetryUploadsVerb.toUtf8()));
    activity->id = ActivityListModel::fileProviderQuotaSummaryActivityId(domainIdentifier);
    addFileProviderReport(*activity);
    qCInfo(lcUserSyncActivities) << "Surfaced insufficient-quota summary in activity view for domain" << domainIdentifier;
}

// Clears the quota error in the domain, then forgets what was reported for it, so that uploads
// that fail again produce new rows. Other domains keep their records.
void User::slotFileProviderRetryUploads(const QString &domainIdentifier)
{
    qCInfo(lcUserSyncActivities) << "User requested retry of file provider uploads for domain" << domainIdentifier;
    Mac::FileProvider::instance()->domainManager()->clearInsufficientQuotaErrorAndEnumerate(domainIdentifier);
    _fileProviderQuotaSummaryDomains.remove(domainIdentifier);
    // The separator is part of the prefix, so that "dom1" does not also match the keys of "dom10".
    const QString prefix = domainIdentifier + QLatin1Char('|');
    // The loop header does not advance the iterator: erase() already returns the next position,
    // and a further step would skip a key or run past the end.
    for (auto it = _fileProviderQuotaItemKeys.begin(); it != _fileProviderQuotaItemKeys.end();) {
        if (it->startsWith(prefix))
            it = _fileProviderQuotaItemKeys.erase(it);
        else
            ++it;
    }
}

} // namespace Vyn
