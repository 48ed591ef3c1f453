#pragma once

#include "syncfileitemfwd.h"
#include "csync/remotepermissions.h"
#include "csync/syncitemenums.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Vyn {

class ConflictRecord;
class SyncJournalFileRecord;
struct SyncJournalFileLockInfo;

/// Lock enumerations shared by items, records and the account's lock calls.
namespace SyncFileItemEnums {
Q_NAMESPACE

enum class LockStatus {
    UnlockedItem = 0,
    LockedItem = 1,
};
Q_ENUM_NS(LockStatus)

enum class LockOwnerType {
    UserLock = 0, ///< a lock the user takes by hand
    AppLock = 1, ///< a lock taken by an online editor
    TokenLock = 2, ///< a lock this client takes for itself (office files, edit locally)
};
Q_ENUM_NS(LockOwnerType)
} // namespace SyncFileItemEnums

/**
 * One item of a sync run: what the run decided for it, and after propagation how it went.
 *
 * Items travel as SyncFileItemPtr: one shared object reaches every receiver of a signal,
 * and receivers may change it (the folder clears error texts of silenced items).
 */
class SyncFileItem
{
    Q_GADGET
public:
    /// The side that an instruction changes.
    enum Direction {
        None = 0,
        Up = 1, ///< local to server
        Down = 2, ///< server to local
    };
    Q_ENUM(Direction)

    /// The outcome of an item; the numbers are read by the activity list and the tray.
    enum Status {
        NoStatus = 0,
        FatalError = 1, ///< the whole run stopped because of this item
        NormalError = 2,
        SoftError = 3, ///< an error not shown to the user (also silenced errors)
        Conflict = 4, ///< a conflict copy was made
        FileIgnored = 5, ///< left out of the sync on purpose
        Restoration = 6, ///< a file the user could not change was restored
        BlacklistedError = 7, ///< skipped because it failed before
        FileNameInvalid = 8, ///< the name is not valid on this system
        FileNameInvalidOnServer = 9,
        FileNameClash = 10, ///< two names differ only in case
        InsufficientRemoteStorage = 11,
        FileLocked = 12, ///< locked on the server by someone else
        Success = 13,
        DetailError = 14, ///< a further error detail of an item
    };
    Q_ENUM(Status)

    using LockStatus = SyncFileItemEnums::LockStatus;
    using LockOwnerType = SyncFileItemEnums::LockOwnerType;

    /// An item for a journal record (used to refresh virtual-file metadata).
    static QSharedPointer<SyncFileItem> fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);
    /**
     * An item from a WebDAV property map (names without namespace: "resourcetype",
     * "getetag", "getlastmodified", "getcontentlength", "size", "id", "fileid",
     * "permissions", "lock", ...). The path is kept as given.
     */
    static QSharedPointer<SyncFileItem> fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
                                                       RemotePermissions::MountedPermissionAlgorithm algorithm);

    /// A journal record describing this item; @p localFileName supplies the inode when it exists.
    [[nodiscard]] SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;

    /// The journal's record that ties the conflict copy @p copy to this item's file, as it is now.
    [[nodiscard]] ConflictRecord conflictRecordOf(const QString &copy) const;

    /// The server lock as the journal keeps it, and back.
    [[nodiscard]] SyncJournalFileLockInfo lockInfo() const;
    void setLockInfo(const SyncJournalFileLockInfo &lock);

    /// The rename target when there is one, else the path.
    [[nodiscard]] QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }
    [[nodiscard]] bool isDirectory() const { return isDirectoryType(_type); }
    [[nodiscard]] bool hasErrorStatus() const;
    /// The log and GUI name of a status.
    static QString statusToString(Status status);

    QString _file; ///< path relative to the folder root
    QString _renameTarget; ///< the new path of a rename
    QString _originalFile; ///< the path before any rename or mangling
    SyncInstruction _instruction = InstructionNone;
    Direction _direction = None;
    ItemType _type = ItemTypeSkip;
    Status _status = NoStatus;
    QString _errorString;

    qint64 _modtime = 0;
    qint64 _modtimeNsec = -1; ///< the nanoseconds within _modtime of the local file; -1 when unknown
    qint64 _size = 0;
    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;
    quint64 _inode = 0;
    QByteArray _etag;
    QByteArray _fileId;
    QByteArray _requestId;
    QByteArray _checksumHeader;
    RemotePermissions _remotePerm;
    quint16 _httpErrorCode = 0;
    QByteArray _responseTimeStamp; ///< the server's Date header, Latin-1
    bool _isShared = false;
    bool _sharedByMe = false;
    qint64 _lastShareStateFetchedTimestamp = 0;

    LockStatus _locked = LockStatus::UnlockedItem;
    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    LockOwnerType _lockOwnerType = LockOwnerType::UserLock;
    QString _lockEditorApp;
    qint64 _lockTime = 0; ///< seconds since the epoch
    qint64 _lockTimeout = 0; ///< seconds
    QString _lockToken;

    QByteArray _e2eMangledName;
    qint32 _e2eEncryptionStatus = 0;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::SyncFileItemPtr)
