/*
 * Presents the shares of one local file or folder as list rows for a QML view and turns edits made
 * there into server requests. Setting the account state or the local path clears everything and
 * reloads: the sync folder and its journal give the remote path and first permissions, a PROPFIND
 * refines them, and a share manager fetches the lists. Rows sit in _shares, while
 * _shareIdIndexHash finds a row by share id. Edits go to the share object, whose signals lead back
 * to slots that announce the changed roles. Placeholder rows stand in while no real link exists.
 */
#include "sharemodel.h"

#include "accountstate.h"
#include "filedetails/datefieldbackend.h"
#include "filedetails/sharepassword.h"
#include "folder.h"
#include "folderman.h"
#include "sharemanager.h"
#include "usergroupshare.h"

#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/capabilities.h"
#include "libsync/propfindjob.h"
#include "libsync/theme.h"
#include "libsync/davproperties.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcShareModel, "com.holvane.sharemodel", QtInfoMsg)
static Q_LOGGING_CATEGORY(lcShareModelSharing, "holvane.gui.sharing", QtInfoMsg)

const QString ShareModel::placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
const QString ShareModel::internalLinkShareId = QStringLiteral("__internalLinkShareId__");
// Like the id of the plain link placeholder, this becomes a key in _shareIdIndexHash, which is how
// slotRemoveShareWithId finds the row once a real link arrives. It must therefore differ from the
// id of any real share.
const QString ShareModel::secureFileDropPlaceholderLinkShareId = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");

namespace {

// In milliseconds, so the PROPFIND gets ten seconds.
constexpr int shareModelPropfindTimeoutMsecs = 10000;

// The permissions each mode writes.
constexpr SharePermissions shareModelViewOnlyPermissions = SharePermissionRead;
// permissionModeOf asks for all four of these flags before it reports this mode, so changing the
// set changes both what is written and how existing shares are classed.
constexpr SharePermissions shareModelUploadAndEditingPermissions =
    SharePermissionRead | SharePermissionUpdate | SharePermissionCreate | SharePermissionDelete;
// Create without Read lets a visitor add files but not see what is there. permissionModeOf
// compares this value for equality, not as a subset.
constexpr SharePermissions shareModelFileDropOnlyPermissions = SharePermissionCreate;

// Links and recipient shares expire; the model's own rows and other shares have no date to set.
void shareModelSetExpireDate(const SharePtr &share, const QDate &date)
{
    // objectCast yields null when the share is of another class, so at most one branch runs and a
    // plain Share passes through untouched. An invalid date is passed on as it is and stands for
    // no expiry.
    if (const auto linkShare = share.objectCast<LinkShare>())
        linkShare->setExpireDate(date);
    else if (const auto userGroupShare = share.objectCast<UserGroupShare>())
        userGroupShare->setExpireDate(date);
}

SharePtr shareFromVariant(const QVariant &variant)
{
    // A variant from QML may hold anything. Whatever is not a share becomes a null pointer, and
    // the operations below return early on null, so the FromQml wrappers need no check of their
    // own.
    return variant.canConvert<SharePtr>() ? variant.value<SharePtr>() : SharePtr();
}

ShareePtr shareeFromVariant(const QVariant &variant)
{
    // Same rule as for shares: a variant of another type gives null, which the create methods
    // ignore.
    return variant.canConvert<ShareePtr>() ? variant.value<ShareePtr>() : ShareePtr();
}

} // namespace

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ShareModel::~ShareModel() = default;

// ---------------------------------------------------------------------------------------------
// Rows and roles

int ShareModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, hence zero for a valid parent. Zero is also returned without an
    // account state or path, even if _shares still holds entries; checkIndex relies on this count,
    // so data() refuses those rows too.
    if (parent.isValid() || !_accountState || _localPath.isEmpty())
        return 0;
    return static_cast<int>(_shares.size());
}

