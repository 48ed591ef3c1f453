/*
 * Fills a check-box tree with the folders of a server directory and turns the ticks into a block
 * list and a size estimate. setFolderInfo starts a listing whose reply reaches
 * slotUpdateDirectories, which creates the root and its folders; expanding a folder sends another
 * listing through the same slot. The check states are the model: slotItemChanged keeps parents and
 * children consistent, while createBlackList and estimatedSize read them back recursively.
 * _inserting mutes slotItemChanged while the code itself fills the tree.
 */
#include "selectivesyncwidget.h"

#include "guiutility.h"
#include "folderman.h"
#include "remotefoldertree.h"
#include "selectivesynctreeviewitem.h"
#include "csync/excludedfiles.h"
#include "csync/utility.h"
#include "libsync/configfile.h"
#include "libsync/davproperties.h"
#include "libsync/lscoljob.h"
#include "libsync/theme.h"
#include "libsync/account.h"

#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Vyn {

Q_LOGGING_CATEGORY(lcSelectiveSync, "holvane.gui.selectivesync", QtInfoMsg)

SelectiveSyncWidget::SelectiveSyncWidget(const AccountPtr &account, QWidget *parent)
    : QWidget(parent)
    , _account(account)
    , _folderTree(new QTreeWidget(this))
    , _excludedFiles(std::make_unique<ExcludedFiles>(QStringLiteral("/")))
{
    _loading = new QLabel(tr("Loading …"), _folderTree);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QLabel(this);
    header->setText(tr("Deselect remote folders you do not wish to synchronize."));
    header->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);
    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));

    ConfigFile::setupDefaultExcludeFilePaths(*_excludedFiles);
    if (!_excludedFiles->reloadExcludeFiles())
        qCWarning(lcSelectiveSync) << "Could not read the exclude files";
}

// Defined here because the header only forward-declares ExcludedFiles, and unique_ptr needs the
// complete type to delete it.
SelectiveSyncWidget::~SelectiveSyncWidget() = default;

