#pragma once

#include "davbackend.h"

#include <QHash>

namespace Vyn::Test {

/**
 * An in-memory WebDAV tree. Every change gives the changed entry and all its ancestors new
 * ETags (as a server does, so that a root ETag check sees changes deep down). New entries get
 * new file ids; an overwritten file keeps its id and gets a new ETag; a moved entry keeps both,
 * while the folders it left and entered get new ETags.
 *
 * The transfer folders of chunked uploads live in memory beside the tree.
 *
 *     server.davTree()->addFile("Documents/a.txt", "hello");
 *     QCOMPARE(server.davTree()->content("Documents/a.txt"), "hello");
 */
class DavTree : public DavBackend
{
public:
    DavTree();
    ~DavTree() override;

    /// Adds or replaces a file, creating missing parent folders. Returns its entry.
    DavEntry addFile(const QString &path, const QByteArray &content, const QDateTime &modified = {});
    /// Adds a folder and missing parents (no-op when it exists).
    DavEntry addFolder(const QString &path);
    bool contains(const QString &path) const;
    /// The file's bytes; empty when there is no such file.
    QByteArray content(const QString &path) const;
    /// Every path in the tree except the root, sorted.
    QStringList paths() const;
    /// Sets an entry's "permissions" (empty: the default, full ones); the server enforces them.
    void setPermissions(const QString &path, const QString &permissions) override;
    /// Stores a checksum with a file ("SHA1:..."; empty removes it), e.g. a wrong one.
    void setChecksum(const QString &path, const QByteArray &checksum) override;
    void setProperty(const QString &path, const QString &namespaceUri, const QString &name, const QString &value) override;
    /// Sets an entry's user tags ("tags") and system tags ("system-tags"), answered only when asked for.
    void setTags(const QString &path, const QStringList &tags, const QStringList &systemTags = {});
    /// Instance id appended to padded file ids ("id"); default "ocholvane".
    QByteArray instanceId() const { return m_instanceId; }

    std::optional<DavEntry> entry(const QString &path) const override;
    QList<DavEntry> children(const QString &path) const override;
    std::optional<QByteArray> read(const QString &path) const override;
    std::unique_ptr<QIODevice> open(const QString &path) const override;
    bool write(const QString &path, const DavContent &content, const QDateTime &modified) override;
    bool makeCollection(const QString &path) override;
    bool move(const QString &from, const QString &to) override;
    bool remove(const QString &path) override;

    QString spoolDirectory() const override { return {}; }
    QList<DavUpload> uploads() const override;
    std::optional<DavUpload> upload(const QString &id) const override;
    bool createUpload(const QString &id, const QString &destination) override;
    QList<DavChunk> chunks(const QString &id) const override;
    bool writeChunk(const QString &id, const QString &name, const DavContent &content) override;
    std::unique_ptr<QIODevice> openChunk(const QString &id, const QString &name) const override;
    bool removeUpload(const QString &id) override;

private:
    struct Node
    {
        bool isCollection = false;
        QByteArray data;
        QDateTime modified;
        QByteArray etag;
        qint64 fileId = 0;
        QString permissions;
        QByteArray checksum;
        QMap<DavPropertyName, QString> extra;
        QStringList tags;
        QStringList systemTags;
    };

    struct Chunk
    {
        QByteArray data;
        QDateTime modified;
    };

    struct Upload
    {
        QString destination;
        QDateTime modified;
        QMap<QString, Chunk> chunks;
    };

    Node newNode(bool collection);
    QByteArray nextEtag();
    void touchAncestors(const QString &path);
    DavEntry toEntry(const QString &path, const Node &node) const;
    std::optional<QByteArray> gather(const DavContent &content) const;

    QHash<QString, Node> m_nodes;
    QMap<QString, Upload> m_uploads;
    qint64 m_nextFileId = 1;
    quint64 m_etagCounter = 0;
    QByteArray m_instanceId = "ocholvane";
};

} // namespace Vyn::Test
