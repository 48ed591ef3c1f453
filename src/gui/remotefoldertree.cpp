/*
 * Turns a flat WebDAV listing into folder tree items. Encrypted folders are recognised from their
 * properties and passed to the filter, which yields the folders below the tree's root with
 * relative paths; such a path is then followed, or built, level by level under a root item. No
 * state is kept between calls.
 */
#include "remotefoldertree.h"

#include "csync/utility.h"
#include "libsync/davproperties.h"

#include <QTreeWidgetItem>

#include <algorithm>

namespace Vyn::RemoteFolderTree {

QString encryptedFolder(const QString &href, const QMap<QString, QString> &properties)
{
    if (properties.value(DavProperty::isEncrypted.key()) != QLatin1String("1"))
        return {};
    return Utility::trailingSlashPath(href);
}

QList<ListedFolder> foldersBelow(QStringList hrefs, const QString &prefix, const QStringList &encryptedFolders)
{
    Utility::sortFilenames(hrefs);
    QList<ListedFolder> result;
    for (const QString &href : std::as_const(hrefs)) {
        // Only the start of a path is the prefix: an entry elsewhere is no folder of this tree.
        const QString folder = Utility::trailingSlashPath(href);
        // The size test drops the root itself: with prefix "/dav/a/", the entry "/dav/a" is
        // skipped and "/dav/a/b" gives the relative path "b/".
        if (folder.size() <= prefix.size() || !folder.startsWith(prefix))
            continue;
        // An encrypted folder shows, what is inside it does not.
        const bool insideEncrypted = std::any_of(encryptedFolders.cbegin(), encryptedFolders.cend(), [&folder](const QString &encrypted) {
            // Both paths end in "/", so "/x/ab/" does not count as inside "/x/a/".
            return folder.size() > encrypted.size() && folder.startsWith(encrypted);
        });
        if (!insideEncrypted)
            result.append({href, folder.mid(prefix.size())});
    }
    return result;
}

QTreeWidgetItem *insertFolder(QTreeWidgetItem *root, const QString &path, const ItemMaker &makeItem)
{
    QTreeWidgetItem *item = root;
    QString levelPath;
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        // "a/b/" gives "a" and then "a/b"; an empty path has no names and returns the root.
        levelPath += (levelPath.isEmpty() ? QString() : QStringLiteral("/")) + name;
        QTreeWidgetItem *child = nullptr;
        for (int i = 0; i < item->childCount() && !child; ++i) {
            if (item->child(i)->text(0) == name)
                child = item->child(i);
        }
        item = child ? child : makeItem(item, name, levelPath);
    }
    return item;
}

} // namespace Vyn::RemoteFolderTree
