#pragma once

#include "socketlistener.h"

#include "csync/syncfilestatus.h"
#include "csync/syncjournalfilerecord.h"
#include "libsync/account.h"

#include <QLocalServer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>

class QFileInfo;

namespace Vyn {

class DirectEditor;
class Folder;
class FolderMan;
class SocketApiJob;

/**
 * The command set behind the file manager's badges and context menus, served as a line protocol
 * on a local socket.
 *
 * A client sends one command per line ("NAME" or "NAME:argument") and gets one or more lines
 * back; a command NAME runs the invokable member command_NAME(argument, listener). The folder
 * manager tells it, through its signals, which sync folders exist (slotRegisterPath(),
 * slotUnregisterPath()), when a folder's view needs refreshing and when a file's sync status
 * changed; each becomes a line to the connected clients. Requests that need a window are raised as signals for the desktop hub.
 *
 * The socket lives in a folder of the user's runtime directory that only the user may enter, and
 * a client of another user is turned away even when it reaches it.
 */
class SocketApi : public QObject
{
    Q_OBJECT
public:
    /// The longest line a client may send, without its line feed; a longer one drops the client.
    static constexpr qsizetype maxLineLength = 64 * 1024;
    /// What several paths of one argument are joined with.
    static constexpr QChar pathSeparator{0x1E};

    /// Where a local path lies: its sync folder and the path relative to it and to the server.
    struct FileData
    {
        /// The canonical form of @p localFile (links resolved, as far as the path exists) and its
        /// sync folder. A relative path, or one that holds a line break or U+001E, lies in no
        /// folder.
        static FileData get(const QString &localFile);
        [[nodiscard]] SyncFileStatus syncFileStatus() const;
        [[nodiscard]] SyncJournalFileRecord journalRecord() const;
        [[nodiscard]] FileData parentFolder() const;
        /// A directory without entries; hidden ones do not count.
        [[nodiscard]] bool isFolderEmpty() const;
        [[nodiscard]] QString folderRelativePathNoVfsSuffix() const;

        Folder *folder = nullptr;
        QString localPath; ///< canonical, never ending in "/"
        QString folderRelativePath; ///< null without a folder, empty for the folder's root
        QString serverRelativePath; ///< null without a folder
    };

    /// Becomes @p folderMan's own socket API (FolderMan::socketApi()) for the manager's whole
    /// life, and announces the folders it has already.
    explicit SocketApi(FolderMan *folderMan);
    ~SocketApi() override;

    /// The socket path clients look for: "socket" in the program's folder of the user's runtime
    /// directory; empty when there is no runtime directory.
    [[nodiscard]] static QString defaultSocketPath();
    /// Serves the protocol on a local socket at @p socketPath, in a folder that is made private to
    /// the user. A stale socket of the user's at the path is replaced; anything else is left alone.
    [[nodiscard]] bool listen(const QString &socketPath = defaultSocketPath());
    [[nodiscard]] QString errorString() const { return _errorString; }
    /// How many clients are connected.
    [[nodiscard]] qsizetype listenerCount() const { return _listeners.size(); }

    /// "REGISTER_PATH:" followed by the absolute path with native separators.
    [[nodiscard]] static QString buildRegisterPathMessage(const QString &path);
    /// The verb, then ":" and the status word when there is one, then ":" and the absolute
    /// path with native separators when there is one.
    [[nodiscard]] static QString buildMessage(const QString &verb, const QString &path, const QString &status = QString());

    /// Whether @p alias was registered and not unregistered since.
    [[nodiscard]] bool isRegistered(const QString &alias) const { return _registeredAliases.contains(alias); }