QHash<int, QByteArray> ShareModel::roleNames() const
{
    // Starting from the base roles keeps the standard names, such as the one for Qt::DisplayRole,
    // available to delegates. The strings added here are what QML binds to, so renaming one breaks
    // delegates without a compile error.
    auto roles = QAbstractListModel::roleNames();
    roles[ShareRole] = "share";
    roles[ShareTypeRole] = "shareType";
    roles[ShareIdRole] = "shareId";
    roles[IconUrlRole] = "iconUrl";
    roles[AvatarUrlRole] = "avatarUrl";
    roles[LinkRole] = "link";
    roles[LinkShareNameRole] = "linkShareName";
    roles[LinkShareLabelRole] = "linkShareLabel";
    roles[NoteEnabledRole] = "noteEnabled";
    roles[NoteRole] = "note";
    roles[ExpireDateEnabledRole] = "expireDateEnabled";
    roles[ExpireDateEnforcedRole] = "expireDateEnforced";
    roles[ExpireDateRole] = "expireDate";
    roles[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    roles[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    roles[PasswordRole] = "password";
    roles[PasswordEnforcedRole] = "passwordEnforced";
    roles[EditingAllowedRole] = "editingAllowed";
    roles[CurrentPermissionModeRole] = "currentPermissionMode";
    roles[SharedItemTypeRole] = "sharedItemType";
    roles[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    roles[HideDownloadEnabledRole] = "hideDownload";
    roles[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    roles[ResharingAllowedRole] = "resharingAllowed";
    return roles;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    // checkIndex tests the row against rowCount; the second test guards the at() call below
    // against the list itself.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || index.row() >= _shares.size())
        return {};
    const SharePtr share = _shares.at(index.row());
    if (!share)
        return {};
    return shareData(share, index.row(), role);
}

QVariant ShareModel::shareData(const SharePtr &share, int row, int role) const
{
    // Both casts are made once up front, since many roles depend on the class of the share. For
    // the model's pseudo shares, which are plain Share objects, both are null.
    const auto linkShare = share.objectCast<LinkShare>();
    const auto userGroupShare = share.objectCast<UserGroupShare>();
    const SharePermissions permissions = share->getPermissions();

    // Note and expiry are what links and recipient shares have; the model's own rows have neither.
    QString note;
    QDate expireDate;
    if (linkShare) {
        note = linkShare->getNote();
        expireDate = linkShare->getExpireDate();
    } else if (userGroupShare) {
        note = userGroupShare->getNote();
        expireDate = userGroupShare->getExpireDate();
    }
    // Roles for notes and expiry return an empty variant when this is false, so a delegate can
    // tell "cannot have a note" from "has an empty note".
    const bool hasNoteAndExpiry = linkShare || userGroupShare;

    switch (role) {
    case Qt::DisplayRole:
        // Rows in a group of equal names get the longer text, which adds the recipient's id so
        // that they can be told apart.
        return displayStringForShare(share, _duplicateDisplayNameShareIndices.contains(row));
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return share->getShareType();
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return iconUrlForShare(share);
    case AvatarUrlRole:
        return avatarUrlForShare(share);
    case LinkRole:
        if (linkShare)
            return linkShare->getLink();
        // The internal link row is a plain Share with no link of its own; its address is kept in
        // the model and comes from the PROPFIND answer.
        if (!userGroupShare && share->getShareType() == Share::TypeInternalLink)
            return _privateLinkUrl;
        return {};
    case LinkShareNameRole:
        return {};
    case LinkShareLabelRole:
        return linkShare ? QVariant(linkShare->getLabel()) : QVariant();
    case NoteEnabledRole:
        return hasNoteAndExpiry && !note.isEmpty();
    case NoteRole:
        return hasNoteAndExpiry ? QVariant(note) : QVariant();
    case ExpireDateEnabledRole:
        return hasNoteAndExpiry && expireDate.isValid();
    case ExpireDateEnforcedRole:
        return expireDateEnforcedForShare(share);
    case ExpireDateRole:
        // Dates travel to QML as milliseconds and return through utcDateOfMsecs in
        // setShareExpireDate. Both directions must use the same day convention, or a date would
        // shift when it is shown and saved again.
        return hasNoteAndExpiry ? QVariant(Quick::DateFieldBackend::startOfUtcDayMsecs(expireDate)) : QVariant();
    case EnforcedMaximumExpireDateRole:
        return enforcedMaxExpireDateForShare(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole:
        // Only passwords set through this model can be shown, because they are remembered in
        // _shareIdRecentlySetPasswords when they are sent. For a share protected elsewhere the
        // role stays empty although PasswordProtectEnabledRole is true.
        if (share->isPasswordSet() && _shareIdRecentlySetPasswords.contains(share->getId()))
            return _shareIdRecentlySetPasswords.value(share->getId());
        return {};
    case PasswordEnforcedRole: {
        const Capabilities *caps = capabilities();
        if (!caps)
            return false;
        // Mail shares and public links are governed by separate server settings, so each type asks
        // its own; other types are never forced to have a password.
        if (share->getShareType() == Share::TypeEmail)
            return caps->shareEmailPasswordEnforced();
        if (share->getShareType() == Share::TypeLink)
            return caps->sharePublicLinkEnforcePassword();
        return false;
    }
    case EditingAllowedRole:
        return permissions.testFlag(SharePermissionUpdate);
    case CurrentPermissionModeRole:
        return static_cast<int>(permissionModeOf(permissions));
    case SharedItemTypeRole:
        return static_cast<int>(_sharedItemType);
    case IsSharePermissionsChangeInProgress:
        // One flag serves the whole model, so every row reports the same value while a permission
        // change is running.
        return _sharePermissionChangeInProgress;
    case HideDownloadEnabledRole:
        return linkShare ? linkShare->getHideDownload() : false;
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ResharingAllowedRole:
        return permissions.testFlag(SharePermissionShare);
    default:
        return {};
    }
}

ShareModel::SharePermissionsMode ShareModel::permissionModeOf(SharePermissions permissions) const
{
    // Maps a flag set to one of three modes, the narrowest test first. Create alone is file drop;
    // Read, Update, Create and Delete together, with or without Share, is upload and editing;
    // everything else falls back to view only. Read with Update, for example, lacks Create and
    // Delete, so it counts as view only although EditingAllowedRole is true for it.
    if (permissions == shareModelFileDropOnlyPermissions)
        return SharePermissionsMode::ModeFileDropOnly;
    if (permissions.testFlags(shareModelUploadAndEditingPermissions))
        return SharePermissionsMode::ModeUploadAndEditing;
    return SharePermissionsMode::ModeViewOnly;
}

QString ShareModel::displayStringForShare(const SharePtr &share, bool verbose) const
{
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        // The wording depends on the item as well as the share: a link is named a file drop only
        // on a top-level encrypted folder whose account supports it, and only if it grants Create.
        const bool isSecureFileDrop = isSecureFileDropSupportedFolder() && linkShare->getPermissions().testFlag(SharePermissionCreate);
        const QString base = isSecureFileDrop ? tr("Secure file drop link") : tr("Share link");
        const QString label = linkShare->getLabel();
        // The two-argument form of arg() fills both places in one pass, so a label that itself
        // contains "%1" or "%2" is left as typed.
        return label.isEmpty() ? base : QStringLiteral("%1 (%2)").arg(base, label);
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    // Reached for shares with a recipient. With verbose set, two people both shown as "Sam" become
    // "Sam (sam1)" and "Sam (sam2)".
    if (const ShareePtr sharee = share->getShareWith())
        return verbose ? QStringLiteral("%1 (%2)").arg(sharee->format(), sharee->shareWith()) : sharee->format();

    qCWarning(lcShareModel) << "Unable to provide good display string for share";
    return QStringLiteral("Share");
}

QString ShareModel::iconUrlForShare(const SharePtr &share) const
{
    QString iconFile;
    switch (share->getShareType()) {
    case Share::TypeUser:
        iconFile = QStringLiteral("user.svg");
        break;
    case Share::TypeGroup:
        iconFile = QStringLiteral("wizard-groupware.svg");
        break;
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        iconFile = QStringLiteral("public.svg");
        break;
    case Share::TypeEmail:
        iconFile = QStringLiteral("email.svg");
        break;
    case Share::TypeRoom:
        iconFile = QStringLiteral("wizard-murmel.svg");
        break;
    case Share::TypeInternalLink:
        iconFile = QStringLiteral("external.svg");
        break;
    default:
        // Types without an icon give an empty string, without the provider prefix, so the view is
        // not sent looking for an image that has no name.
        return {};
    }
    return QStringLiteral("image://svgimage-custom-color/") + iconFile;
}

QString ShareModel::avatarUrlForShare(const SharePtr &share) const
{
    const ShareePtr sharee = share->getShareWith();
    // Only users have an avatar here; for groups, mail addresses, rooms and rows without a
    // recipient the role is empty.
    if (!sharee || sharee->type() != Sharee::User || !_accountState || !_accountState->account())
        return {};
    // For a user id "sam" the path becomes remote.php/dav/avatars/sam/64.png below the account's
    // address. The full address is then put behind an image provider prefix, so the provider
    // receives it as the image id.
    const QUrl avatarUrl = Utility::concatUrlPath(_accountState->account()->url(),
                                                  QStringLiteral("remote.php/dav/avatars/%1/%2.png").arg(sharee->shareWith(), QStringLiteral("64")));
    return QStringLiteral("image://tray-image-provider/") + avatarUrl.toString();
}

bool ShareModel::expireDateEnforcedForShare(const SharePtr &share) const
{
    // Without valid capabilities nothing is known to be enforced, and the answer is no. Otherwise
    // the type picks one of three server policies: public, remote or internal. The model's own
    // rows fall to the default and are never limited.
    const Capabilities *caps = capabilities();
    if (!caps)
        return false;
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return caps->sharePublicLinkEnforceExpireDate();
    case Share::TypeRemote:
        return caps->shareRemoteEnforceExpireDate();
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        return caps->shareInternalEnforceExpireDate();
    default:
        return false;
    }
}

qint64 ShareModel::enforcedMaxExpireDateForShare(const SharePtr &share) const
{
    // Zero tells the view that there is no upper limit. This check also makes the pointer below
    // usable without a null test, since enforcement is only reported when capabilities exist.
    if (!expireDateEnforcedForShare(share))
        return 0;
    const Capabilities *caps = capabilities();
    int days = 0;
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        days = caps->sharePublicLinkExpireDateDays();
        break;
    case Share::TypeRemote:
        days = caps->shareRemoteExpireDateDays();
        break;
    default:
        // Only users, groups, teams and rooms get here, because the other remaining types were
        // already turned away by the enforcement check.
        days = caps->shareInternalExpireDateDays();
        break;
    }
    // The limit counts from today: with 7 days allowed, on 10 March the latest date is 17 March.
    // It is worked out on each call, so it moves along with the calendar.
    return Quick::DateFieldBackend::startOfUtcDayMsecs(QDate::currentDate().addDays(days));
}

// ---------------------------------------------------------------------------------------------
// Properties

const Capabilities *ShareModel::capabilities() const
{
    // Returns a borrowed pointer into the account, or null when there is no account state, no
    // account or no valid capabilities. Callers test it and use it at once; do not store it, as
    // the account may be replaced.
    if (!validCapabilities())
        return nullptr;
    return &_accountState->account()->capabilities();
}

bool ShareModel::validCapabilities() const
{
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid();
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::sharingEnabled() const
{
    const Capabilities *caps = capabilities();
    return caps && caps->shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    const Capabilities *caps = capabilities();
    // Both the client's theme and the server must allow links. handlePlaceholderLinkShare consults
    // this before it offers the row for creating one.
    return Theme::instance()->linkSharing() && caps && caps->sharePublicLink();
}

bool ShareModel::userGroupSharingEnabled() const
{
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::canShare() const
{
    // _sharePermissions starts from the journal and the server's defaults and is overwritten by
    // the PROPFIND answer, so this can change during a load. initShareManager does nothing while
    // it is false.
    return _sharePermissions.testFlag(SharePermissionShare);
}

bool ShareModel::serverAllowsResharing() const
{
    const Capabilities *caps = capabilities();
    return caps && caps->shareResharing();
}

QVariantList ShareModel::sharees() const
{
    return shareeVariants(_sharees);
}

bool ShareModel::isEncryptedItem() const
{
    // _sharedItemType is set in updateData from the journal record, so the answer is only
    // meaningful for an item whose load got that far.
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedFile || _sharedItemType == SharedItemType::SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
}

bool ShareModel::isSecureFileDropSupportedFolder() const
{
    // Among encrypted items only the top-level folder qualifies, and only if the account supports
    // file drop. This decides which placeholder is shown, how links are named and which creation
    // call is used.
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder && _accountState && _accountState->account()
        && _accountState->account()->secureFileDropSupported();
}

QString ShareModel::generatePassword()
{
    return SharePassword::generate();
}

// ---------------------------------------------------------------------------------------------
// Binding

AccountState *ShareModel::accountState() const
{
    return _accountState.data();
}

void ShareModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState)
        return;
    // Drops every connection from the old state to this model, including the destroyed handler, so
    // a state that is no longer shown can neither signal changes nor reset the rows.
    if (_accountState)
        disconnect(_accountState, nullptr, this, nullptr);
    _accountState = accountState;
    if (accountState) {
        // These connections forward one signal to another. A change of connection state makes
        // bindings read the properties again but does not by itself call updateData.
        for (auto changed : {&ShareModel::accountConnectedChanged, &ShareModel::sharingEnabledChanged, &ShareModel::publicLinkSharesEnabledChanged,
                             &ShareModel::userGroupSharingEnabledChanged}) {
            connect(accountState, &AccountState::stateChanged, this, changed);
        }
        // A destroyed account state leaves the model without rows.
        connect(accountState, &QObject::destroyed, this, [this] {
            // The guarded pointer is already null when destroyed is emitted, so rowCount now
            // returns zero; the empty reset makes views ask for it.
            beginResetModel();
            endResetModel();
            Q_EMIT accountStateChanged();
        });
    }
    Q_EMIT accountStateChanged();
    Q_EMIT accountConnectedChanged();
    Q_EMIT sharingEnabledChanged();
    Q_EMIT publicLinkSharesEnabledChanged();
    Q_EMIT userGroupSharingEnabledChanged();
    Q_EMIT serverAllowsResharingChanged();
    // Comes after the new state is stored, because the load reads it. The two setters may be
    // called in either order: the first finds the other value missing and stops after the reset,
    // the second starts the real load.
    updateData();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    // An unchanged path does not reload, so setting the same path again is no way to refresh the
    // list.
    if (localPath == _localPath)
        return;
    _localPath = localPath;
    Q_EMIT localPathChanged();
    updateData();
}

// ---------------------------------------------------------------------------------------------
// Loading

void ShareModel::resetData()
{
    // The reset brackets the whole clean-up, so views drop their indexes before the rows go and
    // only read again once all members agree. The persistent indexes in _shareIdIndexHash are
    // cleared with the list they point into.
    beginResetModel();

    _synchronizationFolder.clear();
    _sharePath.clear();
    _sharePermissions = {};
    _privateLinkUrl.clear();
    if (_manager) {
        // Its pending answers belong to the item shown before. It may be the sender of what
        // brought us here, so it goes once control is back in the event loop.
        _manager->disconnect(this);
        _manager.reset();
    }
    // Forgetting the job is enough to void its answer: the handlers connected in updateData
    // compare their job with this pointer and ignore any other.
    _propfindJob.clear();
    _shares.clear();
    _shareIdIndexHash.clear();
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    _sharees.clear();
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();

    // These come after every member has been cleared, so a slot that reads several properties at
    // once does not meet a mix of old and new values.
    Q_EMIT sharePermissionsChanged();
    Q_EMIT fetchOngoingChanged();
    Q_EMIT hasInitialShareFetchCompletedChanged();
    Q_EMIT shareesChanged();
    Q_EMIT displayShareOwnerChanged();
    Q_EMIT shareOwnerDisplayNameChanged();
    Q_EMIT shareOwnerAvatarChanged();
    Q_EMIT sharedWithMeExpiresChanged();
    Q_EMIT sharedWithMeRemainingTimeStringChanged();

    endResetModel();
}

void ShareModel::updateData()
{
    // Runs before any check, so each early return below leaves an empty model instead of the rows
    // of the previous item.
    resetData();

    if (_localPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath << "Is account state null:" << !_accountState;
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }

    _synchronizationFolder = FolderMan::instance()->folderForPath(_localPath);
    if (!_synchronizationFolder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath << "no responsible folder found";
        resetData();
        return;
    }

    qCDebug(lcShareModel) << "Updating share model data now.";

    // Cuts the folder's root and the slash after it. With root "/home/u/Sync" (12 characters) and
    // path "/home/u/Sync/Docs/a.txt", mid(13) gives "Docs/a.txt"; with a remote root of "/Team/"
    // the share path is then "/Team/Docs/a.txt". For the root itself the relative part is empty.
    const QString relativePath = _localPath.mid(_synchronizationFolder->cleanPath().size() + 1);
    _sharePath = _synchronizationFolder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord record;
    // A failed lookup falls back to a default record, so nothing half filled is used below.
    if (!_synchronizationFolder->journalDb().getFileRecord(relativePath, &record))
        record = {};

    // Resharing counts as refused only when the journal positively says so. With no valid record
    // or with null permissions the question stays open and the server's defaults apply until the
    // PROPFIND answers.
    const bool resharingRefused = record.isValid() && !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::CanReshare);
    if (resharingRefused)
        qCInfo(lcShareModel) << "File record says resharing not allowed";

    // A placeholder of the suffix mode is known to the server by its name without the suffix.
    if (record.isVirtualFile()) {
        const QSharedPointer<Vfs> vfs = _synchronizationFolder->vfs();
        if (vfs && vfs->mode() == Vfs::WithSuffix) {
            const QString suffix = vfs->fileSuffix();
            if (!suffix.isEmpty() && _sharePath.endsWith(suffix))
                _sharePath.chop(suffix.size());
        }
    }

    // A first value so that loading can begin before the server replies. After a refusal it is
    // empty, which keeps initShareManager from creating a manager; slotPropfindReceived tries
    // again if the server does grant sharing.
    _sharePermissions = resharingRefused ? SharePermissions() : SharePermissions::fromInt(uint(_accountState->account()->capabilities().shareDefaultPermissions()));
    Q_EMIT sharePermissionsChanged();

    const bool encrypted = record._e2eEncryptionStatus != SyncJournalFileRecord::NotEncrypted;
    if (record.isDirectory()) {
        // An encrypted folder without a mangled name is the top of its encrypted tree, as its own
        // name is still readable on the server. Folders further down carry a mangled name and
        // cannot be shared by themselves.
        if (!encrypted)
            _sharedItemType = SharedItemType::SharedItemTypeFolder;
        else if (record._e2eMangledName.isEmpty())
            _sharedItemType = SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
        else
            _sharedItemType = SharedItemType::SharedItemTypeEncryptedFolder;
    } else {
        _sharedItemType = encrypted ? SharedItemType::SharedItemTypeEncryptedFile : SharedItemType::SharedItemTypeFile;
    }
    // Encrypted files and inner folders are always disabled. A top-level encrypted folder is
    // enabled only from status 4 upwards, so status 3 disables it and 4 does not.
    const bool shareDisabled = encrypted
        && !(_sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder && record._e2eEncryptionStatus >= 4);
    if (shareDisabled != _isShareDisabledEncryptedFolder) {
        _isShareDisabledEncryptedFolder = shareDisabled;
        Q_EMIT isShareDisabledEncryptedFolderChanged();
    }

    // The three pseudo shares are made anew for each load, because they hold the account and the
    // share path, which must be final by now. Creating them adds no rows; handleLinkShare and
    // setupInternalLinkShare decide that later.
    _placeholderLinkShare = makePseudoShare(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = makePseudoShare(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare = makePseudoShare(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    auto *job = new PropfindJob(_accountState->account(), _sharePath);
    // Asked by namespace and name; the answer is keyed by name.
    job->setProperties({DavProperty::sharePermissions, DavProperty::fileId, DavProperty::privateLink, DavProperty::ownerId,
                        DavProperty::ownerDisplayName});
    job->setTimeout(shareModelPropfindTimeoutMsecs);
    _propfindJob = job;
    // Only the answer of the item shown now counts: a path or account changed meanwhile drops it.
    connect(job, &PropfindJob::result, this, [this, job](const QVariantMap &result) {
        if (job == _propfindJob)
            slotPropfindReceived(result);
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, job](QNetworkReply *reply) {
        if (job == _propfindJob)
            slotPropfindFailed(reply);
    });
    // Covers the PROPFIND only and ends in either of its two slots. The list of shares has its own
    // mark, set by setInitialShareFetchCompleted.
    setFetchOngoing(true);
    job->start();

    // Does not wait for the PROPFIND: if the first permissions already allow sharing, both
    // requests run side by side.
    initShareManager();
}

SharePtr ShareModel::makePseudoShare(const QString &id, Share::ShareType type) const
{
    // Needs a non-null account state with an account, which updateData has checked. The account's
    // own id fills both owner fields, and there is no recipient, so these rows never enter the
    // list of sharees or a group of equal names.
    const AccountPtr account = _accountState->account();
    return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _sharePath, type, false, SharePermissionAll, ShareePtr());
}

void ShareModel::setFetchOngoing(bool fetchOngoing)
{
    _fetchOngoing = fetchOngoing;
    Q_EMIT fetchOngoingChanged();
}

void ShareModel::setInitialShareFetchCompleted()
{
    // Signals at most once per load; resetData sets the flag back.
    if (_hasInitialShareFetchCompleted)
        return;
    _hasInitialShareFetchCompleted = true;
    Q_EMIT hasInitialShareFetchCompletedChanged();
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    setFetchOngoing(false);
    // The account state may have gone while the request was running, and the code below reads the
    // account.
    if (!_accountState || !_accountState->account())
        return;

    const QString sharePermissionsText = result.value(DavProperty::sharePermissions.key()).toString();
    // An answer without this property leaves the first permissions in place. A text that is not a
    // number converts to 0, which means no permissions at all.
    if (!sharePermissionsText.isEmpty()) {
        const SharePermissions oldPermissions = _sharePermissions;
        _sharePermissions = SharePermissions::fromInt(sharePermissionsText.toUInt());
        Q_EMIT sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << _sharePermissions;
        // Only the step from "may not share" to "may share" needs this second attempt, because
        // otherwise updateData has already had its chance to start the manager.
        if (!oldPermissions.testFlag(SharePermissionShare) && _sharePermissions.testFlag(SharePermissionShare)) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    const QString privateLinkUrl = result.value(DavProperty::privateLink.key()).toString();
    _numericFileId = result.value(DavProperty::fileId.key()).toByteArray();
    // The server's own private link is preferred; the one built from the file id is a fallback. If
    // the answer holds neither, the address stays empty and no internal link row is added.
    if (!privateLinkUrl.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _sharePath << privateLinkUrl;
        _privateLinkUrl = privateLinkUrl;
    } else if (!_numericFileId.isEmpty()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _sharePath << _numericFileId;
        _privateLinkUrl = _accountState->account()->deprecatedPrivateLinkUrl(_numericFileId).toString(QUrl::FullyEncoded);
    }

    // Must follow the assignment of the link, since the row is only added when _privateLinkUrl is
    // not empty.
    setupInternalLinkShare();
}

void ShareModel::slotPropfindFailed(QNetworkReply *reply)
{
    qCWarning(lcShareModel) << "Propfind for" << _sharePath << "failed";
    setFetchOngoing(false);
    // A null reply is reported as an unknown network error with an empty text, so listeners still
    // hear of the failure.
    Q_EMIT serverError(reply ? reply->error() : QNetworkReply::UnknownNetworkError, reply ? reply->errorString() : QString());
}

void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account())
        return;
    if (!canShare()) {
        qCWarning(lcShareModelSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    // Makes the call repeatable: updateData and slotPropfindReceived can both ask for a manager
    // during one load, and only the first gets as far as fetching.
    if (_manager)
        return;

    // The manager is a child of the model as well as held by the shared pointer. When the model is
    // destroyed, the pointer goes first and only posts a deferred deletion; the base class then
    // deletes the child, and the posted event goes with it.
    _manager = QSharedPointer<ShareManager>(new ShareManager(_accountState->account(), this), &QObject::deleteLater);
    connect(_manager.data(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_manager.data(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    connect(_manager.data(), &ShareManager::shareCreated, this, [this] {
        // The whole list again: the new share comes with everything the server made of it.
        if (_manager)
            _manager->fetchShares(_sharePath);
    });
    connect(_manager.data(), &ShareManager::linkShareCreated, this, &ShareModel::slotAddShare);
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    connect(_manager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        // A failed request also ends the initial loading state, so a view waiting for the first
        // list does not wait forever.
        setInitialShareFetchCompleted();
        qCWarning(lcShareModel) << "Error from server from ShareManager class and initShareManager" << code << message;
        Q_EMIT serverError(code, message);
    });

    // Two separate questions: the shares of this item, which become rows, and the shares through
    // which this account received it, which only fill the owner and expiry properties.
    _manager->fetchShares(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    // Set before the rows are added, and also when the list is empty, because an empty answer is a
    // finished one.
    setInitialShareFetchCompleted();
    qCInfo(lcShareModelSharing) << "Fetched" << shares.size() << "shares";

    const QString davUser = _accountState && _accountState->account() ? _accountState->account()->davUser() : QString();
    for (const SharePtr &share : shares) {
        // Shares of an item that belongs to someone else are theirs to show.
        if (share && share->account() && share->getUidFileOwner() == davUser)
            slotAddShare(share);
    }

    // Groups are keyed by row number, so they are built once all fetched rows are in place.
    rebuildDuplicateNameGroups();
    // slotAddShare already does this for each share, but with an empty list it never runs, and the
    // placeholder for a first link would be missing.
    handleLinkShare();
}

void ShareModel::rebuildDuplicateNameGroups()
{
    _duplicateDisplayNameShareIndices.clear();
    // Every row of a group maps to the same shared set, so removing one row can tell the others.
    // The display role is announced because membership switches the row to the longer name.
    const auto join = [this](int row, const QSharedPointer<QSet<int>> &group) {
        group->insert(row);
        _duplicateDisplayNameShareIndices.insert(row, group);
        const QModelIndex rowIndex = index(row);
        Q_EMIT dataChanged(rowIndex, rowIndex, {Qt::DisplayRole});
    };

    const int count = static_cast<int>(_shares.size());
    for (int i = 0; i < count; ++i) {
        // The row was already joined to an earlier row with the same name; starting from it again
        // would split the group.
        if (_duplicateDisplayNameShareIndices.contains(i))
            continue;
        const ShareePtr sharee = _shares.at(i)->getShareWith();
        if (!sharee)
            continue;
        const QString name = sharee->format();
        // For the names Sam, Kim, Sam: at row 0 the search finds row 2, then row 0 joins as well,
        // giving the group {0, 2}. Row 1 finds no twin, so its empty set is dropped and it keeps
        // the short name.
        const auto group = QSharedPointer<QSet<int>>::create();
        for (int j = i + 1; j < count; ++j) {
            const ShareePtr other = _shares.at(j)->getShareWith();
            if (other && other->format() == name)
                join(j, group);
        }
        if (!group->isEmpty())
            join(i, group);
    }
}

int ShareModel::removeFromDuplicateNameGroups(int removedRow)
{
    // Takes the row number as it was before the removal, because the groups still use the old
    // numbering, and renumbers all of them. The result is the new number of a row that has lost
    // its last twin, or -1. With row 1 removed from the group {1, 4}, row 4 is left alone and 3 is
    // returned.
    const auto movedUp = [removedRow](int row) { return row > removedRow ? row - 1 : row; };

    int aloneRow = -1;
    if (const auto group = _duplicateDisplayNameShareIndices.take(removedRow)) {
        group->remove(removedRow);
        // One row left means the name is unique again, so the row leaves the table and falls back
        // to the short text once the caller announces it.
        if (group->size() == 1) {
            aloneRow = *group->cbegin();
            _duplicateDisplayNameShareIndices.remove(aloneRow);
            group->clear();
        }
    }

    QHash<int, QSharedPointer<QSet<int>>> moved;
    // Several keys share one set, so each set must be renumbered only once. With row 3 removed,
    // {1, 5} becomes {1, 4}; a second pass would turn 4 into 3 and point at the wrong row.
    QSet<const QSet<int> *> movedGroups;
    for (auto it = _duplicateDisplayNameShareIndices.cbegin(); it != _duplicateDisplayNameShareIndices.cend(); ++it) {
        const QSharedPointer<QSet<int>> &group = it.value();
        if (!movedGroups.contains(group.data())) {
            QSet<int> rows;
            for (const int row : std::as_const(*group))
                rows.insert(movedUp(row));
            *group = rows;
            movedGroups.insert(group.data());
        }
        moved.insert(movedUp(it.key()), group);
    }
    _duplicateDisplayNameShareIndices = moved;
    return aloneRow < 0 ? -1 : movedUp(aloneRow);
}

void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcShareModelSharing) << "Fetched" << shares.size() << "shares that have been shared_with_me";
    if (!_accountState || !_accountState->account())
        return;
    const AccountPtr account = _accountState->account();

    for (const SharePtr &share : shares) {
        // Shares this account made itself say nothing about someone else owning the item.
        if (!share || share->getUidOwner() == account->davUser())
            continue;

        // If several shares qualify, each overwrites the values before it, so the last one in the
        // list decides the owner shown.
        _displayShareOwner = true;
        Q_EMIT displayShareOwnerChanged();
        _shareOwnerDisplayName = share->getOwnerDisplayName();
        Q_EMIT shareOwnerDisplayNameChanged();
        _shareOwnerAvatar = QStringLiteral("image://avatars/user-id=%1/local-account:%2").arg(share->getUidOwner(), account->displayName());
        Q_EMIT shareOwnerAvatarChanged();

        const auto userShare = share.objectCast<UserGroupShare>();
        // The remaining time is only taken from a share made to this very user. One received
        // through a group or room still sets the owner above but leaves the expiry as it was.
        if (share->getShareType() != Share::TypeUser || !userShare || !userShare->getShareWith()
            || userShare->getShareWith()->shareWith() != account->davUser()) {
            continue;
        }
        const QDate expireDate = userShare->getExpireDate();
        // Whole days from today: on 10 March an expiry on 13 March gives "3 days", on 11 March "1
        // day" and on 10 March "Today". Without a valid date the count is also 0, but
        // _sharedWithMeExpires is then false.
        const qint64 days = expireDate.isValid() ? QDate::currentDate().daysTo(expireDate) : 0;
        _sharedWithMeExpires = expireDate.isValid();
        Q_EMIT sharedWithMeExpiresChanged();
        if (days >= 2)
            _sharedWithMeRemainingTimeString = tr("%1 days").arg(days);
        else if (days == 1)
            _sharedWithMeRemainingTimeString = tr("%1 day").arg(days);
        else
            _sharedWithMeRemainingTimeString = tr("Today");
        Q_EMIT sharedWithMeRemainingTimeStringChanged();
    }
}

void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share)
        return;

    const QString shareId = share->getId();
    // Decides between replacing and appending, so a share fetched twice does not get a second row.
    // The index is persistent, so it still names the right row after others were inserted or
    // removed before it.
    const QPersistentModelIndex existing = _shareIdIndexHash.value(shareId);
    QModelIndex shareIndex;
    if (existing.isValid()) {
        _shares[existing.row()] = share;
        shareIndex = existing;
        // An empty role list means that every role may have changed, which fits a whole object
        // being exchanged.
        Q_EMIT dataChanged(shareIndex, shareIndex, {});
    } else {
        const int row = static_cast<int>(_shares.size());
        beginInsertRows({}, row, row);
        _shares.append(share);
        endInsertRows();
        // index() checks against rowCount, so the entry has to be in the list before its index can
        // be made.
        shareIndex = index(row);
        if (const ShareePtr sharee = share->getShareWith()) {
            _sharees.append(sharee);
            Q_EMIT shareesChanged();
        }
    }
    _shareIdIndexHash.insert(shareId, QPersistentModelIndex(shareIndex));

    connectShareSignals(share);
    // Must come after the id is recorded and the signals are connected, since it can change the
    // rows itself: a first real link makes it remove the placeholder, looked up by id. It then
    // calls itself through the slots once more and finds nothing left to do.
    handleLinkShare();
    Q_EMIT sharesChanged();
}

void ShareModel::connectShareSignals(const SharePtr &share)
{
    // The handlers capture the id, not the shared pointer. A share held by its own connections
    // would never be freed, and looking the id up on each signal finds the current row even if
    // rows have moved.
    const QString shareId = share->getId();
    Share *record = share.data();
    // A record listed again replaces the old one; its connections are made anew.
    record->disconnect(this);

    connect(record, &Share::serverError, this, [this](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
        Q_EMIT serverError(code, message);
    });
    connect(record, &Share::passwordSetError, this, [this, shareId](int code, const QString &message) {
        // The refused password is forgotten before the roles are announced, so a view reading
        // PasswordRole at that moment no longer gets it.
        _shareIdRecentlySetPasswords.remove(shareId);
        slotSharePasswordSet(shareId);
        Q_EMIT passwordSetError(shareId, code, message);
    });
    // The only way a deleted server share loses its row: deleteShare just sends the request, and
    // the row goes when this signal confirms it.
    connect(record, &Share::shareDeleted, this, [this, shareId] { slotRemoveShareWithId(shareId); });
    connect(record, &Share::permissionsSet, this, [this, shareId] { slotSharePermissionsSet(shareId); });
    connect(record, &Share::passwordSet, this, [this, shareId] { slotSharePasswordSet(shareId); });

    if (const auto *linkShare = qobject_cast<LinkShare *>(record)) {
        connect(linkShare, &LinkShare::noteSet, this, [this, shareId] { slotShareNoteSet(shareId); });
        connect(linkShare, &LinkShare::labelSet, this, [this, shareId] { slotShareLabelSet(shareId); });
        connect(linkShare, &LinkShare::expireDateSet, this, [this, shareId] { slotShareExpireDateSet(shareId); });
        connect(linkShare, &Share::hideDownloadSet, this, [this, shareId] { slotHideDownloadSet(shareId); });
    } else if (const auto *userGroupShare = qobject_cast<UserGroupShare *>(record)) {
        connect(userGroupShare, &UserGroupShare::noteSet, this, [this, shareId] { slotShareNoteSet(shareId); });
        connect(userGroupShare, &UserGroupShare::expireDateSet, this, [this, shareId] { slotShareExpireDateSet(shareId); });
    }
}

void ShareModel::handleLinkShare()
{
    // Ordinary items get the plain link placeholder, top-level encrypted folders the file drop
    // one. Other encrypted items get neither, as no link can be created for them.
    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (isSecureFileDropSupportedFolder())
        handleSecureFileDropLinkShare();
}

void ShareModel::handlePlaceholderLinkShare()
{
    bool linkSharePresent = false;
    bool placeholderPresent = false;
    // Entries are used without a null test; slotAddShare and setupInternalLinkShare keep null
    // shares out of the list, and new code that appends must do the same.
    for (const SharePtr &share : std::as_const(_shares)) {
        linkSharePresent = linkSharePresent || share->getShareType() == Share::TypeLink;
        placeholderPresent = placeholderPresent || share->getShareType() == Share::TypePlaceholderLink;
    }

    // Keeps the rule that a real link and the placeholder are not shown together. The first link
    // drives the placeholder out; when the last one is removed, slotRemoveShareWithId calls
    // handleLinkShare again and the placeholder returns.
    if (linkSharePresent && placeholderPresent)
        slotRemoveShareWithId(placeholderLinkShareId);
    else if (!linkSharePresent && !placeholderPresent && publicLinkSharesEnabled() && _placeholderLinkShare)
        slotAddShare(_placeholderLinkShare);

    Q_EMIT sharesChanged();
}

void ShareModel::handleSecureFileDropLinkShare()
{
    bool linkSharePresent = false;
    bool placeholderPresent = false;
    for (const SharePtr &share : std::as_const(_shares)) {
        linkSharePresent = linkSharePresent || share->getShareType() == Share::TypeLink;
        placeholderPresent = placeholderPresent || share->getShareType() == Share::TypeSecureFileDropPlaceholderLink;
    }

    // The same exchange as for ordinary links, but with the pseudo share made for file drops.
    if (linkSharePresent && placeholderPresent)
        slotRemoveShareWithId(secureFileDropPlaceholderLinkShareId);
    else if (!linkSharePresent && !placeholderPresent && _secureFileDropPlaceholderLinkShare)
        slotAddShare(_secureFileDropPlaceholderLinkShare);
}

void ShareModel::setupInternalLinkShare()
{
    // The row appears only when there is an address to show and the item is not encrypted. A
    // PROPFIND answer that brought no link simply ends here.
    if (!_accountState || !_accountState->account() || _localPath.isEmpty() || _privateLinkUrl.isEmpty() || isEncryptedItem()
        || !_internalLinkShare) {
        return;
    }
    const int row = static_cast<int>(_shares.size());
    beginInsertRows({}, row, row);
    _shares.append(_internalLinkShare);
    endInsertRows();
    Q_EMIT internalLinkReady();
}

void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;

    // A password remembered for display must not outlive its share.
    _shareIdRecentlySetPasswords.remove(shareId);
    // take() forgets the id first, so a nested or repeated call for the same share ends at the
    // check above instead of removing a second row.
    const QPersistentModelIndex shareIndex = _shareIdIndexHash.take(shareId);
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << shareIndex;
        return;
    }

    // The plain number is kept because the persistent index turns invalid once its row is removed,
    // while the group update below still needs the old position.
    const int row = shareIndex.row();
    if (const ShareePtr sharee = _shares.at(row)->getShareWith()) {
        // Shared pointers compare by address, so this removes exactly the recipient object of the
        // row, not another one with the same name.
        _sharees.removeAll(sharee);
        Q_EMIT shareesChanged();
    }

    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    // Runs after the row is gone, so that the number it returns fits the list as it now is.
    const int aloneRow = removeFromDuplicateNameGroups(row);
    if (aloneRow >= 0) {
        const QModelIndex aloneIndex = index(aloneRow);
        Q_EMIT dataChanged(aloneIndex, aloneIndex, {Qt::DisplayRole});
    }

    // If this was the last real link, the placeholder is put back here.
    handleLinkShare();
    Q_EMIT sharesChanged();
}

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    // Changes only the sharees property; no row is added, and a recipient added twice is listed
    // twice.
    _sharees.append(sharee);
    Q_EMIT shareesChanged();
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    _sharees.removeAll(sharee);
    Q_EMIT shareesChanged();
}

QModelIndex ShareModel::indexOfShareId(const QString &shareId) const
{
    if (shareId.isEmpty())
        return {};
    // An unknown id yields a default index, which is invalid. Callers must test it before use.
    return _shareIdIndexHash.value(shareId);
}

void ShareModel::announceRoles(const QString &shareId, const QList<int> &roles)
{
    // The slots for finished changes all report through here. An id without a row is passed over
    // silently, which covers a late answer for a share that has been removed in the meantime.
    const QModelIndex shareIndex = indexOfShareId(shareId);
    if (shareIndex.isValid())
        Q_EMIT dataChanged(shareIndex, shareIndex, roles);
}

void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (isInProgress == _sharePermissionChangeInProgress)
        return;
    // The flag is stored before the role is announced, so a view that reads it straight away sees
    // the new value.
    _sharePermissionChangeInProgress = isInProgress;
    announceRoles(shareId, {IsSharePermissionsChangeInProgress});
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress)
{
    if (isInProgress == _hideDownloadEnabledChangeInProgress)
        return;
    _hideDownloadEnabledChangeInProgress = isInProgress;
    announceRoles(shareId, {IsHideDownloadEnabledChangeInProgress});
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    announceRoles(shareId, {EditingAllowedRole, CurrentPermissionModeRole});
    // Ends the change begun in togglePermission or changePermissionModeFromQml; until this point
    // further permission changes are dropped.
    setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    announceRoles(shareId, {PasswordProtectEnabledRole, PasswordRole});
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    announceRoles(shareId, {HideDownloadEnabledRole});
    // Counterpart of toggleHideDownloadFromQml: the confirmation opens the way for the next
    // change.
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    announceRoles(shareId, {NoteEnabledRole, NoteRole});
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    // The label is part of the displayed name of a link, so the display role changes along with
    // it.
    announceRoles(shareId, {Qt::DisplayRole, LinkShareLabelRole});
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    announceRoles(shareId, {ExpireDateEnabledRole, ExpireDateRole});
}

