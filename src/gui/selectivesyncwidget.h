#pragma once

#include "libsync/accountfwd.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class QLabel;
class QNetworkReply;
class QTreeWidget;
class QTreeWidgetItem;

namespace Vyn {

class ExcludedFiles;
class SelectiveSyncTreeViewItem;

/**
 * A tree of one server folder's sub-folders with check boxes and sizes, listed level by level.
 * Its result is the block list of the unchecked folders (relative to the server folder, each
 * ending in "/") and an estimate of the bytes the checked folders hold.
 */
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectiveSyncWidget(const AccountPtr &account, QWidget *parent = nullptr);
    ~SelectiveSyncWidget() override;

    /// Lists @p folderPath (relative to the account's WebDAV root) afresh; folders created from
    /// now on start from @p oldBlackList.
    void setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList = QStringList());
    [[nodiscard]] QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    [[nodiscard]] QStringList oldBlackList() const { return _oldBlackList; }
    /// Bytes to synchronise; -1 while a partly checked folder was never listed.
    [[nodiscard]] qint64 estimatedSize(QTreeWidgetItem *root = nullptr) const;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QTreeWidget *tree() const { return _folderTree; }
    [[nodiscard]] QLabel *statusLabel() const { return _loading; }

private Q_SLOTS:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void refreshFolders();
    /// A new item for the folder @p name at @p path (relative to the listed folder, with a
    /// trailing "/"), checked as its parent and the previous block list say.
    SelectiveSyncTreeViewItem *makeItem(QTreeWidgetItem *parent, const QString &name, const QString &path) const;
    /// Shows @p size in the item's size column; a negative size is none.
    static void setSize(QTreeWidgetItem *item, qint64 size);

    AccountPtr _account;
    QString _folderPath;
    QString _rootName;
    QStringList _oldBlackList;
    bool _inserting = false;
    QLabel *_loading = nullptr;
    QTreeWidget *_folderTree = nullptr;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    QStringList _encryptedFolders; ///< full WebDAV paths, see RemoteFolderTree::encryptedFolder
    qint64 _rootFilesSize = 0;
};

} // namespace Vyn
