#pragma once

#include "discoveredentry.h"
#include "syncfileitemfwd.h"

#include "csync/syncjournalfilerecord.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace Vyn {

/**
 * The local copy of a synced folder the user took out of the sync (put on the block list): the
 * run's discovery leaves such a folder out on both sides, so without this its files would stay
 * here for good, no longer kept up to date. What is still exactly as the last sync left it goes
 * (the server keeps it); a file changed or added here since, and the folders that hold one, stay
 * untouched.
 */
class SelectiveSyncCleanup
{
public:
    struct Plan
    {
        SyncFileItemVector items; ///< local removals, files first and folders deepest first
        DiscoveredTree localEntries; ///< what the removed entries looked like here, for the propagator's last check
        int blockedFiles = 0; ///< the journal's files below blocked folders, removed or not
    };

    /**
     * Reads the local state of every record below a blocked folder of @p blockList; returns the
     * removals. A file modified at or after @p racyModtimeFrom (seconds since the epoch) could
     * hide an edit behind its recorded size and time: it goes only when its content matches the
     * record's checksum. Reads the disk: meant for a worker thread.
     */
    [[nodiscard]] static Plan plan(const QString &localPath, const QStringList &blockList,
                                   const QHash<QString, SyncJournalFileRecord> &records, qint64 racyModtimeFrom);
};

} // namespace Vyn
