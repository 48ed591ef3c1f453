#include "socketapi.h"

#include "macOS/findersyncxpc.h"

#include "socketapijob.h"

#include "folder.h"
#include "folderman.h"

#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "libsync/syncengine.h"
#include "libsync/syncfilestatustracker.h"
#include "libsync/syncresult.h"
#include "libsync/theme.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSocketApi, "holvane.gui.socketapi", QtInfoMsg)

constexpr QLatin1StringView socketApiVirtualFileSuffix{".Tessvel_virtual"};
/// How long the lines of one client are read at a stretch before other events get their turn.
constexpr qint64 socketApiReadSliceMs = 4;

/// A folder's root as the clients know it: its path without the trailing "/".
// The file manager bridge's endpoint of the running application, once it has one: the
// application offers it as its property "finderSyncXPC". Without it, pushes reach the listeners only.
Mac::FinderSyncXPC *socketApiFinderSyncXPC()
{
    const QObject *application = QCoreApplication::instance();
    return application ? application->property("finderSyncXPC").value<Mac::FinderSyncXPC *>() : nullptr;
}

QString socketApiFolderRoot(const Folder *folder)
{
    QString root = folder->path();
    root.chop(1);
    return root;
}

/// Whether @p path holds a character that would break a line of the protocol or a list of paths.
bool socketApiPathBreaksLines(const QString &path)
{
    return path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')) || path.contains(SocketApi::pathSeparator);
}

/// @p cleanPath (absolute, cleaned) with its symbolic links resolved as far as it exists; the part
/// that does not exist (yet) is kept as it is.
QString socketApiCanonicalPath(const QString &cleanPath)
{
    QString existing = cleanPath;
    QStringList missing;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            if (missing.isEmpty())
                return canonical;
            return (canonical == QLatin1String("/") ? QString() : canonical) + QLatin1Char('/') + missing.join(QLatin1Char('/'));
        }
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return cleanPath;
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

/// Whether the peer of a local socket runs as the user this program runs as.
bool socketApiPeerIsThisUser(QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    const auto descriptor = static_cast<int>(socket->socketDescriptor());
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}
} // namespace

// ---------------------------------------------------------------------------------------------
// FileData

SocketApi::FileData SocketApi::FileData::get(const QString &localFile)
{
    FileData data;
    if (socketApiPathBreaksLines(localFile)) {
        qCWarning(lcSocketApi) << "Refusing a path that holds a line break or a record separator:" << localFile;
        return data;
    }
    QString cleaned = QDir::cleanPath(localFile);
    if (cleaned.endsWith(QLatin1Char('/')))
        cleaned.chop(1);
    if (!QDir::isAbsolutePath(cleaned)) {
        data.localPath = cleaned;
        return data;
    }
    // The path that is checked against the folders is the one the commands act on: through a link
    // inside a sync folder, a path may lead anywhere.
    data.localPath = socketApiCanonicalPath(cleaned);
    data.folder = FolderMan::instance()->folderForPath(data.localPath);
    if (!data.folder)
        return data;

    const qsizetype rootLength = data.folder->cleanPath().size();
    data.folderRelativePath = data.localPath.size() > rootLength ? data.localPath.mid(rootLength + 1) : QStringLiteral("");
    const QString remote = data.folder->remotePath();
    if (data.folderRelativePath.isEmpty())
        data.serverRelativePath = remote;
    else
        data.serverRelativePath = (remote.endsWith(QLatin1Char('/')) ? remote : remote + QLatin1Char('/')) + data.folderRelativePath;
    if (data.serverRelativePath.endsWith(socketApiVirtualFileSuffix))
        data.serverRelativePath.chop(socketApiVirtualFileSuffix.size());
    return data;
}

SyncFileStatus SocketApi::FileData::syncFileStatus() const
{
    if (!folder)
        return SyncFileStatus::StatusNone;
    SyncFileStatusTracker *tracker = folder->syncEngine().syncFileStatusTracker();
    return tracker ? tracker->fileStatus(folderRelativePath) : SyncFileStatus(SyncFileStatus::StatusNone);
}

SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder)
        return record;
    if (!folder->journalDb().getFileRecord(folderRelativePath.toUtf8(), &record))
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << folderRelativePath;
    return record;
}

SocketApi::FileData SocketApi::FileData::parentFolder() const
{
    return get(QFileInfo(localPath).path());
}

bool SocketApi::FileData::isFolderEmpty() const
{
    if (!FileSystem::isDir(localPath))
        return false;
    return QDir(localPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

QString SocketApi::FileData::folderRelativePathNoVfsSuffix() const
{
    QString path = folderRelativePath;
    if (path.endsWith(socketApiVirtualFileSuffix))
        path.chop(socketApiVirtualFileSuffix.size());
    return path;
}

// ---------------------------------------------------------------------------------------------
// The transport

SocketApi::SocketApi(FolderMan *folderMan)
    : QObject(folderMan)
    , _folderMan(folderMan)
{
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");
    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);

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
    // The clients' devices belong to the server and go with it: what they signal on their way out
    // is not for a socket API that is going too.
    disconnect(&_localServer, nullptr, this, nullptr);
    for (QIODevice *socket : _listeners.keys())
        disconnect(socket, nullptr, this, nullptr);
    _listeners.clear();
    _localServer.close();
    if (_folderMan && _folderMan->socketApi() == this)
        _folderMan->setSocketApi(nullptr);
}

QString SocketApi::defaultSocketPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    return runtime + QLatin1Char('/') + Theme::instance()->appName() + QStringLiteral("/socket");
}

bool SocketApi::listen(const QString &socketPath)
{
    _localServer.close();
    if (socketPath.isEmpty()) {
        _errorString = tr("There is no runtime directory for the socket of the file manager integration.");
        qCWarning(lcSocketApi).noquote() << _errorString;
        return false;
    }
    if (QString error; !FileSystem::makePrivateFolder(QFileInfo(socketPath).path(), &error)) {
        _errorString = error;
        qCWarning(lcSocketApi).noquote() << "Could not make the folder of the socket API:" << error;
        return false;
    }

    // A socket of the user's left at the path belongs to an instance that ended without removing
    // it (only one instance runs); anything else there is not ours to remove.
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(socketPath);
    if (::lstat(encoded.constData(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) {
            _errorString = tr("\"%1\" is not a socket of the program; it was left as it is.").arg(QDir::toNativeSeparators(socketPath));
            qCWarning(lcSocketApi).noquote() << _errorString;
            return false;
        }
        QLocalServer::removeServer(socketPath);
    }

    _localServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_localServer.listen(socketPath)) {
        _errorString = tr("Could not listen on \"%1\": %2").arg(QDir::toNativeSeparators(socketPath), _localServer.errorString());
        qCWarning(lcSocketApi).noquote() << _errorString;
        return false;
    }
    _errorString.clear();
    qCInfo(lcSocketApi) << "Socket API listening on" << socketPath;
    return true;
}

void SocketApi::slotNewConnection()
{
    while (QLocalSocket *socket = _localServer.nextPendingConnection()) {
        if (!socketApiPeerIsThisUser(socket)) {
            qCWarning(lcSocketApi) << "Refused a socket API client of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        qCDebug(lcSocketApi) << "New connection" << socket;
        connect(socket, &QIODevice::readyRead, this, &SocketApi::slotReadSocket);
        connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
        connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);
        if (!socket->readAll().isEmpty())
            qCCritical(lcSocketApi) << "ASSERT: socket->readAll().isEmpty()";

        auto listener = QSharedPointer<SocketListener>::create(socket);
        _listeners.insert(socket, listener);
        for (Folder *folder : FolderMan::instance()->map()) {
            if (!folder->canSync())
                continue;
            const QString message = buildRegisterPathMessage(socketApiFolderRoot(folder));
            qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
            listener->sendMessage(message);
        }
    }
}

