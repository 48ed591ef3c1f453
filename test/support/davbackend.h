#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace Vyn::Test {

/// One file or folder of a WebDAV tree as PROPFIND reports it.
struct DavEntry
{
    QString path;              ///< relative to the tree root, no leading/trailing "/"; "" is the root
    bool isCollection = false;
    qint64 size = 0;           ///< files: byte count; folders: size of everything below
    QDateTime lastModified;
    QByteArray etag;           ///< without quotes; changes whenever the entry or anything below changes
    qint64 fileId = 0;         ///< numeric file id ("fileid"); kept across writes and moves
    QByteArray instanceFileId; ///< "id": the padded file id followed by the instance id
    QString permissions;       ///< e.g. "RGDNVW" for files, "RGDNVCK" for folders
    /// Further properties, keyed by local name (e.g. "is-encrypted" -> "1").
    QMap<QString, QString> extraProperties;
};

/**
 * Storage behind the test server's WebDAV endpoint: the in-memory DavTree or a real directory
 * (DavDirectory). Paths are relative to the root, without leading or trailing "/", and already
 * checked by the caller (no "." or ".." segments). The caller also checks the preconditions
 * (parent exists, target free), so a backend only carries the operation out.
 */
class DavBackend
{
public:
    virtual ~DavBackend() = default;

    virtual std::optional<DavEntry> entry(const QString &path) const = 0;
    /// Direct members of a folder, sorted by name.
    virtual QList<DavEntry> children(const QString &path) const = 0;
    virtual std::optional<QByteArray> read(const QString &path) const = 0;
    /// Creates or replaces a file; `modified` invalid means now.
    [[nodiscard]] virtual bool write(const QString &path, const QByteArray &data, const QDateTime &modified) = 0;
    [[nodiscard]] virtual bool makeCollection(const QString &path) = 0;
    /// Moves a file or folder to a free destination whose parent exists.
    [[nodiscard]] virtual bool move(const QString &from, const QString &to) = 0;
    /// Removes a file or a folder with everything below it.
    [[nodiscard]] virtual bool remove(const QString &path) = 0;
};

} // namespace Vyn::Test
