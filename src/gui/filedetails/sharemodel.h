#pragma once

#include "accountstatefwd.h"
#include "filedetails/sharee.h"
#include "linkshare.h"
#include "share.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QVariantList>

class QNetworkReply;

// The meta-object code registers Vyn::AccountState types, for which it needs the whole class.
Q_MOC_INCLUDE("accountstate.h")

namespace Vyn {

class Folder;
class PropfindJob;
class ShareManager;

/**
 * The shares of one local file or folder of one account, one row each, for the sharing page.
 *
 * Bound to an account state and a local path, it finds the item on the server through its sync
 * folder, asks for the item's share permissions and private link, and lists the item's shares
 * with up to two rows of its own: the offer to create a public link (or a secure file drop link
 * in an end-to-end-encrypted top-level folder) while there is none, and the item's internal link.
 * The rows follow what the share records and the share manager report; the operations only send
 * requests. Answers that belong to an item shown before are dropped.
 *
 * Texts from the server (recipients' and owners' names, notes, labels) are plain text, to be
 * shown as such.
 */
class ShareModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Vyn::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder READ isShareDisabledEncryptedFolder NOTIFY isShareDisabledEncryptedFolderChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(bool serverAllowsResharing READ serverAllowsResharing NOTIFY serverAllowsResharingChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    Q_PROPERTY(bool displayShareOwner READ displayShareOwner NOTIFY displayShareOwnerChanged)
    Q_PROPERTY(QString shareOwnerDisplayName READ shareOwnerDisplayName NOTIFY shareOwnerDisplayNameChanged)
    Q_PROPERTY(QString shareOwnerAvatar READ shareOwnerAvatar NOTIFY shareOwnerAvatarChanged)
    Q_PROPERTY(bool sharedWithMeExpires READ sharedWithMeExpires NOTIFY sharedWithMeExpiresChanged)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString READ sharedWithMeRemainingTimeString NOTIFY sharedWithMeRemainingTimeStringChanged)

public:
    enum Roles {
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        ResharingAllowedRole,
    };
    Q_ENUM(Roles)

    /// The share record's types under the names QML uses, with the model's own rows.
    enum ShareType {
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeTeam = Share::TypeTeam,
        ShareTypeRoom = Share::TypeRoom,
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    Q_ENUM(ShareType)

    enum class SharedItemType {
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile,
        SharedItemTypeFolder,
        SharedItemTypeEncryptedFile,
        SharedItemTypeEncryptedFolder,
        SharedItemTypeEncryptedTopLevelFolder,
    };
    Q_ENUM(SharedItemType)

    enum class SharePermissionsMode {
        ModeViewOnly,
        ModeUploadAndEditing,
        ModeFileDropOnly,
    };
    Q_ENUM(SharePermissionsMode)

    explicit ShareModel(QObject *parent = nullptr);
    ~ShareModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const;
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] bool accountConnected() const;
    /// The account's capabilities are known (account state, account and valid capabilities).
    [[nodiscard]] bool validCapabilities() const;
    [[nodiscard]] bool sharingEnabled() const;
    [[nodiscard]] bool publicLinkSharesEnabled() const;
    [[nodiscard]] bool userGroupSharingEnabled() const;
    [[nodiscard]] bool canShare() const;
    [[nodiscard]] bool isShareDisabledEncryptedFolder() const { return _isShareDisabledEncryptedFolder; }
    [[nodiscard]] bool fetchOngoing() const { return _fetchOngoing; }
    [[nodiscard]] bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    [[nodiscard]] bool serverAllowsResharing() const;
    /// The recipients of the listed shares, each a variant holding a ShareePtr.
    [[nodiscard]] QVariantList sharees() const;
    [[nodiscard]] bool displayShareOwner() const { return _displayShareOwner; }
    [[nodiscard]] QString shareOwnerDisplayName() const { return _shareOwnerDisplayName; }
    [[nodiscard]] QString shareOwnerAvatar() const { return _shareOwnerAvatar; }
    [[nodiscard]] bool sharedWithMeExpires() const { return _sharedWithMeExpires; }
    [[nodiscard]] QString sharedWithMeRemainingTimeString() const { return _sharedWithMeRemainingTimeString; }

    /// The item's server path, as every share request names it; empty until bound.
    [[nodiscard]] QString sharePath() const { return _sharePath; }
    [[nodiscard]] SharedItemType sharedItemType() const { return _sharedItemType; }
    /// An item of an end-to-end-encrypted folder (or such a folder).
    [[nodiscard]] bool isEncryptedItem() const;
    /// An end-to-end-encrypted top-level folder of an account that supports secure file drop.
    [[nodiscard]] bool isSecureFileDropSupportedFolder() const;

    /// The row's text; @p verbose adds the recipient's identifier, for recipients whose names repeat.
    [[nodiscard]] QString displayStringForShare(const SharePtr &share, bool verbose) const;
    [[nodiscard]] QString iconUrlForShare(const SharePtr &share) const;
    [[nodiscard]] QString avatarUrlForShare(const SharePtr &share) const;
    [[nodiscard]] bool expireDateEnforcedForShare(const SharePtr &share) const;
    /// The latest expiry date the server allows for the share, as milliseconds of its 00:00 UTC;
    /// 0 when it enforces none.
    [[nodiscard]] qint64 enforcedMaxExpireDateForShare(const SharePtr &share) const;

    /// A new password for a share: 24 to 28 characters with a digit, an upper-case and a
    /// lower-case letter and a special character, from the crypto library's generator.
    [[nodiscard]] Q_INVOKABLE static QString generatePassword();

