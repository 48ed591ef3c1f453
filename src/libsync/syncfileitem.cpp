/*
 * Converts a sync item between the forms it takes: it is built from a journal record or a WebDAV
 * property map, and written back as a journal record or a conflict record. Server text is checked
 * on the way in, and a size, date or lock time that cannot be used leaves its field at the default
 * instead of failing the item. Lock data passes through lockInfo() and setLockInfo(), which mirror
 * each other, so both journal directions treat it alike. The status helpers only read or name an
 * outcome that other code sets.
 */
#include "syncfileitem.h"

#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"
#include "davproperties.h"
#include "etag.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaEnum>

#include <sys/stat.h>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcFileItem, "holvane.sync.fileitem", QtInfoMsg)

/// An HTTP date ("Wed, 01 Nov 2023 10:00:00 GMT"); invalid when it cannot be read.
QDateTime parseHttpDate(const QString &text)
{
    QString value = text.trimmed();
    // Qt's RFC 2822 parser expects a numeric offset, so the zone name is swapped for one: "Wed, 01
    // Nov 2023 10:00:00 GMT" loses its last four characters and ends in "10:00:00 +0000". The trim
    // above matters because a trailing blank would hide the suffix.
    if (value.endsWith(QLatin1String(" GMT")) || value.endsWith(QLatin1String(" UTC"))) {
        value.chop(4);
        value += QLatin1String(" +0000");
    }
    return QDateTime::fromString(value, Qt::RFC2822Date);
}
} // namespace

// The instruction, direction and status keep their defaults, and the rename target stays empty, so
// destination() gives the record's own path.
SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    auto item = SyncFileItemPtr::create();
    item->_file = rec.path();
    item->_originalFile = item->_file;
    item->_inode = rec._inode;
    item->_modtime = rec._modtime;
    item->_modtimeNsec = rec._modtimeNsec;
    item->_type = rec._type;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_checksumHeader = rec._checksumHeader;
    item->_e2eMangledName = rec._e2eMangledName;
    item->_e2eEncryptionStatus = rec._e2eEncryptionStatus;
    item->_isShared = rec._isShared;
    item->_sharedByMe = rec._sharedByMe;
    item->_lastShareStateFetchedTimestamp = rec._lastShareStateFetchedTimestamp;
    item->setLockInfo(rec._lockstate);
    return item;
}

SyncFileItemPtr SyncFileItem::fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
                                             RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    auto item = SyncFileItemPtr::create();
    item->_file = filePath;
    item->_originalFile = filePath;

    const bool isDirectory = properties.value(DavProperty::resourceType.key()).contains(QLatin1String("collection"));
    item->_type = isDirectory ? ItemTypeDirectory : ItemTypeFile;

    // "size" wins when both properties are present; the content length is used only when the
    // "size" key is absent from the map.
    const QString size = properties.value(DavProperty::size.key(), properties.value(DavProperty::contentLength.key()));
    if (!size.isEmpty()) {
        // A size out of range is unknown, as one the server did not give.
        if (const auto value = Utility::serverInteger(size, 0, Utility::maxServerSize))
            item->_size = *value;
        else
            qCWarning(lcFileItem) << "Unusable size" << size.left(32) << "of" << filePath;
    }
    const QString lastModified = properties.value(DavProperty::lastModified.key());
    // Without a readable date _modtime stays 0, so 0 here means unknown, not 1970.
    if (!lastModified.isEmpty()) {
        const auto date = parseHttpDate(lastModified);
        if (date.isValid())
            item->_modtime = date.toSecsSinceEpoch();
        else
            qCWarning(lcFileItem) << "Unparsable modification time" << lastModified << "of" << filePath;
    }
    item->_etag = normalizedEtag(properties.value(DavProperty::etag.key()));
    item->_fileId = properties.value(DavProperty::id.key(), properties.value(DavProperty::fileId.key())).toUtf8();

    // An absent property is kept apart from an empty permission string: nothing is parsed and
    // _remotePerm stays as constructed. The shared flag below is read from _remotePerm, so it has
    // to come after this step.
    if (properties.contains(DavProperty::permissions.key())) {
        item->_remotePerm =
            RemotePermissions::fromServerString(properties.value(DavProperty::permissions.key()), algorithm, properties);
    }
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::IsShared);

    // Only the exact text "1" counts as locked. Otherwise the other lock properties are ignored
    // and the lock fields keep their unlocked defaults.
    if (properties.value(DavProperty::lock.key()) == QLatin1String("1")) {
        item->_locked = LockStatus::LockedItem;
        item->_lockOwnerDisplayName = properties.value(DavProperty::lockOwnerDisplayName.key());
        item->_lockOwnerId = properties.value(DavProperty::lockOwner.key());
        item->_lockOwnerType =
            static_cast<LockOwnerType>(properties.value(DavProperty::lockOwnerType.key()).toInt());
        item->_lockEditorApp = properties.value(DavProperty::lockOwnerEditor.key());
        // A time out of range is unknown (0), as one the server did not give.
        item->_lockTime = Utility::serverInteger(properties.value(DavProperty::lockTime.key()), 0, Utility::maxServerTime).value_or(0);
        item->_lockTimeout = Utility::serverInteger(properties.value(DavProperty::lockTimeout.key()), 0, Utility::maxServerTime).value_or(0);
        item->_lockToken = properties.value(DavProperty::lockToken.key());
    }
    return item;
}

