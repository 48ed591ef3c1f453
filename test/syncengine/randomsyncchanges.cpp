/*
 * Makes random changes on the local and the server side of a sync test and tells the model about
 * them. A round begins with startRound(), which records the local tree, and continues with
 * changeBothSides(), which interleaves changes on both sides and hands the resulting trees to the
 * model. Each change reads its side's tree afresh, draws a kind of change and a target, and goes
 * through write(), makeFolder(), remove() or move(), which record the touched paths. Those records
 * steer later picks towards the same paths, so that the sides often collide. Choices draw on the
 * one random generator, so their order matters when a run is to be repeated from a seed.
 */
#include "randomsyncchanges.h"

#include "randomsyncruns.h"
#include "syncfixture.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace Vyn::Test {

RandomSyncChanges::RandomSyncChanges(SyncFixture &fixture, QRandomGenerator &random, RandomSyncModel &model, Options options)
    : m_fixture(fixture)
    , m_random(random)
    , m_model(model)
    , m_options(options)
{
}

RandomSyncChanges::~RandomSyncChanges() = default;

QString RandomSyncChanges::sideName(Side side)
{
    return side == RandomSyncModel::Local ? QStringLiteral("L") : QStringLiteral("R");
}

// Gives 0 to n - 1. For n of 0 or less it gives 0 and draws nothing from the generator.
int RandomSyncChanges::pick(int n)
{
    return n <= 0 ? 0 : int(m_random.bounded(n));
}

// For 20, the draws 0 to 19 out of 0 to 99 count as true.
bool RandomSyncChanges::chance(int percent)
{
    return pick(100) < percent;
}

// The list must not be empty, since pick() would still give index 0. The result refers into the
// list and lives no longer than it does.
const QString &RandomSyncChanges::pickFrom(const QStringList &list)
{
    return list.at(pick(int(list.size())));
}

void RandomSyncChanges::note(const QString &what)
{
    m_log.append(QStringLiteral("  ") + what);
}

// --- the two sides -------------------------------------------------------------------------

RandomSyncChanges::Tree RandomSyncChanges::localTree() const
{
    Tree tree;
    for (const QString &path : m_fixture.localPaths()) {
        // The fixture marks a folder by a trailing slash: "a/b/" is stored as the folder "a/b",
        // the form the remote tree uses too.
        if (path.endsWith(QLatin1Char('/')))
            tree.insert(path.chopped(1), {true, {}});
        else
            tree.insert(path, {false, m_fixture.localContent(path)});
    }
    return tree;
}

RandomSyncChanges::Tree RandomSyncChanges::remoteTree() const
{
    Tree tree;
    for (const QString &path : m_fixture.remote().paths()) {
        const bool isDirectory = m_fixture.remote().entry(path)->isCollection;
        tree.insert(path, {isDirectory, isDirectory ? QByteArray() : m_fixture.remote().content(path)});
    }
    return tree;
}

RandomSyncChanges::Tree RandomSyncChanges::treeOf(Side side) const
{
    return side == RandomSyncModel::Local ? localTree() : remoteTree();
}

// Gives content not used before, except that empty content may repeat. The third round's operation
// 17 on the local side has the tag "L3.17|", so a size of 10 gives the tag and four random
// letters, while a size of 4 has no room for it and gives four letters only.
QByteArray RandomSyncChanges::freshContent(Side side, qsizetype size)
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
        // Single letters run out after 26 contents, for example. From the 22nd failed try on, the
        // size grows by one each time, so the loop ends, and the result can be longer than asked
        // for.
        if (attempt > 20)
            ++size; // every short content of this size is taken
    }
}

// Out of 100 draws, 4 give an empty file, 71 give 1 to 200 bytes and 17 give 200 to 4199. The last
// 8 span several chunks.
qsizetype RandomSyncChanges::randomSize()
{
    const int r = pick(100);
    if (r < 4)
        return 0;
    if (r < 75)
        return 1 + pick(200);
    if (r < 92)
        return 200 + pick(4000);
    // Ranges from half a chunk to just under three and a half, and so falls on both sides of the
    // chunk boundaries. Without manyChunks it also takes the two draws meant for the largest
    // files.
    if (r < 98 || !m_options.manyChunks)
        return RandomSyncRuns::chunkSize / 2 + pick(int(RandomSyncRuns::chunkSize) * 3);
    return RandomSyncRuns::chunkSize * 4 + pick(int(RandomSyncRuns::chunkSize) * 4); // many chunks
}

// --- changes -------------------------------------------------------------------------------