    /// The ids of the model's own rows.
    static const QString placeholderLinkShareId;
    static const QString internalLinkShareId;
    static const QString secureFileDropPlaceholderLinkShareId;

public Q_SLOTS:
    void setAccountState(Vyn::AccountState *accountState);
    void setLocalPath(const QString &localPath);

    void createNewLinkShare() const;
    void createNewLinkShareWithPassword(const QString &password) const;
    void createNewUserGroupShare(const Vyn::ShareePtr &sharee);
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const Vyn::ShareePtr &sharee, const QString &password) const;
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password) const;
    void deleteShare(const Vyn::SharePtr &share);
    void deleteShareFromQml(const QVariant &share);

    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    void toggleShareAllowEditing(const Vyn::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const Vyn::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const Vyn::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void toggleShareExpirationDate(const Vyn::SharePtr &share, bool enable) const;
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable) const;
    void changePermissionModeFromQml(const QVariant &share, Vyn::ShareModel::SharePermissionsMode permissionMode);
    void setLinkShareLabel(const QSharedPointer<Vyn::LinkShare> &linkShare, const QString &label) const;
    void setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label) const;
    /// The share expires on the UTC day of the instant @p expireDateMsecs.
    void setShareExpireDate(const Vyn::SharePtr &share, qint64 expireDateMsecs) const;
    /// As setShareExpireDate; the milliseconds come as a variant, which QML numbers fit into.
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &expireDateMsecs) const;
    void setSharePassword(const Vyn::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void setShareNote(const Vyn::SharePtr &share, const QString &note) const;
    void setShareNoteFromQml(const QVariant &share, const QString &note) const;

Q_SIGNALS:
    void accountStateChanged();
    void localPathChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    void sharePermissionsChanged();
    void isShareDisabledEncryptedFolderChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void serverAllowsResharingChanged();
    void shareesChanged();
    void displayShareOwnerChanged();
    void shareOwnerDisplayNameChanged();
    void shareOwnerAvatarChanged();
    void sharedWithMeExpiresChanged();
    void sharedWithMeRemainingTimeStringChanged();

    void internalLinkReady();
    void serverError(int code, const QString &message);
    void passwordSetError(const QString &shareId, int code, const QString &message);
    void requestPasswordForLinkShare();
    void requestPasswordForEmailSharee(const Vyn::ShareePtr &sharee);
    /// After rows were added or removed by the server's answers.
    void sharesChanged();

private Q_SLOTS:
    void resetData();
    void updateData();
    void initShareManager();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void handleLinkShare();
    void setupInternalLinkShare();
    void setSharePermissionChangeInProgress(const QString &shareId, bool isInProgress);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool isInProgress);
    void slotPropfindReceived(const QVariantMap &result);
    void slotAddShare(const Vyn::SharePtr &share);
    void slotRemoveShareWithId(const QString &shareId);
    void slotSharesFetched(const QList<Vyn::SharePtr> &shares);
    void slotSharedWithMeFetched(const QList<Vyn::SharePtr> &shares);
    void slotAddSharee(const Vyn::ShareePtr &sharee);
    void slotRemoveSharee(const Vyn::ShareePtr &sharee);
    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);
    void slotDeleteE2EeShare(const Vyn::SharePtr &share);

private:
    /// A pseudo share of the model's own for the item (no recipient, all permissions).
    [[nodiscard]] SharePtr makePseudoShare(const QString &id, Share::ShareType type) const;
    void connectShareSignals(const SharePtr &share);
    /// The PROPFIND of the current item failed.
    void slotPropfindFailed(QNetworkReply *reply);
    /// The rows whose recipients have the same display text, rebuilt from the share list.
    void rebuildDuplicateNameGroups();
    /// Takes a removed row out of its group and moves the rows behind it up; returns the row
    /// that was left alone in its group (it shows its short text again), or -1.
    int removeFromDuplicateNameGroups(int removedRow);
    void announceRoles(const QString &shareId, const QList<int> &roles);
    [[nodiscard]] QModelIndex indexOfShareId(const QString &shareId) const;
    /// The row's answer to a role that depends on the share's class.
    [[nodiscard]] QVariant shareData(const SharePtr &share, int row, int role) const;
    [[nodiscard]] SharePermissionsMode permissionModeOf(SharePermissions permissions) const;
    /// Sets or clears one permission bit, once no other permission change is pending.
    void togglePermission(const SharePtr &share, SharePermission permission, bool enable);
    void setFetchOngoing(bool fetchOngoing);
    void setInitialShareFetchCompleted();
    [[nodiscard]] const Capabilities *capabilities() const;

    QPointer<AccountState> _accountState;
    QString _localPath;
    QString _sharePath;
    QPointer<Folder> _synchronizationFolder;
    QSharedPointer<ShareManager> _manager;
    /// The item's PROPFIND now under way; the answers of earlier ones are dropped.
    QPointer<PropfindJob> _propfindJob;

    QList<SharePtr> _shares;
    QHash<QString, QPersistentModelIndex> _shareIdIndexHash;
    QHash<QString, QString> _shareIdRecentlySetPasswords;
    QList<ShareePtr> _sharees;
    /// Row number -> the rows that share its recipient's display text.
    QHash<int, QSharedPointer<QSet<int>>> _duplicateDisplayNameShareIndices;

    SharePermissions _sharePermissions;
    SharedItemType _sharedItemType = SharedItemType::SharedItemTypeUndefined;
    QString _privateLinkUrl;
    QByteArray _numericFileId;

    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderLinkShare;

    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    bool _sharePermissionChangeInProgress = false;
    bool _hideDownloadEnabledChangeInProgress = false;
    bool _isShareDisabledEncryptedFolder = false;
    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;
};

} // namespace Vyn
