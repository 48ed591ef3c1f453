#include "randomsyncmodel.h"

#include "csync/utility.h"

#include <QHash>

#include <algorithm>

namespace Vyn::Test {

namespace {

using Tree = RandomSyncModel::Tree;
using Entry = RandomSyncModel::Entry;

/// Where each content of a tree lies (empty files left out: they are all alike).
QHash<QByteArray, QStringList> pathsByContent(const Tree &tree)
{
    QHash<QByteArray, QStringList> paths;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it->isDirectory && !it->content.isEmpty())
            paths[it->content].append(it.key());
    }
    return paths;
}

/// The entries at and below @p folder.
Tree subtree(const Tree &tree, const QString &folder)
{
    Tree below;
    if (const auto it = tree.constFind(folder); it != tree.cend())
        below.insert(folder, *it);
    const QString prefix = folder + QLatin1Char('/');
    for (auto it = tree.lowerBound(prefix); it != tree.cend() && it.key().startsWith(prefix); ++it)
        below.insert(it.key(), it.value());
    return below;
}

/// Whether nothing in @p tree stands at @p path, and the folders above it are folders that
/// @p synced held and @p tree still holds (neither removed nor renamed). (Into a folder that
/// one side moved, and the other moved elsewhere, an entry follows the folder where it ends.)
bool freeFor(const Tree &tree, const Tree &synced, const QString &path)
{
    if (tree.contains(path))
        return false;
    for (QString folder = Utility::parentPath(path); !folder.isEmpty(); folder = Utility::parentPath(folder)) {
        const auto it = tree.constFind(folder);
        if (it == tree.cend() || !it->isDirectory || !synced.contains(folder))
            return false;
    }
    return true;
}

/// Whether @p path lies in a conflict copy (of a file or a whole folder) that none of @p trees
/// held: one the sync made.
bool inNewConflictCopy(const QString &path, std::initializer_list<const Tree *> trees)
{
    for (QString at = path; !at.isEmpty(); at = Utility::parentPath(at)) {
        if (Utility::isConflictFile(at)
            && std::none_of(trees.begin(), trees.end(), [&at](const Tree *tree) { return tree->contains(at); }))
            return true;
    }
    return false;
}

QString sideName(int side)
{
    return side == RandomSyncModel::Local ? QStringLiteral("locally") : QStringLiteral("on the server");
}

} // namespace

void RandomSyncModel::startRound(const Tree &synced)
{
    m_synced = synced;
    m_local = synced;
    m_remote = synced;
    m_written[Local].clear();
    m_written[Remote].clear();
}

void RandomSyncModel::noteWritten(Side side, const QByteArray &content)
{
    if (!content.isEmpty())
        m_written[side].insert(content);
}

void RandomSyncModel::endChanges(const Tree &local, const Tree &remote)
{
    m_local = local;
    m_remote = remote;
}

void RandomSyncModel::writtenDuringSync(Side side, const QString &path, const QByteArray &content)
{
    noteWritten(side, content);
    (side == Local ? m_local : m_remote).insert(path, {false, content});
}

void RandomSyncModel::removedDuringSync(Side side, const QString &path)
{
    (side == Local ? m_local : m_remote).remove(path);
}

QString RandomSyncModel::label(const QByteArray &content)
{
    const qsizetype bar = content.indexOf('|');
    const QByteArray tag = bar > 0 && bar <= 16 ? content.left(bar) : content.left(8).toHex();
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(tag)).arg(content.size());
}

QString RandomSyncModel::describe(const Tree &tree)
{
    QString text;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        text += QStringLiteral("    %1%2\n").arg(it.key(), it->isDirectory ? QStringLiteral("/") : QStringLiteral(" = ") + label(it->content));
    return text.isEmpty() ? QStringLiteral("    (empty)\n") : text;
}

