/*
 * Works out what became of transfers that an earlier run began but did not record, by comparing
 * them with the local and remote trees. settle() makes a record for a transfer whose result is
 * found in the trees, puts it into the caller's records and also returns it. unused() names the
 * transfers that the run has no item for and that no early download accounts for. Both pass over a
 * file whose parent folder was not read locally, since its state is unknown. Neither writes to the
 * journal; they only return what they found.
 */
#include "stoppedtransfers.h"

#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"
#include "syncfileitem.h"
#include "syncreconciler.h"

#include <QLoggingCategory>
#include <QSet>

#include <optional>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcStoppedTransfers, "holvane.sync.stoppedtransfers", QtInfoMsg)

bool folderReadLocally(const StoppedTransfers::ReadLocally &readLocally, const QString &path)
{
    // Without a callback every folder counts as read. The parent is asked about, since its listing
    // is what shows whether the file is there.
    return !readLocally || readLocally(Utility::parentPath(path));
}

/// The file entry at @p path of @p tree, if it is a file that was examined.
const DiscoveredEntry *fileEntryOf(const DiscoveredTree &tree, const QString &path)
{
    const auto it = tree.constFind(path);
    // The pointer leads into the tree itself, so it is good only while the tree stays unchanged. A
    // missing entry, a folder and a read error all give null.
    return it != tree.cend() && !it->isDirectory && it->readError.isEmpty() ? &it.value() : nullptr;
}

/// The record @p transfer's file would have got had the journal taken it, if it went through.
std::optional<SyncJournalFileRecord> recordOfTransferDone(const SyncJournalDb::TransferInFlight &transfer,
                                                          const DiscoveredEntry *local, const DiscoveredEntry *remote,
                                                          const SyncJournalFileRecord *recorded)
{
    // Starting from the known record keeps what is not set below, such as the file ID and
    // permissions after a download of a known file.
    SyncJournalFileRecord record = recorded ? *recorded : SyncJournalFileRecord();
    record._path = transfer._file.toUtf8();
    record._type = ItemTypeFile;
    if (transfer._upload) {
        // The server holds what was sent, in a version the journal does not know.
        if (!remote || (recorded && remote->etag == recorded->_etag) || remote->size != transfer._size
            || remote->modtime != transfer._modtime
            || SyncReconciler::checksumsDiffer(remote->checksumHeader, transfer._checksumHeader))
            return std::nullopt;
        record._etag = remote->etag;
        record._fileId = remote->fileId;
        record._remotePerm = remote->remotePerm;
        // Size, time and inode are those noted for the transfer, not those of the local file now.
        // If 100 bytes were sent and the file has since grown to 120, the record says 100, and the
        // edit is not mistaken for synced content.
        record._fileSize = transfer._size;
        record._modtime = transfer._modtime;
        record._modtimeNsec = transfer._modtimeNsec;
        record._inode = transfer._inode;
        // The server's checksum fills in only when the transfer noted none.
        record._checksumHeader = transfer._checksumHeader.isEmpty() ? remote->checksumHeader : transfer._checksumHeader;
        return record;
    }
    // The local file is the one the download wrote, and not what the journal knows.
    if (!local || local->contentMayDiffer || transfer._inode == 0 || local->inode != transfer._inode
        || local->size != transfer._size || local->modtime != transfer._modtime
        || (recorded && !SyncReconciler::localDiffers(*local, *recorded)))
        return std::nullopt;
    // A file downloaded for the first time has no record to take these two from. If the server's
    // tree has no entry for it either, they stay at their defaults.
    if (!recorded && remote) {
        record._fileId = remote->fileId;
        record._remotePerm = remote->remotePerm;
    }
    // The ETag of the version that was downloaded, not the one in the remote tree: if the server
    // has moved from "v1" to "v2" since, the record must still say "v1", or the newer version
    // would pass for already fetched.
    record._etag = transfer._etag;
    record._fileSize = local->size;
    record._modtime = local->modtime;
    record._modtimeNsec = local->modtimeNsec;
    record._inode = local->inode;
    record._checksumHeader = transfer._checksumHeader;
    return record;
}

} // namespace

QList<SyncJournalFileRecord> StoppedTransfers::settle(const QList<SyncJournalDb::TransferInFlight> &transfers,
                                                      const DiscoveredTree &local, const DiscoveredTree &remote,
                                                      QHash<QString, SyncJournalFileRecord> &records,
                                                      const ReadLocally &readLocally)
{
    QList<SyncJournalFileRecord> settled;
    for (const SyncJournalDb::TransferInFlight &transfer : transfers) {
        if (!folderReadLocally(readLocally, transfer._file))
            continue;
        const auto recorded = records.constFind(transfer._file);
        // The path is known as a folder, and a file record put in its place would lose that.
        if (recorded != records.cend() && recorded->isDirectory())
            continue;
        const auto done = recordOfTransferDone(transfer, fileEntryOf(local, transfer._file),
                                               fileEntryOf(remote, transfer._file),
                                               recorded != records.cend() ? &recorded.value() : nullptr);
        if (!done)
            continue;
        qCInfo(lcStoppedTransfers) << "The" << (transfer._upload ? "upload" : "download") << "of" << transfer._file
                                   << "that an earlier run did not record went through";
        // Inserted only after the last use of the iterator and of the pointer taken from it, since
        // inserting can invalidate both. A second transfer of the same file is then compared with
        // this new record.
        records.insert(transfer._file, *done);
        settled.append(*done);
    }
    return settled;
}

QStringList StoppedTransfers::unused(const QList<SyncJournalDb::TransferInFlight> &transfers,
                                     const SyncFileItemVector &items, const DiscoveredTree &remote,
                                     const ReadLocally &readLocally)
{
    if (transfers.isEmpty())
        return {};
    QSet<QString> withItem;
    for (const SyncFileItemPtr &item : items) {
        withItem.insert(item->_file);
        // A move counts under both names: with an item from "a" to "b", a transfer noted for
        // either one is not unused.
        if (!item->_renameTarget.isEmpty())
            withItem.insert(item->_renameTarget);
    }
    QStringList unused;
    for (const SyncJournalDb::TransferInFlight &transfer : transfers) {
        if (withItem.contains(transfer._file) || !folderReadLocally(readLocally, transfer._file))
            continue;
        // Its download, started while the tree was listed, wrote the entry that is there now.
        if (const auto entry = remote.constFind(transfer._file); entry != remote.cend() && entry->comesDownEarly)
            continue;
        unused.append(transfer._file);
    }
    return unused;
}

} // namespace Vyn
