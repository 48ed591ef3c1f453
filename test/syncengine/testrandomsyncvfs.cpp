#include "randomsyncmodel.h"
#include "randomsyncruns.h"
#include "syncfixture.h"
#include "testregistry.h"

#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/progressinfo.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

using Side = RandomSyncModel::Side;
using Tree = RandomSyncModel::Tree;

/// Uploads above this size go in chunks, so that small files exercise chunked uploads too.
constexpr qint64 randomVfsChunkSize = 16 * 1024;

QString suffix()
{
    return QStringLiteral(".Tessvel_virtual");
}

QString sideName(Side side)
{
    return side == RandomSyncModel::Local ? QStringLiteral("L") : QStringLiteral("R");
}

QString pinName(PinState pin)
{
    switch (pin) {
    case PinState::Inherited:
        return QStringLiteral("inherited");
    case PinState::AlwaysLocal:
        return QStringLiteral("always local");
    case PinState::OnlineOnly:
        return QStringLiteral("online only");
    case PinState::Unspecified:
        return QStringLiteral("unspecified");
    case PinState::Excluded:
        break;
    }
    return QStringLiteral("excluded");
}

/// Where a local change made while a run goes on is made.
enum class DuringRun { Discovery, Reconcile, BeforePropagation, Propagation };

} // namespace

/**
 * Random changes on both sides of a folder with virtual files of the suffix kind, round after
 * round: besides what the plain randomised test does, the user pins files and folders (always
 * local, online only, inherited, unspecified), opens placeholders (which hydrates them), frees
 * up space, renames and removes placeholders (also taking the suffix off), edits hydrated
 * files, while the server changes files that are placeholders here; some runs meet faults or
 * are stopped half-way, and some meet a local change made while they discover or propagate.
 *
 * A placeholder stands for the server's version its record names: locally the model sees it as
 * that content. After each round the engine runs until it has nothing left to do, and besides
 * the model's guarantees (see RandomSyncModel), a placeholder is never uploaded as content (no
 * server file becomes empty or is named with the suffix), each placeholder stands for the
 * server's current version, a file pinned always local is hydrated, one pinned online only is a
 * placeholder, and no file is there both as itself and as its placeholder.
 *
 * The fixed seeds run in a few seconds. For a long run by hand:
 *     VYN_RANDOM_SYNC_ROUNDS=2000 VYN_RANDOM_SYNC_SEED=42 VYN_TEST_CLASS=TestRandomSyncVfs testsyncengine
 * (without a seed a random one is taken and printed). A failure prints the seed, the round and
 * what it did, and the trees before and after.
 */
