#pragma once

#include "davbackend.h"

#include <QString>

namespace Vyn::Test {

/**
 * A real directory served over WebDAV (fakeserver --root). File ids are the inode numbers;
 * ETags are derived from size, modification time and inode, and a folder's ETag from those of
 * everything below it, so that changes deep down show at the root as on a server.
 */
class DavDirectory : public DavBackend
{
public:
    explicit DavDirectory(const QString &rootPath);

    QString rootPath() const { return m_root; }

    std::optional<DavEntry> entry(const QString &path) const override;
    QList<DavEntry> children(const QString &path) const override;
    std::optional<QByteArray> read(const QString &path) const override;
    bool write(const QString &path, const QByteArray &data, const QDateTime &modified) override;
    bool makeCollection(const QString &path) override;
    bool move(const QString &from, const QString &to) override;
    bool remove(const QString &path) override;

private:
    /// Absolute local path, or empty when the path would leave the root.
    QString localPath(const QString &path) const;
    DavEntry makeEntry(const QString &path, const QString &local) const;

    QString m_root;
};

} // namespace Vyn::Test
