#include "davdirectory.h"

#include "davfolderstates.h"
#include "filerange.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vyn::Test {

namespace {
const QString uploadsFolder = QStringLiteral("uploads");
const QString spoolFolder = QStringLiteral("spool");
const QString destinationFile = QStringLiteral(".destination");
const QString assemblyFile = QStringLiteral(".assembly");
const QString assemblyIndexFile = QStringLiteral(".assembly-index");

struct FileStat
{
    bool exists = false;
    bool isDir = false;
    qint64 size = 0;
    qint64 inode = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
};

FileStat statOf(const QString &local)
{
    struct stat info {};
    FileStat result;
    if (::stat(QFile::encodeName(local).constData(), &info) != 0) {
        return result;
    }
    result.exists = true;
    result.isDir = S_ISDIR(info.st_mode);
    result.size = result.isDir ? 0 : qint64(info.st_size);
    result.inode = qint64(info.st_ino);
    result.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    result.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return result;
}

QDateTime timeOf(qint64 ns)
{
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000, Qt::UTC);
}

/// Sets a file's modification time (to the nanosecond the QDateTime holds: milliseconds).
bool setModified(const QString &local, const QDateTime &modified)
{
    const qint64 ms = modified.toMSecsSinceEpoch();
    timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    if (ms < 0 && ms % 1000 != 0) {
        times[1] = {time_t(ms / 1000 - 1), long(1000 + ms % 1000) * 1000000};
    }
    return ::utimensat(AT_FDCWD, QFile::encodeName(local).constData(), times, 0) == 0;
}

/// What an entry's ETag and size derive from.
struct TreeState
{
    QByteArray etag;
    qint64 size = 0;
};

// A file's ETag hashes its own state, a folder's its own state and the ETags of its members in
// name order, so that any change below a folder changes the folder's ETag. The change time is
// in it so that a file rewritten in place with its old size and modification time still gets a
// new ETag.
void addOwnState(QCryptographicHash &hash, const QString &local, const FileStat &info)
{
    hash.addData(QFile::encodeName(QFileInfo(local).fileName()));
    hash.addData(QByteArray::number(info.modifiedNs));
    hash.addData(QByteArray::number(info.changedNs));
    hash.addData(QByteArray::number(info.inode));
}

QByteArray etagOf(const QCryptographicHash &hash)
{
    return hash.result().toHex().left(20);
}

TreeState fileState(const QString &local, const FileStat &info)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    addOwnState(hash, local, info);
    hash.addData(QByteArray::number(info.size));
    return {etagOf(hash), info.size};
}

/// The names in a folder, sorted; `anyLink` when a symbolic link is among them.
struct FolderMembers
{
    QStringList names;
    bool anyLink = false;
};