QStringList RandomSyncModel::check(const Tree &localAfter, const Tree &remoteAfter) const
{
    QStringList broken;

    // Both sides alike.
    QSet<QString> paths(localAfter.keyBegin(), localAfter.keyEnd());
    paths.unite(QSet<QString>(remoteAfter.keyBegin(), remoteAfter.keyEnd()));
    QStringList differing;
    for (const QString &path : std::as_const(paths)) {
        if (localAfter.value(path, Entry{true, "missing"}) != remoteAfter.value(path, Entry{true, "missing"}))
            differing.append(path);
    }
    differing.sort();
    for (const QString &path : std::as_const(differing)) {
        const auto describeAt = [&path](const Tree &tree) {
            const auto it = tree.constFind(path);
            return it == tree.cend() ? QStringLiteral("nothing") : it->isDirectory ? QStringLiteral("a folder") : label(it->content);
        };
        broken.append(QStringLiteral("The sides differ at \"%1\": %2 locally, %3 on the server")
                          .arg(path, describeAt(localAfter), describeAt(remoteAfter)));
    }
    const Tree &after = localAfter;

    const Tree *const sides[2] = {&m_local, &m_remote};
    const QHash<QByteArray, QStringList> held[2] = {pathsByContent(m_local), pathsByContent(m_remote)};
    const QHash<QByteArray, QStringList> synced = pathsByContent(m_synced);
    const QHash<QByteArray, QStringList> found = pathsByContent(after);

    // No change lost.
    for (int side = Local; side <= Remote; ++side) {
        for (auto it = held[side].cbegin(); it != held[side].cend(); ++it) {
            const bool written = m_written[side].contains(it.key());
            const bool keptByBoth = synced.value(it.key()).size() == 1 && held[1 - side].contains(it.key());
            if ((written || keptByBoth) && !found.contains(it.key()))
                broken.append(QStringLiteral("%1, held %2 at \"%3\", is lost")
                                  .arg(label(it.key()), sideName(side), it->join(QStringLiteral("\", \""))));
        }
    }

    // A conflict copy that the sync made may take the name of one that moved away, when both
    // were made within the same second: another folder, holding nothing of the one that went.
    const auto anotherConflictCopy = [&](const QString &folder) {
        if (!Utility::isConflictFile(folder))
            return false;
        const Tree before = subtree(m_synced, folder);
        const Tree now = subtree(after, folder);
        return before.size() > 1
            && std::none_of(now.keyBegin(), now.keyEnd(), [&](const QString &at) { return at != folder && before.contains(at); });
    };

    // No change undone.
    for (int side = Local; side <= Remote; ++side) {
        const Tree &changed = *sides[side];
        const Tree &other = *sides[1 - side];
        // Whether @p path went with a folder this side replaced by a file while the other side
        // changed something in it: a conflict, in which the server's version keeps the name,
        // whole.
        const auto inTypeConflict = [&](const QString &path) {
            for (QString folder = Utility::parentPath(path); !folder.isEmpty(); folder = Utility::parentPath(folder)) {
                const auto replaced = changed.constFind(folder);
                if (replaced != changed.cend() && !replaced->isDirectory && subtree(other, folder) != subtree(m_synced, folder))
                    return true;
            }
            return false;
        };
        for (auto it = m_synced.cbegin(); it != m_synced.cend(); ++it) {
            const QString &path = it.key();
            const auto now = changed.constFind(path);
            if (it->isDirectory) {
                if (subtree(other, path) != subtree(m_synced, path))
                    continue; // the other side changed something in it
                if (now == changed.cend() && after.contains(path) && !inTypeConflict(path) && !anotherConflictCopy(path))
                    broken.append(QStringLiteral("The folder \"%1\", removed %2, is back").arg(path, sideName(side)));
                else if (now != changed.cend() && !now->isDirectory && m_written[side].contains(now->content)
                         && after.value(path) != *now)
                    broken.append(QStringLiteral("The folder \"%1\", replaced %2 by the file %3, is not that file")
                                      .arg(path, sideName(side), label(now->content)));
                continue;
            }
            if (other.value(path, Entry{true, {}}) != *it || it->content.isEmpty() || synced.value(it->content).size() != 1)
                continue; // the other side changed it too (or the content stands for more than one file)
            if (!held[side].contains(it->content)) {
                // Kept in a conflict copy of a folder that changed on the other side, it is
                // not back unseen.
                QStringList back = found.value(it->content);
                back.removeIf([this](const QString &at) { return inNewConflictCopy(at, {&m_synced, &m_local, &m_remote}); });
                // Nor back in a folder where this side had put a file (after a move, say): the
                // same conflict, found under the new name.
                back.removeIf([&changed](const QString &at) {
                    for (QString folder = Utility::parentPath(at); !folder.isEmpty(); folder = Utility::parentPath(folder)) {
                        if (const auto replaced = changed.constFind(folder); replaced != changed.cend() && !replaced->isDirectory)
                            return true;
                    }
                    return false;
                });
                if (!back.isEmpty() && !inTypeConflict(path))
                    broken.append(QStringLiteral("%1, removed or replaced %2 at \"%3\", is back at \"%4\"")
                                      .arg(label(it->content), sideName(side), path, back.join(QStringLiteral("\", \""))));
            }
            if (now != changed.cend() && !now->isDirectory && m_written[side].contains(now->content) && after.value(path) != *now) {
                broken.append(QStringLiteral("\"%1\", edited %2 to %3, is not that version")
                                  .arg(path, sideName(side), label(now->content)));
            } else if (now != changed.cend() && now->isDirectory && !after.value(path).isDirectory) {
                broken.append(QStringLiteral("\"%1\", replaced %2 by a folder, is not a folder").arg(path, sideName(side)));
            } else if (now == changed.cend() && held[side].value(it->content).size() == 1) {
                const QString renamed = held[side].value(it->content).first();
                if (freeFor(other, m_synced, renamed) && !inTypeConflict(path) && found.value(it->content) != QStringList{renamed})
                    broken.append(QStringLiteral("\"%1\", renamed %2 to \"%3\", is at \"%4\"")
                                      .arg(path, sideName(side), renamed, found.value(it->content).join(QStringLiteral("\", \""))));
            }
        }
    }

    // Nothing from nowhere.
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        // Moved on both sides to different places, it may stay in both: two decisions, as
        // two copies the user sorts out.
        const QStringList &heldLocally = held[Local].value(it.key());
        const QStringList &heldRemotely = held[Remote].value(it.key());
        const bool movedApart = !heldLocally.isEmpty() && !heldRemotely.isEmpty()
            && std::none_of(heldLocally.cbegin(), heldLocally.cend(), [&heldRemotely](const QString &at) { return heldRemotely.contains(at); });
        const qsizetype heldMost = movedApart ? heldLocally.size() + heldRemotely.size() : std::max(heldLocally.size(), heldRemotely.size());
        if (heldMost == 0)
            broken.append(QStringLiteral("%1 at \"%2\" is a content neither side held").arg(label(it.key()), it->first()));
        else if (it->size() > heldMost && synced.value(it.key()).size() <= 1) // several in step: which is which is unknown
            broken.append(QStringLiteral("%1 is at \"%2\", more often than the sides held it")
                              .arg(label(it.key()), it->join(QStringLiteral("\", \""))));
    }
    // A conflict copy that a side held under its name already, in a folder that moved since, is
    // not one the sync made.
    const auto heldUnderItsName = [&held](const QString &path, const QByteArray &content) {
        const QString name = path.section(QLatin1Char('/'), -1);
        return std::any_of(std::begin(held), std::end(held), [&](const QHash<QByteArray, QStringList> &side) {
            const QStringList paths = side.value(content);
            return std::any_of(paths.cbegin(), paths.cend(), [&name](const QString &at) { return at.section(QLatin1Char('/'), -1) == name; });
        });
    };
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it->isDirectory || m_local.contains(it.key()) || m_remote.contains(it.key()) || !Utility::isConflictFile(it.key())
            || heldUnderItsName(it.key(), it->content))
            continue;
        if (!it->content.isEmpty() && !held[Local].contains(it->content))
            broken.append(QStringLiteral("The conflict copy \"%1\" holds %2, which was not the local version")
                              .arg(it.key(), label(it->content)));
    }
    return broken;
}

} // namespace Vyn::Test