// Expects a non-null share, which deleteShare has checked. With an account present it always ends
// in a serverError signal, and the share keeps its row.
void ShareModel::slotDeleteE2EeShare(const SharePtr &share)
{
    if (!_accountState || !_accountState->account())
        return;
    const AccountPtr account = _accountState->account();

    Folder *shareFolder = nullptr;
    for (Folder *folder : FolderMan::instance()->map()) {
        // Compares the account as well as the path, because two accounts can each sync a folder
        // with the same remote path.
        if (folder->accountState() && folder->accountState()->account() == account && Share::remotePathHolds(folder->remotePath(), share->path()))
            shareFolder = folder;
    }
    if (!shareFolder) {
        Q_EMIT serverError(404, tr("Could not find local folder for %1").arg(share->path()));
        return;
    }
    // Removing a recipient from an end-to-end-encrypted folder means updating the folder's
    // encrypted metadata first, which this client does not keep: say so rather than do nothing.
    qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
    Q_EMIT serverError(-1, tr("Shares in end-to-end encrypted folders cannot be removed with this client."));
}

// ---------------------------------------------------------------------------------------------
// Operations

void ShareModel::togglePermission(const SharePtr &share, SharePermission permission, bool enable)
{
    // One permission change at a time for the whole model; a second one is dropped.
    if (!share || _sharePermissionChangeInProgress)
        return;
    SharePermissions permissions = share->getPermissions();
    // The mark is set before the request goes out, so the confirmation, which clears it, cannot
    // come first.
    setSharePermissionChangeInProgress(share->getId(), true);
    // Only the one flag changes and the rest are sent as they are: enabling Update on a share with
    // Read and Share gives Read, Update and Share.
    permissions.setFlag(permission, enable);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    togglePermission(share, SharePermissionUpdate, enable);
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(shareFromVariant(share), enable);
}