void SocketApi::onLostConnection()
{
    qCInfo(lcSocketApi) << "Lost connection " << sender();
    sender()->deleteLater();
    if (auto *socket = qobject_cast<QIODevice *>(sender()))
        _listeners.remove(socket);
}

void SocketApi::slotSocketDestroyed(QObject *object)
{
    // The socket is half destroyed: only its address is compared, it is not cast back.
    _listeners.removeIf([object](const auto &listener) {
        return static_cast<const void *>(listener.key()) == static_cast<const void *>(object);
    });
}

void SocketApi::dropConnection(QIODevice *socket, const char *reason)
{
    qCWarning(lcSocketApi) << "Dropping the socket API client" << socket << reason;
    _listeners.remove(socket);
    disconnect(socket, nullptr, this, nullptr);
    if (auto *localSocket = qobject_cast<QLocalSocket *>(socket))
        localSocket->abort();
    socket->deleteLater();
}

void SocketApi::slotReadSocket()
{
    auto *socket = qobject_cast<QIODevice *>(sender());
    if (!socket)
        return;
    QSharedPointer<SocketListener> listener = _listeners.value(socket);
    if (!listener) {
        // Replies to a device that is not (or no longer) a client go nowhere.
        static const auto invalidListener = QSharedPointer<SocketListener>::create(nullptr);
        listener = invalidListener;
    }
    processLines(socket, listener);
}

