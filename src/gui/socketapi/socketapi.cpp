#include "socketapi.h"

#include "folder.h"
#include "folderman.h"

#include "libsync/syncengine.h"
#include "libsync/syncfilestatustracker.h"
#include "libsync/syncresult.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSocketApi, "holvane.gui.socketapi", QtInfoMsg)

/// A folder's root as the clients know it: its path without the trailing "/".
QString folderRoot(const Folder *folder)
{
    QString root = folder->path();
    root.chop(1);
    return root;
}
} // namespace

SocketApi::SocketApi(FolderMan *folderMan)
    : QObject(folderMan)
    , _folderMan(folderMan)
{
    folderMan->setSocketApi(this);
    // A folder's view in the file manager is refreshed on every state change.
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &SocketApi::slotUpdateFolderView);
    connect(folderMan, &FolderMan::updateFolderViewRequested, this, &SocketApi::slotUpdateFolderView);
    connect(folderMan, &FolderMan::registerPathRequested, this, &SocketApi::slotRegisterPath);
    connect(folderMan, &FolderMan::unregisterPathRequested, this, &SocketApi::slotUnregisterPath);
    connect(folderMan, &FolderMan::fileStatusChanged, this, &SocketApi::broadcastStatusPushMessage);
    for (Folder *folder : folderMan->map())
        folderMan->registerFolderWithSocketApi(folder);
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    if (_folderMan && _folderMan->socketApi() == this)
        _folderMan->setSocketApi(nullptr);
}

QString SocketApi::buildRegisterPathMessage(const QString &path)
{
    return QStringLiteral("REGISTER_PATH:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QString SocketApi::buildMessage(const QString &verb, const QString &path, const QString &status)
{
    QString message = verb;
    if (!status.isEmpty())
        message += QLatin1Char(':') + status;
    if (!path.isEmpty())
        message += QLatin1Char(':') + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    return message;
}

void SocketApi::broadcastMessage(const QString &message, bool doWait)
{
    // No client transport exists yet: the line is only logged.
    Q_UNUSED(doWait)
    qCDebug(lcSocketApi) << "Broadcasting SocketAPI message -->" << message;
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_registeredAliases.contains(alias))
        return;
    if (const Folder *folder = FolderMan::instance()->folder(alias)) {
        const QString message = buildRegisterPathMessage(folderRoot(folder));
        qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message;
        broadcastMessage(message);
    }
    _registeredAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_registeredAliases.contains(alias))
        return;
    if (const Folder *folder = FolderMan::instance()->folder(alias))
        broadcastMessage(buildMessage(QStringLiteral("UNREGISTER_PATH"), folderRoot(folder)));
    _registeredAliases.remove(alias);
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    if (!folder)
        return;
    const auto status = folder->syncResult().status();
    switch (status) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        break;
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << folder->alias() << "because status() is" << status;
        return;
    }

    const QString root = folderRoot(folder);
    SyncFileStatus rootStatus;
    if (SyncFileStatusTracker *tracker = folder->syncEngine().syncFileStatusTracker())
        rootStatus = tracker->fileStatus(QString());
    broadcastStatusPushMessage(root, rootStatus);
    broadcastMessage(buildMessage(QStringLiteral("UPDATE_VIEW"), root));
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    broadcastMessage(buildMessage(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString()));
}

} // namespace Vyn
