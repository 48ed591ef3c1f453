#include "syncengine.h"

#include "csync/excludedfiles.h"
#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "bandwidthmanager.h"
#include "syncfileitem.h"
#include "syncfilestatustracker.h"
#include "syncrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcEngine, "holvane.sync.engine", QtInfoMsg)

/// Keeps what the user wrote into the @p placeholder of @p file (below @p root, as @p rec has
/// it) as an ordinary file; false when it could not be moved (it is then left as it is).
bool keepWrittenIntoPlaceholder(const QDir &root, const QString &placeholder, const QString &file,
                                const SyncJournalFileRecord &rec, SyncJournalDb &journal)
{
    // Under the plain name when nothing is there: the next run meets it as a new file, equal to
    // the server's or a conflict with it, never over it. Otherwise a conflict copy of the file.
    QString target = file;
    if (QFileInfo::exists(root.filePath(file))) {
        const QDateTime when = QFileInfo(root.filePath(placeholder)).lastModified();
        target = Utility::freeConflictFileName(Utility::trailingSlashPath(root.path()), file, when, QString());
    }
    // A conflict copy has its record before it exists: nothing can leave it to be taken for a
    // file of its own.
    const bool copy = target != file;
    if (copy) {
        const SyncFileItemPtr base = SyncFileItem::fromSyncJournalFileRecord(rec);
        base->_file = file;
        if (!journal.setConflictRecord(base->conflictRecordOf(target))) {
            qCWarning(lcEngine) << "Could not write the conflict record of" << target << "; the placeholder"
                                << placeholder << "stays as it is";
            return false;
        }
    }
    QString error;
    if (!FileSystem::rename(root.filePath(placeholder), root.filePath(target), &error)) {
        // Its record stays, so that the content is not taken for a file of that name.
        qCWarning(lcEngine) << "Could not keep what was written into the placeholder" << placeholder << "as" << target
                            << ":" << error;
        if (copy && !journal.deleteConflictRecord(target.toUtf8()))
            qCWarning(lcEngine) << "Could not remove the conflict record of" << target;
        return false;
    }
    qCInfo(lcEngine) << "What was written into the placeholder" << placeholder << "is now" << target;
    return true;
}
} // namespace

std::chrono::milliseconds SyncEngine::minimumFileAgeForUpload(2000);

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
                       const QString &remotePath, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _syncOptions(syncOptions)
    , _excludedFiles(std::make_unique<ExcludedFiles>(localPath))
    , _progressInfo(std::make_unique<ProgressInfo>())
{
    qRegisterMetaType<SyncFileItemPtr>();
    qRegisterMetaType<ErrorCategory>();
    qRegisterMetaType<ProgressInfo>();

    _syncFileStatusTracker = std::make_unique<SyncFileStatusTracker>(this);

    _bandwidthManager = new BandwidthManager(this);
    _stepTimer.setSingleShot(true);
    _stepTimer.setInterval(0);
    connect(&_stepTimer, &QTimer::timeout, this, &SyncEngine::runNextStep);
}

SyncEngine::~SyncEngine()
{
    // A run still going ends here without further signals: receivers are going away, and
    // the journal may be gone right after us.
    _stepTimer.stop();
    _steps.clear();
    // Stops transfers (downloads the journal records keep their parts for the next run; others
    // are removed); the runner touches nothing of ours.
    delete _runner;
    _runner = nullptr;
    if (_syncRunning)
        qCInfo(lcEngine) << "Sync engine of" << _localPath << "destroyed during a run";
    _syncRunning = false;
    // The tracker refers back to the engine; let it go first.
    _syncFileStatusTracker.reset();
}