void SocketApi::processLines(QIODevice *socket, const QSharedPointer<SocketListener> &listener)
{
    const QPointer<QIODevice> guard(socket);
    QElapsedTimer slice;
    slice.start();
    while (guard && socket->canReadLine()) {
        if (slice.hasExpired(socketApiReadSliceMs)) {
            // A file manager that floods the program with requests must not hold up its thread:
            // the rest is read from the event loop, in order.
            QTimer::singleShot(0, socket, [this, socket, listener] { processLines(socket, listener); });
            return;
        }
        // At most the longest line and its line feed (readLine() keeps a byte for a terminator).
        const QByteArray raw = socket->readLine(maxLineLength + 2);
        if (!raw.endsWith('\n')) {
            dropConnection(socket, "for a line longer than 64 KiB");
            return;
        }
        const QString line = QString::fromUtf8(raw.trimmed()).normalized(QString::NormalizationForm_C);
        qCDebug(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << socket;
        if (!dispatchLine(line, listener))
            return;
    }
    // A line that has not ended within the limit will not end within it.
    if (guard && !socket->canReadLine() && socket->bytesAvailable() > maxLineLength)
        dropConnection(socket, "for a line longer than 64 KiB");
}

bool SocketApi::dispatchLine(const QString &line, const QSharedPointer<SocketListener> &listener)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    QString command = colon < 0 ? line : line.left(colon);
    for (QChar &c : command) {
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 'a' + 'A');
    }
    const QString argument = colon < 0 ? QString() : line.mid(colon + 1);
    const bool isAsync = command.startsWith(QLatin1String("ASYNC_"));

    const QByteArray signature = QByteArrayLiteral("command_") + command.toUtf8()
        + (isAsync ? QByteArrayLiteral("(QSharedPointer<SocketApiJob>)") : QByteArrayLiteral("(QString,SocketListener*)"));
    const int index = metaObject()->indexOfMethod(signature.constData());
    if (index < 0)
        listener->sendError(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(signature)));
    const QMetaMethod method = index < 0 ? QMetaMethod() : metaObject()->method(index);

    if (isAsync) {
        const QStringList parts = argument.split(QLatin1Char('|'));
        if (parts.size() != 2) {
            listener->sendError(QStringLiteral("argument count is wrong"));
            return false;
        }
        const QJsonObject arguments = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
        const QSharedPointer<SocketApiJob> job(new SocketApiJob(parts.at(0), listener, arguments), &QObject::deleteLater);
        if (index >= 0) {
            QMetaObject::invokeMethod(this, [this, method, job] { method.invoke(this, Qt::DirectConnection, Q_ARG(QSharedPointer<SocketApiJob>, job)); },
                Qt::QueuedConnection);
        } else {
            qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command << "with argument:" << argument;
            job->reject(QStringLiteral("command not found"));
        }
        return true;
    }
    if (index < 0)
        return true;

    if (thread() != QThread::currentThread())
        qCCritical(lcSocketApi) << "ASSERT: thread() == QThread::currentThread()";
    if (command.startsWith(QLatin1String("ENCRYPT"))) {
        // Its message boxes open from the event loop, not from inside the reading of a request; the
        // queued call keeps the listener alive until it has run.
        QMetaObject::invokeMethod(this, [this, method, argument, listener] {
            method.invoke(this, Qt::DirectConnection, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
        }, Qt::QueuedConnection);
    } else {
        method.invoke(this, Qt::DirectConnection, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
    }
    return true;
}

void SocketApi::broadcastMessage(const QString &message, bool doWait)
{
    for (const auto &listener : std::as_const(_listeners))
        listener->sendMessage(message, doWait);
}

// ---------------------------------------------------------------------------------------------
// File status and path registration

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

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    command_RETRIEVE_FILE_STATUS(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    const FileData fileData = FileData::get(argument);
    QString status;
    if (!fileData.folder) {
        status = QStringLiteral("NOP");
    } else {
        // The client has shown interest in this directory: it hears of its entries from now on.
        listener->registerMonitoredDirectory(fileData.localPath);
        status = fileData.syncFileStatus().toSocketAPIString();
    }
    listener->sendMessage(QStringLiteral("STATUS:") + status + QLatin1Char(':') + QDir::toNativeSeparators(argument));
}

void SocketApi::command_VERSION(const QString &argument, SocketListener *listener)
{
    Q_UNUSED(argument)
    // the build's version, then the protocol's fixed field
    listener->sendMessage(QStringLiteral("VERSION:%1:1.1").arg(Theme::instance()->version()));
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_registeredAliases.contains(alias))
        return;
    if (const Folder *folder = FolderMan::instance()->folder(alias)) {
        const QString message = buildRegisterPathMessage(socketApiFolderRoot(folder));
        for (const auto &listener : std::as_const(_listeners)) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << listener->socket();
            listener->sendMessage(message);
        }
        if (Mac::FinderSyncXPC *endpoint = socketApiFinderSyncXPC())
            endpoint->registerPath(socketApiFolderRoot(folder));
    }
    _registeredAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_registeredAliases.contains(alias))
        return;
    if (const Folder *folder = FolderMan::instance()->folder(alias)) {
        broadcastMessage(buildMessage(QStringLiteral("UNREGISTER_PATH"), socketApiFolderRoot(folder)));
        if (Mac::FinderSyncXPC *endpoint = socketApiFinderSyncXPC())
            endpoint->unregisterPath(socketApiFolderRoot(folder));
    }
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

    const QString root = socketApiFolderRoot(folder);
    SyncFileStatus rootStatus;
    if (SyncFileStatusTracker *tracker = folder->syncEngine().syncFileStatusTracker())
        rootStatus = tracker->fileStatus(QString());
    broadcastStatusPushMessage(root, rootStatus);
    broadcastMessage(buildMessage(QStringLiteral("UPDATE_VIEW"), root));
    if (Mac::FinderSyncXPC *endpoint = socketApiFinderSyncXPC())
        endpoint->updateViewAtPath(root);
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    if (socketApiPathBreaksLines(systemPath)) {
        // Its name would end the line early and make the rest a command of the client's.
        qCWarning(lcSocketApi) << "Not pushing the status of a path that holds a line break or a record separator:" << systemPath;
        return;
    }
    const QString message = buildMessage(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString());
    for (const auto &listener : std::as_const(_listeners)) {
        if (listener->isMonitoredDirectory(systemPath))
            listener->sendMessage(message);
    }
    if (Mac::FinderSyncXPC *endpoint = socketApiFinderSyncXPC())
        endpoint->setStatusResult(fileStatus.toSocketAPIString(), systemPath);
}

} // namespace Vyn
