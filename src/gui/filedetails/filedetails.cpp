/*
 * Gathers what a details view shows about one local file: size, age, icon, lock, sharing and tags.
 * setLocalPath() drives it: it moves the file watcher, finds the sync folder, reads the journal
 * record and derives the lock text and tag model from that record. Afterwards the watcher
 * refreshes the file information on disk changes, and a timer recomputes the lock text while the
 * file is locked.
 */
#include "filedetails.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"

#include "csync/syncjournaldb.h"
#include "csync/vfs.h"
#include "libsync/capabilities.h"

#include <QLoggingCategory>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcFileDetails, "holvane.gui.filedetails", QtInfoMsg)

namespace {
constexpr qint64 ageSecondsPerMinute = 60;
constexpr qint64 ageSecondsPerHour = 3600;
constexpr qint64 ageSecondsPerDay = 86400;
constexpr qint64 ageSecondsPerMonth = 30 * ageSecondsPerDay; // as ages go: 30-day months
// Being twelve 30-day months, the year follows month 11 directly: 359 days read as 11 months, 360
// days as 1 year.
constexpr qint64 ageSecondsPerYear = 360 * ageSecondsPerDay; // and 12 of them to the year
} // namespace

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
{
    // Only the interval is set here; updateLockExpireString() starts and stops the timer according
    // to the lock state.
    _lockRefreshTimer.setInterval(lockRefreshInterval);
    connect(&_lockRefreshTimer, &QTimer::timeout, this, &FileDetails::updateLockExpireString);
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);
}

void FileDetails::setLocalPath(const QString &localPath)
{
    // An empty path is ignored: the previous file stays current and watched.
    if (localPath.isEmpty())
        return;

    if (!_localPath.isEmpty())
        _fileWatcher.removePath(_localPath);
    _localPath = localPath;
    _fileInfo = QFileInfo(_localPath);
    _fileWatcher.addPath(_localPath);
    // Emitted before the folder lookup, so readers of the path learn of the new file even when one
    // of the returns below is taken.
    Q_EMIT localPathChanged();
    Q_EMIT isFolderChanged();

    _folder = FolderMan::instance()->folderForPath(_localPath);
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << _localPath << "will not load file details.";
        return;
    }

    // The extra 1 skips the slash after the folder's path: with "/data/sync" (10 characters),
    // "/data/sync/a/b.txt" gives "a/b.txt".
    const QString relativePath = _localPath.mid(_folder->cleanPath().size() + 1);
    // Reset first so that a failed lookup cannot leave the previous file's values in place.
    _fileRecord = {};
    if (!_folder->journalDb().getFileRecord(relativePath.toUtf8(), &_fileRecord))
        qCWarning(lcFileDetails) << "Invalid file record for path:" << _localPath << "will not load file details.";

    // The lock state must be copied before the next call, which reads it, as does each later timer
    // tick.
    _filelockState = _fileRecord._lockstate;
    updateLockExpireString();

    const AccountState *accountState = _folder->accountState();
    if (!accountState) {
        qCWarning(lcFileDetails) << "No account state found for path:" << _localPath << "will not correctly load file details.";
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcFileDetails) << "No account found for path:" << _localPath << "will not correctly load file details.";
        return;
    }

    _sharingAvailable = account->capabilities().shareAPI();
    // Needs both _folder and _fileRecord of the new file, from which it builds the server path.
    updateFileTagModel();
    Q_EMIT fileChanged();
}

void FileDetails::refreshFileDetails()
{
    // QFileInfo caches what it has read; without this, size and modification time would stay at
    // their old values. The journal record is not read again.
    _fileInfo.refresh();
    Q_EMIT fileChanged();
}

void FileDetails::updateLockExpireString()
{
    if (!_filelockState._locked) {
        _lockRefreshTimer.stop();
        _lockExpireString.clear();
        Q_EMIT lockExpireStringChanged();
        return;
    }
    // Starting a running QTimer would restart its interval, so it is started only when idle.
    if (!_lockRefreshTimer.isActive())
        _lockRefreshTimer.start();

    // Both parts are in seconds, the first counted from the epoch, to match toSecsSinceEpoch()
    // below.
    const qint64 expiry = _filelockState._lockTime + _filelockState._lockTimeout;
    const qint64 secondsLeft = expiry - _now().toSecsSinceEpoch();
    _lockExpireString = lockText(_filelockState._lockOwnerDisplayName, secondsLeft);
    Q_EMIT lockExpireStringChanged();
}

