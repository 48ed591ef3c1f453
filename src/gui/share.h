#pragma once

#include "filedetails/sharee.h"
#include "libsync/account.h"

#include <QDate>
#include <QFlags>
#include <QJsonValue>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class QJsonDocument;

namespace Vyn {

class OcsShareJob;

/// The server's permission bits of a share.
enum SharePermission : uint {
    SharePermissionRead = 1, ///< view; for a link to a folder: list it
    SharePermissionUpdate = 2, ///< edit
    SharePermissionCreate = 4, ///< upload
    SharePermissionDelete = 8,
    SharePermissionShare = 16, ///< reshare
    SharePermissionAll = 31,
};
Q_DECLARE_FLAGS(SharePermissions, SharePermission)
Q_DECLARE_OPERATORS_FOR_FLAGS(SharePermissions)

/**
 * One grant of access to a server item, as the server lists it: what every share has, and the
 * changes every share allows (password, permissions, deletion).
 *
 * Each change sends one request; the record keeps its value until the server has accepted the
 * change, then takes the value and emits the change's signal. A refusal leaves the record as it
 * was and comes as serverError (passwordSetError for the password) with the server's status
 * code and message. Records are shared through SharePtr and have no parent.
 */
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Vyn::AccountPtr account READ account CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(Vyn::Share::ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)
    Q_PROPERTY(Vyn::SharePermissions permissions READ getPermissions NOTIFY permissionsSet)
    Q_PROPERTY(Vyn::ShareePtr shareWith READ getShareWith CONSTANT)

public:
    /// The server's share types; the negative ones are rows of the share model's own.
    enum ShareType {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = 0,
        TypeGroup = 1,
        TypeLink = 3,
        TypeEmail = 4,
        TypeRemote = 6,
        TypeTeam = 7,
        TypeRoom = 10,
    };
    Q_ENUM(ShareType)

    Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner, const QString &ownerDisplayName,
          const QString &path, ShareType shareType, bool isPasswordSet, SharePermissions permissions, ShareePtr shareWith);

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString path() const { return _path; }
    [[nodiscard]] QString getId() const { return _id; }
    [[nodiscard]] QString getUidOwner() const { return _uidOwner; }
    [[nodiscard]] QString getUidFileOwner() const { return _uidFileOwner; }
    [[nodiscard]] QString getOwnerDisplayName() const { return _ownerDisplayName; }
    [[nodiscard]] ShareType getShareType() const { return _shareType; }
    /// The recipient; null for links.
    [[nodiscard]] ShareePtr getShareWith() const { return _shareWith; }
    [[nodiscard]] SharePermissions getPermissions() const { return _permissions; }
    [[nodiscard]] bool isPasswordSet() const { return _isPasswordSet; }

    /// Whether shares of this type go to a user, group, e-mail address, conversation or
    /// federated recipient (not a team, not a link).
    [[nodiscard]] static bool isShareTypeUserGroupEmailRoomOrRemote(int type);

    /// Has the next sync of every sync folder of @p account that holds the server path
    /// @p sharePath read that path from the server again, and starts those syncs soon: a new or
    /// removed share changes what the server reports for the item.
    static void refreshSharedItemFolder(const AccountPtr &account, const QString &sharePath);
    /// Whether the server path @p sharePath lies in (or is) the sync folder's remote path.
    [[nodiscard]] static bool remotePathHolds(const QString &remotePath, const QString &sharePath);
    /// The date of an expiry as the server writes it ("yyyy-MM-dd hh:mm:ss"); null for anything else.
    [[nodiscard]] static QDate expireDateFromJson(const QJsonValue &value);

public Q_SLOTS:
    /// An empty password removes it.
    void setPassword(const QString &password);
    void setPermissions(Vyn::SharePermissions permissions);
    void deleteShare();

Q_SIGNALS:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void hideDownloadSet();
    void passwordSetError(int code, const QString &message);

protected:
    /// A request for this share whose failure comes as serverError.
    OcsShareJob *createJob();
    /// The expiry date after a successful change: the server's, else the one asked for.
    [[nodiscard]] static QDate expireDateFromReply(const QJsonDocument &reply, const QVariant &requested);

    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    SharePermissions _permissions;
    ShareePtr _shareWith;

private Q_SLOTS:
    void slotPasswordSet(const QJsonDocument &reply, const QVariant &value);
    void slotSetPasswordError(int statusCode, const QString &message);
    void slotPermissionsSet(const QJsonDocument &reply, const QVariant &value);
    void slotDeleted();
    void slotOcsError(int statusCode, const QString &message);
};

using SharePtr = QSharedPointer<Share>;

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::SharePtr)
