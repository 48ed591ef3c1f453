// The socket API's item commands: sharing, links, activity and editing, and the commands that
// change an item (availability, conflicts, delete, move, locks, encryption).

#include "socketapi.h"

#include "accountstate.h"
#include "conflictsolver.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"

#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/capabilities.h"
#include "libsync/clientsideencryption.h"
#include "libsync/directeditor.h"
#include "libsync/encryptfolderjob.h"
#include "libsync/jsonapijob.h"
#include "libsync/privatelink.h"
#include "libsync/theme.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSocketApiCommands, "holvane.gui.socketapi", QtInfoMsg)

/// The server version number below which user and group sharing needs link sharing: 8.2.0.
constexpr int socketApiMinimumSharingServerVersion = 0x080200;
} // namespace

// Works as a gate: each caller below emits its signal only after this returned true. Any
// connection counts, whatever the connected slot does. On false the client has already been sent
// an error line, so the caller just returns.
bool SocketApi::hasReceiver(const QMetaMethod &signal, const QString &what, SocketListener *listener)
{
    if (isSignalConnected(signal))
        return true;
    // The window this command opens is not part of this build (or no window is shown at all):
    // nothing would happen, so the client and the log say so.
    qCWarning(lcSocketApiCommands).noquote() << what << "is not available: nothing opens its window";
    listener->sendError(tr("%1 is not available in this version.").arg(what));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sharing, links, activity and editing

void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    processShareRequest(localFile, listener);
}

// Each failed check answers with its own SHARE line and stops. The order matters: the account
// state is read only once there is a folder, and the account only once it is connected. A missing
// receiver is the one outcome without a SHARE line, since hasReceiver() sends an error in its
// place.
void SocketApi::processShareRequest(const QString &localFile, SocketListener *listener)
{
    const QString nativePath = QDir::toNativeSeparators(localFile);
    // Answers end in the path as the client sent it, with native separators, not in the canonical
    // path FileData finds, which differs once links are resolved.
    const auto reply = [&](QLatin1StringView prefix) { listener->sendMessage(prefix + nativePath); };

    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        reply(QLatin1StringView("SHARE:NOP:"));
        return;
    }
    AccountState *accountState = fileData.folder->accountState();
    if (!accountState || !accountState->isConnected()) {
        reply(QLatin1StringView("SHARE:NOTCONNECTED:"));
        return;
    }
    const AccountPtr account = accountState->account();
    const Theme *theme = Theme::instance();
    // Link sharing alone is enough; the version counts only when the theme offers nothing but user
    // and group sharing. A server at 0x080100 is then below 0x080200 and gets NOP, while with link
    // sharing on it passes.
    if (!theme->linkSharing() && (!theme->userGroupSharing() || account->serverVersionInt() < socketApiMinimumSharingServerVersion)) {
        reply(QLatin1StringView("SHARE:NOP:"));
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid()) {
        reply(QLatin1StringView("SHARE:NOTSYNCED:"));
        return;
    }
    // A mangled name marks an encrypted item. The top encrypted folder has a status but no mangled
    // name (see isE2eEncryptedRootFolder in sendSingleItemMenuEntries()), so it gets past this
    // check.
    if (!record._e2eMangledName.isEmpty()) {
        reply(QLatin1StringView("SHARE:NOP:"));
        return;
    }
    if (fileData.serverRelativePath == QLatin1String("/")) {
        reply(QLatin1StringView("SHARE:CANNOTSHAREROOT:"));
        return;
    }
    // Asked before the OK line goes out: otherwise the client would be told that sharing starts
    // while no window opens.
    if (!hasReceiver(QMetaMethod::fromSignal(&SocketApi::shareCommandReceived), tr("Sharing"), listener))
        return;
    reply(QLatin1StringView("SHARE:OK:"));
    Q_EMIT shareCommandReceived(fileData.localPath);
}

void SocketApi::command_LEAVESHARE(const QString &localFile, SocketListener *listener)
{
    processLeaveShareRequest(localFile, listener);
}

// Hands the canonical path to the folder manager and sends the client nothing itself; an unknown
// path is only logged.
void SocketApi::processLeaveShareRequest(const QString &localFile, SocketListener *listener)
{
    Q_UNUSED(listener)
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Unknown path" << localFile;
        return;
    }
    FolderMan::instance()->leaveShare(fileData.localPath);
}

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *listener)
{
    processFileActivityRequest(localFile, listener);
}

void SocketApi::processFileActivityRequest(const QString &localFile, SocketListener *listener)
{
    requestWindow(&SocketApi::fileActivityCommandReceived, tr("The activity of a file"), localFile, listener);
}

