#pragma once

#include "scriptedaccountstate.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "testaccount.h"

#include <QDir>
#include <QSettings>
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

} // namespace Vyn::Test
