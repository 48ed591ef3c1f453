#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class QIODevice;

namespace Vyn::Test {

/// @p path in the form the tree uses: no leading or trailing "/".
[[nodiscard]] QString davCleanPath(const QString &path);
/// The folder of the tree path @p path; "" (the root) for an entry at the top.
[[nodiscard]] QString davParentPath(const QString &path);

/// The number of a chunk name of a chunked upload ("00042" -> 42); 0 when it is not a chunk
/// name (a number from 1 to 10000, any zero padding). Chunks are joined in this order.
[[nodiscard]] int davChunkNumber(const QString &name);

/// The permissions a new entry gets: "RGDNVCK" for folders, "RGDNVW" for files.
[[nodiscard]] QString davDefaultPermissions(bool collection);

/// A WebDAV property: the namespace URI and local name of its element. The server answers a
/// property only when asked for it in its own namespace.
struct DavPropertyName
{
    QString namespaceUri;
    QString name;

    friend bool operator==(const DavPropertyName &a, const DavPropertyName &b)
    {
        return a.namespaceUri == b.namespaceUri && a.name == b.name;
    }
    friend bool operator<(const DavPropertyName &a, const DavPropertyName &b)
    {
        return a.namespaceUri != b.namespaceUri ? a.namespaceUri < b.namespaceUri : a.name < b.name;
    }
};

/// One file or folder of a WebDAV tree as PROPFIND reports it.
struct DavEntry
{
    QString path;              ///< relative to the tree root, no leading/trailing "/"; "" is the root
    bool isCollection = false;
    qint64 size = 0;           ///< files: byte count; folders: size of everything below
    QDateTime lastModified;
    QByteArray etag;           ///< without quotes; changes whenever the entry or anything below changes
    qint64 fileId = 0;         ///< numeric file id ("fileid"); kept across writes and moves; 0: none
    QByteArray instanceFileId; ///< "id": the padded file id followed by the instance id
    QString permissions;       ///< e.g. "RGDNVW" for files, "RGDNVCK" for folders
    QByteArray checksum;       ///< "checksums": as the uploader sent it, e.g. "SHA1:9f3a..."; empty: none
    QStringList tags;          ///< "tags": the user's own tags
    QStringList systemTags;    ///< "system-tags": the names of the server's system tags
    /// Further properties (e.g. {MultiStatus::ncNs, "is-encrypted"} -> "1").
    QMap<DavPropertyName, QString> extraProperties;
};

/// A chunk of an upload (a file in the upload's transfer folder).
struct DavChunk
{
    QString name;              ///< as uploaded, e.g. "00001"
    qint64 size = 0;
    QDateTime lastModified;
};

/// A transfer folder of a chunked upload, kept outside the tree.
struct DavUpload
{
    QString id;
    QString destination;       ///< decoded URL path given when it was made ("Destination"); may be empty
    QDateTime lastModified;
};

/**
 * Bytes to store in a file: in memory, in a local file (a request body written to disk as it
 * arrived, which the backend may move into place instead of copying; `localFileSize` bytes from
 * `localFileOffset`), or the chunks of an upload joined in the order given. A QByteArray
 * converts to it, so `write(path, bytes, time)` works.
 */
struct DavContent
{
    DavContent(const QByteArray &bytes = QByteArray()) // NOLINT: converts on purpose
        : data(bytes)
    {
    }
    static DavContent fromFile(const QString &localFile, qint64 size, qint64 offset = 0);
    static DavContent fromChunks(const QString &uploadId, const QList<DavChunk> &chunks);

    qint64 size() const;

    QByteArray data;
    QString localFile;
    qint64 localFileSize = 0;
    qint64 localFileOffset = 0;
    QString uploadId;
    QList<DavChunk> chunks;
};

/**
 * Storage behind the test server's WebDAV endpoint: the in-memory DavTree or a real directory
 * (DavDirectory). Paths are relative to the root, without leading or trailing "/", and already
 * checked by the caller (no "." or ".." segments). The caller also checks the preconditions
 * (parent exists, target free, permissions), so a backend only carries the operation out.
 *
 * Beside the tree a backend keeps the transfer folders of chunked uploads (ids and chunk names
 * are single path segments, checked by the caller), where the tree cannot see them.
 */
class DavBackend
{
public:
    virtual ~DavBackend() = default;

