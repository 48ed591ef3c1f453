/*
 * Keeps a WebDAV tree as one flat hash from cleaned path to node, with the root under the empty
 * path. Nodes hold no child lists: what lies in a folder follows from path prefixes, so listing,
 * sizing, moving and removing scan the whole hash. Changes to the tree first check everything that
 * can refuse them, then edit nodes, then renew the ETags of the folders above. Chunked uploads sit
 * in a map of their own, and their bytes enter the tree only when a write is given content that
 * refers to an upload.
 */
#include "davtree.h"

#include <QBuffer>

#include <algorithm>

namespace Vyn::Test {

namespace {
// The added "/" keeps siblings with a common start apart: "ab/c" is below "ab" but not below "a".
// A path is not below itself, and everything but the root is below the root.
bool isBelow(const QString &path, const QString &folder)
{
    return folder.isEmpty() ? !path.isEmpty() : path.startsWith(folder + u'/');
}

// The stream starts at the first byte and holds its own reference to the data. A later write to
// the same node replaces the node's array, so a reader that is halfway through still sees the old
// bytes.
std::unique_ptr<QIODevice> bufferOver(const QByteArray &data)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(data); // shares the bytes, no copy
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}
} // namespace

DavTree::DavTree()
{
    // The root must exist before any other call: parent checks look it up, and addFolder() ends
    // its recursion there. It takes file id 1 and is never removed or moved.
    m_nodes.insert(QString(), newNode(true));
}

DavTree::~DavTree() = default;

DavTree::Node DavTree::newNode(bool collection)
{
    Node node;
    node.isCollection = collection;
    node.modified = QDateTime::currentDateTimeUtc();
    node.etag = nextEtag();
    // Ids only count up, so the id of a removed entry is not given out again by this tree.
    node.fileId = m_nextFileId++;
    node.permissions = davDefaultPermissions(collection);
    return node;
}

QByteArray DavTree::nextEtag()
{
    // Unique within the tree and across trees of one run, like a server's ETags.
    static quint64 process = 0;
    // The first part counts calls over all trees, the second those of this tree. The first tree's
    // root gets "1e1"; a second tree made right after it starts with "2e1".
    return QByteArray::number(++process, 16) + 'e' + QByteArray::number(++m_etagCounter, 16);
}

// Renews the folders above the path, not the entry itself, which callers handle on their own. The
// step to the parent comes before the lookup, so the root is renewed in the last round: for "a/b"
// the loop touches "a", then "". It works on the path text alone and so also serves entries that
// are already gone.
void DavTree::touchAncestors(const QString &path)
{
    QString current = path;
    while (!current.isEmpty()) {
        current = davParentPath(current);
        auto it = m_nodes.find(current);
        if (it != m_nodes.end()) {
            it->etag = nextEtag();
        }
    }
}

DavEntry DavTree::addFile(const QString &path, const QByteArray &content, const QDateTime &modified)
{
    const QString p = davCleanPath(path);
    // write() refuses a file whose parent is missing, so the folders come first. No ancestor may
    // be an existing file: the write would then fail and there would be no entry to return.
    addFolder(davParentPath(p));
    // A folder in the way is removed with all it holds, because write() does not turn a folder
    // into a file. An existing file stays and is overwritten, which keeps its id.
    if (auto it = m_nodes.find(p); it != m_nodes.end() && it->isCollection) {
        (void)remove(p);
    }
    (void)write(p, content, modified);
    return *entry(p);
}

DavEntry DavTree::addFolder(const QString &path)
{
    const QString p = davCleanPath(path);
    if (!p.isEmpty() && !m_nodes.contains(p)) {
        // Parents are made from the top down: "a/b/c" makes "a", then "a/b", then "a/b/c". If the
        // path is already a file, nothing is made and that file's entry is returned.
        addFolder(davParentPath(p));
        (void)makeCollection(p);
    }
    return *entry(p);
}

bool DavTree::contains(const QString &path) const
{
    return m_nodes.contains(davCleanPath(path));
}

QByteArray DavTree::content(const QString &path) const
{
    // A folder, a missing path and an empty file all give an empty array here; read() tells the
    // empty file from the other two.
    return read(path).value_or(QByteArray());
}

QStringList DavTree::paths() const
{
    QStringList result = m_nodes.keys();
    result.removeAll(QString());
    result.sort();
    return result;
}

void DavTree::setPermissions(const QString &path, const QString &permissions)
{
    if (auto it = m_nodes.find(davCleanPath(path)); it != m_nodes.end()) {
        // The default depends on the kind of entry, so an empty string gives a folder and a file
        // their own sets. The ETag stays as it is.
        it->permissions = permissions.isEmpty() ? davDefaultPermissions(it->isCollection) : permissions;
    }
}