QString FileDetails::lockText(const QString &ownerDisplayName, qint64 secondsLeft)
{
    // Whole minutes, rounded down: 119 seconds give 1, 59 give 0, and an expired lock gives 0
    // rather than a negative number.
    const int minutes = secondsLeft > 0 ? int(secondsLeft / ageSecondsPerMinute) : 0;
    // The count is passed twice: to tr() to choose the plural form, and to arg() to fill in the
    // number.
    return tr("Locked by %1 - Expires in %2 minute(s)", "remaining time before lock expires", minutes).arg(ownerDisplayName).arg(minutes);
}

void FileDetails::updateFileTagModel()
{
    if (!_folder)
        return;
    QString serverRelativePath = _folder->remotePathTrailingSlash() + _fileRecord.path();

    // A placeholder of the suffix mode is known to the server by its name without the suffix.
    const QSharedPointer<Vfs> vfs = _folder->vfs();
    if (_fileRecord.isVirtualFile() && vfs && vfs->mode() == Vfs::WithSuffix) {
        const QString suffix = vfs->fileSuffix();
        // Cut only when the suffix is really there, so that a name without it keeps all its
        // characters.
        if (!suffix.isEmpty() && serverRelativePath.endsWith(suffix))
            serverRelativePath.chop(suffix.size());
    }

    const AccountState *accountState = _folder->accountState();
    // The assignment destroys the previous model; the signal below makes readers fetch the new
    // pointer. Without an account state the model gets a null account.
    _fileTagModel = std::make_unique<FileTagModel>(serverRelativePath, accountState ? accountState->account() : AccountPtr());
    Q_EMIT fileTagModelChanged();
}

QString FileDetails::sizeString() const
{
    // IEC units are powers of 1024: 1536 bytes show as 1.50 KiB in an English locale.
    return _locale.formattedDataSize(_fileInfo.size(), 2, QLocale::DataSizeIecFormat);
}

QString FileDetails::lastChangedString() const
{
    return lastChangedText(_fileInfo.lastModified().secsTo(_now()));
}

QString FileDetails::lastChangedText(qint64 secondsAgo)
{
    // Each unit while the count of the next one is still 0.
    if (secondsAgo < ageSecondsPerMinute)
        return tr("%1 second(s) ago", "seconds elapsed since file last modified", int(secondsAgo)).arg(secondsAgo);
    // The order of the tests matters, as each relies on the smaller units being ruled out: 3599
    // seconds give 59 minutes, 3600 fall through to 1 hour.
    if (const qint64 minutes = secondsAgo / ageSecondsPerMinute; secondsAgo < ageSecondsPerHour)
        return tr("%1 minute(s) ago", "minutes elapsed since file last modified", int(minutes)).arg(minutes);
    if (const qint64 hours = secondsAgo / ageSecondsPerHour; secondsAgo < ageSecondsPerDay)
        return tr("%1 hour(s) ago", "hours elapsed since file last modified", int(hours)).arg(hours);
    if (const qint64 days = secondsAgo / ageSecondsPerDay; secondsAgo < ageSecondsPerMonth)
        return tr("%1 day(s) ago", "days elapsed since file last modified", int(days)).arg(days);
    if (const qint64 months = secondsAgo / ageSecondsPerMonth; secondsAgo < ageSecondsPerYear)
        return tr("%1 month(s) ago", "months elapsed since file last modified", int(months)).arg(months);
    const qint64 years = secondsAgo / ageSecondsPerYear;
    return tr("%1 year(s) ago", "years elapsed since file last modified", int(years)).arg(years);
}

QString FileDetails::iconUrl() const
{
    // The image provider receives what follows its name, so "/data/a.txt" reaches it as
    // ":/fileicon/data/a.txt".
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

} // namespace Vyn