FolderMembers membersOf(const QString &local)
{
    FolderMembers result;
    DIR *dir = ::opendir(QFile::encodeName(local).constData());
    if (!dir) {
        return result;
    }
    while (const dirent *member = ::readdir(dir)) {
        if (qstrcmp(member->d_name, ".") == 0 || qstrcmp(member->d_name, "..") == 0) {
            continue;
        }
        bool link = member->d_type == DT_LNK;
        if (member->d_type == DT_UNKNOWN) {
            struct stat info {};
            link = ::fstatat(::dirfd(dir), member->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
        }
        result.anyLink = result.anyLink || link;
        result.names.append(QFile::decodeName(member->d_name));
    }
    ::closedir(dir);
    std::sort(result.names.begin(), result.names.end());
    return result;
}

/// The ETag and size of the entry `path` at `local`: a folder's as kept in `folders`, else worked
/// out from its members and kept there when it and every folder below it is watched; `keepable`
/// then.
TreeState stateOf(DavFolderStates &folders, const QString &path, const QString &local, const FileStat &info,
                  bool *keepable)
{
    *keepable = true;
    if (!info.isDir) {
        return fileState(local, info);
    }
    if (const auto kept = folders.find(path)) {
        return {kept->etag, kept->size};
    }
    // Watched before it is read, so that no change after the reading goes unseen.
    bool keep = folders.watch(path, local);
    const FileStat own = statOf(local);
    const FolderMembers members = membersOf(local);
    keep = keep && !members.anyLink;
    // A folder's ETag hashes its own state and the ETags of its members in name order, so that
    // any change below a folder changes the folder's ETag.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    addOwnState(hash, local, own);
    qint64 size = 0;
    for (const QString &name : members.names) {
        const QString child = local + u'/' + name;
        bool memberKeepable = false;
        const TreeState member = stateOf(folders, path.isEmpty() ? name : path + u'/' + name, child, statOf(child), &memberKeepable);
        keep = keep && memberKeepable;
        hash.addData(member.etag);
        size += member.size;
    }
    const TreeState state{etagOf(hash), size};
    if (keep) {
        folders.keep(path, {state.etag, state.size});
    }
    *keepable = keep;
    return state;
}

/// Appends `size` bytes of `source` from `offset` on to `target` inside the kernel (no copy
/// through user memory, a reflink where the file system offers it). False when the kernel cannot
/// do it for these files (nothing written then) or the copy broke off.
bool copyWithinKernel(QFile &source, qint64 offset, qint64 size, QFile &target, bool *unsupported)
{
    *unsupported = false;
    const int in = source.handle();
    const int out = target.handle();
    loff_t from = offset;
    bool first = true;
    while (size > 0) {
        const ssize_t copied = ::copy_file_range(in, &from, out, nullptr, size_t(qMin<qint64>(size, 64 * 1024 * 1024)), 0);
        if (copied == 0) {
            return false; // the source is shorter than it should be
        }
        if (copied < 0) {
            *unsupported = first && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP);
            return false;
        }
        size -= copied;
        first = false;
    }
    return true;
}

/// A stretch of a local file to copy.
struct DavDirectorySource
{
    QString path;
    qint64 offset = 0;
    qint64 size = 0;
};

bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || folder.isEmpty() || path.startsWith(folder + u'/');
}

/// A private staging directory: beside the root when possible (one file system), else in TMPDIR.
std::unique_ptr<QTemporaryDir> makeStaging(const QString &root)
{
    const QFileInfo info(root);
    auto beside = std::make_unique<QTemporaryDir>(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                                  + QStringLiteral("-davstaging-XXXXXX"));
    if (beside->isValid() && !isAtOrBelow(beside->path(), root)) {
        return beside;
    }
    return std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/davstaging-XXXXXX"));
}
} // namespace

/// The pieces of each upload's assembly file: chunks written into it (`stored`) and chunk
/// bodies still being written there. Their places never overlap.
struct DavDirectory::AssemblyPiece
{
    QString name;
    qint64 offset = 0;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    quint64 token = 0; ///< a body being written: the file it goes through
    bool stored = false;
};

struct DavDirectory::AssemblyTable
{
    QHash<QString, QList<AssemblyPiece>> pieces; ///< by upload id, once read from the index
    quint64 nextToken = 1;

    /// A body written through file `token` that never became a chunk: its place is free again.
    void release(const QString &id, quint64 token)
    {
        const auto found = pieces.find(id);
        if (found != pieces.end()) {
            found->removeIf([token](const AssemblyPiece &piece) { return piece.token == token && !piece.stored; });
        }
    }
};

/// The assembly file opened for the body of one chunk, positioned at its place; when the last
/// copy goes, a body that did not become a chunk gives its place back.
class DavDirectory::PlacementFile : public QFile
{
public:
    PlacementFile(const QString &path, std::weak_ptr<AssemblyTable> table, QString id, quint64 token)
        : QFile(path)
        , m_table(std::move(table))
        , m_id(std::move(id))
        , m_token(token)
    {
    }
    ~PlacementFile() override
    {
        if (const std::shared_ptr<AssemblyTable> table = m_table.lock()) {
            table->release(m_id, m_token);
        }
    }

private:
    std::weak_ptr<AssemblyTable> m_table;
    QString m_id;
    quint64 m_token;
};

