#pragma once

#include "randomsyncmodel.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QRandomGenerator;

namespace Vyn::Test {

class SyncFixture;

/**
 * The random changes of a randomised sync test on either side of a sync folder: a file written,
 * edited, removed or moved, a folder made (perhaps with a file), removed or moved, a file
 * replaced by a folder or a folder by a file. Every content written is one never written before
 * (see RandomSyncModel), every change is noted in the round's log, and a change often meets a
 * path the other side changed in the same round.
 *
 *     RandomSyncChanges changes(fixture, random, model, {});
 *     changes.startRound(round);
 *     if (const QString failed = changes.changeBothSides(); !failed.isEmpty())
 *         ... a change itself could not be made ...
 *     ... sync, then check the model ...
 *
 * A folder whose local side holds more than plain files overrides the hooks below: how its
 * local side reads, how a local file goes or moves, which names are taken besides the tree's,
 * what a local edit does instead, and changes of its own that come before the general ones.
 */
class RandomSyncChanges
{
public:
    using Side = RandomSyncModel::Side;
    using Tree = RandomSyncModel::Tree;

    struct Options
    {
        bool manyChunks = true; ///< now and then a file of many chunks
        bool timeOfWriting = true; ///< some local edits keep the time of writing
    };

    RandomSyncChanges(SyncFixture &fixture, QRandomGenerator &random, RandomSyncModel &model, Options options);
    virtual ~RandomSyncChanges();
    Q_DISABLE_COPY_MOVE(RandomSyncChanges)

    /// "L" or "R", as the log names a side.
    [[nodiscard]] static QString sideName(Side side);

    int pick(int n);
    bool chance(int percent);
    const QString &pickFrom(const QStringList &list);

    /// A new round: its log and the paths the sides changed start empty, and the model takes
    /// the local side as what both sides hold.
    void startRound(int round);
    /// A few random changes on each side, in turn; then the model takes the trees the sync
    /// begins with. Empty when all were made, else which side's change failed.
    [[nodiscard]] QString changeBothSides();
    /// One random change on @p side; false when the change itself failed.
    bool randomChange(Side side);

    void note(const QString &what);
    /// What the round did, a line each.
    [[nodiscard]] const QStringList &log() const { return m_log; }
    /// The paths @p side changed in this round.
    [[nodiscard]] const QSet<QString> &touched(Side side) const { return m_touched[side]; }
    /// @p side changed @p path in this round by a change of its own.
    void touch(Side side, const QString &path) { m_touched[side].insert(path); }

    /// The local side as the files it stands for.
    [[nodiscard]] virtual Tree localTree() const;
    [[nodiscard]] Tree remoteTree() const;
    [[nodiscard]] Tree treeOf(Side side) const;

    /// A content never written before, of @p size bytes where that leaves room for one.
    QByteArray freshContent(Side side, qsizetype size);
    qsizetype randomSize();
    /// A path not taken in @p tree, in one of @p folders ("" the root) not too deep; empty when
    /// none came up.
    QString freePath(const Tree &tree, const QStringList &folders);
    /// A path of @p candidates, often one the other side changed in this round, at times one
    /// this side changed already (edited twice, moved and edited, ...).
    QString pickTarget(Side side, const QStringList &candidates);

    /// Writes @p content into the file @p path of @p side. A local file gets a modification time
    /// of its own, or with @p timeOfWriting the clock's time when it was written.
    bool write(Side side, const QString &path, const QByteArray &content, bool timeOfWriting = false);
    bool makeFolder(Side side, const QString &path);
    bool remove(Side side, const QString &path);
    bool move(Side side, const QString &from, const QString &to);

protected:
    /// Removes the local file or folder @p path.
    virtual bool removeLocal(const QString &path);
    /// Renames the local file or folder @p from to @p to.
    virtual bool moveLocal(const QString &from, const QString &to);
    /// Whether @p path is taken on disk although the local tree does not show it.
    [[nodiscard]] virtual bool isTakenLocally(const QString &path) const;
    /// What a local edit of the file @p path does when it does not just write it: whether that
    /// succeeded; nothing for a plain edit.
    virtual std::optional<bool> editLocalInstead(const QString &path);
    /// Told after the path in the log of a local removal or move of the file @p path.
    [[nodiscard]] virtual QString localRemark(const QString &path) const;
    /// A change of the folder's own on @p side, taken before the general ones: whether it
    /// succeeded; nothing to take a general change.
    virtual std::optional<bool> ownChange(Side side, const Tree &tree, const QStringList &files, const QStringList &folders);

    SyncFixture &m_fixture;

private:
    /// Makes the folder @p path on @p side and, every other time, a new file in it.
    bool makeFolderPerhapsWithAFile(Side side, const QString &path, const QString &who);
    [[nodiscard]] QString remark(Side side, const QString &path) const;

    QRandomGenerator &m_random;
    RandomSyncModel &m_model;
    const Options m_options;
    int m_round = 0;
    int m_op = 0;
    QStringList m_log;
    QSet<QByteArray> m_used; ///< every content written so far
    QSet<QString> m_touched[2];
};

} // namespace Vyn::Test