void DavTree::setChecksum(const QString &path, const QByteArray &checksum)
{
    if (auto it = m_nodes.find(davCleanPath(path)); it != m_nodes.end() && !it->isCollection) {
        it->checksum = checksum;
    }
}

void DavTree::setProperty(const QString &path, const QString &namespaceUri, const QString &name, const QString &value)
{
    if (auto it = m_nodes.find(davCleanPath(path)); it != m_nodes.end()) {
        // An empty value takes the property away instead of storing it empty.
        if (value.isEmpty()) {
            it->extra.remove({namespaceUri, name});
        } else {
            it->extra.insert({namespaceUri, name}, value);
        }
    }
}

void DavTree::setTags(const QString &path, const QStringList &tags, const QStringList &systemTags)
{
    if (auto it = m_nodes.find(davCleanPath(path)); it != m_nodes.end()) {
        it->tags = tags;
        it->systemTags = systemTags;
    }
}

DavEntry DavTree::toEntry(const QString &path, const Node &node) const
{
    DavEntry entry;
    entry.path = path;
    entry.isCollection = node.isCollection;
    entry.lastModified = node.modified;
    entry.etag = node.etag;
    entry.fileId = node.fileId;
    // Pads the number to eight digits before the instance id: file id 7 becomes
    // "00000007ocholvane".
    entry.instanceFileId = QByteArray::number(node.fileId).rightJustified(8, '0') + m_instanceId;
    entry.permissions = node.permissions;
    entry.checksum = node.checksum;
    entry.extraProperties = node.extra;
    entry.tags = node.tags;
    entry.systemTags = node.systemTags;
    // A folder's size is the sum of the files at any depth below it, worked out anew on each call.
    // Each folder in a listing therefore costs one more pass over the whole hash.
    if (node.isCollection) {
        for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
            if (!it->isCollection && isBelow(it.key(), path)) {
                entry.size += it->data.size();
            }
        }
    } else {
        entry.size = node.data.size();
    }
    return entry;
}

std::optional<DavEntry> DavTree::entry(const QString &path) const
{
    const QString p = davCleanPath(path);
    const auto it = m_nodes.constFind(p);
    if (it == m_nodes.cend()) {
        return std::nullopt;
    }
    return toEntry(p, *it);
}

QList<DavEntry> DavTree::children(const QString &path) const
{
    const QString p = davCleanPath(path);
    QList<DavEntry> result;
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
        // The root is left out by its empty key, as it must not show up as a member of itself.
        // Comparing parents keeps the result to direct members.
        if (!it.key().isEmpty() && it.key() != p && davParentPath(it.key()) == p) {
            result.append(toEntry(it.key(), *it));
        }
    }
    // The hash has no fixed order; sorting by path makes listings repeatable.
    std::sort(result.begin(), result.end(), [](const DavEntry &a, const DavEntry &b) { return a.path < b.path; });
    return result;
}

std::optional<QByteArray> DavTree::read(const QString &path) const
{
    const auto it = m_nodes.constFind(davCleanPath(path));
    if (it == m_nodes.cend() || it->isCollection) {
        return std::nullopt;
    }
    return it->data;
}

std::unique_ptr<QIODevice> DavTree::open(const QString &path) const
{
    const auto it = m_nodes.constFind(davCleanPath(path));
    if (it == m_nodes.cend() || it->isCollection) {
        return nullptr;
    }
    return bufferOver(it->data);
}

std::optional<QByteArray> DavTree::gather(const DavContent &content) const
{
    // Content already in memory is returned as it is. A spooled file or the chunks of an upload
    // are read piece by piece into one array, and a failed read gives nullopt rather than the part
    // read so far.
    if (content.localFile.isEmpty() && content.uploadId.isEmpty()) {
        return content.data;
    }
    QByteArray data;
    data.reserve(content.size());
    if (!readContent(content, [&data](QByteArrayView piece) {
            data.append(piece);
            return true;
        })) {
        return std::nullopt;
    }
    return data;
}

bool DavTree::write(const QString &path, const DavContent &content, const QDateTime &modified)
{
    const QString p = davCleanPath(path);
    // The content is read in full before any node changes, so a failed read leaves an existing
    // file and all ETags untouched.
    const std::optional<QByteArray> data = gather(content);
    if (!data) {
        return false;
    }
    const auto parent = m_nodes.constFind(davParentPath(p));
    if (p.isEmpty() || parent == m_nodes.cend() || !parent->isCollection) {
        return false;
    }
    auto it = m_nodes.find(p);
    if (it == m_nodes.end()) {
        it = m_nodes.insert(p, newNode(false));
    } else if (it->isCollection) {
        return false;
    } else {
        // Only the ETag, data, checksum and time of an existing file change; its file id,
        // permissions, tags and extra properties stay.
        it->etag = nextEtag();
    }
    it->data = *data;
    it->checksum.clear(); // new content: a checksum belongs to the upload that brings it
    it->modified = modified.isValid() ? modified.toUTC() : QDateTime::currentDateTimeUtc();
    touchAncestors(p);
    return true;
}

