// The socket API's context menu: the fixed strings, the sharing submenu's title and the entries
// for the selected paths.

#include "socketapi.h"

#include "accountstate.h"
#include "folder.h"
#include "guiutility.h"

#include "csync/filesystem.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/capabilities.h"
#include "libsync/clientsideencryption.h"
#include "libsync/theme.h"

#include <QDateTime>
#include <QFileInfo>

#include <optional>
#include <utility>

namespace Vyn {

namespace {

/// "::" for an enabled entry, ":d:" for a disabled one.
QLatin1StringView socketApiMenuFlags(bool enabled)
{
    // The flags stand between an entry's name and its text: MENU_ITEM:EDIT::Open in browser is
    // enabled, MENU_ITEM:EDIT:d:Open in browser is disabled.
    return enabled ? QLatin1StringView("::") : QLatin1StringView(":d:");
}

/// Two availabilities of a selection as one: equal ones stay, local with pinned-local is local,
/// online-only with pinned-online-only is online-only, anything else is mixed.
int socketApiMergeAvailability(int combined, int value)
{
    if (combined == value)
        return combined;
    // Sorting makes the result independent of the order of the two values. The pairs below rely on
    // AlwaysLocal being numbered below AllHydrated, and AllDehydrated below OnlineOnly. Mixed is
    // in neither pair, so it stays mixed whatever is merged into it.
    const auto [low, high] = std::minmax(combined, value);
    if (low == static_cast<int>(VfsItemAvailability::AlwaysLocal) && high == static_cast<int>(VfsItemAvailability::AllHydrated))
        return static_cast<int>(VfsItemAvailability::AllHydrated);
    if (low == static_cast<int>(VfsItemAvailability::AllDehydrated) && high == static_cast<int>(VfsItemAvailability::OnlineOnly))
        return static_cast<int>(VfsItemAvailability::AllDehydrated);
    return static_cast<int>(VfsItemAvailability::Mixed);
}

/// Whether the record's remote permissions are known and hold @p permission.
bool socketApiHasPermission(const SyncJournalFileRecord &record, RemotePermissions::Permissions permission)
{
    // Null permissions count as not granted. In sendSingleItemMenuEntries() a parent whose record
    // has none therefore takes no new items, and a synced item without them cannot be moved.
    return !record._remotePerm.isNull() && record._remotePerm.hasPermission(permission);
}
} // namespace

void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // Built once: later changes of language or branding do not reach menus already offered.
    static const QList<std::pair<QString, QString>> strings{
        {QStringLiteral("SHARE_MENU_TITLE"), tr("Share options")},
        {QStringLiteral("FILE_ACTIONS_MENU_TITLE"), tr("File actions")},
        {QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), tr("Activity")},
        {QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI()},
        {QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), tr("Copy private link to clipboard")},
        {QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), tr("Send private link by email …")},
        {QStringLiteral("CONTEXT_MENU_ICON"), QStringLiteral("Holvane")},
    };
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &[key, text] : strings) {
        // An empty argument asks for all strings, a key for one. SHARE_MENU_TITLE brings BEGIN,
        // STRING:SHARE_MENU_TITLE:Share options and END; an unknown key brings just BEGIN and END.
        if (argument.isEmpty() || argument == key)
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(key, text));
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

