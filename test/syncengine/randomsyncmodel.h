#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace Vyn::Test {

/**
 * What the two sides of a sync folder wrote since they were last in step, and the guarantees a
 * sync of those changes must keep. Contents stand for the change that wrote them: every content
 * written is unique (no two writes write the same bytes), so that a content found anywhere
 * after the sync shows where that change went.
 *
 *     RandomSyncModel model;
 *     model.startRound(syncedTree);
 *     ... each side changes its files; model.noteWritten(RandomSyncModel::Local, bytes) ...
 *     model.endChanges(localTree, remoteTree);
 *     ... sync until nothing is left to do ...
 *     const QStringList broken = model.check(localAfter, remoteAfter);
 *
 * The guarantees, after the sync settled:
 * - both sides hold the same tree (names, types, contents);
 * - no change is lost: a content that one side wrote and still held when the sync began
 *   exists somewhere (an edit wins over a removal on the other side; of an edit on both sides
 *   one version keeps the name and the other becomes a conflict copy); so does an unchanged
 *   content that neither side removed or replaced;
 * - no change is undone: a file or folder removed on one side and left as it was on the other
 *   does not come back, an edit on one side of a file left as it was on the other is the file's
 *   content, a file renamed on one side and left as it was on the other is under its new name
 *   only, and an entry whose type changed on one side is of the new type;
 * - nothing comes from nowhere: every content is one that a side held, and held in no more
 *   places than the sides held it; a conflict copy holds a version the local side held.
 */
class RandomSyncModel
{
public:
    enum Side { Local, Remote };

    struct Entry
    {
        bool isDirectory = false;
        QByteArray content;
        friend bool operator==(const Entry &a, const Entry &b)
        {
            return a.isDirectory == b.isDirectory && a.content == b.content;
        }
    };
    /// Every entry below the root by path (no leading or trailing "/").
    using Tree = QMap<QString, Entry>;

    /// The sides are in step, both holding @p synced; what they write from now on is news.
    void startRound(const Tree &synced);
    /// A side wrote @p content into a file (contents are never written twice).
    void noteWritten(Side side, const QByteArray &content);
    /// The sides' trees when the sync of this round's changes begins.
    void endChanges(const Tree &local, const Tree &remote);
    /// A side wrote @p content into the file @p path it held when the sync began, while the sync
    /// ran: that is the version the side holds, as if written before.
    void writtenDuringSync(Side side, const QString &path, const QByteArray &content);
    /// A side removed the file @p path it held when the sync began, while the sync ran.
    void removedDuringSync(Side side, const QString &path);

    /// The broken guarantees, each in a sentence naming the paths; empty when all hold.
    [[nodiscard]] QStringList check(const Tree &localAfter, const Tree &remoteAfter) const;

    /// @p tree one entry a line, each content shortened to its label (see label()).
    [[nodiscard]] static QString describe(const Tree &tree);
    /// A short name for a content: up to its first "|" (the writer's tag), with its size.
    [[nodiscard]] static QString label(const QByteArray &content);

    [[nodiscard]] const Tree &synced() const { return m_synced; }
    [[nodiscard]] const Tree &local() const { return m_local; }
    [[nodiscard]] const Tree &remote() const { return m_remote; }

private:
    Tree m_synced;
    Tree m_local;
    Tree m_remote;
    QSet<QByteArray> m_written[2];
};

} // namespace Vyn::Test