DavDirectory::DavDirectory(const QString &rootPath, const QString &stagingPath)
    : m_root(QDir(rootPath).canonicalPath())
    , m_assemblies(std::make_shared<AssemblyTable>())
    , m_folders(std::make_unique<DavFolderStates>())
{
    if (stagingPath.isEmpty()) {
        m_ownStaging = makeStaging(m_root);
        m_staging = m_ownStaging->path();
    } else {
        m_staging = QDir(stagingPath).absolutePath();
    }
    QDir().mkpath(m_staging + u'/' + uploadsFolder);
    QDir().mkpath(m_staging + u'/' + spoolFolder);
}

DavDirectory::~DavDirectory() = default;

QString DavDirectory::localPath(const QString &path) const
{
    if (m_root.isEmpty()) {
        return {};
    }
    const QString local = QDir::cleanPath(m_root + u'/' + path);
    const auto inside = [this](const QString &candidate) {
        return candidate == m_root || candidate.startsWith(m_root + u'/');
    };
    if (!inside(local)) {
        return {};
    }
    // Symbolic links must not lead out of the served directory either. The steps below the root
    // are looked at one by one (the root itself is canonical); only a path with a link among them
    // is resolved in full.
    bool linked = false;
    for (qsizetype end = m_root.size(); end < local.size() && !linked;) {
        end = local.indexOf(u'/', end + 1);
        if (end < 0) {
            end = local.size();
        }
        struct stat info {};
        if (::lstat(QFile::encodeName(local.left(end)).constData(), &info) != 0) {
            break; // nothing below a missing step exists
        }
        linked = S_ISLNK(info.st_mode);
    }
    if (linked) {
        const QFileInfo info(local);
        const QString resolved = info.exists() ? info.canonicalFilePath()
                                               : QFileInfo(info.absolutePath()).canonicalFilePath();
        if (!resolved.isEmpty() && !inside(resolved)) {
            return {};
        }
    }
    return local;
}

QString DavDirectory::uploadPath(const QString &id) const
{
    return m_staging + u'/' + uploadsFolder + u'/' + id;
}

DavEntry DavDirectory::makeEntry(const QString &path, const QString &local) const
{
    const FileStat info = statOf(local);
    bool keepable = false;
    const TreeState state = stateOf(*m_folders, path, local, info, &keepable);
    DavEntry entry;
    entry.path = path;
    entry.isCollection = info.isDir;
    entry.size = state.size;
    entry.lastModified = timeOf(info.modifiedNs);
    entry.etag = state.etag;
    entry.fileId = info.inode;
    entry.instanceFileId = QByteArray::number(entry.fileId).rightJustified(8, '0') + "ocholvane";
    entry.permissions = m_permissions.value(path, davDefaultPermissions(entry.isCollection));
    if (const auto stored = m_checksums.constFind(path); stored != m_checksums.cend() && !info.isDir
        && stored->size == info.size && stored->modifiedNs == info.modifiedNs) {
        entry.checksum = stored->value;
    }
    entry.extraProperties = m_properties.value(path);
    return entry;
}

std::optional<DavEntry> DavDirectory::entry(const QString &path) const
{
    m_folders->update();
    const QString local = localPath(path);
    if (local.isEmpty() || !statOf(local).exists) {
        return std::nullopt;
    }
    return makeEntry(path, local);
}

QList<DavEntry> DavDirectory::children(const QString &path) const
{
    m_folders->update();
    const QString local = localPath(path);
    QList<DavEntry> result;
    if (local.isEmpty()) {
        return result;
    }
    const QStringList names = membersOf(local).names;
    for (const QString &name : names) {
        const QString childPath = path.isEmpty() ? name : path + u'/' + name;
        result.append(makeEntry(childPath, local + u'/' + name));
    }
    return result;
}