    /// The server's direct editor for a local file, or null.
    [[nodiscard]] static DirectEditor *getDirectEditorForLocalFile(const QString &localFile);

public Q_SLOTS:
    /// After a folder's run reached a final or preparing state: the root's status and the
    /// request to refresh the folder's view.
    void slotUpdateFolderView(Vyn::Folder *folder);
    /// Announces that a folder leaves; an alias that is not registered changes nothing.
    void slotUnregisterPath(const QString &alias);
    /// Announces a folder's root once; a registered alias changes nothing.
    void slotRegisterPath(const QString &alias);
    /// One file's new sync status, to the clients that asked about its directory.
    void broadcastStatusPushMessage(const QString &systemPath, Vyn::SyncFileStatus fileStatus);

Q_SIGNALS:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
    void governanceLabelsCommandReceived(Vyn::AccountPtr account, const QString &filePath, const QString &fileId);
    void resolveConflictCommandReceived(const QString &conflictedPath, const QString &basePath, const QString &baseName,
        const QString &folderAlias);
    void moveItemCommandReceived(const QString &localPath, const QString &defaultTarget);

private Q_SLOTS:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *object);
    void slotReadSocket();

    static void copyUrlToClipboard(const QString &link);
    static void emailPrivateLink(const QString &link);
    static void openPrivateLink(const QString &link);

private:
    // The command handlers, found by name: "command_" and the command's name.
    Q_INVOKABLE void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_VERSION(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_ENCRYPT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_SHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LEAVESHARE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    Q_INVOKABLE void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_LOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_UNLOCK_FILE(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILE_ACTIONS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_FILES_GOVERNANCE_LABELS(const QString &localFile, SocketListener *listener);
    Q_INVOKABLE void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    Q_INVOKABLE void command_EDIT(const QString &localFile, SocketListener *listener);

    /// Sends @p message to every client.
    void broadcastMessage(const QString &message, bool doWait = false);
    /// Runs the commands of the complete lines @p socket holds.
    void processLines(QIODevice *socket, const QSharedPointer<SocketListener> &listener);
    /// Runs one prepared command line.
    /// Returns false when the lines still buffered must wait for new data.
    bool dispatchLine(const QString &line, const QSharedPointer<SocketListener> &listener);
    /// Closes a client's connection and forgets it.
    void dropConnection(QIODevice *socket, const char *reason);
    /// Whether a signal that opens a window reaches anything; when not, the client and the log
    /// hear why nothing happens.
    bool hasReceiver(const QMetaMethod &signal, const QString &what, SocketListener *listener);
    /// Emits @p signal, which asks for a window about @p localFile, when something receives it.
    void requestWindow(void (SocketApi::*signal)(const QString &), const QString &what, const QString &localFile,
        SocketListener *listener);

    void processShareRequest(const QString &localFile, SocketListener *listener);
    void processLeaveShareRequest(const QString &localFile, SocketListener *listener);
    void processFileActivityRequest(const QString &localFile, SocketListener *listener);
    void processFileActionsRequest(const QString &localFile, SocketListener *listener);
    void processEncryptRequest(const QString &localFile);
    void fetchPrivateLinkUrlHelper(const QString &localFile, const std::function<void(const QString &url)> &targetFun);
    void setPinState(const QString &filesArg, int pinState);
    void setFileLock(const QString &localFile, Account::LockStatus lockState) const;

    void sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener, bool isEncrypted,
        bool isEncryptedRootFolder);
    void sendFileActionsContextMenuOptions(const FileData &fileData, SocketListener *listener);
    void sendEncryptFolderCommandMenuEntries(const QFileInfo &fileInfo, const FileData &fileData, bool isE2eEncryptedPath,
        SocketListener *listener) const;
    void sendLockFileCommandMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
        SocketListener *listener) const;
    void sendLockFileInfoMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData,
        SocketListener *listener, const SyncJournalFileRecord &record) const;
    void sendFilesGovernanceLabelsMenuOptions(const QFileInfo &fileInfo, const FileData &fileData, SocketListener *listener);
    void sendSingleItemMenuEntries(const QString &path, SocketListener *listener);
    void sendAvailabilityMenuEntries(const QStringList &files, Folder *folder, SocketListener *listener);

    QPointer<FolderMan> _folderMan;
    QSet<QString> _registeredAliases;
    QMap<QIODevice *, QSharedPointer<SocketListener>> _listeners;
    QLocalServer _localServer;
    QString _errorString;
};

} // namespace Vyn