SyncJournalFileLockInfo SyncFileItem::lockInfo() const
{
    SyncJournalFileLockInfo lock;
    lock._locked = _locked == LockStatus::LockedItem;
    lock._lockOwnerDisplayName = _lockOwnerDisplayName;
    lock._lockOwnerId = _lockOwnerId;
    lock._lockOwnerType = qint64(_lockOwnerType);
    lock._lockEditorApp = _lockEditorApp;
    lock._lockTime = _lockTime;
    lock._lockTimeout = _lockTimeout;
    lock._lockToken = _lockToken;
    return lock;
}

// Must cover the same fields as lockInfo(): one missing in either method would be lost when an
// item goes through the journal.
void SyncFileItem::setLockInfo(const SyncJournalFileLockInfo &lock)
{
    _locked = lock._locked ? LockStatus::LockedItem : LockStatus::UnlockedItem;
    _lockOwnerDisplayName = lock._lockOwnerDisplayName;
    _lockOwnerId = lock._lockOwnerId;
    _lockOwnerType = static_cast<LockOwnerType>(lock._lockOwnerType);
    _lockEditorApp = lock._lockEditorApp;
    _lockTime = lock._lockTime;
    _lockTimeout = lock._lockTimeout;
    _lockToken = lock._lockToken;
}

ConflictRecord SyncFileItem::conflictRecordOf(const QString &copy) const
{
    ConflictRecord record;
    record.path = copy.toUtf8();
    record.baseFileId = _fileId;
    record.baseModtime = _modtime;
    record.baseEtag = _etag;
    // Taken from _file, not destination(), so a pending rename does not change the recorded base
    // path.
    record.initialBasePath = _file.toUtf8();
    return record;
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord rec;
    // After a rename the record belongs to the new path: with _file "a.txt" and _renameTarget
    // "b.txt" it is written for "b.txt".
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;
    rec._modtimeNsec = _modtimeNsec;
    rec._type = _type;
    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _e2eMangledName;
    rec._e2eEncryptionStatus = static_cast<SyncJournalFileRecord::EncryptionStatus>(_e2eEncryptionStatus);
    rec._isShared = _isShared;
    rec._sharedByMe = _sharedByMe;
    rec._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    rec._lockstate = lockInfo();

    // The item's own inode is the fallback; it stays when no local name is given or stat() fails,
    // for example because the file is gone.
    rec._inode = _inode;
    struct stat st = {};
    if (!localFileName.isEmpty() && ::stat(QFile::encodeName(localFileName).constData(), &st) == 0)
        rec._inode = st.st_ino;
    return rec;
}

bool SyncFileItem::hasErrorStatus() const
{
    // There is no default label, so a compiler that checks enum switches can point out a Status
    // value added later. Conflict is not an error here, although tagForCompleted() gives it a
    // warning badge.
    switch (_status) {
    case FatalError:
    case NormalError:
    case SoftError:
    case Restoration:
    case BlacklistedError:
    case FileNameInvalid:
    case FileNameInvalidOnServer:
    case FileNameClash:
    case InsufficientRemoteStorage:
    case FileLocked:
    case DetailError:
        return true;
    case NoStatus:
    case Conflict:
    case FileIgnored:
    case Success:
        break;
    }
    return false;
}

QString SyncFileItem::statusToString(Status status)
{
    // valueToKey() returns null for a number that is no Status enumerator, and the result is then
    // an empty string.
    return QString::fromLatin1(QMetaEnum::fromType<Status>().valueToKey(status));
}

} // namespace Vyn
