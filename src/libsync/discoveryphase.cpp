#include "discoveryphase.h"

#include "csync/excludedfiles.h"
#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "lscoljob.h"
#include "syncfileitem.h"
#include "webdavxml.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcDiscovery, "holvane.sync.discovery", QtInfoMsg)

QString joinPath(const QString &dir, const QString &name)
{
    return dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QList<QByteArray> listingProperties()
{
    const QByteArray oc = QByteArray(WebDav::ocNamespace) + ':';
    return {"resourcetype", "getetag", "getlastmodified", "getcontentlength",
            oc + "size", oc + "fileid", oc + "id", oc + "permissions", oc + "checksums"};
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

QString DiscoveryPhase::temporaryFilePrefix()
{
    return QStringLiteral(".~sync-");
}

bool DiscoveryPhase::isTemporaryFileName(const QString &fileName)
{
    return fileName.startsWith(temporaryFilePrefix()) && fileName.endsWith(QLatin1String(".part"));
}

DiscoveryPhase::DiscoveryPhase(AccountPtr account, const QString &localPath, const QString &remotePath,
                               const ExcludedFiles *excludedFiles, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _localPath(Utility::trailingSlashPath(localPath))
    , _remotePath(WebDav::syncFolderPath(remotePath))
    , _excludedFiles(excludedFiles)
{
    if (_account)
        _remoteHrefPrefix = WebDav::withoutTrailingSlash(joinUrlPath(_account->davUrl(), _remotePath).path());
}

DiscoveryPhase::~DiscoveryPhase()
{
    abort();
}

bool DiscoveryPhase::isBlocked(const QString &path) const
{
    return !_blockList.isEmpty() && SyncJournalDb::findPathInSelectiveSyncList(_blockList, path + QLatin1Char('/'));
}

bool DiscoveryPhase::isExcludedPath(const QString &relativePath, bool isDirectory) const
{
    if (_ignoreHiddenFiles) {
        const auto parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const auto &part : parts) {
            if (part.startsWith(QLatin1Char('.')))
                return true;
        }
    }
    return _excludedFiles && _excludedFiles->classify(relativePath, isDirectory) != ExcludedFiles::Match::NotExcluded;
}

void DiscoveryPhase::start()
{
    if (!_account) {
        fail(tr("The folder has no account to synchronise with."));
        return;
    }
    const QFileInfo root(_localPath);
    if (!root.isDir()) {
        fail(tr("The local folder %1 does not exist.").arg(QDir::toNativeSeparators(_localPath)));
        return;
    }
    if (const int error = walkLocal(QString()); error != 0) {
        fail(tr("Could not read the local folder %1: %2").arg(QDir::toNativeSeparators(_localPath), errnoText(error)));
        return;
    }
    qCInfo(lcDiscovery) << "Local discovery found" << _localTree.size() << "entries in" << _localPath;

    _pendingFolders.push_back(QString());
    listNextRemoteFolders();
}

void DiscoveryPhase::abort()
{
    _done = true;
    _pendingFolders.clear();
    const auto jobs = _runningJobs;
    _runningJobs.clear();
    for (const auto &job : jobs) {
        if (job)
            job->deleteLater();
    }
}

DiscoveryPhase::LocalFault &DiscoveryPhase::localFault()
{
    static LocalFault fault;
    return fault;
}

int DiscoveryPhase::listLocalFolder(const QString &absolutePath, QList<QByteArray> *names)
{
    // QDir cannot tell a folder it failed to read from an empty one; the difference decides
    // whether everything in it looks deleted.
    DIR *dir = ::opendir(QFile::encodeName(absolutePath).constData());
    if (!dir)
        return errno;
    int error = 0;
    while (true) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    ::closedir(dir);
    return error;
}

int DiscoveryPhase::walkLocal(const QString &relativeDir)
{
    if (_shouldDiscoverLocally && !_shouldDiscoverLocally(relativeDir)) {
        takeLocalFromJournal(relativeDir);
        return 0;
    }
    const LocalFault &fault = localFault();
    QList<QByteArray> names;
    int error = fault ? fault(LocalAccess::List, relativeDir) : 0;
    if (error == 0)
        error = listLocalFolder(_localPath + relativeDir, &names);
    if (error != 0)
        return error;

    for (const QByteArray &encodedName : std::as_const(names)) {
        const QString name = QFile::decodeName(encodedName);
        const QString path = joinPath(relativeDir, name);
        const QString absolutePath = _localPath + path;
        if (isTemporaryFileName(name)) {
            // A download that never finished (the program stopped mid-run): it is ours, and useless.
            qCInfo(lcDiscovery) << "Removing the partial download" << path;
            QFile::remove(absolutePath);
            continue;
        }
        DiscoveredEntry entry;
        entry.path = path;
        if (QFile::encodeName(name) != encodedName) {
            if (isExcludedPath(path, false) && isExcludedPath(path, true))
                continue;
            entry.readError = tr("The name of \"%1\" is not valid UTF-8; it cannot be synchronised.").arg(path);
            _localTree.insert(path, entry);
            continue;
        }
        int statError = fault ? fault(LocalAccess::Stat, path) : 0;
        FileSystem::FileStat status;
        if (statError == 0) {
            status = FileSystem::fileStat(absolutePath);
            statError = status.error;
        }
        if (statError != 0) {
            // Listed but not examined: neither its absence nor its content is known.
            if (isExcludedPath(path, false) && isExcludedPath(path, true))
                continue;
            entry.vanished = statError == ENOENT;
            entry.readError = entry.vanished
                ? tr("\"%1\" disappeared while the folder was read.").arg(path)
                : tr("Could not read \"%1\": %2").arg(path, errnoText(statError));
            _localTree.insert(path, entry);
            continue;
        }
        if (status.isSymLink) {
            qCDebug(lcDiscovery) << "Skipping the symbolic link" << path;
            continue;
        }
        const bool isDirectory = status.isDirectory;
        if (isExcludedPath(path, isDirectory) || (isDirectory && isBlocked(path)))
            continue;
        entry.isDirectory = isDirectory;
        entry.size = isDirectory ? 0 : status.size;
        entry.modtime = status.modtime;
        entry.modtimeNsec = status.modtimeNsec;
        entry.inode = status.inode;
        _localTree.insert(path, entry);
        if (!isDirectory)
            continue;
        if (const int listError = walkLocal(path); listError != 0) {
            qCWarning(lcDiscovery) << "Could not list the local folder" << path << errnoText(listError);
            DiscoveredEntry &folder = _localTree[path];
            folder.vanished = listError == ENOENT;
            folder.readError = folder.vanished ? tr("The folder \"%1\" disappeared while it was read.").arg(path)
                                               : tr("Could not read the folder \"%1\": %2").arg(path, errnoText(listError));
        }
    }
    return 0;
}

void DiscoveryPhase::takeLocalFromJournal(const QString &relativeDir)
{
    if (!_records)
        return;
    // The folder is not read from disk in this run: it holds what the last run left there.
    for (auto it = _records->cbegin(); it != _records->cend(); ++it) {
        const SyncJournalFileRecord &rec = it.value();
        if (parentPath(it.key()) != relativeDir)
            continue;
        DiscoveredEntry entry;
        entry.path = it.key();
        entry.isDirectory = rec.isDirectory();
        entry.size = rec._fileSize;
        entry.modtime = rec._modtime;
        entry.modtimeNsec = rec._modtimeNsec;
        entry.inode = rec._inode;
        _localTree.insert(entry.path, entry);
        if (!entry.isDirectory)
            continue;
        if (const int error = walkLocal(entry.path); error != 0) {
            DiscoveredEntry &folder = _localTree[entry.path];
            folder.vanished = error == ENOENT;
            folder.readError = tr("Could not read the folder \"%1\": %2").arg(entry.path, errnoText(error));
        }
    }
}

QString DiscoveryPhase::relativeFromHref(const QString &href) const
{
    const QString clean = WebDav::withoutTrailingSlash(href);
    if (clean == _remoteHrefPrefix || clean + QLatin1Char('/') == _remoteHrefPrefix)
        return QString();
    const QString prefix = _remoteHrefPrefix.endsWith(QLatin1Char('/')) ? _remoteHrefPrefix
                                                                           : _remoteHrefPrefix + QLatin1Char('/');
    if (!clean.startsWith(prefix))
        return QStringLiteral("\x01"); // not below the sync root
    return clean.mid(prefix.size());
}

void DiscoveryPhase::listNextRemoteFolders()
{
    while (!_done && !_pendingFolders.empty() && _runningJobs.size() < _parallelListings) {
        const QString folder = _pendingFolders.front();
        _pendingFolders.pop_front();

        QString davPath = _remotePath + QLatin1Char('/') + folder;
        if (davPath.isEmpty())
            davPath = QStringLiteral("/");
        auto *job = new LsColJob(_account, davPath, this);
        job->setProperties(listingProperties());
        _runningJobs.append(job);
        connect(job, &LsColJob::directoryListingIterated, this,
                [this, folder](const QString &href, const QMap<QString, QString> &properties) {
                    onListingEntry(folder, href, properties);
                });
        connect(job, &LsColJob::finishedWithoutError, this, [this, job, folder] {
            _runningJobs.removeAll(job);
            if (_done)
                return;
            Q_EMIT remoteFolderListed(folder);
            if (_pendingFolders.empty() && _runningJobs.isEmpty()) {
                _done = true;
                qCInfo(lcDiscovery) << "Remote discovery found" << _remoteTree.size() << "entries";
                Q_EMIT finished();
                return;
            }
            listNextRemoteFolders();
        });
        connect(job, &LsColJob::finishedWithError, this, [this, job, folder](QNetworkReply *reply) {
            _runningJobs.removeAll(job);
            const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            QString reason = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                     : tr("The server sent an unexpected answer.");
            if (code != 0)
                reason = tr("Server replied \"%1 %2\"")
                             .arg(code)
                             .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
            fail(folder.isEmpty() ? tr("Could not read the server folder: %1").arg(reason)
                                  : tr("Could not read the server folder \"%1\": %2").arg(folder, reason));
        });
        job->start();
    }
}

void DiscoveryPhase::onListingEntry(const QString &listedFolder, const QString &href,
                                    const QMap<QString, QString> &properties)
{
    if (_done)
        return;
    const QString path = relativeFromHref(href);
    if (path.startsWith(QLatin1Char('\x01'))) {
        qCWarning(lcDiscovery) << "Ignoring a listing entry outside the sync root:" << href;
        return;
    }
    const auto item = SyncFileItem::fromProperties(path, properties, RemotePermissions::MountedPermissionAlgorithm::WildGuessMountedSubProperty);
    if (path == listedFolder) {
        if (path.isEmpty()) {
            _rootEtag = item->_etag;
            _rootFileId = properties.value(QStringLiteral("fileid")).toLongLong();
            if (_rootFileId == 0)
                _rootFileId = item->_fileId.toLongLong();
        }
        return;
    }
    if (parentPath(path) != listedFolder) {
        qCWarning(lcDiscovery) << "Ignoring a listing entry outside the listed folder:" << href;
        return;
    }
    // A name of "." or ".." from the server would lead the local path out of the folder being synced.
    const QStringView name = QStringView(path).mid(listedFolder.isEmpty() ? 0 : listedFolder.size() + 1);
    if (name.isEmpty() || name == u"." || name == u"..") {
        qCWarning(lcDiscovery) << "Ignoring a listing entry with an invalid name:" << href;
        return;
    }
    const bool isDirectory = item->isDirectory();
    if (isExcludedPath(path, isDirectory)) {
        _remoteLeftOut.insert(path);
        return;
    }
    if (isDirectory && isBlocked(path)) {
        qCInfo(lcDiscovery) << "Not syncing the blocked folder" << path;
        _remoteLeftOut.insert(path);
        return;
    }

    DiscoveredEntry entry;
    entry.path = path;
    entry.isDirectory = isDirectory;
    entry.size = isDirectory ? 0 : item->_size;
    entry.modtime = item->_modtime;
    entry.etag = item->_etag;
    entry.fileId = item->_fileId;
    entry.checksumHeader = properties.value(QStringLiteral("checksums")).trimmed().toUtf8();
    entry.remotePerm = item->_remotePerm;

    if (isDirectory && _bigFolderLimit >= 0 && item->_size > _bigFolderLimit
        && !(_records && _records->contains(path)) && !QFileInfo(_localPath + path).exists()
        && !SyncJournalDb::findPathInSelectiveSyncList(_allowList, path + QLatin1Char('/'))) {
        qCInfo(lcDiscovery) << "The new folder" << path << "is bigger than the limit:" << item->_size << "bytes";
        _skippedBigFolders.append(path);
        Q_EMIT newBigFolder(path, false);
        return;
    }

    _remoteTree.insert(path, entry);
    if (isDirectory)
        _pendingFolders.push_back(path);
}

void DiscoveryPhase::fail(const QString &message)
{
    if (_done)
        return;
    qCWarning(lcDiscovery) << "Discovery failed:" << message;
    abort();
    Q_EMIT failed(message);
}

} // namespace Vyn