void SocketApi::command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener)
{
    Q_UNUSED(argument)
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

// Finds the one sync folder the selection belongs to and lets two helpers write the entries. BEGIN
// and END are sent even when there are no entries, so a client can read up to END.
void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"), true);
    const QStringList files = argument.split(pathSeparator);

    // The entries are for one folder: paths outside every folder before the first one inside are
    // ignored, a later one elsewhere leaves no menu.
    Folder *commonFolder = nullptr;
    bool mixed = false;
    for (const QString &file : files) {
        Folder *folder = FileData::get(file).folder;
        if (!commonFolder && !folder)
            continue;
        if (!commonFolder) {
            commonFolder = folder;
        } else if (folder != commonFolder) {
            // Once a common folder is set, a path in no folder counts as elsewhere too: outside,
            // inside, outside ends here, while outside, inside goes on.
            mixed = true;
            break;
        }
    }

    if (commonFolder && !mixed) {
        // The count includes ignored paths: one outside and one inside make two, and the
        // single-item entries are left out. The helpers behind this call rely on the account state
        // checked here. The availability entries further down need no connection.
        if (files.size() == 1 && commonFolder->accountState() && commonFolder->accountState()->isConnected())
            sendSingleItemMenuEntries(files.first(), listener);
        if (commonFolder->virtualFilesEnabled() && commonFolder->vfs() && commonFolder->vfs()->socketApiPinStateActionsShown())
            sendAvailabilityMenuEntries(files, commonFolder, listener);
    }
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

// Needs a path in a folder whose account is connected. Entries reach the client in the order of
// the calls. The last part adds ways out for conflict copies and for new items that the parent
// does not accept.
void SocketApi::sendSingleItemMenuEntries(const QString &path, SocketListener *listener)
{
    const FileData fileData = FileData::get(path);
    Folder *folder = fileData.folder;
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    // An item counts as encrypted when it has an encryption status or a mangled name. The
    // encrypted root is the case with a status but no mangled name.
    const bool isE2eEncryptedPath = record._e2eEncryptionStatus != SyncJournalFileRecord::NotEncrypted || !record._e2eMangledName.isEmpty();
    const bool isE2eEncryptedRootFolder = record._e2eEncryptionStatus != SyncJournalFileRecord::NotEncrypted && record._e2eMangledName.isEmpty();
    const QLatin1StringView flagString = socketApiMenuFlags(isOnTheServer && !isE2eEncryptedPath);
    const QFileInfo fileInfo(fileData.localPath);
    const bool isDirectory = FileSystem::isDir(fileData.localPath);

    sendLockFileInfoMenuEntries(fileInfo, folder, fileData, listener, record);
    if (!isDirectory)
        listener->sendMessage(QStringLiteral("MENU_ITEM:ACTIVITY") + flagString + tr("Activity"));
    // Both entries read the same to the user; an available direct editor decides which command
    // stands behind the text.
    if (getDirectEditorForLocalFile(fileData.localPath))
        listener->sendMessage(QStringLiteral("MENU_ITEM:EDIT") + flagString + tr("Open in browser"));
    else
        listener->sendMessage(QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK") + flagString + tr("Open in browser"));
    sendEncryptFolderCommandMenuEntries(fileInfo, fileData, isE2eEncryptedPath, listener);
    sendLockFileCommandMenuEntries(fileInfo, folder, fileData, listener);
    sendSharingContextMenuOptions(fileData, listener, isE2eEncryptedPath, isE2eEncryptedRootFolder);
    sendFileActionsContextMenuOptions(fileData, listener);
    sendFilesGovernanceLabelsMenuOptions(fileInfo, fileData, listener);

    // Conflict copies and items the server does not know yet.
    const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
    if (!isConflict && isOnTheServer)
        return;
    const SyncJournalFileRecord parentRecord = fileData.parentFolder().journalRecord();
    // A parent without a journal record counts as accepting; one with a record must grant the
    // permission for the item's kind.
    const bool parentAccepts = !parentRecord.isValid()
        || (fileInfo.isFile() && socketApiHasPermission(parentRecord, RemotePermissions::CanAddFile))
        || (fileInfo.isDir() && socketApiHasPermission(parentRecord, RemotePermissions::CanAddSubDirectories));
    // An item without a journal record needs no permission on the server. One with a record must
    // allow deleting, renaming and moving together.
    const bool itemMovable = !isOnTheServer
        || (socketApiHasPermission(record, RemotePermissions::CanDelete) && socketApiHasPermission(record, RemotePermissions::CanRename)
            && socketApiHasPermission(record, RemotePermissions::CanMove));

    // A conflict copy that may not be moved gets none of these entries: it fails this test, and
    // the second branch takes only items that are no conflict.
    if (isConflict && itemMovable) {
        if (parentAccepts) {
            listener->sendMessage(QStringLiteral("MENU_ITEM:RESOLVE_CONFLICT::") + tr("Resolve conflict …"));
        } else {
            listener->sendMessage(QStringLiteral("MENU_ITEM:MOVE_ITEM::") + (isOnTheServer ? tr("Move and rename …") : tr("Move, rename and upload …")));
            listener->sendMessage(QStringLiteral("MENU_ITEM:DELETE_ITEM::") + tr("Delete local changes"));
        }
    } else if (!isConflict && !isOnTheServer && !parentAccepts) {
        // A new file in a folder known to lack CanAddFile ends up here: no conflict, no record,
        // and the parent refuses. It cannot be uploaded where it is, so the user may move or
        // delete it.
        listener->sendMessage(QStringLiteral("MENU_ITEM:MOVE_ITEM::") + tr("Move and upload …"));
        listener->sendMessage(QStringLiteral("MENU_ITEM:DELETE_ITEM::") + tr("Delete"));
    }
}

void SocketApi::sendLockFileInfoMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
    SocketListener *listener, const SyncJournalFileRecord &record) const
{
    const AccountPtr account = syncFolder->accountState()->account();
    // Just a locked file on a server that offers locking gets the two lines below. Both are sent
    // disabled, since they inform and run no command.
    if (FileSystem::isDir(fileInfo.absoluteFilePath()) || !account->capabilities().filesLockAvailable()
        || account->fileLockStatus(&syncFolder->journalDb(), fileData.folderRelativePath) != Account::LockStatus::LockedItem) {
        return;
    }
    // An owner's name is the server's text: a line break in it would end the reply early.
    QString owner = tr("Locked by %1").arg(record._lockstate._lockOwnerDisplayName);
    owner.replace(QLatin1Char('\n'), QLatin1Char(' '));
    owner.replace(QLatin1Char('\r'), QLatin1Char(' '));
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:") + owner);

    // Seconds left are lock time plus timeout minus now. A lock taken at 1000 for 1800 seconds has
    // 800 left at 2000, shown as 13 minutes because the rest is cut off. An expired lock shows 0,
    // not a negative number.
    const qint64 remaining = record._lockstate._lockTime + record._lockstate._lockTimeout - QDateTime::currentSecsSinceEpoch();
    const int minutes = remaining > 0 ? static_cast<int>(remaining / 60) : 0;
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:")
        + tr("Expires in %1 minutes", "remaining time before lock expires", minutes).arg(minutes));
}