std::optional<QByteArray> DavDirectory::read(const QString &path) const
{
    const std::unique_ptr<QIODevice> file = open(path);
    if (!file) {
        return std::nullopt;
    }
    return file->readAll();
}

std::unique_ptr<QIODevice> DavDirectory::open(const QString &path) const
{
    const QString local = localPath(path);
    if (local.isEmpty() || statOf(local).isDir) {
        return nullptr;
    }
    auto file = std::make_unique<QFile>(local);
    if (!file->open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    return file;
}

bool DavDirectory::store(const QString &local, const DavContent &content)
{
    const FileStat before = statOf(local);
    if (before.isDir) {
        return false;
    }
    // A new file: a body already on disk is moved into place, so is an upload's assembly that
    // holds its chunks joined. An existing file is rewritten in place, so that it keeps its
    // inode and with it its file id.
    if (!before.exists && !content.localFile.isEmpty() && content.localFileOffset == 0
        && statOf(content.localFile).size == content.localFileSize && QFile::rename(content.localFile, local)) {
        QFile::setPermissions(local, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                         | QFileDevice::ReadOther);
        return true;
    }
    if (!before.exists && !content.uploadId.isEmpty() && takeAssembly(content, local)) {
        QFile::setPermissions(local, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                         | QFileDevice::ReadOther);
        return true;
    }
    QFile file(local);
    if (!file.open(before.exists ? QIODevice::WriteOnly | QIODevice::Truncate
                                 : QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    bool written = false;
    bool copied = false;
    // Content already on disk (a spooled body, the chunks of an upload) is copied by the kernel.
    QList<DavDirectorySource> sources;
    if (!content.localFile.isEmpty()) {
        sources.append({content.localFile, content.localFileOffset, content.localFileSize});
    }
    if (!content.uploadId.isEmpty()) {
        const QList<AssemblyPiece> pieces = assemblyPieces(content.uploadId);
        for (const DavChunk &chunk : content.chunks) {
            const auto piece = std::find_if(pieces.cbegin(), pieces.cend(), [&chunk](const AssemblyPiece &p) {
                return p.stored && p.name == chunk.name;
            });
            if (piece != pieces.cend()) {
                sources.append({assemblyPath(content.uploadId), piece->offset, piece->size});
            } else {
                sources.append({uploadPath(content.uploadId) + u'/' + chunk.name, 0, chunk.size});
            }
        }
    }
    if (!sources.isEmpty()) {
        copied = true;
        written = true;
        for (qsizetype i = 0; i < sources.size(); ++i) {
            QFile source(sources.at(i).path);
            bool unsupported = false;
            if (!source.open(QIODevice::ReadOnly)
                || !copyWithinKernel(source, sources.at(i).offset, sources.at(i).size, file, &unsupported)) {
                copied = !unsupported || i > 0;
                written = false;
                break;
            }
        }
        if (!copied) {
            file.resize(0);
        }
    }
    if (!copied) {
        written = readContent(content, [&file](QByteArrayView piece) {
            return file.write(piece.data(), piece.size()) == piece.size();
        });
    }
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        if (!before.exists) {
            QFile::remove(local);
        }
        return false;
    }
    return true;
}

bool DavDirectory::takeAssembly(const DavContent &content, const QString &local)
{
    QList<AssemblyPiece> &pieces = assemblyPieces(content.uploadId);
    if (pieces.size() != content.chunks.size()) {
        return false; // chunks kept apart, or a body still on its way into the assembly
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const AssemblyPiece &a, const AssemblyPiece &b) {
        return davChunkNumber(a.name) < davChunkNumber(b.name);
    });
    qint64 offset = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const AssemblyPiece &piece = pieces.at(i);
        const DavChunk &chunk = content.chunks.at(i);
        if (!piece.stored || piece.name != chunk.name || piece.size != chunk.size || piece.offset != offset) {
            return false;
        }
        offset += piece.size;
    }
    // Bytes of a body broken off after the last chunk are cut away.
    const QString assembly = assemblyPath(content.uploadId);
    if (offset == 0 || statOf(assembly).size < offset || !QFile::resize(assembly, offset)
        || !QFile::rename(assembly, local)) {
        return false;
    }
    // The upload no longer holds these chunks (it goes away once the file is in place).
    pieces.clear();
    saveAssemblyIndex(content.uploadId);
    return true;
}

