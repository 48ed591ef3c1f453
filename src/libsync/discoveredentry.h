#pragma once

#include "csync/remotepermissions.h"
#include "csync/syncjournalfilerecord.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace Vyn {

/// One file or folder as one side (the local disk or the server) shows it right now.
struct DiscoveredEntry
{
    QString path; ///< relative to the sync root, no leading "/"
    bool isDirectory = false;
    qint64 size = 0;
    qint64 modtime = 0; ///< seconds since the epoch
    qint64 modtimeNsec = -1; ///< local side only: the nanoseconds within modtime; -1 when unknown
    QByteArray etag; ///< server side only
    QByteArray fileId; ///< server side only
    QByteArray checksumHeader; ///< server side only: the content checksums it knows ("SHA1:…"), if any
    quint64 inode = 0; ///< local side only
    RemotePermissions remotePerm; ///< server side only
    SyncJournalFileLockInfo lock; ///< server side only: the file's lock on the server, if any
    /// Local side only: why the entry is not synchronised in this run: a folder that could not be
    /// listed, a file that could not be examined, a symbolic link, a name that this system (or the
    /// server) cannot take or that clashes in letter case with another one. Its state, and that of
    /// everything below it, counts as unknown: nothing there changes on either side.
    QString readError;
    /// With readError: the status of the item that reports it.
    SyncFileItem::Status readErrorStatus = SyncFileItem::NormalError;
    /// With readError of a server folder that could not be listed: the server's answer (0: none).
    int readErrorHttpCode = 0;
    bool vanished = false; ///< local side only: with readError, the entry was gone when it was examined
    /**
     * Local side only: a file read from disk whose size, time and inode may be as the journal
     * recorded them although its content is not. Its time lies so close to when the journal took
     * them that an edit in the same clock tick would not show in them, and its content does not
     * match the recorded checksum (or there is none to compare with): it counts as changed.
     */
    bool contentMayDiffer = false;
    /// Server side only: handed out by DiscoveryPhase::entriesReadyToComeDown(); the run brings
    /// it down with an item of its own, made before the reconcile.
    bool comesDownEarly = false;
};

/// Both sides' entries by path relative to the sync root.
using DiscoveredTree = QMap<QString, DiscoveredEntry>;

} // namespace Vyn