bool RandomSyncChanges::write(Side side, const QString &path, const QByteArray &content, bool timeOfWriting)
{
    // The model hears of the content before it is written, and so also when the write then fails.
    m_model.noteWritten(side, content);
    m_touched[side].insert(path);
    if (side == RandomSyncModel::Remote) {
        m_fixture.writeRemote(path, content);
        return true;
    }
    if (timeOfWriting)
        return writeFile(m_fixture.localFile(path), content);
    m_fixture.writeLocal(path, content);
    // Failure of the fixture's writer is read from the test's state, so an earlier failure in the
    // same test function counts here too.
    return !QTest::currentTestFailed();
}

bool RandomSyncChanges::makeFolder(Side side, const QString &path)
{
    m_touched[side].insert(path);
    if (side == RandomSyncModel::Remote) {
        m_fixture.remote().addFolder(path);
        return true;
    }
    // Creates missing parents as well, and succeeds when the folder already exists.
    return QDir().mkpath(m_fixture.localFile(path));
}

bool RandomSyncChanges::remove(Side side, const QString &path)
{
    m_touched[side].insert(path);
    if (side == RandomSyncModel::Remote)
        return m_fixture.remote().remove(path);
    return removeLocal(path);
}

bool RandomSyncChanges::move(Side side, const QString &from, const QString &to)
{
    // Both names count as touched, so the other side may go for the old place or the new one. For
    // a folder, the paths below it are not recorded.
    m_touched[side].insert(from);
    m_touched[side].insert(to);
    if (side == RandomSyncModel::Remote)
        return m_fixture.remote().move(from, to);
    return moveLocal(from, to);
}

bool RandomSyncChanges::removeLocal(const QString &path)
{
    const QString file = m_fixture.localFile(path);
    return QFileInfo(file).isDir() ? QDir(file).removeRecursively() : QFile::remove(file);
}

bool RandomSyncChanges::moveLocal(const QString &from, const QString &to)
{
    return QDir().rename(m_fixture.localFile(from), m_fixture.localFile(to));
}

// By default the tree alone decides what is taken. freePath() asks this for changes on either
// side.
bool RandomSyncChanges::isTakenLocally(const QString &) const
{
    return false;
}

// No value lets the ordinary edit go ahead; a value replaces it and becomes the result of
// randomChange().
std::optional<bool> RandomSyncChanges::editLocalInstead(const QString &)
{
    return std::nullopt;
}

QString RandomSyncChanges::localRemark(const QString &) const
{
    return {};
}

// Asked before a kind of change is drawn. No value means that there is no change of its own and
// the usual draw follows.
std::optional<bool> RandomSyncChanges::ownChange(Side, const Tree &, const QStringList &, const QStringList &)
{
    return std::nullopt;
}

QString RandomSyncChanges::remark(Side side, const QString &path) const
{
    return side == RandomSyncModel::Local ? localRemark(path) : QString();
}

// --- random changes ------------------------------------------------------------------------

QString RandomSyncChanges::freePath(const Tree &tree, const QStringList &folders)
{
    // Gives up after eight tries, skipped folders included, and returns an empty path, which
    // callers take as nothing to do.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString folder = pickFrom(folders);
        // Limits the depth: "a/b" can still take an entry, giving "a/b/name", but "a/b/c" cannot.
        if (folder.count(QLatin1Char('/')) >= 2)
            continue;
        QString name = pickFrom(RandomSyncRuns::names());
        // One name in five gets a number from 2 to 4, such as "name 3".
        if (chance(20))
            name += QStringLiteral(" %1").arg(2 + pick(3));
        const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
        if (!tree.contains(path) && !isTakenLocally(path))
            return path;
    }
    return {};
}

// Draws below 40 prefer paths the other side touched this round, 40 to 54 those this side touched,
// and the rest take any candidate. When no touched path is among the candidates it falls back to
// any of them, so the list must not be empty.
QString RandomSyncChanges::pickTarget(Side side, const QStringList &candidates)
{
    const int r = pick(100);
    // The expression 1 - side gives the other side, which relies on the two sides having the
    // values 0 and 1.
    const QSet<QString> &touched = m_touched[r < 40 ? 1 - side : side];
    if (!touched.isEmpty() && r < 55) {
        QStringList shared;
        for (const QString &path : candidates) {
            if (touched.contains(path))
                shared.append(path);
        }
        if (!shared.isEmpty())
            return pickFrom(shared);
    }
    return pickFrom(candidates);
}

// The touched paths start empty each round, but the used contents and the operation counter carry
// on, so content stays distinct across rounds. The model must get the local tree before the first
// change.
void RandomSyncChanges::startRound(int round)
{
    m_round = round;
    m_log.clear();
    m_touched[RandomSyncModel::Local].clear();
    m_touched[RandomSyncModel::Remote].clear();
    m_model.startRound(localTree());
}