bool DavDirectory::write(const QString &path, const DavContent &content, const QDateTime &modified)
{
    const QString local = localPath(path);
    if (local.isEmpty() || local == m_root || !store(local, content)) {
        return false;
    }
    if (modified.isValid()) {
        setModified(local, modified);
    }
    m_checksums.remove(davCleanPath(path));
    return true;
}

bool DavDirectory::makeCollection(const QString &path)
{
    const QString local = localPath(path);
    return !local.isEmpty() && local != m_root && QDir().mkdir(local);
}

bool DavDirectory::move(const QString &from, const QString &to)
{
    const QString source = localPath(from);
    const QString target = localPath(to);
    if (source.isEmpty() || target.isEmpty() || source == m_root || target.startsWith(source + u'/')) {
        return false;
    }
    if (!QFile::rename(source, target) && !QDir().rename(source, target)) {
        return false;
    }
    moveMetadata(davCleanPath(from), davCleanPath(to));
    return true;
}

bool DavDirectory::remove(const QString &path)
{
    const QString local = localPath(path);
    if (local.isEmpty() || local == m_root) {
        return false;
    }
    const bool removed = statOf(local).isDir ? QDir(local).removeRecursively() : QFile::remove(local);
    if (removed) {
        moveMetadata(davCleanPath(path), QString());
    }
    return removed;
}

void DavDirectory::moveMetadata(const QString &from, const QString &to)
{
    const auto rekey = [&](auto &table) {
        std::remove_reference_t<decltype(table)> moved;
        for (auto it = table.begin(); it != table.end();) {
            if (isAtOrBelow(it.key(), from)) {
                if (!to.isEmpty()) {
                    moved.insert(to + it.key().mid(from.size()), it.value());
                }
                it = table.erase(it);
            } else {
                ++it;
            }
        }
        table.insert(moved);
    };
    rekey(m_permissions);
    rekey(m_checksums);
    rekey(m_properties);
}

void DavDirectory::setPermissions(const QString &path, const QString &permissions)
{
    const QString key = davCleanPath(path);
    if (permissions.isEmpty()) {
        m_permissions.remove(key);
    } else if (entry(key)) {
        m_permissions.insert(key, permissions);
    }
}

void DavDirectory::setChecksum(const QString &path, const QByteArray &checksum)
{
    const QString key = davCleanPath(path);
    const QString local = localPath(key);
    const FileStat info = local.isEmpty() ? FileStat() : statOf(local);
    if (checksum.isEmpty() || !info.exists || info.isDir) {
        m_checksums.remove(key);
        return;
    }
    m_checksums.insert(key, StoredChecksum{checksum, info.size, info.modifiedNs});
}

void DavDirectory::setProperty(const QString &path, const QString &namespaceUri, const QString &name, const QString &value)
{
    const QString key = davCleanPath(path);
    if (value.isEmpty()) {
        if (auto it = m_properties.find(key); it != m_properties.end() && it->remove({namespaceUri, name}) && it->isEmpty()) {
            m_properties.erase(it);
        }
    } else if (entry(key)) {
        m_properties[key].insert({namespaceUri, name}, value);
    }
}

QString DavDirectory::spoolDirectory() const
{
    return m_staging + u'/' + spoolFolder;
}

QList<DavUpload> DavDirectory::uploads() const
{
    QList<DavUpload> result;
    const QStringList ids = QDir(m_staging + u'/' + uploadsFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &id : ids) {
        if (const auto found = upload(id)) {
            result.append(*found);
        }
    }
    return result;
}