void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    togglePermission(share, SharePermissionShare, enable);
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(shareFromVariant(share), enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &share, SharePermissionsMode permissionMode)
{
    const SharePtr sharePtr = shareFromVariant(share);
    if (!sharePtr || _sharePermissionChangeInProgress)
        return;

    const QModelIndex shareIndex = indexOfShareId(sharePtr->getId());
    // The current mode is read from the row, so a share that is not listed here cannot be changed.
    if (!checkIndex(shareIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << sharePtr->getId() << ", invalid share index: " << shareIndex;
        return;
    }
    // Compares modes, not flags. A share with full editing plus Share already counts as upload and
    // editing, so choosing that mode again sends nothing and leaves its Share flag alone.
    if (shareIndex.data(CurrentPermissionModeRole).toInt() == static_cast<int>(permissionMode))
        return;

    // Unlike togglePermission, a mode replaces the whole set. A share with Read, Update, Create,
    // Delete and Share switched to view only keeps just Read, so the right to reshare is lost as
    // well.
    SharePermissions permissions = shareModelViewOnlyPermissions;
    if (permissionMode == SharePermissionsMode::ModeUploadAndEditing)
        permissions = shareModelUploadAndEditingPermissions;
    else if (permissionMode == SharePermissionsMode::ModeFileDropOnly)
        permissions = shareModelFileDropOnlyPermissions;

    setSharePermissionChangeInProgress(sharePtr->getId(), true);
    sharePtr->setPermissions(permissions);
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &share, bool enable)
{
    const SharePtr sharePtr = shareFromVariant(share);
    if (!sharePtr || _hideDownloadEnabledChangeInProgress)
        return;
    const auto linkShare = sharePtr.objectCast<LinkShare>();
    // Only links know this setting. Returning before the mark is set matters, because no
    // confirmation would come to clear it.
    if (!linkShare)
        return;
    setHideDownloadEnabledChangeInProgress(linkShare->getId(), true);
    linkShare->setHideDownload(enable);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share)
        return;
    if (!enable) {
        // An empty password is the request to remove the protection.
        share->setPassword({});
        return;
    }
    const QString password = generatePassword();
    // The generated password is remembered before it is sent, so when passwordSet arrives and
    // PasswordRole is read, the user can see and copy it. passwordSetError takes it out again.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(shareFromVariant(share), enable);
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share)
        return;
    // Stored first for the same reason as a generated one: the confirmation makes the view read it
    // back.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(shareFromVariant(share), password);
}

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable) const
{
    // Switching on starts with tomorrow, so on 10 March the share gets 11 March, which the user
    // can then move. Switching off sends an invalid date. The view changes only when the share
    // reports expireDateSet.
    if (share)
        shareModelSetExpireDate(share, enable ? QDate::currentDate().addDays(1) : QDate());
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable) const
{
    toggleShareExpirationDate(shareFromVariant(share), enable);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 expireDateMsecs) const
{
    if (share)
        shareModelSetExpireDate(share, Quick::DateFieldBackend::utcDateOfMsecs(expireDateMsecs));
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &expireDateMsecs) const
{
    setShareExpireDate(shareFromVariant(share), expireDateMsecs.toLongLong());
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label) const
{
    if (linkShare)
        linkShare->setLabel(label);
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label) const
{
    // The cast gives null for a share that is not a link, and the call then does nothing.
    setLinkShareLabel(shareFromVariant(linkShare).objectCast<LinkShare>(), label);
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note) const
{
    if (!share)
        return;
    // Shares of any other class have no note, and the call passes without effect.
    if (const auto linkShare = share.objectCast<LinkShare>())
        linkShare->setNote(note);
    else if (const auto userGroupShare = share.objectCast<UserGroupShare>())
        userGroupShare->setNote(note);
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note) const
{
    setShareNote(shareFromVariant(share), note);
}

