#pragma once

// Sync folders for tests of the folder manager and of what builds on it. Header only: it needs the
// client's GUI library, which the fixture library itself does not link.

#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/syncengine.h"
#include "scriptedaccountstate.h"
#include "testaccount.h"
#include "testserver.h"
#include "unprivilegedfileaccess.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

namespace Vyn::Test {

/// The user of the folder tests' accounts.
inline const Login folderLogin{QStringLiteral("ann"), QStringLiteral("pass-ann")};

/// A new account state for an account with @p id on @p url, signing in as folderLogin,
/// registered with the account manager (which keeps it).
inline ScriptedAccountState *registerAccount(const QString &id, const QUrl &url = unreachableUrl())
{
    auto account = makeAccount(url, folderLogin);
    account->setId(id);
    auto *state = new ScriptedAccountState(account);
    AccountManager::instance()->addAccountState(state);
    return state;
}

/// As registerAccount, and connected from the start.
inline ScriptedAccountState *registerConnectedAccount(const QString &id, const QUrl &url = unreachableUrl())
{
    auto *state = registerAccount(id, url);
    state->setState(AccountState::Connected);
    return state;
}

/// The settings file, positioned in the group "Accounts".
inline std::unique_ptr<QSettings> accountSettings()
{
    return ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
}

inline void clearFolderSettings()
{
    auto settings = accountSettings();
    settings->remove(QString());
    settings->sync();
}

/// A folder definition for a fresh local directory below @p dir.
inline FolderDefinition makeDefinition(const QTemporaryDir &dir, const QString &alias, const QString &name,
                                       const QString &target = QStringLiteral("/"))
{
    QDir(dir.path()).mkpath(name);
    FolderDefinition definition;
    definition.alias = alias;
    definition.localPath = FolderDefinition::prepareLocalPath(dir.filePath(name));
    definition.targetPath = FolderDefinition::prepareTargetPath(target);
    definition.journalPath = QStringLiteral(".sync_test_%1.db").arg(alias);
    return definition;
}

inline Folder *addFolder(const FolderDefinition &definition, AccountState *state)
{
    return FolderMan::instance()->addFolderInternal(definition, state, createVfsFromPlugin(Vfs::Off));
}

/// Runs @p folder once, as the scheduler starts it, playing @p script; false when it did not end.
inline bool runScripted(Folder *folder, const SyncRunScript &script = {})
{
    folder->syncEngine().setScriptedRun(script);
    QSignalSpy finished(folder, &Folder::syncFinished);
    folder->prepareToSync();
    folder->startSync();
    return finished.wait(5000);
}

/// As runScripted, as a user who may read the folder's local directory but not make files in it
/// (as root: as "nobody", see UnprivilegedFileAccess); the folder must lie in a SharedTemporaryDir.
/// Afterwards the directory is writable again.
inline bool runUnwritable(Folder *folder, const SyncRunScript &script = {})
{
    if (!UnprivilegedFileAccess::own(folder->path())
        || !QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner))
        return false;
    folder->syncEngine().setScriptedRun(script);
    QSignalSpy finished(folder, &Folder::syncFinished);
    folder->prepareToSync();
    bool switched = false;
    {
        UnprivilegedFileAccess unprivileged;
        switched = unprivileged.isValid();
        if (switched)
            folder->startSync();
    }
    const bool ended = switched && finished.wait(5000);
    return QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) && ended;
}

/// A new folder of @p state on a fresh local directory below @p dir, syncing the server path
/// @p target. Its alias, also the name of its directory, is @p prefix and a number that no other
/// folder of the test program has.
inline Folder *newFolder(const QTemporaryDir &dir, AccountState *state, const QString &prefix = QStringLiteral("folder"),
                         const QString &target = QStringLiteral("/"))
{
    static int counter = 0;
    const QString alias = prefix + QString::number(++counter);
    return addFolder(makeDefinition(dir, alias, alias, target), state);
}

/**
 * One sync folder of an account on the test server: the account (registered with the account
 * manager) signs in as the server's WebDAV user; the local folder is a fresh temporary directory,
 * the folder's server path is @p remotePath.
 */
class FolderFixture
{
public:
    explicit FolderFixture(const QString &alias = QStringLiteral("f"), const QString &remotePath = QStringLiteral("/"))
    {
        if (!server.listen()) {
            return;
        }
        auto account = makeAccount(server.baseUrl(), Login{server.davUser(), QStringLiteral("secret")});
        account->setId(alias + QStringLiteral("-account"));
        state = new ScriptedAccountState(account);
        AccountManager::instance()->addAccountState(state);
        folder = addFolder(makeDefinition(dir, alias, QStringLiteral("sync"), remotePath), state);
    }

    ~FolderFixture()
    {
        // The folder goes with the folder set, the account with the account manager's list: accounts
        // left there would pile up over a program's tests, and everything that walks the list
        // (the hub, the settings dialog, the user model) would build for each of them.
        FolderMan::resetInstance();
        if (state)
            AccountManager::instance()->removeAccountState(state);
    }

    FolderFixture(const FolderFixture &) = delete;
    FolderFixture &operator=(const FolderFixture &) = delete;

    [[nodiscard]] AccountPtr account() const { return state->account(); }
    /// The absolute local path of @p relativePath inside the folder.
    [[nodiscard]] QString local(const QString &relativePath) const { return folder->path() + relativePath; }

    TestServer server;
    QTemporaryDir dir;
    ScriptedAccountState *state = nullptr;
    Folder *folder = nullptr;
};

} // namespace Vyn::Test