// Takes the signal as a member pointer so that the receiver check and the emit use the same one.
// An empty canonical path ends the request silently; a path in no sync folder does not, because
// the folder is not looked at here.
void SocketApi::requestWindow(void (SocketApi::*signal)(const QString &), const QString &what, const QString &localFile,
    SocketListener *listener)
{
    const FileData fileData = FileData::get(localFile);
    if (fileData.localPath.isEmpty())
        return;
    if (hasReceiver(QMetaMethod::fromSignal(signal), what, listener))
        Q_EMIT(this->*signal)(fileData.localPath);
}

void SocketApi::command_FILE_ACTIONS(const QString &localFile, SocketListener *listener)
{
    processFileActionsRequest(localFile, listener);
}

void SocketApi::processFileActionsRequest(const QString &localFile, SocketListener *listener)
{
    requestWindow(&SocketApi::fileActionsCommandReceived, tr("File actions"), localFile, listener);
}

// The receiver gets the file id from the journal record, so an item without a valid record ends
// here. Of the refusals only a missing window is reported to the client.
void SocketApi::command_FILES_GOVERNANCE_LABELS(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Unknown path" << localFile;
        return;
    }
    const AccountPtr account = fileData.folder->accountState()->account();
    if (!account->capabilities().governanceAvailable()) {
        qCWarning(lcSocketApiCommands) << "capability to use governance labels is missing";
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid())
        return;
    if (hasReceiver(QMetaMethod::fromSignal(&SocketApi::governanceLabelsCommandReceived), tr("Labels"), listener))
        Q_EMIT governanceLabelsCommandReceived(account, fileData.localPath, QString::fromLatin1(record._fileId));
}

// Null has several causes: a path in no folder, an account that is missing or not connected, or no
// editor for the type. The menu uses the answer to choose between EDIT and OPEN_PRIVATE_LINK, and
// command_EDIT() asks again when it runs.
DirectEditor *SocketApi::getDirectEditorForLocalFile(const QString &localFile)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->isConnected())
        return nullptr;
    const Capabilities capabilities = fileData.folder->accountState()->account()->capabilities();
    const SyncJournalFileRecord record = fileData.journalRecord();
    // A virtual file's content is only a placeholder: its name alone tells its type.
    const QMimeType mimeType = QMimeDatabase().mimeTypeForFile(fileData.localPath,
        record.isVirtualFile() ? QMimeDatabase::MatchExtension : QMimeDatabase::MatchDefault);
    // An editor that has the type as optional is used only when no other editor handles it.
    if (DirectEditor *editor = capabilities.getDirectEditorForMimetype(mimeType))
        return editor;
    return capabilities.getDirectEditorForOptionalMimetype(mimeType);
}

// Asks the server for an editing address and opens it in the browser when the reply arrives. An
// item without a journal record or an editor ends the command silently.
void SocketApi::command_EDIT(const QString &localFile, SocketListener *listener)
{
    Q_UNUSED(listener)
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Unknown path" << localFile;
        return;
    }
    if (!fileData.journalRecord().isValid())
        return;
    // A null editor also covers an account that is missing or not connected, so the accountState()
    // used from here on is not null.
    DirectEditor *editor = getDirectEditorForLocalFile(fileData.localPath);
    if (!editor)
        return;

    auto *job = new JsonApiJob(fileData.folder->accountState()->account(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("path"), fileData.serverRelativePath);
    params.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    // With the job as context object the handler lives no longer than the job. The address at
    // ocs.data.url alone decides: a reply that lacks one of these keys yields empty objects and in
    // the end an empty URL, which opens nothing.
    connect(job, &JsonApiJob::jsonReceived, job, [](const QJsonDocument &json, int statusCode) {
        Q_UNUSED(statusCode)
        const QUrl url(json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("url")).toString());
        if (!url.isEmpty())
            Utility::openBrowser(url);
    });
    job->start();
}

// The shared first half of the three private link commands: it finds the item's server path and
// numeric id, and targetFun decides whether the link is copied, mailed or opened. For an unknown
// path or an item without a journal record targetFun does not run and the client hears nothing.
void SocketApi::fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Unknown path" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid())
        return;
    fetchPrivateLinkUrl(fileData.folder->accountState()->account(), fileData.serverRelativePath, record.numericFileId(), this, targetFun);
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener)
{
    Q_UNUSED(listener)
    fetchPrivateLinkUrlHelper(localFile, &SocketApi::copyUrlToClipboard);
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener)
{
    Q_UNUSED(listener)
    fetchPrivateLinkUrlHelper(localFile, &SocketApi::emailPrivateLink);
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener)
{
    Q_UNUSED(listener)
    fetchPrivateLinkUrlHelper(localFile, &SocketApi::openPrivateLink);
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link, QClipboard::Clipboard);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link);
}

void SocketApi::openPrivateLink(const QString &link)
{
    Utility::openBrowser(QUrl(link));
}

// ---------------------------------------------------------------------------------------------
// Item changes