    // --- the tree ----------------------------------------------------------------------
    virtual std::optional<DavEntry> entry(const QString &path) const = 0;
    /// Direct members of a folder, sorted by name.
    virtual QList<DavEntry> children(const QString &path) const = 0;
    /// The entry and, for a folder, its direct members (as `children`): a folder listing. A backend
    /// whose folder ETags derive from what lies below can describe the folder from its members.
    virtual std::optional<DavEntry> entryAndChildren(const QString &path, QList<DavEntry> *children) const;
    virtual std::optional<QByteArray> read(const QString &path) const = 0;
    /// A file opened for reading from its start; null when there is no such file.
    virtual std::unique_ptr<QIODevice> open(const QString &path) const = 0;
    /// Creates or replaces a file; `modified` invalid means now. Replacing keeps the file's id.
    [[nodiscard]] virtual bool write(const QString &path, const DavContent &content, const QDateTime &modified) = 0;
    [[nodiscard]] virtual bool makeCollection(const QString &path) = 0;
    /// Moves a file or folder to a free destination whose parent exists; ids, permissions and
    /// checksums move with it.
    [[nodiscard]] virtual bool move(const QString &from, const QString &to) = 0;
    /// Removes a file or a folder with everything below it.
    [[nodiscard]] virtual bool remove(const QString &path) = 0;
    /// Sets an entry's permissions ("RGDNVW"...); empty restores the default (full).
    virtual void setPermissions(const QString &path, const QString &permissions) = 0;
    /// Stores a checksum with a file ("SHA1:..." as the uploader sent it); empty removes it.
    virtual void setChecksum(const QString &path, const QByteArray &checksum) = 0;
    /// Sets a further PROPFIND property of an entry (DavEntry::extraProperties), answered only in
    /// @p namespaceUri (e.g. MultiStatus::ncNs); an empty value removes it. It moves with the entry.
    virtual void setProperty(const QString &path, const QString &namespaceUri, const QString &name, const QString &value) = 0;

    // --- chunked uploads ---------------------------------------------------------------
    /// Where large request bodies are written as they arrive, on the file system of the stored
    /// files (so that they can be moved into place); empty: bodies stay in memory.
    virtual QString spoolDirectory() const = 0;
    virtual QList<DavUpload> uploads() const = 0;
    virtual std::optional<DavUpload> upload(const QString &id) const = 0;
    /// Makes a transfer folder; false when it exists.
    [[nodiscard]] virtual bool createUpload(const QString &id, const QString &destination) = 0;
    /// The chunks of an upload, sorted by name.
    virtual QList<DavChunk> chunks(const QString &id) const = 0;
    /// Creates or replaces a chunk of an existing upload (content: bytes or a local file).
    [[nodiscard]] virtual bool writeChunk(const QString &id, const QString &name, const DavContent &content) = 0;
    virtual std::unique_ptr<QIODevice> openChunk(const QString &id, const QString &name) const = 0;
    [[nodiscard]] virtual bool removeUpload(const QString &id) = 0;
    /// Where the body of chunk `name` of upload `id`, `size` bytes, is to be written as it
    /// arrives, when the backend can put it where the joined file will hold it: a file open for
    /// writing, positioned at the body's first byte. The chunk is stored only when writeChunk()
    /// is then given that content; a body never handed over (a request refused or broken off)
    /// is forgotten once the last copy of the file object goes. Null: write it elsewhere.
    virtual std::shared_ptr<QFile> placeChunk(const QString &id, const QString &name, qint64 size)
    {
        Q_UNUSED(id)
        Q_UNUSED(name)
        Q_UNUSED(size)
        return nullptr;
    }

    /// Hands the content to `consume` in pieces, in order, never all of a large content at
    /// once. False when a part cannot be read or `consume` returns false.
    [[nodiscard]] bool readContent(const DavContent &content,
                                   const std::function<bool(QByteArrayView piece)> &consume) const;
};

} // namespace Vyn::Test