std::optional<DavUpload> DavDirectory::upload(const QString &id) const
{
    const QString folder = uploadPath(id);
    const FileStat info = statOf(folder);
    if (!info.isDir) {
        return std::nullopt;
    }
    DavUpload result{id, QString(), timeOf(info.modifiedNs)};
    QFile destination(folder + u'/' + destinationFile);
    if (destination.open(QIODevice::ReadOnly)) {
        result.destination = QString::fromUtf8(destination.readAll());
    }
    return result;
}

bool DavDirectory::createUpload(const QString &id, const QString &destination)
{
    const QString folder = uploadPath(id);
    if (!QDir().mkdir(folder)) {
        return false;
    }
    m_assemblies->pieces.insert(id, {});
    if (!destination.isEmpty()) {
        QFile file(folder + u'/' + destinationFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(destination.toUtf8()) < 0) {
            QDir(folder).removeRecursively();
            return false;
        }
    }
    return true;
}

QString DavDirectory::assemblyPath(const QString &id) const
{
    return uploadPath(id) + u'/' + assemblyFile;
}

QList<DavDirectory::AssemblyPiece> &DavDirectory::assemblyPieces(const QString &id) const
{
    const auto found = m_assemblies->pieces.find(id);
    if (found != m_assemblies->pieces.end()) {
        return *found;
    }
    // Not seen since the server started: the index of an upload kept across a restart.
    QList<AssemblyPiece> &pieces = m_assemblies->pieces[id];
    QFile index(uploadPath(id) + u'/' + assemblyIndexFile);
    if (!index.open(QIODevice::ReadOnly)) {
        return pieces;
    }
    const qint64 assemblySize = statOf(assemblyPath(id)).size;
    while (!index.atEnd()) {
        const QList<QByteArray> fields = index.readLine().trimmed().split('\t');
        if (fields.size() != 4) {
            continue;
        }
        AssemblyPiece piece;
        piece.name = QString::fromUtf8(fields.at(0));
        piece.offset = fields.at(1).toLongLong();
        piece.size = fields.at(2).toLongLong();
        piece.modifiedMs = fields.at(3).toLongLong();
        piece.stored = true;
        if (davChunkNumber(piece.name) > 0 && piece.offset >= 0 && piece.size > 0
            && piece.offset + piece.size <= assemblySize) {
            pieces.append(piece);
        }
    }
    return pieces;
}

void DavDirectory::saveAssemblyIndex(const QString &id) const
{
    // Written anew and renamed into place, which also marks the upload folder modified, as a
    // chunk file of its own would.
    QSaveFile index(uploadPath(id) + u'/' + assemblyIndexFile);
    if (!index.open(QIODevice::WriteOnly)) {
        return;
    }
    for (const AssemblyPiece &piece : std::as_const(assemblyPieces(id))) {
        if (piece.stored) {
            index.write(piece.name.toUtf8() + '\t' + QByteArray::number(piece.offset) + '\t'
                        + QByteArray::number(piece.size) + '\t' + QByteArray::number(piece.modifiedMs) + '\n');
        }
    }
    (void)index.commit();
}

qint64 DavDirectory::assemblyPlace(const QString &id, const QString &name, qint64 size) const
{
    const int number = davChunkNumber(name);
    const QString folder = uploadPath(id);
    // Once a chunk is kept in a file of its own the chunks are joined by copying anyway.
    if (number == 0 || size <= 0 || !statOf(folder).isDir || !QDir(folder).entryList(QDir::Files).isEmpty()) {
        return -1;
    }
    // Chunks sent in parallel may begin to arrive in any order: the place follows the chunk
    // numbered one below, else precedes the one numbered one above, else assumes chunks of this
    // size before it (clients send chunks of one size but for the last). A wrong guess only
    // means that the final MOVE finds the assembly out of order and copies.
    const QList<AssemblyPiece> &pieces = assemblyPieces(id);
    const AssemblyPiece *below = nullptr;
    const AssemblyPiece *above = nullptr;
    for (const AssemblyPiece &piece : pieces) {
        const int other = davChunkNumber(piece.name);
        if (other == number) {
            return -1; // sent again: goes to a file of its own, the earlier one stays whole until then
        }
        below = other == number - 1 ? &piece : below;
        above = other == number + 1 ? &piece : above;
    }
    const qint64 offset = below ? below->offset + below->size : above ? above->offset - size : (number - 1) * size;
    if (offset < 0) {
        return -1;
    }
    // Never over another chunk or a body on its way.
    for (const AssemblyPiece &piece : pieces) {
        if (offset < piece.offset + piece.size && piece.offset < offset + size) {
            return -1;
        }
    }
    return offset;
}