void SocketApi::setPinState(const QString &filesArg, int pinState)
{
    const auto state = static_cast<PinState>(pinState);
    const QStringList files = filesArg.split(pathSeparator);
    // Each path is looked up on its own, so one request may cover several sync folders, and a path
    // in no folder is skipped without holding up the others.
    for (const QString &file : files) {
        const FileData fileData = FileData::get(file);
        if (!fileData.folder)
            continue;
        // A failure is logged but does not end the work on this path: it is still put up for local
        // discovery, and the folder is scheduled after that, so that its run finds the path
        // marked.
        if (!fileData.folder->vfs()->setItemPinState(fileData.folderRelativePath, state)) {
            qCWarning(lcSocketApiCommands) << "Could not set pin state of" << fileData.folderRelativePath
                                           << (state == PinState::AlwaysLocal ? "to always local" : "to online only");
        }
        fileData.folder->schedulePathForLocalDiscovery(fileData.folderRelativePath);
        fileData.folder->scheduleThisFolderSoon();
    }
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener)
{
    Q_UNUSED(listener)
    setPinState(filesArg, static_cast<int>(PinState::AlwaysLocal));
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener)
{
    Q_UNUSED(listener)
    setPinState(filesArg, static_cast<int>(PinState::OnlineOnly));
}

// Changes no file itself: it gathers the names that the receiver of the signal needs. A path whose
// name does not mark a conflict copy is dropped without a reply.
void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder || !Utility::isConflictFile(fileData.folderRelativePath))
        return;
    // The journal gives the path the copy was made from, relative to the folder and in UTF-8. For
    // a copy of docs/a.txt in a folder at /home/u/Sync the signal carries /home/u/Sync/docs/a.txt
    // as basePath and a.txt as baseName.
    const QString base = QString::fromUtf8(fileData.folder->journalDb().conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    const QDir root(fileData.folder->path());
    const QString conflictedPath = root.filePath(fileData.folderRelativePath);
    const QString basePath = root.filePath(base);
    if (hasReceiver(QMetaMethod::fromSignal(&SocketApi::resolveConflictCommandReceived), tr("Resolving a conflict"), listener))
        Q_EMIT resolveConflictCommandReceived(conflictedPath, basePath, QFileInfo(basePath).fileName(), fileData.folder->alias());
}

// Deleting goes through the conflict solver: it is given just the local version and told to keep
// the remote one, which gives up the local item.
void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *listener)
{
    Q_UNUSED(listener)
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    // The path that was found inside the folder is the one deleted, never the argument as sent.
    ConflictSolver solver;
    solver.setLocalVersionFilename(fileData.localPath);
    if (!solver.exec(ConflictSolver::KeepRemoteVersion))
        qCInfo(lcSocketApiCommands) << "Did not delete" << fileData.localPath;
}

// Works out the target the move dialog starts with and moves nothing itself. The target begins as
// the item's relative path, takes back the base name of a conflict copy, and loses its folder when
// that folder accepts no new item of this kind.
void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *listener)
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder)
        return;
    const FileData parent = fileData.parentFolder();

    QString target = fileData.folderRelativePath;
    if (Utility::isConflictFile(fileData.folderRelativePath))
        target = QString::fromUtf8(fileData.folder->journalDb().conflictFileBaseName(fileData.folderRelativePath.toUtf8()));

    const RemotePermissions parentPermissions = parent.journalRecord()._remotePerm;
    // Files and directories need different permissions on the parent. A path that is neither, such
    // as one that has vanished, keeps its folder in the target.
    const bool isFile = FileSystem::isFile(fileData.localPath);
    const bool isDir = FileSystem::isDir(fileData.localPath);
    if ((isFile && !parentPermissions.hasPermission(RemotePermissions::CanAddFile))
        || (isDir && !parentPermissions.hasPermission(RemotePermissions::CanAddSubDirectories))) {
        // The parent takes nothing new: the dialog starts in the root of the sync folder.
        target = QFileInfo(target).fileName();
    }
    // A conflict copy of ro/b.txt, where ro takes no new files, has gone from ro/b.txt to b.txt by
    // now and ends directly in the sync folder. Had ro taken files, the target would be ro/b.txt
    // below it.
    target = QDir(fileData.folder->path()).filePath(target);
    if (hasReceiver(QMetaMethod::fromSignal(&SocketApi::moveItemCommandReceived), tr("Moving an item"), listener))
        Q_EMIT moveItemCommandReceived(fileData.localPath, target);
}

void SocketApi::command_LOCK_FILE(const QString &localFile, SocketListener *listener)
{
    Q_UNUSED(listener)
    setFileLock(localFile, Account::LockStatus::LockedItem);
}

void SocketApi::command_UNLOCK_FILE(const QString &localFile, SocketListener *listener)
{
    Q_UNUSED(listener)
    setFileLock(localFile, Account::LockStatus::UnlockedItem);
}