QSize SelectiveSyncWidget::sizeHint() const
{
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

void SelectiveSyncWidget::setFolderInfo(const QString &folderPath, const QString &rootName, const QStringList &oldBlackList)
{
    _folderPath = folderPath;
    // One leading slash is dropped, so "/Docs" becomes "Docs" and "/" becomes empty, which the
    // listing code treats as the account root.
    if (_folderPath.startsWith(QLatin1Char('/')))
        _folderPath.remove(0, 1);
    _rootName = rootName;
    _oldBlackList = oldBlackList;
    refreshFolders();
}

// Starts a new listing and empties the tree. The reply arrives later through the event loop, so
// slotUpdateDirectories finds no root and builds a new one.
void SelectiveSyncWidget::refreshFolders()
{
    _encryptedFolders.clear();
    auto *job = new LsColJob(_account, _folderPath.isEmpty() ? QStringLiteral("/") : _folderPath, this);
    job->setProperties({DavProperty::resourceType, DavProperty::size, DavProperty::isEncrypted});
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();
    _folderTree->clear();
    _loading->show();
    _loading->move(10, _folderTree->header()->height() + 10);
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    if (const QString encrypted = RemoteFolderTree::encryptedFolder(path, properties); !encrypted.isEmpty())
        _encryptedFolders.append(encrypted);
}

// Below an unchecked parent a new item is unchecked; otherwise the previous block list decides.
// With "A/B/" on the list, "A/" becomes partly checked, "A/B/" unchecked, and "C/" stays checked.
SelectiveSyncTreeViewItem *SelectiveSyncWidget::makeItem(QTreeWidgetItem *parent, const QString &name, const QString &path) const
{
    auto *item = new SelectiveSyncTreeViewItem(parent);
    if (parent->checkState(0) == Qt::Checked || parent->checkState(0) == Qt::PartiallyChecked) {
        item->setCheckState(0, Qt::Checked);
        for (const QString &entry : std::as_const(_oldBlackList)) {
            if (entry == path || entry == QLatin1String("/")) {
                item->setCheckState(0, Qt::Unchecked);
                break;
            }
            // No break here: a later entry may equal the path itself and must still turn the item
            // from partly checked to unchecked.
            if (entry.startsWith(path))
                item->setCheckState(0, Qt::PartiallyChecked);
        }
    } else {
        item->setCheckState(0, Qt::Unchecked);
    }
    item->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
    item->setText(0, name);
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void SelectiveSyncWidget::setSize(QTreeWidgetItem *item, qint64 size)
{
    if (size >= 0) {
        item->setText(1, Utility::octetsToString(size));
        item->setData(1, Qt::UserRole, size);
    }
}

// Handles the first listing and those of expanded folders alike. Paths are made relative to
// _folderPath, not to the expanded folder, so a nested reply lands under the same root.
void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    const bool wasInserting = _inserting;
    // Creating items and setting their check states emits itemChanged; without the flag
    // slotItemChanged would treat this as clicks and overwrite states taken from the block list.
    _inserting = true;

    auto *root = static_cast<SelectiveSyncTreeViewItem *>(_folderTree->topLevelItem(0));
    // With a WebDAV path of "/dav/u" and the folder "Docs" this gives "/dav/u/Docs/", which turns
    // "/dav/u/Docs/A/" into "A/".
    QString pathToRemove = Utility::trailingSlashPath(_account->davUrl().path(QUrl::FullyDecoded));
    pathToRemove += _folderPath;
    if (!_folderPath.isEmpty())
        pathToRemove += QLatin1Char('/');

    const bool ignoreHidden = FolderMan::instance()->ignoreHiddenFiles();
    list.removeIf([&](const QString &path) { return _excludedFiles->isExcluded(path, pathToRemove, ignoreHidden); });

    // A lone "/" means that everything is blocked. It is spelled out as one entry for each folder
    // in this listing; the length test leaves out the listed folder itself, whose relative path
    // would be empty.
    if (_oldBlackList == QStringList{QStringLiteral("/")}) {
        _oldBlackList.clear();
        for (const QString &path : std::as_const(list)) {
            if (path.startsWith(pathToRemove) && path.size() > pathToRemove.size())
                _oldBlackList.append(path.mid(pathToRemove.size()));
        }
    }

    if (!root && list.size() <= 1) {
        _loading->setText(tr("No subfolders currently on the server."));
        _loading->resize(_loading->sizeHint());
        _inserting = wasInserting;
        return;
    }
    _loading->hide();

    if (!root) {
        root = new SelectiveSyncTreeViewItem(_folderTree);
        root->setText(0, _rootName);
        root->setIcon(0, Theme::instance()->applicationIcon());
        // The empty path marks the root: slotItemExpanded returns on it, so expanding the root
        // below starts no second listing.
        root->setData(0, Qt::UserRole, QString());
        root->setCheckState(0, Qt::Checked);
        setSize(root, job ? job->folderInfos().value(Utility::noTrailingSlashPath(pathToRemove), {}).size : -1);
    }

    for (const auto &folder : RemoteFolderTree::foldersBelow(list, pathToRemove, _encryptedFolders)) {
        const qint64 size = job ? job->folderInfos().value(Utility::noTrailingSlashPath(folder.href), {}).size : 0;
        const auto makeLevel = [this, &folder, size](QTreeWidgetItem *parent, const QString &name, const QString &path) {
            auto *made = makeItem(parent, name, path + QLatin1Char('/'));
            if (path + QLatin1Char('/') == folder.path)
                setSize(made, size); // the listed folder's own size, not one of a level above it
            return made;
        };
        QTreeWidgetItem *item = RemoteFolderTree::insertFolder(root, folder.path, makeLevel);
        const QString path = Utility::noTrailingSlashPath(folder.path);
        item->setToolTip(0, Utility::asPlainText(path));
        item->setData(0, Qt::UserRole, path);
    }

    // slotItemChanged was muted during the insertion, so the root's state is worked out here from
    // its direct children.
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    root->setExpanded(true);
    _inserting = wasInserting;
}

// Adds up the entries that have a size and are not among the subfolders. Only refreshFolders
// connects this slot, so expanding a folder leaves the sum alone. Both spellings of a key are
// tried, so a folder listed with a trailing slash is still recognised.
void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcSelectiveSync) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    _rootFilesSize = 0;
    const QSet<QString> folders(subfolders.begin(), subfolders.end());
    for (auto it = job->folderInfos().cbegin(); it != job->folderInfos().cend(); ++it) {
        if (!folders.contains(it.key()) && !folders.contains(it.key() + QLatin1Char('/')) && it->size > 0)
            _rootFilesSize += it->size;
    }
}

