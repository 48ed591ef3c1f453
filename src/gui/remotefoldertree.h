#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QTreeWidgetItem;

namespace Vyn::RemoteFolderTree {

/// A folder of a listing that a tree of server folders shows.
struct ListedFolder
{
    QString href; ///< the full WebDAV path, as listed
    QString path; ///< relative to the tree's root, with a trailing "/"
};

/**
 * The folder @p href of a listing (LsColJob::directoryListingIterated) when @p properties say it
 * is end-to-end encrypted: its full WebDAV path with a trailing "/". Empty for any other entry.
 */
[[nodiscard]] QString encryptedFolder(const QString &href, const QMap<QString, QString> &properties);

/**
 * The folders of a listing (LsColJob::directoryListingSubfolders) that lie below @p prefix, the
 * full WebDAV path of the tree's root with a trailing "/", in file-name order; left out are the
 * root itself, entries elsewhere and anything inside a folder of @p encryptedFolders (full WebDAV
 * paths, see encryptedFolder()), whose names are not readable.
 */
[[nodiscard]] QList<ListedFolder> foldersBelow(QStringList hrefs, const QString &prefix, const QStringList &encryptedFolders);

/// Makes the item of a folder that is not in the tree yet: (parent item, name, path relative to
/// the tree's root without a trailing "/").
using ItemMaker = std::function<QTreeWidgetItem *(QTreeWidgetItem *parent, const QString &name, const QString &path)>;

/**
 * The item of the folder @p path (relative to @p root's folder) below @p root. Each level is the
 * child that shows the level's name; a missing one is made by @p makeItem. Existing items stay as
 * they are.
 */
QTreeWidgetItem *insertFolder(QTreeWidgetItem *root, const QString &path, const ItemMaker &makeItem);

} // namespace Vyn::RemoteFolderTree
