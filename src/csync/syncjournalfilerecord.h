#pragma once

#include "remotepermissions.h"
#include "syncitemenums.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace Vyn {

/// The server lock of a file as the journal remembers it.
struct SyncJournalFileLockInfo
{
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    qint64 _lockOwnerType = 0;
    QString _lockEditorApp;
    qint64 _lockTime = 0; ///< seconds since the epoch
    qint64 _lockTimeout = 0; ///< seconds
    QString _lockToken;

    friend bool operator==(const SyncJournalFileLockInfo &, const SyncJournalFileLockInfo &) = default;
};

/**
 * One file or directory as the journal knows it after the last sync.
 *
 * A record is valid when its path is set; a lookup that found nothing leaves the defaults
 * (item type 3, no permissions, not encrypted).
 */
class SyncJournalFileRecord
{
public:
    /// End-to-end encryption state of the item; 0 means not encrypted.
    enum EncryptionStatus : qint32 {
        NotEncrypted = 0,
        Encrypted = 1,
        EncryptedMigratedV1_2 = 2,
        EncryptedMigratedV2_0 = 3,
    };

    [[nodiscard]] bool isValid() const { return !_path.isEmpty(); }

    /// The leading decimal digits of the file id (the server's numeric id).
    [[nodiscard]] QByteArray numericFileId() const;
    [[nodiscard]] QString path() const { return QString::fromUtf8(_path); }
    [[nodiscard]] QDateTime modDateTime() const { return QDateTime::fromSecsSinceEpoch(_modtime); }
    [[nodiscard]] bool isDirectory() const { return isDirectoryType(_type); }
    [[nodiscard]] bool isFile() const { return _type == ItemTypeFile || isVirtualFile(); }
    [[nodiscard]] bool isVirtualFile() const { return isVirtualFileType(_type); }
    [[nodiscard]] bool isE2eEncrypted() const { return _e2eEncryptionStatus != NotEncrypted; }

    QByteArray _path; ///< relative to the folder root, UTF-8
    quint64 _inode = 0;
    qint64 _modtime = 0; ///< seconds since the epoch
    /// The nanoseconds within that second; -1 when unknown (records of older versions).
    qint64 _modtimeNsec = -1;
    ItemType _type = ItemTypeSkip;
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _serverHasIgnoredFiles = false;
    QByteArray _checksumHeader;
    QByteArray _e2eMangledName;
    EncryptionStatus _e2eEncryptionStatus = NotEncrypted;
    SyncJournalFileLockInfo _lockstate;
    bool _isShared = false;
    bool _sharedByMe = false;
    qint64 _lastShareStateFetchedTimestamp = 0;

    friend bool operator==(const SyncJournalFileRecord &, const SyncJournalFileRecord &) = default;
};

/// A file whose last sync failed: it is retried only after its ignore duration.
class SyncJournalErrorBlacklistRecord
{
public:
    enum class Category {
        Normal = 0,
        InsufficientRemoteStorage = 1, ///< retried only when the quota changes
    };

    [[nodiscard]] bool isValid() const { return !_file.isEmpty(); }

    int _retryCount = 0;
    QString _errorString;
    Category _errorCategory = Category::Normal;
    qint64 _lastTryModtime = 0;
    QByteArray _lastTryEtag;
    qint64 _lastTryTime = 0; ///< seconds since the epoch
    qint64 _ignoreDuration = 0; ///< seconds
    QString _file;
    QString _renameTarget;
    QByteArray _requestId;
};

/**
 * Ties a copy that the sync made to the file it belongs to: a conflict copy (two versions of one
 * file), or a case-clash copy (a server file kept locally under another, "tagged" name because
 * its name differs only in letter case from a local file's).
 */
class ConflictRecord
{
public:
    [[nodiscard]] bool isValid() const { return !path.isEmpty(); }

    QByteArray path; ///< the copy, folder-relative, UTF-8
    QByteArray baseFileId; ///< file id of the base file, when known
    qint64 baseModtime = -1;
    QByteArray baseEtag;
    /// The base file's path when the copy was made; of a case-clash copy, the clashing server path.
    QByteArray initialBasePath;
};

/// The record of a case-clash copy: the shape of a conflict record, kept in a table of its own.
using CaseClashConflictRecord = ConflictRecord;

} // namespace Vyn

// Made of implicitly shared Qt values and plain numbers: tables of many records move them with memcpy.
Q_DECLARE_TYPEINFO(Vyn::SyncJournalFileRecord, Q_RELOCATABLE_TYPE);
