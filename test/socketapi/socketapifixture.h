#pragma once

#include "folderfixture.h"
#include "testfiles.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "socketapi/socketapi.h"

#include <QTemporaryDir>
#include <QTest>

namespace Vyn::Test {

/**
 * A connected account's sync folder on the test server, and the socket API listening on a socket
 * in a temporary runtime folder. No run starts on its own and the folder's watcher is silent: the
 * statuses are the ones a test makes.
 */
class SocketApiFixture
{
public:
    SocketApiFixture()
    {
        if (!folderFixture.folder)
            return;
        // The application makes the folder manager's socket API; here the fixture does.
        new SocketApi(FolderMan::instance());
        FolderMan::instance()->setSyncEnabled(false);
        folderFixture.folder->disconnectFolderWatcher();
        folderFixture.state->setState(AccountState::Connected);
        socketPath = runtime.filePath(QStringLiteral("holvane/socket"));
        listening = api()->listen(socketPath);
    }

    [[nodiscard]] bool isValid() const { return listening; }
    [[nodiscard]] Folder *folder() const { return folderFixture.folder; }
    [[nodiscard]] static SocketApi *api() { return FolderMan::instance()->socketApi(); }
    /// The absolute local path of @p relativePath inside the folder.
    [[nodiscard]] QString local(const QString &relativePath) const { return folderFixture.local(relativePath); }

    /// A journal record of a synced item; adjust it and store() it.
    [[nodiscard]] static SyncJournalFileRecord syncedRecord(const QString &relativePath, ItemType type = ItemTypeFile)
    {
        SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = type;
        record._etag = "etag-1";
        record._fileId = "00000042ocid";
        return record;
    }
    [[nodiscard]] bool store(const SyncJournalFileRecord &record) const { return folder()->journalDb().setFileRecord(record).isValid(); }

    /// Writes the files, known to the journal as synced.
    [[nodiscard]] bool writeSynced(const QStringList &relativePaths) const
    {
        for (const QString &path : relativePaths) {
            if (!writeFile(local(path), "synced") || !store(syncedRecord(path)))
                return false;
        }
        return true;
    }

    FolderFixture folderFixture;
    QTemporaryDir runtime;
    QString socketPath;
    bool listening = false;
};

} // namespace Vyn::Test