bool DavTree::makeCollection(const QString &path)
{
    const QString p = davCleanPath(path);
    const auto parent = m_nodes.constFind(davParentPath(p));
    if (p.isEmpty() || m_nodes.contains(p) || parent == m_nodes.cend() || !parent->isCollection) {
        return false;
    }
    m_nodes.insert(p, newNode(true));
    touchAncestors(p);
    return true;
}

bool DavTree::move(const QString &from, const QString &to)
{
    const QString source = davCleanPath(from);
    const QString target = davCleanPath(to);
    const auto parent = m_nodes.constFind(davParentPath(target));
    // An existing target is refused, so a caller that wants to replace it has to remove it first.
    // Moving "a" to "a/b" passes the parent check, as "a" is a folder, and is stopped only by the
    // last condition.
    if (source.isEmpty() || target.isEmpty() || !m_nodes.contains(source) || m_nodes.contains(target)
        || parent == m_nodes.cend() || !parent->isCollection || isBelow(target, source)) {
        return false;
    }
    // The moved nodes are collected first and inserted after the scan, since inserting into the
    // hash while iterating over it could invalidate the iterator.
    QHash<QString, Node> moved;
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (it.key() == source || isBelow(it.key(), source)) {
            // Swaps the leading source path for the target: moving "a" to "x/b" turns "a/c.txt"
            // into "x/b/c.txt", and "a" itself into "x/b", as nothing is left after the cut.
            moved.insert(target + it.key().mid(source.size()), *it);
            it = m_nodes.erase(it);
        } else {
            ++it;
        }
    }
    // A move keeps ids and ETags of what moved; only the folders around it change.
    for (auto it = moved.cbegin(); it != moved.cend(); ++it) {
        m_nodes.insert(it.key(), *it);
    }
    touchAncestors(source);
    touchAncestors(target);
    return true;
}

bool DavTree::remove(const QString &path)
{
    const QString p = davCleanPath(path);
    if (p.isEmpty() || !m_nodes.contains(p)) {
        return false;
    }
    // Takes the entry and everything below it in one pass, so no node is left without its parent.
    m_nodes.removeIf([&](const auto &it) { return it.key() == p || isBelow(it.key(), p); });
    touchAncestors(p);
    return true;
}

} // namespace Vyn::Test

namespace Vyn::Test {

QList<DavUpload> DavTree::uploads() const
{
    QList<DavUpload> result;
    // The map is sorted by id, so the order is the same on each call.
    for (auto it = m_uploads.cbegin(); it != m_uploads.cend(); ++it) {
        result.append({it.key(), it->destination, it->modified});
    }
    return result;
}

std::optional<DavUpload> DavTree::upload(const QString &id) const
{
    const auto it = m_uploads.constFind(id);
    if (it == m_uploads.cend()) {
        return std::nullopt;
    }
    return DavUpload{id, it->destination, it->modified};
}

bool DavTree::createUpload(const QString &id, const QString &destination)
{
    if (m_uploads.contains(id)) {
        return false;
    }
    // The destination may be empty, which means that none was named when the upload was made.
    m_uploads.insert(id, Upload{destination, QDateTime::currentDateTimeUtc(), {}});
    return true;
}

QList<DavChunk> DavTree::chunks(const QString &id) const
{
    QList<DavChunk> result;
    const auto upload = m_uploads.constFind(id);
    if (upload == m_uploads.cend()) {
        return result;
    }
    // Chunks come in the text order of their names, where "10" is before "9"; joining needs the
    // order of the numbers.
    for (auto it = upload->chunks.cbegin(); it != upload->chunks.cend(); ++it) {
        result.append({it.key(), it->data.size(), it->modified});
    }
    return result;
}

bool DavTree::writeChunk(const QString &id, const QString &name, const DavContent &content)
{
    const auto upload = m_uploads.find(id);
    // An unknown upload and unreadable content both end as nullopt, so the one check below covers
    // them before anything is stored.
    const std::optional<QByteArray> data = upload == m_uploads.end() ? std::nullopt : gather(content);
    if (!data) {
        return false;
    }
    upload->modified = QDateTime::currentDateTimeUtc();
    // Inserting under an existing name replaces that chunk. The chunk and its upload get the same
    // time.
    upload->chunks.insert(name, Chunk{*data, upload->modified});
    return true;
}

std::unique_ptr<QIODevice> DavTree::openChunk(const QString &id, const QString &name) const
{
    const auto upload = m_uploads.constFind(id);
    if (upload == m_uploads.cend() || !upload->chunks.contains(name)) {
        return nullptr;
    }
    return bufferOver(upload->chunks.value(name).data);
}

bool DavTree::removeUpload(const QString &id)
{
    return m_uploads.remove(id) > 0;
}

} // namespace Vyn::Test
