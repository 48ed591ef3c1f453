#pragma once

#include "davbackend.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace Vyn::Test {

class DavFolderStates;

/**
 * A real directory served over WebDAV (fakeserver --root). File ids are the inode numbers: a
 * move keeps them, and a PUT over a file rewrites it in place, so it keeps its id too. ETags
 * are derived from name, size, inode and the modification and change times, and a folder's
 * ETag from those of everything below it, so that changes deep down show at the root as on a
 * server. Folders' ETags and sizes are kept between requests (DavFolderStates) and worked out
 * again when anything below them changes, through the server or straight on the disk.
 *
 * Chunked uploads and large request bodies are kept in a staging directory outside the root:
 * "<staging>/uploads/<id>/<chunk>" and "<staging>/spool/". Files are read and written in
 * pieces (never whole into memory) and not synced to disk: a test server needs no durability.
 *
 * Each chunk body written to disk as it arrives (see TestServer::setSpoolThreshold) goes
 * straight into the upload's assembly file "<id>/.assembly", at the place the joined file will
 * hold it (after the chunk numbered one below, else before the one above, else after chunks
 * of its own size), as long as no chunk is kept in a file of its own and the place is free; the
 * index "<id>/.assembly-index" names the chunks in it (name, place, size, time), so that they are
 * listed, read, replaced and kept across restarts like chunk files. When the assembly holds
 * every chunk in order, the final MOVE to a new file renames it into place instead of copying;
 * otherwise the chunks are copied into the target as before.
 *
 * Permissions and checksums set through the server are kept in memory by path (they move with
 * a MOVE); a checksum is dropped once the file changes on disk.
 */
class DavDirectory : public DavBackend
{
public:
    /// Serves `rootPath`. `stagingPath` (outside the root) keeps uploads across restarts; empty:
    /// a private directory beside the root (on its file system, so that uploaded files are moved
    /// into place rather than copied), removed with this object.
    explicit DavDirectory(const QString &rootPath, const QString &stagingPath = QString());
    ~DavDirectory() override;

    QString rootPath() const { return m_root; }
    QString stagingPath() const { return m_staging; }

    std::optional<DavEntry> entry(const QString &path) const override;
    QList<DavEntry> children(const QString &path) const override;
    std::optional<QByteArray> read(const QString &path) const override;
    std::unique_ptr<QIODevice> open(const QString &path) const override;
    bool write(const QString &path, const DavContent &content, const QDateTime &modified) override;
    bool makeCollection(const QString &path) override;
    bool move(const QString &from, const QString &to) override;
    bool remove(const QString &path) override;
    void setPermissions(const QString &path, const QString &permissions) override;
    void setChecksum(const QString &path, const QByteArray &checksum) override;
    void setProperty(const QString &path, const QString &namespaceUri, const QString &name, const QString &value) override;

    QString spoolDirectory() const override;
    QList<DavUpload> uploads() const override;
    std::optional<DavUpload> upload(const QString &id) const override;
    bool createUpload(const QString &id, const QString &destination) override;
    QList<DavChunk> chunks(const QString &id) const override;
    bool writeChunk(const QString &id, const QString &name, const DavContent &content) override;
    std::unique_ptr<QIODevice> openChunk(const QString &id, const QString &name) const override;
    bool removeUpload(const QString &id) override;
    std::shared_ptr<QFile> placeChunk(const QString &id, const QString &name, qint64 size) override;

private:
    struct AssemblyPiece;
    struct AssemblyTable;
    class PlacementFile;
    struct StoredChecksum
    {
        QByteArray value;
        qint64 size = 0;      // the file as it was when the checksum was stored
        qint64 modifiedNs = 0;
    };

    /// Absolute local path, or empty when the path would leave the root.
    QString localPath(const QString &path) const;
    QString uploadPath(const QString &id) const;
    /// The entry of `local`; a folder's ETag and size are those kept since the last change below
    /// it, else worked out from everything below it.
    DavEntry makeEntry(const QString &path, const QString &local) const;
    /// Writes `content` to `local` (created, or rewritten in place), moving a local file there
    /// when it can.
    bool store(const QString &local, const DavContent &content);
    /// Re-keys (moves) or drops (to empty) the permissions, checksums and further properties at
    /// and below `from`.
    void moveMetadata(const QString &from, const QString &to);
    QString assemblyPath(const QString &id) const;
    /// The pieces of an upload's assembly, read from its index the first time.
    QList<AssemblyPiece> &assemblyPieces(const QString &id) const;
    /// Keeps the pieces of the assembly that hold a chunk in the index, for a restart.
    void saveAssemblyIndex(const QString &id) const;
    /// Where in the assembly chunk `name` of `size` bytes goes; -1 when it is not put there.
    qint64 assemblyPlace(const QString &id, const QString &name, qint64 size) const;
    /// Moves the assembly to `local` when it holds exactly the chunks of `content`, in order.
    bool takeAssembly(const DavContent &content, const QString &local);

    QString m_root;
    std::unique_ptr<QTemporaryDir> m_ownStaging;
    QString m_staging;
    QHash<QString, QString> m_permissions;
    QHash<QString, StoredChecksum> m_checksums;
    QHash<QString, QMap<DavPropertyName, QString>> m_properties;
    std::shared_ptr<AssemblyTable> m_assemblies; // shared with the files chunks are written to
    std::unique_ptr<DavFolderStates> m_folders;
};

} // namespace Vyn::Test