QString RandomSyncChanges::changeBothSides()
{
    int localChanges = pick(5);
    const int remoteChanges = pick(5);
    // Each side draws 0 to 4 changes; when both draw 0, one local change keeps the round from
    // being empty.
    if (localChanges + remoteChanges == 0)
        localChanges = 1;
    // The sides take turns until one runs out: three local changes and one remote run as L, R, L,
    // L.
    for (int i = 0; i < std::max(localChanges, remoteChanges); ++i) {
        if (i < localChanges && !randomChange(RandomSyncModel::Local))
            return QStringLiteral("A local change could not be made");
        if (i < remoteChanges && !randomChange(RandomSyncModel::Remote))
            return QStringLiteral("A server change could not be made");
    }
    m_model.endChanges(localTree(), remoteTree());
    return {};
}

bool RandomSyncChanges::randomChange(Side side)
{
    // A snapshot from before this change, which already contains the earlier changes of the round.
    const Tree tree = treeOf(side);
    QStringList files;
    QStringList folders;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        (it->isDirectory ? folders : files).append(it.key());
    QStringList parents = folders;
    // The empty string stands for the root. It is added twice, so with three folders two picks in
    // five land there, and the list is never empty.
    parents.append(QString());
    parents.append(QString()); // the root, more often
    const QString who = sideName(side) + QStringLiteral(": ");

    if (const std::optional<bool> made = ownChange(side, tree, files, folders))
        return *made;

    // Above 40 entries the draw starts at 45, which rules out new files and edits and leaves more
    // room for removals. A kind that needs a file or folder when there is none falls through to a
    // later one: 30 in a tree of folders only ends up making a folder.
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
        if (side == RandomSyncModel::Local) {
            if (const std::optional<bool> made = editLocalInstead(path))
                return *made;
        }
        const qsizetype oldSize = tree[path].content.size();
        const int kind = pick(100);
        // From 50 on the edit keeps the size, so that size alone cannot reveal it. From 85 on, a
        // local edit may also use the time of writing.
        const bool sameSize = kind >= 50 && oldSize > 0;
        const bool timeOfWriting = kind >= 85 && side == RandomSyncModel::Local && m_options.timeOfWriting;
        // An empty file stays empty only by another write of nothing, which the model
        // cannot tell from no change: an edit writes something.
        const QByteArray content = freshContent(side, sameSize ? oldSize : std::max<qsizetype>(randomSize(), oldSize == 0 ? 1 : 0));
        note(who + QStringLiteral("edit \"%1\" to %2%3").arg(path, RandomSyncModel::label(content),
                                                             timeOfWriting ? QStringLiteral(" (time of writing)") : QString()));
        return write(side, path, content, timeOfWriting);
    }
    if (r < 55 && !files.isEmpty()) {
        const QString path = pickTarget(side, files);
        note(who + QStringLiteral("remove file \"%1\"%2").arg(path, remark(side, path)));
        return remove(side, path);
    }
    if (r < 65 && !files.isEmpty()) {
        const QString from = pickTarget(side, files);
        const QString to = freePath(tree, parents);
        // Finding no free place counts as success without a change, since false would end the
        // whole round.
        if (to.isEmpty())
            return true;
        note(who + QStringLiteral("move file \"%1\" to \"%2\"%3").arg(from, to, remark(side, from)));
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
        // A folder cannot move into itself: moving "a" rules out "a" and "a/b" but not "ab". The
        // root entries always remain, so there is something to pick from.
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
    // The old entry must go first, as the new one takes the same path.
    if (!remove(side, path))
        return false;
    // The snapshot still holds the removed entry and so tells which kind it was.
    if (tree[path].isDirectory) {
        const QByteArray content = freshContent(side, randomSize());
        note(who + QStringLiteral("replace folder \"%1\" by a file %2").arg(path, RandomSyncModel::label(content)));
        return write(side, path, content);
    }
    note(who + QStringLiteral("replace file \"%1\" by a folder").arg(path));
    return makeFolderPerhapsWithAFile(side, path, who);
}

bool RandomSyncChanges::makeFolderPerhapsWithAFile(Side side, const QString &path, const QString &who)
{
    if (!makeFolder(side, path))
        return false;
    if (chance(50)) {
        // The folder was just made and is empty, so any name is free. The file may lie one level
        // deeper than freePath() allows.
        const QString file = path + QStringLiteral("/") + pickFrom(RandomSyncRuns::names());
        const QByteArray content = freshContent(side, randomSize());
        note(who + QStringLiteral("write new \"%1\" %2").arg(file, RandomSyncModel::label(content)));
        return write(side, file, content);
    }
    return true;
}

} // namespace Vyn::Test