// Static helpers --------------------------------------------------------------------------

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    QList<SyncJournalFileRecord> virtualRecords;
    const bool ok = journal.getFilesBelowPath({}, [&virtualRecords](const SyncJournalFileRecord &rec) {
        if (rec.isVirtualFile())
            virtualRecords.append(rec);
    });
    if (!ok) {
        qCWarning(lcEngine) << "Could not read the journal to wipe virtual files";
        return;
    }
    const QDir root(localPath);
    const QString suffix = vfs.fileSuffix();
    for (const auto &rec : std::as_const(virtualRecords)) {
        qCDebug(lcEngine) << "Removing virtual file" << rec._path;
        const QString recordPath = QString::fromUtf8(rec._path);
        // The record is kept under the placeholder's name (older ones under the file's).
        const bool underPlaceholderName = !suffix.isEmpty() && recordPath.endsWith(suffix);
        const QString file = underPlaceholderName ? recordPath.chopped(suffix.size()) : recordPath;
        const QString placeholder = suffix.isEmpty() ? recordPath : file + suffix;
        const QString placeholderPath = root.filePath(placeholder);
        // Only a real placeholder goes: one that holds content was written into by the user.
        // Without virtual files a name with the suffix is an ordinary file, which would go up
        // to the server as such: the content becomes the file it was written into.
        const bool dehydrated = vfs.isDehydratedPlaceholder(placeholderPath);
        if (!dehydrated && !suffix.isEmpty() && QFileInfo(placeholderPath).isFile()
            && !keepWrittenIntoPlaceholder(root, placeholder, file, rec, journal))
            continue;
        // With its record left, a placeholder gone would look deleted by the user: it stays.
        if (!journal.deleteFileRecord(recordPath)) {
            qCWarning(lcEngine) << "Could not remove the journal record of the virtual file" << rec._path << "; it stays";
            continue;
        }
        if (dehydrated)
            QFile::remove(placeholderPath);
    }
    // Whatever the placeholders stood for is downloaded again by the next run.
    if (!journal.forceRemoteDiscoveryNextSync())
        qCWarning(lcEngine) << "Could not make the next run read the whole server folder of" << localPath;
}

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Converting" << localPath << "to virtual files of mode" << Vfs::modeToString(vfs.mode());
    QList<SyncJournalFileRecord> toDehydrate;
    const bool ok = journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &rec) {
        if (rec._type != ItemTypeFile)
            return;
        toDehydrate.append(rec);
    });
    if (!ok) {
        qCWarning(lcEngine) << "Could not read the journal to convert to virtual files";
        return;
    }
    for (auto rec : std::as_const(toDehydrate)) {
        const auto pin = vfs.pinState(QString::fromUtf8(rec._path));
        if (!pin || *pin != PinState::OnlineOnly)
            continue;
        rec._type = ItemTypeVirtualFileDehydration;
        if (const auto result = journal.setFileRecord(rec); !result)
            qCWarning(lcEngine) << "Could not mark" << rec._path << "for dehydration:" << result.error();
    }
}

// Settings --------------------------------------------------------------------------------

void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;
    qCInfo(lcEngine) << "Network limits (upload, download):" << upload << download;
    // Transfers that run take the new limits at once.
    _bandwidthManager->setLimits(upload, download);
}

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, const QSet<QString> &paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = paths;
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    return shouldDiscoverLocally(_localDiscoveryStyle, _localDiscoveryPaths, path);
}

std::function<bool(const QString &)> SyncEngine::localDiscoveryFilter() const
{
    if (_localDiscoveryStyle == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly)
        return {};
    return [style = _localDiscoveryStyle, paths = _localDiscoveryPaths](const QString &path) {
        return shouldDiscoverLocally(style, paths, path);
    };
}

QSet<QString> SyncEngine::reportedLocalPaths() const
{
    if (_localDiscoveryStyle == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly)
        return {};
    return _localDiscoveryPaths;
}

bool SyncEngine::shouldDiscoverLocally(LocalDiscoveryEnums::LocalDiscoveryStyle style, const QSet<QString> &paths,
                                       const QString &path)
{
    if (style == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly)
        return true;
    // A listed path is read together with everything below it, and the folders above it
    // are read so that discovery reaches it; its siblings are not.
    for (const auto &listed : paths) {
        if (path.isEmpty() || listed == path || listed.startsWith(path + QLatin1Char('/'))
            || path.startsWith(listed + QLatin1Char('/')) || listed.isEmpty() || listed == QLatin1String("/"))
            return true;
    }
    return false;
}

bool SyncEngine::isAcceptedInvalidFileName(const QString &path) const
{
    return _acceptedInvalidFileNames.contains(path);
}

// The run ---------------------------------------------------------------------------------

void SyncEngine::startSync()
{
    if (_syncRunning) {
        qCWarning(lcEngine) << "A sync of" << _localPath << "is already running; not starting another";
        return;
    }
    _syncRunning = true;
    _aborting = false;
    _waitingForAnswer = false;
    ++_runId;
    _anotherSyncNeeded = NoFollowUpSync;
    _serverRetryAfter.reset();
    _lastLocalDiscoveryStyle = _localDiscoveryStyle;
    _progressInfo->reset();

    qCInfo(lcEngine) << "#### Discovery start ####" << _localPath << "remote" << _remotePath;

    const bool scripted = !_scripts.isEmpty();
    _currentScript = scripted ? _scripts.takeFirst() : SyncRunScript();

    const QPointer<SyncEngine> guard(this);
    Q_EMIT started();
    if (!guard)
        return;
    emitProgress(ProgressInfo::Starting);
    if (!guard)
        return;
    if (!scripted) {
        startRealRun();
        return;
    }
    planRun(_currentScript);
}

