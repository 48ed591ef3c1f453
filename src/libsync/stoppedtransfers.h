#pragma once

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "discoveredentry.h"
#include "syncfileitemfwd.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace Vyn {

/**
 * Tells the transfers that an earlier run started but did not record as done (it was killed
 * before the journal took their records, or stopped before the server's answer came) from
 * changes made since, by the journal's entries of transfers in flight
 * (SyncJournalDb::TransferInFlight).
 *
 * An upload went through when the server holds a file of the size and time it sent (and of its
 * checksum, where both know one): the server's version is the one this client sent. A download
 * went through when the local file is the one it wrote: the inode of its temporary file, with
 * the server's size and time. The record of such a file is put right before the reconcile, and
 * written, as if the journal had taken it: what changed since on either side is then a change
 * like any other, not a conflict of the user's newest edit with the client's own transfer.
 */
class StoppedTransfers
{
public:
    /// Whether the local folder (folder-relative, "" for the root) was read from disk in this run;
    /// an empty function: every folder was (see SyncEngine::localDiscoveryFilter()).
    using ReadLocally = std::function<bool(const QString &folder)>;

    /**
     * Puts right, in @p records, the record of each file of @p transfers whose transfer went
     * through, and returns those records: the journal is to take them at once, before a new
     * transfer of the file replaces the entry they were told by. Only files whose folder was read
     * from disk in this run are looked at: of the others, the local side is what the journal knows.
     */
    [[nodiscard]] static QList<SyncJournalFileRecord> settle(const QList<SyncJournalDb::TransferInFlight> &transfers,
                                                             const DiscoveredTree &local, const DiscoveredTree &remote,
                                                             QHash<QString, SyncJournalFileRecord> &records,
                                                             const ReadLocally &readLocally);

    /**
     * The files of @p transfers (of folders read from disk) that no item of the run touches:
     * both sides are as the journal knows them (or as the records put right say), and their
     * entries tell nothing any more. Files of @p remote that come down early have no items, and
     * their downloads have entries of their own by now: those are kept.
     */
    [[nodiscard]] static QStringList unused(const QList<SyncJournalDb::TransferInFlight> &transfers,
                                            const SyncFileItemVector &items, const DiscoveredTree &remote,
                                            const ReadLocally &readLocally);
};

} // namespace Vyn