std::shared_ptr<QFile> DavDirectory::placeChunk(const QString &id, const QString &name, qint64 size)
{
    const qint64 offset = assemblyPlace(id, name, size);
    if (offset < 0) {
        return nullptr;
    }
    const quint64 token = m_assemblies->nextToken++;
    auto file = std::make_shared<PlacementFile>(assemblyPath(id), m_assemblies, id, token);
    if (!file->open(QIODevice::ReadWrite) || !file->seek(offset)) {
        return nullptr;
    }
    assemblyPieces(id).append({name, offset, size, 0, token, false});
    return file;
}

QList<DavChunk> DavDirectory::chunks(const QString &id) const
{
    QList<DavChunk> result;
    const QString folder = uploadPath(id);
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const FileStat info = statOf(folder + u'/' + name);
        result.append({name, info.size, timeOf(info.modifiedNs)});
    }
    if (!statOf(folder).isDir) {
        return result;
    }
    for (const AssemblyPiece &piece : std::as_const(assemblyPieces(id))) {
        if (piece.stored) {
            result.append({piece.name, piece.size, QDateTime::fromMSecsSinceEpoch(piece.modifiedMs, Qt::UTC)});
        }
    }
    std::sort(result.begin(), result.end(), [](const DavChunk &a, const DavChunk &b) { return a.name < b.name; });
    return result;
}

bool DavDirectory::writeChunk(const QString &id, const QString &name, const DavContent &content)
{
    const QString folder = uploadPath(id);
    if (!statOf(folder).isDir) {
        return false;
    }
    const QString local = folder + u'/' + name;
    QList<AssemblyPiece> &pieces = assemblyPieces(id);
    if (content.localFile == assemblyPath(id)) {
        // A body written into the assembly as it arrived becomes the chunk where it lies.
        const auto piece = std::find_if(pieces.begin(), pieces.end(), [&](const AssemblyPiece &p) {
            return !p.stored && p.name == name && p.offset == content.localFileOffset && p.size == content.localFileSize;
        });
        if (piece == pieces.end()) {
            return false;
        }
        piece->stored = true;
        piece->modifiedMs = QDateTime::currentMSecsSinceEpoch();
        QFile::remove(local);
        saveAssemblyIndex(id);
        return true;
    }
    // A chunk sent again replaces the earlier one.
    QFile::remove(local);
    if (pieces.removeIf([&name](const AssemblyPiece &p) { return p.stored && p.name == name; }) > 0) {
        saveAssemblyIndex(id);
    }
    return store(local, content);
}

std::unique_ptr<QIODevice> DavDirectory::openChunk(const QString &id, const QString &name) const
{
    for (const AssemblyPiece &piece : std::as_const(assemblyPieces(id))) {
        if (piece.stored && piece.name == name) {
            auto range = std::make_unique<FileRange>(assemblyPath(id), piece.offset, piece.size);
            if (!range->open(QIODevice::ReadOnly)) {
                return nullptr;
            }
            return range;
        }
    }
    auto file = std::make_unique<QFile>(uploadPath(id) + u'/' + name);
    if (!file->open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    return file;
}

bool DavDirectory::removeUpload(const QString &id)
{
    const QString folder = uploadPath(id);
    m_assemblies->pieces.remove(id);
    return statOf(folder).isDir && QDir(folder).removeRecursively();
}

} // namespace Vyn::Test