void ShareModel::createNewLinkShare() const
{
    // Inside an encrypted tree only the top-level folder can carry a link, and then only as a file
    // drop, so other encrypted items are refused before anything is sent.
    if (isEncryptedItem() && !isSecureFileDropSupportedFolder()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    if (!_manager || !_accountState || !_accountState->account())
        return;

    const Capabilities &caps = _accountState->account()->capabilities();
    // If the server wants a password offered, the link is created with a generated one from the
    // start, so it does not exist unprotected for a moment. Otherwise the password is empty;
    // should the server insist on one, the manager's signal is passed on as
    // requestPasswordForLinkShare.
    const QString password = caps.isValid() && caps.sharePublicLinkAskOptionalPassword() ? generatePassword() : QString();
    if (isSecureFileDropSupportedFolder())
        _manager->createSecureFileDropShare(_sharePath, {}, password);
    else
        _manager->createLinkShare(_sharePath, {}, password);
}

void ShareModel::createNewLinkShareWithPassword(const QString &password) const
{
    if (_manager)
        _manager->createLinkShare(_sharePath, {}, password);
}

void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    qCInfo(lcShareModel) << "Creating new user/group share for sharee: " << sharee->format();

    if (sharee->type() == Sharee::Email) {
        const Capabilities *caps = capabilities();
        if (caps && caps->shareEmailPasswordEnforced()) {
            // Nothing is created yet. The listener is expected to obtain a password and call
            // createNewUserGroupShareWithPassword with the same sharee.
            Q_EMIT requestPasswordForEmailSharee(sharee);
            return;
        }
    }
    if (!_manager)
        return;

    if (isSecureFileDropSupportedFolder()) {
        if (!_synchronizationFolder) {
            qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath << "no responsible folder found";
            return;
        }
        // Encrypted folders take a separate route through the manager instead of the plain request
        // below.
        _manager->createE2EeShareJob(_sharePath, sharee, _sharePermissions);
        return;
    }
    // The cast relies on the sharee types and share types having the same numbers, so a value
    // added to one enum must match the other. The new share gets the permissions known for the
    // item itself.
    _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _sharePermissions);
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    createNewUserGroupShare(shareeFromVariant(sharee));
}

void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password) const
{
    // Skips the check for an enforced mail password made in createNewUserGroupShare, since the
    // password is already at hand.
    if (sharee && _manager)
        _manager->createShare(_sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _sharePermissions, password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password) const
{
    createNewUserGroupShareWithPassword(shareeFromVariant(sharee), password);
}

void ShareModel::deleteShare(const SharePtr &share)
{
    if (!share)
        return;
    // Recipient shares on encrypted items are diverted, while links on them are deleted the usual
    // way.
    if (isEncryptedItem() && Share::isShareTypeUserGroupEmailRoomOrRemote(share->getShareType())) {
        slotDeleteE2EeShare(share);
        return;
    }
    share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share)
{
    deleteShare(shareFromVariant(share));
}

} // namespace Vyn
