#pragma once

#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "csync/vfs.h"
#include "libsync/syncengine.h"
#include "libsync/syncresult.h"
#include "davtree.h"
#include "serveraccount.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace Vyn::Test {

/// Until the returned guard goes, transfers go through Qt's network layer (@p qtLayer), which
/// carries them through a proxy or with approved certificates, or through libcurl.
[[nodiscard]] inline auto transfersThroughQt(bool qtLayer)
{
    const QByteArray layer = qgetenv("VYN_QT_TRANSFERS");
    qputenv("VYN_QT_TRANSFERS", qtLayer ? "1" : "0");
    return qScopeGuard([layer] { qputenv("VYN_QT_TRANSFERS", layer); });
}

/**
 * A sync folder against the local test server: a temporary local folder with its journal,
 * an account signing in with Basic credentials, and an engine syncing the server's WebDAV
 * root (or a sub-folder of it) with the local folder.
 */
class SyncFixture : public ServerAccount
{
public:
    explicit SyncFixture(const QString &remotePath = QStringLiteral("/"))
        : ServerAccount(Login{QStringLiteral("alice"), QStringLiteral("s3cret-pass")})
    {
        QVERIFY(start());
        journal = std::make_unique<SyncJournalDb>(localDir.filePath(QStringLiteral(".sync_test.db")));
        makeEngine(SyncOptions(), remotePath);
    }

    void makeEngine(const SyncOptions &options, const QString &remotePath = QStringLiteral("/"))
    {
        engine = std::make_unique<SyncEngine>(account, localPath(), options, remotePath, journal.get());
        QObject::connect(engine.get(), &SyncEngine::itemCompleted, engine.get(),
                         [this](const SyncFileItemPtr &item, ErrorCategory) { completed.append(item); });
        QObject::connect(engine.get(), &SyncEngine::syncError, engine.get(),
                         [this](const QString &message, ErrorCategory category) {
                             errors.append(message);
                             errorCategories.append(category);
                         });
    }

    /// A new engine for a folder switched to virtual files (suffix mode) in @p vfs: nothing is
    /// downloaded unless asked for.
    void makeEngineWithVirtualFiles(QSharedPointer<Vfs> &vfs)
    {
        vfs = QSharedPointer<Vfs>(createVfsFromPlugin(Vfs::WithSuffix).release());
        VfsSetupParams params;
        params.filesystemPath = localPath();
        params.journal = journal.get();
        vfs->start(params);
        QVERIFY(vfs->setItemPinState(QString(), PinState::Unspecified));
        SyncOptions options;
        options.setVfs(vfs);
        makeEngine(options);
    }

    /**
     * Ends the engine, in the middle of a run or not, as a killed program ends: what the journal
     * has not committed is lost, and nothing more is written. The journal stays closed until
     * makeEngine() (on the same object, or with @p reopenJournal a new one on its file, as a
     * program started again has).
     */
    void killEngine(bool reopenJournal = true)
    {
        journal->setWriteFailureForTesting(SyncJournalDb::WriteFailure::Commits);
        engine.reset();
        if (reopenJournal)
            this->reopenJournal();
        else
            journal->setWriteFailureForTesting(SyncJournalDb::WriteFailure::None);
    }

    /// A new journal object on the journal's file, as a program started again opens it.
    void reopenJournal()
    {
        const QString path = journal->databaseFilePath();
        journal.reset();
        journal = std::make_unique<SyncJournalDb>(path);
    }

    [[nodiscard]] QString localPath() const { return localDir.path() + QLatin1Char('/'); }
    [[nodiscard]] QString localFile(const QString &path) const { return localDir.filePath(path); }
    DavTree &remote() const { return *server.davTree(); }

    /// How many requests of this method the server has seen so far.
    [[nodiscard]] int requestCount(const QByteArray &method) const
    {
        int count = 0;
        for (const auto &request : server.requests())
            count += request.method == method ? 1 : 0;
        return count;
    }

    /// Runs one sync to its end; the result of finished (false also when it never came).
    bool sync()
    {
        completed.clear();
        errors.clear();
        errorCategories.clear();
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        if (!finished.wait(20000))
            return false;
        return finished.first().first().toBool();
    }

    /// Writes a local file with a modification time of its own, so that every write is a change.
    void writeLocal(const QString &path, const QByteArray &content)
    {
        const QString file = localFile(path);
        QVERIFY(writeFile(file, content));
        FileSystem::setModTime(file, nextTime());
    }

    /// Adds or changes a server file with a modification time of its own.
    void writeRemote(const QString &path, const QByteArray &content)
    {
        remote().addFile(path, content, QDateTime::fromSecsSinceEpoch(nextTime()));
    }

    [[nodiscard]] QByteArray localContent(const QString &path) const { return readFile(localFile(path)); }

    /// Every local path below the root (folders end with "/"), the journal left out.
    [[nodiscard]] QStringList localPaths() const
    {
        QStringList paths;
        QDirIterator it(localDir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString relative = QDir(localDir.path()).relativeFilePath(it.filePath());
            if (relative.startsWith(QLatin1String(".sync_test.db")))
                continue;
            paths.append(it.fileInfo().isDir() ? relative + QLatin1Char('/') : relative);
        }
        paths.sort();
        return paths;
    }

    /// The server folders listed (PROPFIND, depth 1) since the last clearRequests(), relative to
    /// the WebDAV root and sorted; "" is the root.
    [[nodiscard]] QStringList listedFolders() const
    {
        QStringList folders;
        const QString prefix = server.davPrefix();
        for (const auto &request : server.requests()) {
            const QString path = request.path.endsWith(QLatin1Char('/')) ? request.path : request.path + QLatin1Char('/');
            if (request.method != "PROPFIND" || request.header("Depth") != "1" || !path.startsWith(prefix))
                continue;
            QString folder = path.mid(prefix.size());
            while (folder.endsWith(QLatin1Char('/')))
                folder.chop(1);
            folders.append(folder);
        }
        folders.sort();
        return folders;
    }

    [[nodiscard]] SyncFileItemPtr completedItem(const QString &path) const
    {
        for (const auto &item : completed) {
            if (item->_file == path)
                return item;
        }
        return {};
    }

    /// The paths of the last run's completed items that report a conflict copy to the user.
    [[nodiscard]] QStringList conflictCopiesReported() const
    {
        QStringList paths;
        for (const auto &item : completed) {
            if (item->_status == SyncFileItem::Conflict)
                paths.append(item->_file);
        }
        return paths;
    }

    /// Whether the item only tells again of a conflict copy still there: a run that has nothing
    /// else to do completes such items.
    [[nodiscard]] static bool isStandingConflict(const SyncFileItem &item)
    {
        return item._instruction == InstructionIgnore && item._status == SyncFileItem::Conflict;
    }

    /// The last run's result as its folder counts it from the completed items.
    [[nodiscard]] SyncResult resultOfLastRun() const
    {
        SyncResult result;
        for (const auto &item : completed) {
            if (item->_instruction != InstructionNone && item->_instruction != InstructionUpdateMetadata)
                result.processCompletedItem(item);
        }
        return result;
    }

    QTemporaryDir localDir;
    std::unique_ptr<SyncJournalDb> journal;
    std::unique_ptr<SyncEngine> engine;
    SyncFileItemVector completed;
    QStringList errors;
    QList<ErrorCategory> errorCategories; ///< of errors, in the same order

private:
    qint64 nextTime() { return _time += 10; }
    qint64 _time = QDateTime::currentSecsSinceEpoch() - 100000;
};

} // namespace Vyn::Test