void SocketApi::sendEncryptFolderCommandMenuEntries(const QFileInfo &fileInfo, const FileData &fileData, bool isE2eEncryptedPath,
    SocketListener *listener) const
{
    if (!listener || !fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->account())
        return;
    const AccountPtr account = fileData.folder->accountState()->account();
    // Without end-to-end encryption set up on this device the command could only say that it
    // cannot encrypt, so the menu does not offer it.
    const bool canEncrypt = account->e2e() && account->e2e()->isInitialized();
    // What remains is an empty directory that is not encrypted and whose parent has no valid
    // journal record. Hidden entries do not count as content, as isFolderEmpty() ignores them.
    if (!canEncrypt || !account->capabilities().clientSideEncryptionAvailable() || !FileSystem::isDir(fileInfo.absoluteFilePath()) || isE2eEncryptedPath
        || !fileData.isFolderEmpty() || fileData.parentFolder().journalRecord().isValid()) {
        return;
    }
    // Shown but disabled until the folder has a journal record, because processEncryptRequest()
    // refuses one without it.
    listener->sendMessage(QStringLiteral("MENU_ITEM:ENCRYPT") + socketApiMenuFlags(fileData.journalRecord().isValid()) + tr("Encrypt"));
}

void SocketApi::sendLockFileCommandMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
    SocketListener *listener) const
{
    const AccountPtr account = syncFolder->accountState()->account();
    if (FileSystem::isDir(fileInfo.absoluteFilePath()) || !account->capabilities().filesLockAvailable())
        return;
    // At most one of the two is sent. A locked file that this account may not unlock gets neither
    // and shows just the lines of sendLockFileInfoMenuEntries().
    if (account->fileLockStatus(&syncFolder->journalDb(), fileData.folderRelativePath) == Account::LockStatus::UnlockedItem)
        listener->sendMessage(QStringLiteral("MENU_ITEM:LOCK_FILE::") + tr("Lock file"));
    else if (account->fileCanBeUnlocked(&syncFolder->journalDb(), fileData.folderRelativePath))
        listener->sendMessage(QStringLiteral("MENU_ITEM:UNLOCK_FILE::") + tr("Unlock file"));
}

