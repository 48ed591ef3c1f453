#pragma once

#include "folderfixture.h"
#include "testserver.h"

#include "libsync/syncengine.h"

#include <QHash>
#include <QUrl>

namespace Vyn::Test {

/// A folder of @p state on a fresh local directory below @p dir, syncing the server path @p target.
inline Folder *addChecksFolder(const QTemporaryDir &dir, const QString &alias, AccountState *state,
                               const QString &target = QStringLiteral("/"))
{
    return addFolder(makeDefinition(dir, alias, alias, target), state);
}

/// Counts how often each folder (by alias) enters the folder manager's scheduling queue.
class QueueRecorder : public QObject
{
public:
    explicit QueueRecorder(FolderMan *folderMan)
    {
        connect(folderMan, &FolderMan::scheduleQueueChanged, this, [this, folderMan] {
            const QList<Folder *> queue = folderMan->scheduleQueue();
            for (Folder *f : queue) {
                if (!_last.contains(f))
                    ++enqueued[f->alias()];
            }
            _last = queue;
        });
    }
    QHash<QString, int> enqueued;

private:
    QList<Folder *> _last;
};

/// Gives a folder harmless runs: nothing to do, no root ETag.
inline void emptyRuns(Folder *folder, int runs = 4)
{
    for (int i = 0; i < runs; ++i)
        folder->syncEngine().setScriptedRun(SyncRunScript());
}

} // namespace Vyn::Test