void SocketApi::setFileLock(const QString &localFile, Account::LockStatus lockState) const
{
    const FileData fileData = FileData::get(localFile);
    if (!fileData.folder || !fileData.folder->accountState() || !fileData.folder->accountState()->isConnected())
        return;
    Folder *folder = fileData.folder;
    const AccountPtr account = folder->accountState()->account();
    const SyncJournalFileRecord record = fileData.journalRecord();
    const bool locking = lockState == Account::LockStatus::LockedItem;
    // The menu offers UNLOCK_FILE on the same test. It is repeated here because a client can send
    // the command without asking for the menu, or long after it did.
    if (!locking && !account->fileCanBeUnlocked(&folder->journalDb(), fileData.folderRelativePath))
        return;

    // A new lock is a user lock. To release one, the request names the owner type kept in the
    // journal record, so that it fits the lock that exists.
    account->setLockFileState(fileData.serverRelativePath, folder->remotePathTrailingSlash(), folder->path(), QString::fromUtf8(record._etag),
        &folder->journalDb(), locking ? Account::LockStatus::LockedItem : Account::LockStatus::UnlockedItem,
        locking ? Account::LockOwnerType::UserLock : static_cast<Account::LockOwnerType>(record._lockstate._lockOwnerType));
    // The next run has to look at the item on the server again to pick up the changed lock, so the
    // path is marked before the folder is scheduled. If marking fails, the folder is scheduled all
    // the same.
    if (!folder->journalDb().schedulePathForRemoteDiscovery(fileData.serverRelativePath.toUtf8()))
        qCWarning(lcSocketApiCommands) << "Could not schedule" << fileData.serverRelativePath << "for remote discovery";
    folder->scheduleThisFolderSoon();
}

void SocketApi::command_ENCRYPT(const QString &localFile, SocketListener *listener)
{
    Q_UNUSED(listener)
    processEncryptRequest(localFile);
}

// The checks go from the path to the account to the journal record, because the job needs all of
// them. Missing encryption is the one obstacle shown to the user; the others are just logged.
void SocketApi::processEncryptRequest(const QString &localFile)
{
    const FileData fileData = FileData::get(localFile);
    if (!FileSystem::isDir(fileData.localPath)) {
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request for non-directory path:" << localFile;
        return;
    }
    if (!fileData.folder) {
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request for path outside sync root:" << localFile;
        return;
    }
    // A missing account state and a missing account end in the same null pointer, so one check
    // covers both.
    const AccountPtr account = fileData.folder->accountState() ? fileData.folder->accountState()->account() : AccountPtr();
    if (!account) {
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request without a valid account:" << localFile;
        return;
    }
    const SyncJournalFileRecord record = fileData.journalRecord();
    if (!record.isValid()) {
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request for path missing a valid journal record:" << localFile;
        return;
    }
    const QString failedTitle = tr("Failed to encrypt folder at \"%1\"").arg(fileData.folderRelativePath);
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        // This build has no end-to-end encryption to set up; the user hears that instead of
        // being sent to settings that cannot help.
        qCWarning(lcSocketApiCommands) << "Ignoring ENCRYPT request: this version has no end-to-end encryption:" << localFile;
        QMessageBox::critical(nullptr, failedTitle,
            tr("You cannot encrypt this folder because this version of %1 cannot set up end-to-end encryption.").arg(Theme::instance()->appNameGUI()),
            QMessageBox::Ok);
        return;
    }

    // The job gets the path without slashes at either end: /docs/secret/ becomes docs/secret.
    const QString path = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(record.path()));
    // The job deletes itself once it has reported.
    auto *job = new EncryptFolderJob(account, &fileData.folder->journalDb(), path, path, fileData.folder->remotePath(), record.numericFileId());
    // fileData is captured by value because the handler outlives this call. Status 1 is the
    // failure; any other status is reported as success. With this as context, no box appears once
    // the socket API is gone.
    connect(job, &EncryptFolderJob::finished, this, [fileData, job](int status, int encryptionStatus) {
        Q_UNUSED(encryptionStatus)
        if (status == 1) {
            QMessageBox::critical(nullptr, tr("Failed to encrypt folder"),
                tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2").arg(fileData.folderRelativePath, job->errorString()),
                QMessageBox::Ok);
        } else {
            QMessageBox::information(nullptr, tr("Folder encrypted successfully"),
                tr("The following folder was encrypted successfully: \"%1\"").arg(fileData.folderRelativePath), QMessageBox::Ok);
        }
    });
    // Set before start(), so that both are on the job by the time it reports. The handler above
    // does not read them; it has its own copy of fileData.
    job->setProperty("folder", QVariant::fromValue(fileData.folder));
    job->setProperty("path", QVariant::fromValue(record._path));
    job->start();
}

} // namespace Vyn
