#pragma once

#include "scriptedaccountstate.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "testaccount.h"
#include "testfiles.h"
#include "testserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace Vyn::Test {

/**
 * One sync folder of an account on the test server: the local folder is a fresh temporary
 * directory, the folder's server path is @p remotePath.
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

        QDir(dir.path()).mkpath(QStringLiteral("sync"));
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = FolderDefinition::prepareLocalPath(dir.filePath(QStringLiteral("sync")));
        definition.targetPath = FolderDefinition::prepareTargetPath(remotePath);
        definition.journalPath = QStringLiteral(".sync_test_%1.db").arg(alias);
        folder = FolderMan::instance()->addFolderInternal(definition, state, createVfsFromPlugin(Vfs::Off));
    }

    ~FolderFixture()
    {
        // The account manager keeps the account state; the folder goes with the folder set.
        FolderMan::resetInstance();
    }

    [[nodiscard]] AccountPtr account() const { return state->account(); }
    /// The absolute local path of @p relativePath inside the folder.
    [[nodiscard]] QString local(const QString &relativePath) const { return folder->path() + relativePath; }

    TestServer server;
    QTemporaryDir dir;
    ScriptedAccountState *state = nullptr;
    Folder *folder = nullptr;
};

} // namespace Vyn::Test
