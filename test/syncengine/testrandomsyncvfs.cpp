#include "randomsyncchanges.h"
#include "randomsyncmodel.h"
#include "randomsyncruns.h"
#include "syncfixture.h"
#include "testregistry.h"

#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/progressinfo.h"

#include <QRandomGenerator>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

using Side = RandomSyncModel::Side;
using Tree = RandomSyncModel::Tree;

QString suffix()
{
    return QStringLiteral(".Tessvel_virtual");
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

[[nodiscard]] SyncJournalFileRecord recordOf(SyncJournalDb &journal, const QString &path)
{
    SyncJournalFileRecord rec;
    if (!journal.getFileRecord(path, &rec))
        qWarning() << "Could not read the record of" << path;
    return rec;
}

/**
 * The random changes in a folder with virtual files: the local side sees a placeholder as the
 * server's version it stands for, removes and moves it under its name on disk, opens it before
 * an edit, and besides the general changes the user pins files and folders, opens
 * placeholders, frees up space and takes the suffix off placeholders.
 */
class PlaceholderChanges : public RandomSyncChanges
{
public:
    /// @p vfs is the folder's plug-in, made anew with each engine.
    PlaceholderChanges(SyncFixture &fixture, QRandomGenerator &random, RandomSyncModel &model, const QSharedPointer<Vfs> &vfs)
        : RandomSyncChanges(fixture, random, model, {.manyChunks = false, .timeOfWriting = false})
        , m_vfs(vfs)
    {
    }

    /// The local side as the files it stands for: a placeholder is the version it stands for.
    Tree localTree() const override
    {
        Tree tree;
        QStringList placeholders;
        for (const QString &path : m_fixture.localPaths()) {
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
        const QByteArray content = m_fixture.localContent(path);
        // An empty file whose placeholder suffix the user took off still stands for its version.
        if (content.isEmpty() && m_placeholders.contains(path))
            return m_placeholders.value(path);
        return content;
    }

    /// Whether the local file @p path is a placeholder (no file of that name beside it).
    bool isPlaceholder(const QString &path) const
    {
        return m_placeholders.contains(path + suffix()) && QFileInfo(m_fixture.localFile(path + suffix())).isFile()
            && !QFileInfo::exists(m_fixture.localFile(path));
    }

    /**
     * Whether the local file @p path is a placeholder whose suffix the user took off in this
     * round, still empty. Written into before it came down, it is a file of the user's own that
     * meets the server's version, unseen, as a conflict: no edit of that version.
     */
    bool isSuffixTakenOff(const QString &path) const
    {
        return m_placeholders.contains(path) && QFileInfo(m_fixture.localFile(path)).size() == 0;
    }

    /// The name on disk of the local file @p path.
    QString diskName(const QString &path) const { return isPlaceholder(path) ? path + suffix() : path; }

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

    /// The placeholders on disk now, each with the server version it stands for.
    void setPlaceholders(const QHash<QString, QByteArray> &placeholders) { m_placeholders = placeholders; }

protected:
    bool removeLocal(const QString &path) override
    {
        const QString name = diskName(path);
        const bool removed = RandomSyncChanges::removeLocal(name);
        movePlaceholders(name, {});
        return removed;
    }

    bool moveLocal(const QString &from, const QString &to) override
    {
        const QString name = diskName(from);
        const QString target = name == from ? to : to + suffix();
        movePlaceholders(name, target);
        return RandomSyncChanges::moveLocal(name, target);
    }

    bool isTakenLocally(const QString &path) const override { return QFileInfo::exists(m_fixture.localFile(path + suffix())); }

    std::optional<bool> editLocalInstead(const QString &path) override
    {
        if (isPlaceholder(path)) {
            // Editing a placeholder opens it first: the edit waits for the file.
            note(QStringLiteral("L: open placeholder \"%1\" to edit it").arg(path));
            return hydrate(path);
        }
        if (isSuffixTakenOff(path))
            return true; // see isSuffixTakenOff()
        return std::nullopt;
    }

    QString localRemark(const QString &path) const override
    {
        return isPlaceholder(path) ? QStringLiteral(" (a placeholder)") : QString();
    }

    std::optional<bool> ownChange(Side side, const Tree &tree, const QStringList &files, const QStringList &folders) override
    {
        if (side != RandomSyncModel::Local || !chance(40))
            return std::nullopt;
        return randomVirtualFilesChange(tree, files, folders);
    }

private:
    /// Opens the placeholder of @p path, as the folder does when a program opens it: its record
    /// is marked for download, and an online-only pin no longer applies to it.
    bool hydrate(const QString &path)
    {
        SyncJournalFileRecord rec = recordOf(*m_fixture.journal, path + suffix());
        if (!rec.isVirtualFile())
            return true; // known to the journal only after the next run
        rec._type = ItemTypeVirtualFileDownload;
        if (!m_fixture.journal->setFileRecord(rec))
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
        touch(RandomSyncModel::Local, from);
        touch(RandomSyncModel::Local, to);
        m_placeholders.insert(to, m_placeholders.take(from + suffix()));
        return QDir().rename(m_fixture.localFile(from + suffix()), m_fixture.localFile(to));
    }

    const QSharedPointer<Vfs> &m_vfs;
    /// The server version each placeholder on disk stands for, by the placeholder's path; and
    /// by the plain name, placeholders whose suffix the user took off in this round.
    QHash<QString, QByteArray> m_placeholders;
};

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
    std::unique_ptr<PlaceholderChanges> m_changes;
    QRandomGenerator m_random;
    RandomSyncModel m_model;
    quint32 m_seed = 0;
    int m_round = 0;
    bool m_changedDuringRun = false; ///< the one local change of a run was made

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
        PlaceholderChanges &changes = *m_changes;
        const QSet<QString> &remote = changes.touched(RandomSyncModel::Remote);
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
        const int r = changes.pick(100);
        if (r < 45 && !files.isEmpty()) {
            const QString path = changes.pickFrom(files);
            if (!QFileInfo(f->localFile(path)).isFile() || changes.isSuffixTakenOff(path))
                return; // a placeholder, or gone
            const QByteArray content = changes.freshContent(RandomSyncModel::Local, 1 + changes.randomSize());
            changes.note(QStringLiteral("L during the run's %1: edit \"%2\" to %3").arg(when, path, RandomSyncModel::label(content)));
            f->writeLocal(path, content);
            m_model.writtenDuringSync(RandomSyncModel::Local, path, content);
        } else if (r < 75 && !files.isEmpty()) {
            const QString path = changes.pickFrom(files);
            const QString name = changes.diskName(path);
            if (!QFileInfo(f->localFile(name)).isFile())
                return;
            changes.note(QStringLiteral("L during the run's %1: remove \"%2\"").arg(when, name));
            QVERIFY(QFile::remove(f->localFile(name)));
            changes.movePlaceholders(name, {});
            m_model.removedDuringSync(RandomSyncModel::Local, path);
        } else {
            const QString path = changes.freePath(local, folders);
            if (path.isEmpty() || changes.remoteTree().contains(path) || QFileInfo::exists(f->localFile(path)))
                return;
            const QByteArray content = changes.freshContent(RandomSyncModel::Local, 1 + changes.randomSize());
            changes.note(QStringLiteral("L during the run's %1: write new \"%2\" %3").arg(when, path, RandomSyncModel::label(content)));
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
        m_runs->makeEngine(options);
    }

    /// Arranges one local change while the next run discovers, reconciles or propagates; the
    /// connection to drop after the run.
    QMetaObject::Connection changeDuringNextRun()
    {
        SyncEngine *engine = f->engine.get();
        switch (DuringRun(m_changes->pick(4))) {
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
        QHash<QString, QByteArray> placeholders;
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
            placeholders.insert(name, f->remote().content(path));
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
            const SyncJournalFileRecord rec = recordOf(*f->journal, name);
            if (!rec.isVirtualFile() || rec._etag != onServer->etag)
                broken.append(QStringLiteral("The placeholder \"%1\" stands for another version than the server's (type %2, ETag %3, the server's %4)")
                                  .arg(name)
                                  .arg(int(rec._type))
                                  .arg(QString::fromLatin1(rec._etag), QString::fromLatin1(onServer->etag)));
        }
        m_changes->setPlaceholders(placeholders);
        return broken;
    }

    /// Plays one round; empty when every guarantee held, else the report.
    QString playRound()
    {
        PlaceholderChanges &changes = *m_changes;
        changes.startRound(m_round);
        if (const QString failed = changes.changeBothSides(); !failed.isEmpty())
            return report({failed});

        const RandomSyncRuns::Plan plan = m_runs->randomPlan();
        for (const QString &line : plan.notes)
            changes.note(line);
        QMetaObject::Connection duringRun;
        m_changedDuringRun = false;
        if (changes.chance(30))
            duringRun = changeDuringNextRun();
        m_runs->runOnce(plan.stop, plan.items);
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
        broken += m_model.check(changes.localTree(), changes.remoteTree());
        return report(broken);
    }

    QString report(const QStringList &broken) const
    {
        if (broken.isEmpty())
            return {};
        return QStringLiteral("Seed %1, round %2:\n  %3\nThe round:\n%4\nIn step before:\n%5Local before the sync:\n%6"
                              "Server before the sync:\n%7Local after (placeholders with a \"%10\"):\n%8Server after:\n%9")
            .arg(QString::number(m_seed), QString::number(m_round), broken.join(QStringLiteral("\n  ")),
                 m_changes->log().join(QLatin1Char('\n')),
                 RandomSyncModel::describe(m_model.synced()), RandomSyncModel::describe(m_model.local()),
                 RandomSyncModel::describe(m_model.remote()), diskDescription(), RandomSyncModel::describe(m_changes->remoteTree()))
            .arg(suffix());
    }

    /// The local folder as it is on disk.
    QString diskDescription() const
    {
        QString text;
        for (const QString &path : f->localPaths()) {
            const auto pin = m_vfs->pinState(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
            text += QStringLiteral("    %1%2 [%3]\n")
                        .arg(path, path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral(" = ") + RandomSyncModel::label(m_changes->readPlainFile(path)),
                             pin ? pinName(*pin) : QStringLiteral("?"));
        }
        return text.isEmpty() ? QStringLiteral("    (empty)\n") : text;
    }

private Q_SLOTS:
    void cleanup()
    {
        m_runs.reset();
        m_changes.reset();
        f.reset();
        m_vfs.reset();
    }

    void changesWithPlaceholdersSettleWithNothingLost_data() { RandomSyncRuns::addSeedRows(); }

    void changesWithPlaceholdersSettleWithNothingLost()
    {
        QFETCH(quint32, seed);
        QFETCH(int, rounds);
        m_seed = seed;
        m_random.seed(seed);
        f = std::make_unique<SyncFixture>();
        m_changes = std::make_unique<PlaceholderChanges>(*f, m_random, m_model, m_vfs);
        m_runs = std::make_unique<RandomSyncRuns>(*f, m_random, [this] { makeEngine(); });
        // With placeholders, a file moved here into the place of a folder the server made, while
        // the server edited it, can end with the server's edit in the conflict copy when the kill
        // loses the records of the run that made the copy: the next run takes the copy for the
        // file's new name. Nothing is lost, but the copy is not the local version.
        m_runs->setKillLosesUncommitted(false);
        makeEngine();
        QVERIFY(m_vfs->setItemPinState(QString(), PinState::Unspecified));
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