void SocketApi::sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool isEncrypted,
    bool isEncryptedRootFolder)
{
    const AccountPtr account = fileData.folder->accountState()->account();
    const Capabilities &capabilities = account->capabilities();
    const Theme *theme = Theme::instance();
    // The server must offer sharing, and one way must remain: users and groups, or public links
    // where both theme and server allow them. Otherwise none of the entries below appear, the link
    // to copy included.
    if (!capabilities.shareAPI() || !(theme->userGroupSharing() || (theme->linkSharing() && capabilities.sharePublicLink())))
        return;

    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    // Encrypted items get disabled entries, except the encrypted root folder on an account that
    // supports secure file drop.
    const QLatin1StringView flagString =
        socketApiMenuFlags(isOnTheServer && (!isEncrypted || (isEncryptedRootFolder && account->secureFileDropSupported())));

    if (!isEncrypted && record._isShared && !record._sharedByMe)
        listener->sendMessage(QStringLiteral("MENU_ITEM:LEAVESHARE") + flagString + tr("Leave this share"));

    // Unknown permissions fall through to the SHARE entry: it takes a known refusal to replace it
    // with the disabled notice. In socketApiHasPermission(), by contrast, unknown means no.
    if (isOnTheServer && !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::CanReshare)) {
        const bool isFolder = record._type == ItemTypeDirectory || record._type == ItemTypeVirtualDirectory;
        listener->sendMessage(QStringLiteral("MENU_ITEM:DISABLED:d:")
            + (isFolder ? tr("Resharing this folder is not allowed") : tr("Resharing this file is not allowed")));
    } else {
        listener->sendMessage(QStringLiteral("MENU_ITEM:SHARE") + flagString + tr("Share options"));
    }
    if (!isEncrypted)
        listener->sendMessage(QStringLiteral("MENU_ITEM:COPY_PRIVATE_LINK") + flagString + tr("Copy internal link"));
}

void SocketApi::sendFileActionsContextMenuOptions(const FileData &fileData, SocketListener *listener)
{
    const AccountState *accountState = fileData.folder ? fileData.folder->accountState() : nullptr;
    const AccountPtr account = accountState ? accountState->account() : AccountPtr();
    // The entry is sent in any case and just its flag varies. The account is tested first because
    // the last call goes through its pointer.
    const bool enabled = account && fileData.journalRecord().isValid() && account->serverHasIntegration();
    listener->sendMessage(QStringLiteral("MENU_ITEM:FILE_ACTIONS") + socketApiMenuFlags(enabled) + tr("File actions"));
}

void SocketApi::sendFilesGovernanceLabelsMenuOptions(const QFileInfo &fileInfo, const FileData &fileData, SocketListener *listener)
{
    const AccountPtr account = fileData.folder->accountState()->account();
    // The entry carries no disabled state; command_FILES_GOVERNANCE_LABELS() looks at the journal
    // record when it runs.
    if (account->capabilities().governanceAvailable() && !FileSystem::isDir(fileInfo.absoluteFilePath()))
        listener->sendMessage(QStringLiteral("MENU_ITEM:FILES_GOVERNANCE_LABELS::") + tr("Apply labels"));
}

// Merges the selection into a single availability, path by path, and derives the entries from it.
// The optional tells "no path yet" apart from the value 0, so the first value is taken as it is.
void SocketApi::sendAvailabilityMenuEntries(const QStringList &files, Folder *folder, SocketListener *listener)
{
    std::optional<int> combined;
    for (const QString &file : files) {
        const FileData fileData = FileData::get(file);
        if (fileData.folder != folder)
            continue;
        const Vfs::AvailabilityResult availability = folder->vfs()->availability(fileData.folderRelativePath);
        int value = 0;
        // A database error counts as mixed, which leaves both actions enabled; any other error
        // leaves the path out of the result.
        if (availability) {
            value = static_cast<int>(*availability);
        } else if (availability.error() == Vfs::AvailabilityError::DbError) {
            value = static_cast<int>(VfsItemAvailability::Mixed);
        } else {
            continue;
        }
        combined = combined ? socketApiMergeAvailability(*combined, value) : value;
    }
    // Unset means that no path yielded an availability. The range check has to come before the
    // cast and relies on OnlineOnly being the highest enumerator.
    if (!combined || *combined < 0 || *combined > static_cast<int>(VfsItemAvailability::OnlineOnly))
        return;

    const auto availability = static_cast<VfsItemAvailability>(*combined);
    const bool offerLocal = availability != VfsItemAvailability::AlwaysLocal;
    // One pinned-local and one online-only file merge to Mixed, which enables both actions.
    // AllHydrated enables both too, since such items can still be pinned, while AllDehydrated
    // enables just the local one.
    const bool offerOnline = availability == VfsItemAvailability::AlwaysLocal || availability == VfsItemAvailability::AllHydrated
        || availability == VfsItemAvailability::Mixed;
    listener->sendMessage(QStringLiteral("MENU_ITEM:CURRENT_PIN:d:") + Utility::vfsCurrentAvailabilityText(availability));
    // Where the theme enforces virtual files this entry is left out altogether, not just disabled.
    if (!Theme::instance()->enforceVirtualFilesSyncFolder())
        listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY") + socketApiMenuFlags(offerLocal) + Utility::vfsPinActionText());
    listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY") + socketApiMenuFlags(offerOnline) + Utility::vfsFreeSpaceActionText());
}

} // namespace Vyn
