#pragma once

#include "csync/syncfilestatus.h"
#include "libsync/account.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

namespace Vyn {

class Folder;
class FolderMan;

/**
 * The command set behind the file manager's badges and context menus. Requests that need a
 * window are raised as signals for the desktop hub.
 *
 * The folder manager tells it, through its signals, which sync folders exist (slotRegisterPath(),
 * slotUnregisterPath()), when a folder's view needs refreshing and when a file's sync status
 * changed; it turns each into a one-line message. There is no transport yet: no file-manager
 * client can connect, so the messages are only written to the debug log.
 */
class SocketApi : public QObject
{
    Q_OBJECT
public:
    /// Becomes @p folderMan's own socket API (FolderMan::socketApi()) for the manager's whole
    /// life, and announces the folders it has already.
    explicit SocketApi(FolderMan *folderMan);
    ~SocketApi() override;

    /// "REGISTER_PATH:" followed by the absolute path with native separators.
    [[nodiscard]] static QString buildRegisterPathMessage(const QString &path);
    /// The verb, then ":" and the status word when there is one, then ":" and the absolute
    /// path with native separators when there is one.
    [[nodiscard]] static QString buildMessage(const QString &verb, const QString &path, const QString &status = QString());

    /// Whether @p alias was registered and not unregistered since.
    [[nodiscard]] bool isRegistered(const QString &alias) const { return _registeredAliases.contains(alias); }

public Q_SLOTS:
    /// After a folder's run reached a final or preparing state: the root's status and the
    /// request to refresh the folder's view, as messages.
    void slotUpdateFolderView(Vyn::Folder *folder);
    /// Announces that a folder leaves; an alias that is not registered changes nothing.
    void slotUnregisterPath(const QString &alias);
    /// Announces a folder's root once; a registered alias changes nothing.
    void slotRegisterPath(const QString &alias);
    /// One file's new sync status, as a message.
    void broadcastStatusPushMessage(const QString &systemPath, Vyn::SyncFileStatus fileStatus);

Q_SIGNALS:
    void shareCommandReceived(const QString &localPath);
    void governanceLabelsCommandReceived(Vyn::AccountPtr account, const QString &filePath, const QString &fileId);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
    void resolveConflictCommandReceived(const QString &conflictedPath, const QString &basePath, const QString &baseName,
        const QString &folderAlias);
    void moveItemCommandReceived(const QString &localPath, const QString &defaultTarget);

private:
    /// Writes one message line to the debug log; it reaches no client yet.
    void broadcastMessage(const QString &message, bool doWait = false);

    QPointer<FolderMan> _folderMan;
    QSet<QString> _registeredAliases;
};

} // namespace Vyn