class TestRandomSyncVfs : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;
    QSharedPointer<Vfs> m_vfs;
    std::unique_ptr<RandomSyncRuns> m_runs;
    QRandomGenerator m_random;
    RandomSyncModel m_model;
    quint32 m_seed = 0;
    int m_round = 0;
    int m_op = 0;
    QStringList m_log; ///< what the round did
    QSet<QByteArray> m_used; ///< every content written so far
    QSet<QString> m_touched[2]; ///< paths each side changed in this round
    /// The server version each placeholder on disk stands for, by the placeholder's path; and
    /// by the plain name, placeholders whose suffix the user took off in this round.
    QHash<QString, QByteArray> m_placeholders;
    bool m_changedDuringRun = false; ///< the one local change of a run was made

    int pick(int n) { return n <= 0 ? 0 : int(m_random.bounded(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    template<typename T>
    const T &pickFrom(const QList<T> &list)
    {
        return list.at(pick(int(list.size())));
    }

    void note(const QString &what) { m_log.append(QStringLiteral("  ") + what); }

    // --- the two sides ---------------------------------------------------------------------

    /// The local side as the files it stands for: a placeholder is the version it stands for.
    Tree localTree() const
    {
        Tree tree;
        QStringList placeholders;
        for (const QString &path : f->localPaths()) {
            if (path.endsWith(QLatin1Char('/')))
                tree.insert(path.chopped(1), {true, {}});
            else if (path.endsWith(suffix()) && m_placeholders.contains(path))
                placeholders.append(path);
            else
                tree.insert(path, {false, readPlainFile(path)});
        }
        // A file beside its own placeholder is what counts; the check after a round tells of
        // the placeholder left.
        for (const QString &path : std::as_const(placeholders)) {
            if (!tree.contains(path.chopped(suffix().size())))
                tree.insert(path.chopped(suffix().size()), {false, m_placeholders.value(path)});
        }
        return tree;
    }

    QByteArray readPlainFile(const QString &path) const
    {
        const QByteArray content = f->localContent(path);
        // An empty file whose placeholder suffix the user took off still stands for its version.
        if (content.isEmpty() && m_placeholders.contains(path))
            return m_placeholders.value(path);
        return content;
    }

    Tree remoteTree() const
    {
        Tree tree;
        for (const QString &path : f->remote().paths()) {
            const bool isDirectory = f->remote().entry(path)->isCollection;
            tree.insert(path, {isDirectory, isDirectory ? QByteArray() : f->remote().content(path)});
        }
        return tree;
    }

    Tree treeOf(Side side) const { return side == RandomSyncModel::Local ? localTree() : remoteTree(); }

    /// Whether the local file @p path is a placeholder (no file of that name beside it).
    bool isPlaceholder(const QString &path) const
    {
        return m_placeholders.contains(path + suffix()) && QFileInfo(f->localFile(path + suffix())).isFile()
            && !QFileInfo::exists(f->localFile(path));
    }

    /**
     * Whether the local file @p path is a placeholder whose suffix the user took off in this
     * round, still empty. Written into before it came down, it is a file of the user's own that
     * meets the server's version, unseen, as a conflict: no edit of that version.
     */
    bool isSuffixTakenOff(const QString &path) const
    {
        return m_placeholders.contains(path) && QFileInfo(f->localFile(path)).size() == 0;
    }

    /// The name on disk of the local file @p path.
    QString diskName(const QString &path) const { return isPlaceholder(path) ? path + suffix() : path; }

    [[nodiscard]] SyncJournalFileRecord record(const QString &path) const
    {
        SyncJournalFileRecord rec;
        if (!f->journal->getFileRecord(path, &rec))
            qWarning() << "Could not read the record of" << path;
        return rec;
    }

    /// A content never written before, of @p size bytes where that leaves room for one.
    QByteArray freshContent(Side side, qsizetype size)
    {
        for (int attempt = 0;; ++attempt) {
            const QByteArray tag = QStringLiteral("%1%2.%3|").arg(sideName(side)).arg(m_round).arg(++m_op).toLatin1();
            QByteArray content = size >= tag.size() ? tag : QByteArray();
            while (content.size() < size)
                content += char('a' + pick(26));
            if (content.isEmpty() || !m_used.contains(content)) {
                m_used.insert(content);
                return content;
            }
            if (attempt > 20)
                ++size; // every short content of this size is taken
        }
    }

    qsizetype randomSize()
    {
        const int r = pick(100);
        if (r < 4)
            return 0;
        if (r < 75)
            return 1 + pick(200);
        if (r < 92)
            return 200 + pick(4000);
        return randomVfsChunkSize / 2 + pick(int(randomVfsChunkSize) * 3);
    }

    // --- changes ---------------------------------------------------------------------------

    bool write(Side side, const QString &path, const QByteArray &content)
    {
        m_model.noteWritten(side, content);
        m_touched[side].insert(path);
        if (side == RandomSyncModel::Remote) {
            f->writeRemote(path, content);
            return true;
        }
        f->writeLocal(path, content);
        return !QTest::currentTestFailed();
    }

    bool makeFolder(Side side, const QString &path)
    {
        m_touched[side].insert(path);
        if (side == RandomSyncModel::Remote) {
            f->remote().addFolder(path);
            return true;
        }
        return QDir().mkpath(f->localFile(path));
    }

    /// Keeps what placeholders stand for as they go with a local removal or move.
    void movePlaceholders(const QString &from, const QString &to)
    {
        const QString below = from + QLatin1Char('/');
        QHash<QString, QByteArray> moved;
        for (auto it = m_placeholders.begin(); it != m_placeholders.end();) {
            if (it.key() != from && !it.key().startsWith(below)) {
                ++it;
                continue;
            }
            if (!to.isEmpty())
                moved.insert(to + it.key().mid(from.size()), it.value());
            it = m_placeholders.erase(it);
        }
        m_placeholders.insert(moved);
    }

    bool remove(Side side, const QString &path)
    {
        m_touched[side].insert(path);
        if (side == RandomSyncModel::Remote)
            return f->remote().remove(path);
        const QString name = diskName(path);
        const QString file = f->localFile(name);
        const bool removed = QFileInfo(file).isDir() ? QDir(file).removeRecursively() : QFile::remove(file);
        movePlaceholders(name, {});
        return removed;
    }

    bool move(Side side, const QString &from, const QString &to)
    {
        m_touched[side].insert(from);
        m_touched[side].insert(to);
        if (side == RandomSyncModel::Remote)
            return f->remote().move(from, to);
        const QString name = diskName(from);
        const QString target = name == from ? to : to + suffix();
        movePlaceholders(name, target);
        return QDir().rename(f->localFile(name), f->localFile(target));
    }

    /// A path not taken in @p tree, in one of @p folders ("" the root) not too deep.
    QString freePath(const Tree &tree, const QStringList &folders)
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const QString folder = pickFrom(folders);
            if (folder.count(QLatin1Char('/')) >= 2)
                continue;
            QString name = pickFrom(RandomSyncRuns::names());
            if (chance(20))
                name += QStringLiteral(" %1").arg(2 + pick(3));
            const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
            if (!tree.contains(path) && !QFileInfo::exists(f->localFile(path + suffix())))
                return path;
        }
        return {};
    }

    /// A path of @p candidates, often one the other side changed in this round.
    QString pickTarget(Side side, const QStringList &candidates)
    {
        const QSet<QString> &other = m_touched[1 - side];
        if (!other.isEmpty() && chance(40)) {
            QStringList shared;
            for (const QString &path : candidates) {
                if (other.contains(path))
                    shared.append(path);
            }
            if (!shared.isEmpty())
                return pickFrom(shared);
        }
        return pickFrom(candidates);
    }

    /// Makes the folder @p path on @p side and, every other time, a new file in it.
    bool makeFolderPerhapsWithAFile(Side side, const QString &path, const QString &who)
    {
        if (!makeFolder(side, path))
            return false;
        if (chance(50)) {
            const QString file = path + QStringLiteral("/") + pickFrom(RandomSyncRuns::names());
            const QByteArray content = freshContent(side, randomSize());
            note(who + QStringLiteral("write new \"%1\" %2").arg(file, RandomSyncModel::label(content)));
            return write(side, file, content);
        }
        return true;
    }

    /// Opens the placeholder of @p path, as the folder does when a program opens it: its record
    /// is marked for download, and an online-only pin no longer applies to it.
    bool hydrate(const QString &path)
    {
        SyncJournalFileRecord rec = record(path + suffix());
        if (!rec.isVirtualFile())
            return true; // known to the journal only after the next run
        rec._type = ItemTypeVirtualFileDownload;
        if (!f->journal->setFileRecord(rec))
            return false;
        if (const auto pin = m_vfs->pinState(path); pin && *pin == PinState::OnlineOnly)
            return m_vfs->setItemPinState(path, PinState::Unspecified);
        return true;
    }

    /// One random change the user makes to placeholders and pin states; false when it failed.
    bool randomVirtualFilesChange(const Tree &tree, const QStringList &files, const QStringList &folders)
    {
        QStringList placeholders;
        QStringList hydrated;
        for (const QString &path : files)
            (isPlaceholder(path) ? placeholders : hydrated).append(path);
        const int r = pick(100);
        if (r < 35 || (placeholders.isEmpty() && hydrated.isEmpty())) {
            QStringList paths = files + folders;
            paths.append(QString());
            const QString path = pickFrom(paths);
            const PinState pin = QList<PinState>{PinState::AlwaysLocal, PinState::OnlineOnly, PinState::Inherited,
                                                 PinState::Unspecified}.at(pick(4));
            note(QStringLiteral("L: pin \"%1\" %2").arg(path, pinName(pin)));
            return m_vfs->setItemPinState(path, pin);
        }
        if (r < 60 && !placeholders.isEmpty()) {
            const QString path = pickTarget(RandomSyncModel::Local, placeholders);
            note(QStringLiteral("L: open placeholder \"%1\"").arg(path));
            return hydrate(path);
        }
        if (r < 75 && !hydrated.isEmpty()) {
            const QString path = pickTarget(RandomSyncModel::Local, hydrated);
            note(QStringLiteral("L: free up \"%1\"").arg(path));
            return m_vfs->setItemPinState(path, PinState::OnlineOnly);
        }
        if (placeholders.isEmpty())
            return true;
        // The suffix taken off, perhaps with another name too.
        const QString from = pickTarget(RandomSyncModel::Local, placeholders);
        QStringList parents = folders;
        parents.append(QString());
        const QString to = chance(50) ? from : freePath(tree, parents);
        if (to.isEmpty())
            return true;
        note(QStringLiteral("L: rename placeholder \"%1\" to the plain \"%2\"").arg(from, to));
        m_touched[RandomSyncModel::Local].insert(from);
        m_touched[RandomSyncModel::Local].insert(to);
        m_placeholders.insert(to, m_placeholders.take(from + suffix()));
        return QDir().rename(f->localFile(from + suffix()), f->localFile(to));
    }

    /// One random change on @p side; false when the change itself failed.
    bool randomChange(Side side)
    {
        const Tree tree = treeOf(side);
        QStringList files;
        QStringList folders;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            (it->isDirectory ? folders : files).append(it.key());
        QStringList parents = folders;
        parents.append(QString());
        parents.append(QString()); // the root, more often
        const QString who = sideName(side) + QStringLiteral(": ");

        if (side == RandomSyncModel::Local && chance(40))
            return randomVirtualFilesChange(tree, files, folders);

        const int r = tree.size() > 40 ? 45 + pick(55) : pick(100);
        if (r < 22 || tree.isEmpty()) {
            const QString path = freePath(tree, parents);
            if (path.isEmpty())
                return true;
            const QByteArray content = freshContent(side, randomSize());
            note(who + QStringLiteral("write new \"%1\" %2").arg(path, RandomSyncModel::label(content)));
            return write(side, path, content);
        }
        if (r < 45 && !files.isEmpty()) {
            const QString path = pickTarget(side, files);
            if (side == RandomSyncModel::Local && isPlaceholder(path)) {
                // Editing a placeholder opens it first: the edit waits for the file.
                note(who + QStringLiteral("open placeholder \"%1\" to edit it").arg(path));
                return hydrate(path);
            }
            if (side == RandomSyncModel::Local && isSuffixTakenOff(path))
                return true; // see isSuffixTakenOff()
            const qsizetype oldSize = tree[path].content.size();
            const bool sameSize = chance(50) && oldSize > 0;
            // An empty file stays empty only by another write of nothing, which the model
            // cannot tell from no change: an edit writes something.
            const QByteArray content = freshContent(side, sameSize ? oldSize : std::max<qsizetype>(randomSize(), oldSize == 0 ? 1 : 0));
            note(who + QStringLiteral("edit \"%1\" to %2").arg(path, RandomSyncModel::label(content)));
            return write(side, path, content);
        }
        if (r < 55 && !files.isEmpty()) {
            const QString path = pickTarget(side, files);
            note(who + QStringLiteral("remove file \"%1\"%2").arg(path, side == RandomSyncModel::Local && isPlaceholder(path)
                                                                             ? QStringLiteral(" (a placeholder)")
                                                                             : QString()));
            return remove(side, path);
        }
        if (r < 65 && !files.isEmpty()) {
            const QString from = pickTarget(side, files);
            const QString to = freePath(tree, parents);
            if (to.isEmpty())
                return true;
            note(who + QStringLiteral("move file \"%1\" to \"%2\"%3").arg(from, to, side == RandomSyncModel::Local && isPlaceholder(from)
                                                                                    ? QStringLiteral(" (a placeholder)")
                                                                                    : QString()));
            return move(side, from, to);
        }
        if (r < 75) {
            const QString path = freePath(tree, parents);
            if (path.isEmpty())
                return true;
            note(who + QStringLiteral("make folder \"%1\"").arg(path));
            return makeFolderPerhapsWithAFile(side, path, who);
        }
        if (r < 82 && !folders.isEmpty()) {
            const QString path = pickTarget(side, folders);
            note(who + QStringLiteral("remove folder \"%1\"").arg(path));
            return remove(side, path);
        }
        if (r < 90 && !folders.isEmpty()) {
            const QString from = pickTarget(side, folders);
            QStringList targets;
            for (const QString &parent : std::as_const(parents)) {
                if (parent != from && !parent.startsWith(from + QLatin1Char('/')))
                    targets.append(parent);
            }
            const QString to = freePath(tree, targets);
            if (to.isEmpty())
                return true;
            note(who + QStringLiteral("move folder \"%1\" to \"%2\"").arg(from, to));
            return move(side, from, to);
        }
        if (tree.isEmpty())
            return true;
        // A file becomes a folder, or a folder a file.
        const QString path = pickTarget(side, tree.keys());
        if (!remove(side, path))
            return false;
        if (tree[path].isDirectory) {
            const QByteArray content = freshContent(side, randomSize());
            note(who + QStringLiteral("replace folder \"%1\" by a file %2").arg(path, RandomSyncModel::label(content)));
            return write(side, path, content);
        }
        note(who + QStringLiteral("replace file \"%1\" by a folder").arg(path));
        return makeFolderPerhapsWithAFile(side, path, who);
    }

    // --- a local change while a run goes on ------------------------------------------------

    /// Whether @p path, or a folder above it, is among @p paths.
    static bool atOrBelow(const QString &path, const QSet<QString> &paths)
    {
        for (QString at = path; !at.isEmpty(); at = Utility::parentPath(at)) {
            if (paths.contains(at))
                return true;
        }
        return false;
    }

    /**
     * Makes one local change while the run goes on, where the server changed nothing in this
     * round (else which came first would decide what is right): edits a hydrated file, writes a
     * new one or removes one; the model takes it as a change of this round.
     */
    void changeDuringRun(const QString &when)
    {
        if (std::exchange(m_changedDuringRun, true))
            return;
        const Tree &local = m_model.local();
        const Tree &synced = m_model.synced();
        const QSet<QString> &remote = m_touched[RandomSyncModel::Remote];
        QStringList files;
        QStringList folders{QString()};
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            if (atOrBelow(it.key(), remote) || !QFileInfo::exists(f->localFile(Utility::parentPath(it.key()))))
                continue;
            // Nor where the file came from, moved here.
            bool movedFromChanged = false;
            for (auto from = synced.cbegin(); from != synced.cend() && !it->isDirectory; ++from)
                movedFromChanged = movedFromChanged || (from->content == it->content && atOrBelow(from.key(), remote));
            if (!movedFromChanged)
                (it->isDirectory ? folders : files).append(it.key());
        }
        const int r = pick(100);
        if (r < 45 && !files.isEmpty()) {
            const QString path = pickFrom(files);
            if (!QFileInfo(f->localFile(path)).isFile() || isSuffixTakenOff(path))
                return; // a placeholder, or gone
            const QByteArray content = freshContent(RandomSyncModel::Local, 1 + randomSize());
            note(QStringLiteral("L during the run's %1: edit \"%2\" to %3").arg(when, path, RandomSyncModel::label(content)));
            f->writeLocal(path, content);
            m_model.writtenDuringSync(RandomSyncModel::Local, path, content);
        } else if (r < 75 && !files.isEmpty()) {
            const QString path = pickFrom(files);
            const QString name = diskName(path);
            if (!QFileInfo(f->localFile(name)).isFile())
                return;
            note(QStringLiteral("L during the run's %1: remove \"%2\"").arg(when, name));
            QVERIFY(QFile::remove(f->localFile(name)));
            movePlaceholders(name, {});
            m_model.removedDuringSync(RandomSyncModel::Local, path);
        } else {
            const QString path = freePath(local, folders);
            if (path.isEmpty() || remoteTree().contains(path) || QFileInfo::exists(f->localFile(path)))
                return;
            const QByteArray content = freshContent(RandomSyncModel::Local, 1 + randomSize());
            note(QStringLiteral("L during the run's %1: write new \"%2\" %3").arg(when, path, RandomSyncModel::label(content)));
            f->writeLocal(path, content);
            m_model.writtenDuringSync(RandomSyncModel::Local, path, content);
        }
    }

    // --- runs ------------------------------------------------------------------------------

    /// A new engine on the folder's journal, with a virtual-files plug-in of its own.
    void makeEngine()
    {
        m_vfs = QSharedPointer<Vfs>(createVfsFromPlugin(Vfs::WithSuffix).release());
        VfsSetupParams params;
        params.filesystemPath = f->localPath();
        params.journal = f->journal.get();
        m_vfs->start(params);
        SyncOptions options;
        options.setVfs(m_vfs);
        options.setInitialChunkSize(randomVfsChunkSize);
        options.setMinChunkSize(randomVfsChunkSize);
        options.setMaxChunkSize(randomVfsChunkSize);
        options.setTargetChunkUploadDuration(std::chrono::milliseconds(0));
        f->makeEngine(options);
        // The changes removed every file on one side on purpose.
        connect(f->engine.get(), &SyncEngine::aboutToRemoveAllFiles, f->engine.get(),
                [engine = f->engine.get()](SyncFileItem::Direction, const std::function<void(bool)> &callback) {
                    QTimer::singleShot(0, engine, [callback] { callback(false); });
                });
    }

    /// The client ends without a word in the middle of a run and starts again: a new engine,
    /// sometimes on the journal opened anew.
    void killEngine()
    {
        f->engine.reset();
        if (chance(50)) {
            const QString path = f->journal->databaseFilePath();
            f->journal.reset();
            f->journal = std::make_unique<SyncJournalDb>(path);
        }
        makeEngine();
    }

    /// Arranges one local change while the next run discovers, reconciles or propagates; the
    /// connection to drop after the run.
    QMetaObject::Connection changeDuringNextRun()
    {
        SyncEngine *engine = f->engine.get();
        switch (DuringRun(pick(4))) {
        case DuringRun::Discovery:
            return connect(engine, &SyncEngine::transmissionProgress, engine, [this](const ProgressInfo &progress) {
                if (progress.status() == ProgressInfo::Discovery)
                    changeDuringRun(QStringLiteral("discovery"));
            });
        case DuringRun::Reconcile:
            return connect(engine, &SyncEngine::itemDiscovered, engine, [this] { changeDuringRun(QStringLiteral("reconcile")); });
        case DuringRun::BeforePropagation:
            return connect(engine, &SyncEngine::aboutToPropagate, engine,
                           [this] { changeDuringRun(QStringLiteral("start of propagation")); });
        case DuringRun::Propagation:
            break;
        }
        return connect(engine, &SyncEngine::itemCompleted, engine, [this] { changeDuringRun(QStringLiteral("propagation")); });
    }

    /// What a folder with virtual files must hold after a round settled, besides the model's
    /// guarantees; takes what each placeholder stands for now.
    QStringList checkPlaceholders()
    {
        QStringList broken;
        // The contents of no more than a byte that either side held: a placeholder holds as much.
        QSet<QByteArray> small;
        for (const Tree *side : {&m_model.local(), &m_model.remote()}) {
            for (const RandomSyncModel::Entry &entry : *side) {
                if (!entry.isDirectory && entry.content.size() <= 1)
                    small.insert(entry.content);
            }
        }
        for (const QString &path : f->remote().paths()) {
            if (path.endsWith(suffix()))
                broken.append(QStringLiteral("The server has a file named as a placeholder: \"%1\"").arg(path));
            if (f->remote().entry(path)->isCollection)
                continue;
            const QByteArray content = f->remote().content(path);
            if (content.size() <= 1 && !small.contains(content))
                broken.append(QStringLiteral("The server file \"%1\" holds %2 bytes, which neither side had").arg(path).arg(content.size()));
        }
        m_placeholders.clear();
        for (const QString &name : f->localPaths()) {
            if (name.endsWith(QLatin1Char('/')))
                continue;
            const bool placeholder = name.endsWith(suffix());
            const QString path = placeholder ? name.chopped(suffix().size()) : name;
            const auto pin = m_vfs->pinState(path);
            if (!pin) {
                broken.append(QStringLiteral("The pin state of \"%1\" cannot be read").arg(path));
                continue;
            }
            if (!placeholder) {
                if (*pin == PinState::OnlineOnly)
                    broken.append(QStringLiteral("\"%1\", online only, is hydrated").arg(path));
                continue;
            }
            m_placeholders.insert(name, f->remote().content(path));
            if (*pin == PinState::AlwaysLocal)
                broken.append(QStringLiteral("\"%1\", always local, is a placeholder").arg(path));
            if (QFileInfo::exists(f->localFile(path)))
                broken.append(QStringLiteral("\"%1\" is there beside its placeholder").arg(path));
            if (QFileInfo(f->localFile(name)).size() > 1)
                broken.append(QStringLiteral("The placeholder \"%1\" holds content").arg(name));
            const auto onServer = f->remote().entry(path);
            if (!onServer || onServer->isCollection) {
                broken.append(QStringLiteral("The placeholder \"%1\" stands for no server file").arg(name));
                continue;
            }
            const SyncJournalFileRecord rec = record(name);
            if (!rec.isVirtualFile() || rec._etag != onServer->etag)
                broken.append(QStringLiteral("The placeholder \"%1\" stands for another version than the server's (type %2, ETag %3, the server's %4)")
                                  .arg(name)
                                  .arg(int(rec._type))
                                  .arg(QString::fromLatin1(rec._etag), QString::fromLatin1(onServer->etag)));
        }
        return broken;
    }

    /// Plays one round; empty when every guarantee held, else the report.
    QString playRound()
    {
        m_log.clear();
        m_touched[RandomSyncModel::Local].clear();
        m_touched[RandomSyncModel::Remote].clear();
        m_model.startRound(localTree());

        int localChanges = pick(5);
        int remoteChanges = pick(5);
        if (localChanges + remoteChanges == 0)
            localChanges = 1;
        for (int i = 0; i < std::max(localChanges, remoteChanges); ++i) {
            if (i < localChanges && !randomChange(RandomSyncModel::Local))
                return report({QStringLiteral("A local change could not be made")});
            if (i < remoteChanges && !randomChange(RandomSyncModel::Remote))
                return report({QStringLiteral("A server change could not be made")});
        }
        m_model.endChanges(localTree(), remoteTree());

        if (chance(35))
            note(QStringLiteral("fault: ") + m_runs->addRandomFault());
        RandomSyncStop stop = RandomSyncStop::None;
        int stopAfter = 0;
        if (chance(25)) {
            stop = chance(50) ? RandomSyncStop::Abort : RandomSyncStop::Kill;
            stopAfter = pick(4);
            note(QStringLiteral("%1 after %2 items").arg(stop == RandomSyncStop::Abort ? QStringLiteral("abort") : QStringLiteral("kill"))
                     .arg(stopAfter));
        }
        QMetaObject::Connection duringRun;
        m_changedDuringRun = false;
        if (chance(30))
            duringRun = changeDuringNextRun();
        m_runs->runOnce(stop, stopAfter);
        disconnect(duringRun);
        if (QTest::currentTestFailed())
            return report({QStringLiteral("A local change during the run could not be made")});

        // A run that only records a file found alike on both sides leaves what its pin state
        // asks for (freeing it up) to the next run: the sides settle with one more.
        for (int pass = 0; pass < 2; ++pass) {
            if (const QString unsettled = m_runs->settle(); !unsettled.isEmpty())
                return report({QStringLiteral("The sync does not settle; the last ") + unsettled});
        }
        QStringList broken = checkPlaceholders();
        broken += m_model.check(localTree(), remoteTree());
        return report(broken);
    }

    QString report(const QStringList &broken) const
    {
        if (broken.isEmpty())
            return {};
        return QStringLiteral("Seed %1, round %2:\n  %3\nThe round:\n%4\nIn step before:\n%5Local before the sync:\n%6"
                              "Server before the sync:\n%7Local after (placeholders with a \"%10\"):\n%8Server after:\n%9")
            .arg(QString::number(m_seed), QString::number(m_round), broken.join(QStringLiteral("\n  ")), m_log.join(QLatin1Char('\n')),
                 RandomSyncModel::describe(m_model.synced()), RandomSyncModel::describe(m_model.local()),
                 RandomSyncModel::describe(m_model.remote()), diskDescription(), RandomSyncModel::describe(remoteTree()))
            .arg(suffix());
    }

    /// The local folder as it is on disk.
    QString diskDescription() const
    {
        QString text;
        for (const QString &path : f->localPaths()) {
            const auto pin = m_vfs->pinState(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
            text += QStringLiteral("    %1%2 [%3]\n")
                        .arg(path, path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral(" = ") + RandomSyncModel::label(readPlainFile(path)),
                             pin ? pinName(*pin) : QStringLiteral("?"));
        }
        return text.isEmpty() ? QStringLiteral("    (empty)\n") : text;
    }

private Q_SLOTS:
    void cleanup()
    {
        m_runs.reset();
        f.reset();
        m_vfs.reset();
    }

    void changesWithPlaceholdersSettleWithNothingLost_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("rounds");
        const int rounds = RandomSyncRuns::environmentNumber("VYN_RANDOM_SYNC_ROUNDS", 0);
        if (rounds > 0) {
            const quint32 seed = quint32(RandomSyncRuns::environmentNumber("VYN_RANDOM_SYNC_SEED", int(QRandomGenerator::global()->bounded(1000000))));
            // Thousands of runs: only the test's own words, and the failure.
            QLoggingCategory::setFilterRules(QStringLiteral("holvane.*=false"));
            QTest::addRow("seed %u, %d rounds", seed, rounds) << seed << rounds;
            return;
        }
        for (const quint32 seed : {1u, 2u, 3u, 4u})
            QTest::addRow("seed %u", seed) << seed << 6;
    }

    void changesWithPlaceholdersSettleWithNothingLost()
    {
        QFETCH(quint32, seed);
        QFETCH(int, rounds);
        m_seed = seed;
        m_random.seed(seed);
        m_used.clear();
        m_placeholders.clear();
        m_op = 0;
        f = std::make_unique<SyncFixture>();
        makeEngine();
        QVERIFY(m_vfs->setItemPinState(QString(), PinState::Unspecified));
        m_runs = std::make_unique<RandomSyncRuns>(*f, m_random, [this] { killEngine(); });
        qInfo("Random sync with virtual files: seed %u, %d rounds", seed, rounds);
        for (m_round = 1; m_round <= rounds; ++m_round) {
            const QString failure = playRound();
            if (!failure.isEmpty())
                QFAIL(qPrintable(failure));
            if (m_round % 50 == 0)
                qInfo("Random sync with virtual files: seed %u, round %d in step", seed, m_round);
        }
    }
};

VYN_TEST_CLASS(TestRandomSyncVfs)

#include "testrandomsyncvfs.moc"