// A folder missing on the server counts as empty, not as an error; a null reply gives the general
// message.
void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    if (reply && reply->error() == QNetworkReply::ContentNotFoundError)
        _loading->setText(tr("No subfolders currently on the server."));
    else
        _loading->setText(tr("An error occurred while loading the list of sub folders."));
    _loading->resize(_loading->sizeHint());
}

void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const QString dir = item->data(0, Qt::UserRole).toString();
    if (dir.isEmpty())
        return;
    const QString prefix = _folderPath.isEmpty() ? QString() : _folderPath + QLatin1Char('/');
    auto *job = new LsColJob(_account, prefix + dir, this);
    job->setProperties({DavProperty::resourceType, DavProperty::size});
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

// Keeps a branch consistent after a change. setCheckState emits itemChanged again, so each call
// handles one level and the change travels up and down by recursion; the comparisons before the
// calls stop it once nothing differs. Under a partly checked P with A checked and B unchecked,
// checking B finds all children checked and sets P to checked, whose own call then looks at its
// parent.
void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0 || _inserting)
        return;
    if (item->checkState(0) == Qt::Checked) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount(); ++i) {
                if (parent->child(i)->checkState(0) != Qt::Checked) {
                    allChecked = false;
                    break;
                }
            }
            if (allChecked)
                parent->setCheckState(0, Qt::Checked);
            else if (parent->checkState(0) == Qt::Unchecked)
                parent->setCheckState(0, Qt::PartiallyChecked);
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked)
                item->child(i)->setCheckState(0, Qt::Checked);
        }
    }
    // Unchecking the last checked child leaves the parent partly checked, not unchecked, so
    // createBlackList names the children one by one and not the parent.
    if (item->checkState(0) == Qt::Unchecked) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) == Qt::Checked)
            parent->setCheckState(0, Qt::PartiallyChecked);
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked)
                item->child(i)->setCheckState(0, Qt::Unchecked);
        }
        // The root cannot be unchecked: it stays partly checked with every folder unchecked.
        if (!parent)
            item->setCheckState(0, Qt::PartiallyChecked);
    }
    if (item->checkState(0) == Qt::PartiallyChecked) {
        QTreeWidgetItem *parent = item->parent();
        if (parent && parent->checkState(0) != Qt::PartiallyChecked)
            parent->setCheckState(0, Qt::PartiallyChecked);
    }
}

// Walks down from the root and stops at the highest folder that is fully on or off. With A checked
// and B partly checked over an unchecked B/x, the result is "B/x/" alone. A partly checked item
// without children draws on the previous block list. An empty tree gives an empty list.
QStringList SelectiveSyncWidget::createBlackList(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return {};
    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return {root->data(0, Qt::UserRole).toString() + QLatin1Char('/')};
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (root->childCount()) {
        for (int i = 0; i < root->childCount(); ++i)
            result += createBlackList(root->child(i));
    } else {
        const QString path = root->data(0, Qt::UserRole).toString();
        for (const QString &entry : _oldBlackList) {
            if (entry.startsWith(path))
                result += entry;
        }
    }
    return result;
}

// Unchecked folders count 0, checked ones their stored size without a look at their children, and
// partly checked ones are built from their children. An empty tree or a partly checked folder
// without children gives -1, and one such unknown below makes the whole estimate -1, not a sum
// that is too low.
qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root) const
{
    if (!root)
        root = _folderTree->topLevelItem(0);
    if (!root)
        return -1;
    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return root->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }
    if (!root->childCount())
        return -1;
    qint64 result = 0;
    for (int i = 0; i < root->childCount(); ++i) {
        const qint64 size = estimatedSize(root->child(i));
        if (size < 0)
            return size;
        result += size;
    }
    return result + _rootFilesSize;
}

} // namespace Vyn
