#pragma once

#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "testserver.h"

#include "libsync/account.h"
#include "libsync/creds/httpcredentials.h"

#include "libsync/syncengine.h"

#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <QUrl>

namespace Vyn::Test {

inline const QString checksUser = QStringLiteral("ann");
inline const QString checksPassword = QStringLiteral("pass-ann");

/// An account state whose connection state only the test sets.
class ChecksAccountState : public AccountState
{
public:
    using AccountState::AccountState;
    using AccountState::setState;

    void checkConnectivity() override { }
};

/// A connected account on @p url, registered with the account manager (which keeps it).
inline ChecksAccountState *registerChecksAccount(const QString &id, const QUrl &url)
{
    auto account = Account::create();
    account->setId(id);
    account->setUrl(url);
    account->setDavUser(checksUser);
    account->setCredentials(new HttpCredentials(checksUser, checksPassword));
    auto *state = new ChecksAccountState(account);
    AccountManager::instance()->addAccountState(state);
    state->setState(AccountState::Connected);
    return state;
}

/// A folder of @p state on a fresh local directory below @p dir, syncing the server path @p target.
inline Folder *addChecksFolder(const QTemporaryDir &dir, const QString &alias, AccountState *state,
                               const QString &target = QStringLiteral("/"))
{
    QDir(dir.path()).mkpath(alias);
    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = FolderDefinition::prepareLocalPath(dir.filePath(alias));
    definition.targetPath = FolderDefinition::prepareTargetPath(target);
    definition.journalPath = QStringLiteral(".sync_checks_%1.db").arg(alias);
    return FolderMan::instance()->addFolderInternal(definition, state, createVfsFromPlugin(Vfs::Off));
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