void SyncEngine::startRealRun()
{
    _runner = new SyncRunner(this);
    connect(_runner, &SyncRunner::rootEtag, this, &SyncEngine::rootEtag);
    connect(_runner, &SyncRunner::rootFileIdReceived, this, &SyncEngine::rootFileIdReceived);
    connect(_runner, &SyncRunner::folderEtagsTrusted, this, [this](bool trusted) { _folderEtagsTrusted = trusted; });
    connect(_runner, &SyncRunner::transmissionProgress, this, &SyncEngine::transmissionProgress);
    connect(_runner, &SyncRunner::itemDiscovered, this, &SyncEngine::itemDiscovered);
    connect(_runner, &SyncRunner::itemCompleted, this, &SyncEngine::itemCompleted);
    connect(_runner, &SyncRunner::syncError, this, &SyncEngine::syncError);
    connect(_runner, &SyncRunner::aboutToPropagate, this, &SyncEngine::aboutToPropagate);
    connect(_runner, &SyncRunner::aboutToRemoveAllFiles, this, &SyncEngine::aboutToRemoveAllFiles);
    connect(_runner, &SyncRunner::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(_runner, &SyncRunner::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(_runner, &SyncRunner::localPathWritten, this, &SyncEngine::localPathWritten);
    connect(_runner, &SyncRunner::localLockFilesSeen, this, &SyncEngine::reportLockFiles);
    connect(_runner, &SyncRunner::done, this, [this](bool success, bool followUp) {
        _anotherSyncNeeded = followUp ? ImmediateFollowUp : NoFollowUpSync;
        _serverRetryAfter = _runner->retryAfter();
        // Ends the run from the event loop, outside the runner's own call stack.
        queueStep([this, success] { finishRun(success); });
    });
    queueStep([this] {
        if (_runner)
            _runner->start();
    });
}

void SyncEngine::planRun(const SyncRunScript &script)
{
    queueStep([this, &script] { discover(script); });
    queueStep([this, &script] { reconcile(script); });
    queueStep([this] {
        qCInfo(lcEngine) << "#### Propagation start ####";
        Q_EMIT aboutToPropagate();
        emitProgress(ProgressInfo::Propagation);
    });
    for (const auto &entry : script.items) {
        if (!entry.item || !isInSingleItemScope(*entry.item))
            continue;
        queueStep([this, entry] { propagateItem(entry); });
    }
    if (!script.seenLockedFiles.isEmpty() || !script.lockFilesDetected.isEmpty()) {
        queueStep([this, &script] {
            for (const auto &path : script.seenLockedFiles)
                Q_EMIT seenLockedFile(path);
            for (const auto &path : script.lockFilesDetected)
                Q_EMIT lockFileDetected(path);
        });
    }
    queueStep([this, &script] {
        _anotherSyncNeeded = static_cast<AnotherSyncNeeded>(qBound(0, script.followUp, 2));
        _serverRetryAfter = script.retryAfter;
        finishRun(script.success);
    });
}

void SyncEngine::discover(const SyncRunScript &script)
{
    _progressInfo->_currentDiscoveredRemoteFolder = _remotePath;
    emitProgress(ProgressInfo::Discovery);
    _progressInfo->_currentDiscoveredRemoteFolder.clear();

    if (!script.rootEtag.isEmpty()) {
        Q_EMIT rootEtag(script.rootEtag,
                        script.rootEtagTime.isValid() ? script.rootEtagTime : QDateTime::currentDateTimeUtc());
    }
    if (script.rootFileId != 0)
        Q_EMIT rootFileIdReceived(script.rootFileId);
    if (script.folderEtagsTrusted)
        _folderEtagsTrusted = script.folderEtagsTrusted;

    for (const auto &error : script.errors) {
        if (!_syncRunning)
            return;
        Q_EMIT syncError(error.message, error.category);
    }
    for (const auto &error : script.guiErrors)
        Q_EMIT addErrorToGui(error.status, error.message, error.subject, error.category);
    for (const auto &folder : script.newBigFolders)
        Q_EMIT newBigFolder(folder.path, folder.isExternal);
    for (const auto &folder : script.existingFoldersNowBig)
        Q_EMIT existingFolderNowBig(folder);

    const QPointer<SyncEngine> guard(this);
    for (const auto &entry : script.items) {
        // A receiver may abort the run (or delete the engine) from inside a signal.
        if (!guard || !_syncRunning || _aborting)
            return;
        if (!entry.item || !isInSingleItemScope(*entry.item))
            continue;
        _progressInfo->adjustTotalsForFile(*entry.item);
        Q_EMIT itemDiscovered(entry.item);
    }
}

void SyncEngine::reconcile(const SyncRunScript &script)
{
    emitProgress(ProgressInfo::Reconcile);
    if (!script.massDeletion || !_syncRunning || _aborting)
        return;

    // Hold the run until the user answered; the answer may come much later, or never.
    _waitingForAnswer = true;
    const QPointer<SyncEngine> guard(this);
    const quint64 runId = _runId;
    auto callback = [guard, runId](bool restore) {
        if (!guard || guard->_runId != runId || !guard->_syncRunning || !guard->_waitingForAnswer)
            return;
        guard->_waitingForAnswer = false;
        if (restore) {
            qCInfo(lcEngine) << "The user chose to restore the files; ending the run";
            guard->_steps.clear();
            guard->queueStep([engine = guard.data()] { engine->finishRun(false); });
            return;
        }
        guard->runNextStepLater();
    };
    Q_EMIT aboutToRemoveAllFiles(*script.massDeletion, callback);
}

void SyncEngine::propagateItem(const SyncRunScript::Item &entry)
{
    const SyncFileItemPtr &item = entry.item;
    _progressInfo->setProgressItem(*item, 0);
    emitProgress(ProgressInfo::Propagation);
    _progressInfo->setProgressComplete(*item);
    const QPointer<SyncEngine> guard(this);
    Q_EMIT itemCompleted(item, entry.category);
    if (guard && _syncRunning && !_aborting)
        emitProgress(ProgressInfo::Propagation);
}

void SyncEngine::abort()
{
    if (!_syncRunning || _aborting)
        return;
    qCInfo(lcEngine) << "Aborting the sync of" << _localPath;
    _aborting = true;
    _waitingForAnswer = false;
    _steps.clear();
    if (_runner)
        _runner->abort();
    queueStep([this] { finishRun(false); });
}

void SyncEngine::finishRun(bool success)
{
    _stepTimer.stop();
    _steps.clear();
    _waitingForAnswer = false;
    if (_aborting)
        success = false;

    if (_runner) {
        _runner->deleteLater();
        _runner = nullptr;
    }
    emitProgress(ProgressInfo::Done);
    _syncRunning = false;
    _aborting = false;
    _singleItemDiscoveryOptions = {};
    qCInfo(lcEngine) << "Sync of" << _localPath << "finished" << (success ? "successfully" : "with failure");
    Q_EMIT finished(success);
}

void SyncEngine::emitProgress(ProgressInfo::Status status)
{
    _progressInfo->setStatus(status);
    Q_EMIT transmissionProgress(*_progressInfo);
}

void SyncEngine::reportLockFiles(const QHash<QString, qint64> &lockFiles, const QSet<QString> &readFolders)
{
    // Each lock file that appeared, changed or went away since the last run is reported once;
    // one that stays is not reported again by every run.
    QStringList changed;
    for (auto it = lockFiles.cbegin(); it != lockFiles.cend(); ++it) {
        const auto known = _knownLockFiles.constFind(it.key());
        if (known == _knownLockFiles.cend() || known.value() != it.value())
            changed.append(it.key());
    }
    for (auto it = _knownLockFiles.begin(); it != _knownLockFiles.end();) {
        const qsizetype slash = it.key().lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : it.key().left(slash);
        if (!lockFiles.contains(it.key()) && readFolders.contains(folder)) {
            changed.append(it.key());
            it = _knownLockFiles.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = lockFiles.cbegin(); it != lockFiles.cend(); ++it)
        _knownLockFiles.insert(it.key(), it.value());
    const QPointer<SyncEngine> guard(this);
    for (const QString &path : std::as_const(changed)) {
        qCInfo(lcEngine) << "Office lock file" << path << (lockFiles.contains(path) ? "found" : "gone");
        Q_EMIT lockFileDetected(QDir(_localPath).filePath(path));
        if (!guard)
            return;
    }
}

bool SyncEngine::isInSingleItemScope(const SyncFileItem &item) const
{
    if (!_singleItemDiscoveryOptions.isValid())
        return true;
    const QString &file = _singleItemDiscoveryOptions.filePathRelative;
    return item._file == file || item._file == _singleItemDiscoveryOptions.discoveryPath;
}

void SyncEngine::queueStep(Step step)
{
    _steps.push_back(std::move(step));
    runNextStepLater();
}

void SyncEngine::runNextStepLater()
{
    if (!_steps.empty() && !_waitingForAnswer && !_stepTimer.isActive())
        _stepTimer.start();
}

void SyncEngine::runNextStep()
{
    if (_steps.empty() || _waitingForAnswer)
        return;
    const Step step = std::move(_steps.front());
    _steps.pop_front();
    const QPointer<SyncEngine> guard(this);
    step();
    // A receiver may have deleted the engine inside a signal of this step.
    if (guard)
        runNextStepLater();
}

} // namespace Vyn
