/*
 * Builds the tree of an account's sync folders and their server subfolders, and writes the user's
 * check marks back to each folder's journal. setAccountState makes the root entries; deeper levels
 * load on demand: fetchMore starts a listing job, the gather slots collect per-entry properties on
 * that job, and slotUpdateDirectories turns the answer into rows. An index below the top level
 * points to its parent's entry, and an entry keeps its row path from the root, so parents are
 * found without a search. While a listing is slow or has failed, one label row takes the
 * children's place. Check states live only in the tree until an apply slot stores them and
 * rebuilds the tree from the journal.
 */
#include "folderstatusmodel.h"

#include "guiutility.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "csync/filesystem.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/clientsideencryption.h"
#include "libsync/davproperties.h"
#include "libsync/lscoljob.h"
#include "libsync/progressinfo.h"
#include "libsync/theme.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace Vyn {

// Debug messages of this category are off by default; the QtInfoMsg threshold lets info, warning
// and critical ones through.
Q_LOGGING_CATEGORY(lcFolderStatus, "holvane.gui.folder.model", QtInfoMsg)

namespace {

// Names of dynamic properties set on a listing job. They keep the state of one request with its
// job, so several listings can run at once without mixing their entries.
const char propertyParentIndexC[] = "qu_parentIndex";
const char propertyPermissionMap[] = "qu_permissionMap";
const char propertyEncryptionMap[] = "hv_encryptionMap";

// True for items whose content has to be transferred, so that a byte count says something about
// their progress. Directories, virtual files and instructions outside this list, such as a
// removal, are described without sizes.
bool sizeDependent(const SyncFileItem &item)
{
    return !item.isDirectory() && item._type != ItemTypeVirtualFile && item._type != ItemTypeVirtualFileDehydration
        && (item._instruction == InstructionNew || item._instruction == InstructionConflict
            || item._instruction == InstructionSync || item._instruction == InstructionTypeChange);
}

// A folder's selective-sync list of @p type; nothing, with a warning, when the journal cannot read it.
std::optional<QStringList> folderStatusReadSyncList(SyncJournalDb &journal, SyncJournalDb::SelectiveSyncListType type)
{
    bool ok = false;
    QStringList list = journal.getSelectiveSyncList(type, &ok);
    if (!ok) {
        qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
        return std::nullopt;
    }
    return list;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Building the tree

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FolderStatusModel::~FolderStatusModel() = default;

// Rebuilds the whole tree, also when called again with the account already shown. Entries are
// destroyed here, so no SubFolderInfo pointer or plain index may be kept across a call.
void FolderStatusModel::setAccountState(const AccountState *accountState)
{
    if (accountState && accountState->account() && accountState->account()->e2e()) {
        connect(accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
                &FolderStatusModel::e2eInitializationFinished);
    }

    beginResetModel();
    // Check marks not yet applied vanish with the old entries, so nothing is pending any more.
    _pendingChanges = false;
    // Abandon the listings of the old tree: their answers would find no entry anyway.
    std::function<void(SubFolderInfo &)> dropJobs = [&dropJobs, this](SubFolderInfo &info) {
        // A running job would still call the slots of this object; cutting the connections first
        // makes sure that no answer arrives before deleteLater takes effect.
        if (info._fetchingJob) {
            disconnect(info._fetchingJob, nullptr, this, nullptr);
            info._fetchingJob->deleteLater();
        }
        for (auto &sub : info._subs)
            dropJobs(sub);
    };
    for (auto &root : _folders)
        dropJobs(root);
    _folders.clear();
    // The keys are persistent indexes into the old tree. Label timers still running will find an
    // empty map and do nothing.
    _fetchStartTimes.clear();
    _shownAccount = accountState;

    auto *folderMan = FolderMan::instance();
    // This code runs on each rebuild; without UniqueConnection every reset would add another
    // connection, and one signal would run the slot several times.
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
            Qt::UniqueConnection);
    connect(folderMan, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
            Qt::UniqueConnection);

    for (Folder *folder : folderMan->map()) {
        if (folder->accountState() != accountState)
            continue;
        SubFolderInfo info;
        info._syncFolder = folder;
        info._displayName = folder->alias();
        info._relativePath = QStringLiteral("/");
        // Partially checked means "look at the journal": only in this state does
        // slotUpdateDirectories read the black list for the children. Checked or Unchecked would
        // simply be handed down to them.
        info._checkState = Qt::PartiallyChecked;
        _folders.push_back(std::move(info));
        connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
        connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder, Qt::UniqueConnection);
    }
    // Sorts by remote title, ignoring case. The stable sort keeps folders with equal titles in the
    // order FolderMan gave them, so rows don't swap between rebuilds.
    std::stable_sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &a, const SubFolderInfo &b) {
        return a._syncFolder->shortGuiRemotePathOrAppName().compare(b._syncFolder->shortGuiRemotePathOrAppName(),
                                                                    Qt::CaseInsensitive)
            < 0;
    });
    // Row paths hold final positions, so they can be assigned only after sorting. parent() relies
    // on them.
    for (size_t i = 0; i < _folders.size(); ++i)
        _folders[i]._rowPath = {int(i)};

    endResetModel();
    Q_EMIT dirtyChanged();

    // Load the first level right away instead of waiting for the view to ask. This has to follow
    // endResetModel, because fetchMore makes persistent indexes and may remove rows. Offline,
    // canFetchMore refuses and the roots stay unloaded.
    for (int i = 0; i < int(_folders.size()); ++i) {
        const QModelIndex idx = index(i);
        if (canFetchMore(idx))
            fetchMore(idx);
    }
}

// Returns to the state stored in the journals; check marks that were not applied are lost.
void FolderStatusModel::resetFolders()
{
    setAccountState(_shownAccount);
}

// ---------------------------------------------------------------------------------------------
// Structure

FolderStatusModel::SubFolderInfo *FolderStatusModel::parentInfo(const QModelIndex &index) const
{
    // Top-level rows carry a null pointer too. A null result therefore means an invalid index, a
    // root or the add-folder row, and callers tell these apart by validity and row number.
    if (!index.isValid())
        return nullptr;
    return static_cast<SubFolderInfo *>(index.internalPointer());
}

// Needs a valid index: row -1 of an invalid one would pass the test for a root folder. With three
// folders, rows 0 to 2 are roots and row 3 is the add-folder row.
FolderStatusModel::ItemKind FolderStatusModel::classify(const QModelIndex &index) const
{
    if (const SubFolderInfo *parent = parentInfo(index)) {
        return parent->hasLabel() ? LabelItem : SubFolderItem;
    }
    if (index.row() < int(_folders.size()))
        return RootFolderItem;
    return AddFolderItem;
}

FolderStatusModel::SubFolderInfo *FolderStatusModel::infoForIndex(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() < 0)
        return nullptr;
    if (SubFolderInfo *parent = parentInfo(index)) {
        // A label row has no entry behind it, so it gives null just like a row beyond the
        // children. Callers take null as "not a folder".
        if (parent->hasLabel() || index.row() >= int(parent->_subs.size()))
            return nullptr;
        return &parent->_subs[size_t(index.row())];
    }
    if (index.row() >= int(_folders.size()))
        return nullptr;
    return const_cast<SubFolderInfo *>(&_folders[size_t(index.row())]);
}

QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0)
        return {};
    // The null pointer marks a top-level row; parentInfo and parent() depend on it.
    if (!parent.isValid())
        return createIndex(row, column, nullptr);
    if (!parentInfo(parent)) {
        // A top-level parent: a root entry or the add-folder row.
        if (parent.row() >= int(_folders.size()))
            return {};
        // Children of a root point to the root's entry, not to their own. The row isn't compared
        // with the number of children here; infoForIndex and data do that before they use it.
        return createIndex(row, column, const_cast<SubFolderInfo *>(&_folders[size_t(parent.row())]));
    }
    SubFolderInfo *entry = infoForIndex(parent);
    if (!entry)
        return {};
    // With a label showing, _subs is empty, yet the label row still needs an index.
    if (entry->hasLabel() || row < int(entry->_subs.size()))
        return createIndex(row, column, entry);
    return {};
}

// The pointer in the child leads to the parent's entry, whose row path gives the parent's own row;
// the index to return must in turn point to the grandparent's entry. For a parent with row path
// {2, 0, 3}, the walk goes from _folders[2] to its _subs[0], and the result is row 3 with that
// entry as pointer.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    const SubFolderInfo *pinfo = parentInfo(child);
    if (!pinfo)
        return {};
    const auto &rowPath = pinfo->_rowPath;
    if (rowPath.isEmpty()) {
        qCCritical(lcFolderStatus) << "parent: entry without row path";
        return {};
    }
    // A path of one element belongs to a root, which has no grandparent and so gets the null
    // pointer.
    if (rowPath.size() == 1)
        return createIndex(rowPath.at(0), 0, nullptr);

    if (rowPath.at(0) < 0 || rowPath.at(0) >= int(_folders.size())) {
        qCCritical(lcFolderStatus) << "parent: rowPath.at(0) < _folders.size() failed";
        return {};
    }
    const SubFolderInfo *grand = &_folders[size_t(rowPath.at(0))];
    // Stops one short of the end: the last element is the parent's own row, not a step on the way
    // to the grandparent.
    for (int i = 1; i < rowPath.size() - 1; ++i) {
        const int row = rowPath.at(i);
        if (row < 0 || row >= int(grand->_subs.size())) {
            qCCritical(lcFolderStatus) << "parent: rowPath.at(i) < grand->_subs.size() failed";
            return {};
        }
        grand = &grand->_subs[size_t(row)];
    }
    return createIndex(rowPath.last(), 0, const_cast<SubFolderInfo *>(grand));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        // With a single-folder theme the add-folder row shows only while there is no folder, so
        // the count is 1 for none and also 1 for one. Otherwise the row comes on top: three
        // folders give 4 rows.
        if (Theme::instance()->singleSyncFolder())
            return _folders.empty() ? 1 : int(_folders.size());
        return int(_folders.size()) + 1;
    }
    const SubFolderInfo *entry = infoForIndex(parent);
    if (!entry)
        return 0;
    // The label counts as the one child. This must agree with the begin and end calls around each
    // change of the label flags, or views lose track of the rows.
    if (entry->hasLabel())
        return 1;
    return int(entry->_subs.size());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return true;
    const SubFolderInfo *entry = infoForIndex(parent);
    if (!entry)
        return false;
    // An entry not yet listed claims to have children, so that the view offers to expand it and
    // then asks for more. After an empty listing this turns false and the expander goes away.
    return !entry->_childrenFetched || !entry->_subs.empty() || entry->hasLabel();
}

bool FolderStatusModel::isAnyAncestorEncrypted(const QModelIndex &index) const
{
    // Starts at the parent: the entry's own encryption flag doesn't count.
    QModelIndex p = index.parent();
    while (p.isValid()) {
        const SubFolderInfo *info = infoForIndex(p);
        if (info && info->_encrypted)
            return true;
        p = p.parent();
    }
    return false;
}

// Finds a loaded entry by its path, resolving the part before the last slash first. "Photos/2020/"
// first becomes "Photos/2020", then "Photos", which is looked up among the root's children. Levels
// not fetched yet give an invalid index; nothing is loaded for the search.
QModelIndex FolderStatusModel::indexForPath(Folder *folder, const QString &path) const
{
    if (!folder)
        return {};
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash == -1) {
        const int root = rootRowOf(folder);
        if (root < 0)
            return {};
        const QModelIndex rootIndex = index(root);
        // The empty path stands for the sync folder itself. "/" ends up here as well, as the part
        // before its slash is empty.
        if (path.isEmpty())
            return rootIndex;
        const SubFolderInfo &info = _folders[size_t(root)];
        for (size_t i = 0; i < info._subs.size(); ++i) {
            // Compares displayed names, so an encrypted folder is found by its readable name, not
            // by the one used on the server.
            if (info._subs[i]._displayName == path)
                return index(int(i), 0, rootIndex);
        }
        return {};
    }
    const QModelIndex parentIndex = indexForPath(folder, path.left(slash));
    // A slash at the very end adds no name, so the result for the part before it is already the
    // answer.
    if (!parentIndex.isValid() || slash == path.size() - 1)
        return parentIndex;
    const SubFolderInfo *parent = infoForIndex(parentIndex);
    if (!parent || parent->hasLabel())
        return {};
    const QString name = path.mid(slash + 1);
    for (size_t i = 0; i < parent->_subs.size(); ++i) {
        if (parent->_subs[i]._displayName == name)
            return index(int(i), 0, parentIndex);
    }
    return {};
}

// Gives -1 for null and for folders of other accounts, which callers use to ignore signals that
// don't concern this tree.
int FolderStatusModel::rootRowOf(const Folder *folder) const
{
    if (!folder)
        return -1;
    for (size_t i = 0; i < _folders.size(); ++i) {
        if (_folders[i]._syncFolder == folder)
            return int(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Data

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole)
        return {};
    if (const SubFolderInfo *parent = parentInfo(index)) {
        // The label cases come before the row check, since _subs is empty then and the label row
        // would count as out of range. A failure wins over the fetching text if both flags are
        // set.
        if (parent->_fetchFailed) {
            if (role == Qt::DisplayRole)
                return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n')
                               + parent->_fetchError);
            return {};
        }
        if (parent->_showsFetchingLabel) {
            if (role == Qt::DisplayRole)
                return tr("Fetching folder list from server …");
            return {};
        }
        if (index.row() < 0 || index.row() >= int(parent->_subs.size()))
            return {};
        return subFolderData(index, *parent, parent->_subs[size_t(index.row())], role);
    }

    if (index.row() >= 0 && index.row() < int(_folders.size()))
        return rootData(_folders[size_t(index.row())], role);

    // The add-folder row.
    const bool connected = _shownAccount && _shownAccount->isConnected();
    switch (role) {
    case Qt::ToolTipRole:
        return connected ? tr("Click this button to add a folder to synchronize.")
                         : tr("You need to be connected to add a folder");
    case AddFolderRowRole:
        return true;
    default:
        return {};
    }
}

QVariant FolderStatusModel::subFolderData(const QModelIndex &index, const SubFolderInfo &parent,
                                          const SubFolderInfo &sub, int role) const
{
    // An encrypted folder that can't be decrypted is flagged only if at least part of it is
    // selected; an unchecked one looks like any other encrypted folder.
    const bool undecryptableShown = sub._undecryptable && sub._checkState != Qt::Unchecked;
    const auto baseText = [&sub] {
        // A negative size means that the listing gave none, so only the name is shown. Zero is a
        // real size and is printed.
        if (sub._byteSize < 0)
            return sub._displayName;
        return tr("%1 (%2)").arg(sub._displayName, Utility::octetsToString(sub._byteSize));
    };
    switch (role) {
    case Qt::DisplayRole: {
        QString text = baseText();
        // Subfolders of an encrypted folder leave the note out, as the parent already carries it.
        if (undecryptableShown && !parent._encrypted)
            text += QStringLiteral(" - ") + tr("Could not decrypt!");
        return text;
    }
    case Qt::DecorationRole:
        if (undecryptableShown)
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        if (sub._encrypted)
            return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        // The entry isn't encrypted itself but has content and lies below an encrypted folder,
        // hence the broken lock. An empty one keeps the normal folder icon.
        if (sub._byteSize > 0 && isAnyAncestorEncrypted(index))
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        return _fileIcons.icon(sub._isMounted ? QFileIconProvider::Network : QFileIconProvider::Folder);
    case Qt::ToolTipRole:
        // The name goes into rich text, so it is escaped; a folder called "<b>x" would otherwise
        // be read as markup.
        return QString(QStringLiteral("<qt>") + Utility::escape(baseText()) + QStringLiteral("</qt>"));
    case Qt::ForegroundRole:
        if (sub._undecided || undecryptableShown)
            return QColor(Qt::red);
        return {};
    case Qt::CheckStateRole:
        // Returning no value, rather than Unchecked, makes views draw no check box at all.
        if (sub._syncFolder && sub._syncFolder->supportsSelectiveSync())
            return sub._checkState;
        return {};
    case FileIdRole:
        return sub._serverFileId;
    case LocalPathRole: {
        // The relative path comes from the server's listing: empty when it leads out.
        if (!sub._syncFolder)
            return {};
        const QString path = FileSystem::resolvedPathInside(sub._syncFolder->path(), sub._relativePath);
        return path.isEmpty() ? QString() : Utility::trailingSlashPath(path);
    }
    default:
        return {};
    }
}

QVariant FolderStatusModel::rootData(const SubFolderInfo &root, int role) const
{
    Folder *f = root._syncFolder;
    if (!f)
        return {};
    const bool connected = _shownAccount && _shownAccount->isConnected();
    const SyncResult result = f->syncResult();
    const bool conflicts = result.numNewConflictItems() + result.numOldConflictItems() > 0;

    switch (role) {
    case Qt::ToolTipRole:
        // The progress text can contain folder names, and a tooltip may take text that looks like
        // markup for rich text, so it is passed on as plain text.
        if (!root._progress.isEmpty())
            return Utility::asPlainText(root._progress._overallText);
        return QString((connected ? Theme::instance()->statusHeaderText(result.status()) : tr("Signed out"))
                       + QLatin1Char('\n') + f->path());
    case AliasRole:
        return f->alias();
    case RemoteTitleRole:
        return f->shortGuiRemotePathOrAppName();
    case LocalPathRole:
        return f->shortGuiLocalPath();
    case RemotePathRole:
        return f->remotePath();
    case ConflictMessagesRole:
        if (conflicts)
            return QStringList{tr("There are unresolved conflicts. Click for details.")};
        return QStringList();
    case ErrorMessagesRole: {
        QStringList errors = result.errorStrings();
        const auto unsupported = FolderMan::instance()->unsupportedConfiguration(f->path());
        // A false result carries the reason as text. Its lines become separate messages in the
        // list.
        if (!unsupported) {
            errors += unsupported.error().split(QLatin1Char('\n'));
        }
        if (f->needsSandboxBookmark()) {
            // Put first, ahead of the sync errors.
            errors.prepend(tr("Due to recent security improvements, the client no longer has access to the folder. "
                              "Your approval is required one time to restore access. Please select the "
                              "synchronization folder root."));
        }
        return errors;
    }
    case InfoMessagesRole:
        if (f->virtualFilesEnabled() && f->vfs() && f->vfs()->mode() != Vfs::WindowsCfApi)
            return QStringList{tr("Virtual file support is enabled.")};
        return QStringList();
    case PausedRole:
        return f->syncPaused();
    case StatusIconRole: {
        const Theme *theme = Theme::instance();
        // Being offline overrides the rest, then a pause, and only then does the result of the
        // last sync choose the icon.
        if (!connected)
            return theme->folderStateIcon(SyncResult::SetupError);
        if (f->syncPaused())
            return theme->folderStateIcon(SyncResult::Paused);
        const SyncResult::Status status = result.status();
        switch (status) {
        // A folder without a result yet and one preparing to sync both show the running icon.
        case SyncResult::Undefined:
        case SyncResult::SyncPrepare:
            return theme->folderStateIcon(SyncResult::SyncRunning);
        // Only conflicts decide here: a Problem result without conflicts gets the success icon,
        // and a Success result with old conflicts gets the problem icon.
        case SyncResult::Success:
        case SyncResult::Problem:
            return theme->folderStateIcon(conflicts ? SyncResult::Problem : SyncResult::Success);
        default:
            return theme->folderStateIcon(status);
        }
    }
    case ConnectedRole:
        return connected;
    case OverallPercentRole:
        return root._progress._overallPercent;
    case OverallTextRole:
        return root._progress._overallText;
    case ItemTextRole:
        return root._progress._itemText;
    case SyncModeTextRole:
        return f->virtualFilesEnabled() ? tr("Synchronizing virtual files in local folder")
                                        : tr("Synchronizing files in local folder");
    case NeedsAccessRole:
        return f->needsSandboxBookmark();
    default:
        return {};
    }
}

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_shownAccount || !index.isValid())
        return Qt::NoItemFlags;
    const SubFolderInfo *parent = parentInfo(index);
    if (!parent) {
        if (index.row() < int(_folders.size()))
            return Qt::ItemIsEnabled;
        // Offline, the add-folder row stays visible but is disabled; data then gives a tooltip
        // with the reason.
        return _shownAccount->isConnected() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::ItemNeverHasChildren;
    }
    if (parent->hasLabel())
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    const SubFolderInfo *sub = infoForIndex(index);
    if (!sub || !sub->_syncFolder || !sub->_syncFolder->supportsSelectiveSync())
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Without ItemIsEnabled the row is greyed out and can't be toggled, although its check state
    // still shows.
    if (sub->_encrypted && !_shownAccount->account()->capabilities().clientSideEncryptionAvailable())
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

// Sets one check state and carries it up and down the tree through recursive calls. Each recursion
// first checks that the relative really differs, and the own state is stored before it, so parent
// and child don't call each other forever.
bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole)
        return QAbstractItemModel::setData(index, value, role);
    SubFolderInfo *info = infoForIndex(index);
    if (!info)
        return false;
    const int v = value.toInt();
    if (v != info->_checkState) {
        info->_checkState = v;
        const QModelIndex parentIndex = index.parent();
        const SubFolderInfo *parent = parentIndex.isValid() ? infoForIndex(parentIndex) : nullptr;
        if (v == Qt::Unchecked) {
            // A fully checked parent no longer is one. It becomes partial even if this was its
            // last checked child, so new folders below it aren't excluded along with the old ones.
            if (parent && parent->_checkState == Qt::Checked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            for (int i = 0; i < int(info->_subs.size()); ++i) {
                if (info->_subs[size_t(i)]._checkState != Qt::Unchecked)
                    setData(this->index(i, 0, index), Qt::Unchecked, Qt::CheckStateRole);
            }
        } else if (v == Qt::PartiallyChecked) {
            // Partial spreads upwards only; the children keep their states.
            if (parent && parent->_checkState != Qt::PartiallyChecked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        } else if (v == Qt::Checked) {
            if (parent && parent->_checkState != Qt::Checked) {
                // With children A and B, checking A leaves an unchecked parent partial; checking B
                // as well makes the parent checked. That call finds no child left to change and
                // goes on upwards.
                const bool allChecked = std::all_of(parent->_subs.begin(), parent->_subs.end(),
                                                    [](const SubFolderInfo &s) { return s._checkState == Qt::Checked; });
                if (allChecked)
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                else if (parent->_checkState == Qt::Unchecked)
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            // Only loaded children exist here. Those fetched later take over a checked or
            // unchecked state from this entry in slotUpdateDirectories.
            for (int i = 0; i < int(info->_subs.size()); ++i) {
                if (info->_subs[size_t(i)]._checkState != Qt::Checked)
                    setData(this->index(i, 0, index), Qt::Checked, Qt::CheckStateRole);
            }
        }
    }
    // Set even if the value was the same as before. It stays until the next rebuild.
    _pendingChanges = true;
    Q_EMIT dirtyChanged();
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// ---------------------------------------------------------------------------------------------
// Status and progress

void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder)
        return;
    for (size_t i = 0; i < _folders.size(); ++i) {
        if (_folders[i]._syncFolder == folder) {
            const QModelIndex idx = index(int(i));
            Q_EMIT dataChanged(idx, idx);
        }
    }
}

void FolderStatusModel::slotFolderSyncStateChange(Folder *folder)
{
    // FolderMan reports folders of each account; those not in this tree are ignored.
    const int row = rootRowOf(folder);
    if (row < 0)
        return;
    SubFolderInfo &root = _folders[size_t(row)];
    const SyncResult result = folder->syncResult();
    const SyncResult::Status status = result.status();
    // These states mean that the run has ended, so the progress is cleared below. Other states
    // without a branch of their own, such as a running sync, keep the progress that
    // slotSetProgress last stored.
    const bool idle = status == SyncResult::Success || status == SyncResult::Problem || status == SyncResult::Error;
    if (folder->canSync() && !idle) {
        if (status == SyncResult::SyncPrepare) {
            root._progress.clear();
            root._progress._overallText = tr("Preparing to sync …");
        } else if (status == SyncResult::NotYetStarted) {
            auto *folderMan = FolderMan::instance();
            // Counts who goes first: the folders ahead in the queue plus others already running.
            // Second in the queue (index 1) with one other sync running gives 2. A folder not in
            // the queue starts from -1, and anything below 1 reads as about to start.
            int pos = int(folderMan->scheduleQueue().indexOf(folder));
            for (Folder *other : folderMan->map()) {
                if (other != folder && other->isSyncRunning())
                    pos += 1;
            }
            root._progress.clear();
            root._progress._overallText = pos < 1 ? tr("About to start syncing")
                                                  : tr("Waiting for %n other folder(s) …", "", pos);
        }
    } else {
        root._progress.clear();
    }
    slotUpdateFolderState(folder);
    // A finished sync changed the folder structure, so the loaded children may be outdated. They
    // are dropped and listed anew.
    if (result.folderStructureWasChanged() && (status == SyncResult::Success || status == SyncResult::Problem))
        resetAndFetch(index(row));
}

void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    // One change in the queue can shift the waiting position of the other folders, so the text is
    // worked out again for each of them.
    const auto folders = FolderMan::instance()->map();
    for (Folder *folder : folders)
        slotFolderSyncStateChange(folder);
}

void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    auto *par = qobject_cast<QWidget *>(QObject::parent());
    if (!par || !par->isVisible())
        return; // not tracked while the page is hidden

    // The folder is known only as the sender, so this slot works only when called through a signal
    // connection.
    auto *f = qobject_cast<Folder *>(sender());
    const int row = rootRowOf(f);
    if (!f || row < 0)
        return;
    SyncProgress &pi = _folders[size_t(row)]._progress;
    const QModelIndex idx = index(row);
    const QList<int> roles{ItemTextRole, Qt::ToolTipRole};

    // A new run must first see a real estimate again before "a few seconds left" may appear.
    if (progress.status() == ProgressInfo::Starting)
        _etaSeen = false;

    // Discovery and reconciliation have no file counts to show, so they set just the overall text
    // and leave. Discovery without a current folder name falls through to the normal calculation.
    if (progress.status() == ProgressInfo::Discovery) {
        if (!progress._currentDiscoveredRemoteFolder.isEmpty()) {
            pi._overallText = tr("Checking for changes in remote \"%1\"").arg(progress._currentDiscoveredRemoteFolder);
            Q_EMIT dataChanged(idx, idx, roles);
            return;
        }
        if (!progress._currentDiscoveredLocalFolder.isEmpty()) {
            pi._overallText = tr("Checking for changes in local \"%1\"").arg(progress._currentDiscoveredLocalFolder);
            Q_EMIT dataChanged(idx, idx, roles);
            return;
        }
    } else if (progress.status() == ProgressInfo::Reconcile) {
        pi._overallText = tr("Syncing local and remote changes");
        Q_EMIT dataChanged(idx, idx, roles);
        return;
    }

    computeItemProgress(progress, &pi);
    Q_EMIT dataChanged(idx, idx, roles);
}

// Fills in the text for the current item, the overall text and the percentage. With several
// transfers running, one item has to stand for them: the largest whose size matters, or else the
// first in the list.
void FolderStatusModel::computeItemProgress(const ProgressInfo &progress, SyncProgress *pi)
{
    if (!progress._lastCompletedItem._file.isEmpty() && Progress::isWarningKind(progress._lastCompletedItem._status))
        pi->_warningCount += 1;

    // Starting value for when nothing is in progress: the last completed item is then described,
    // with its full size as done.
    SyncFileItem cur = progress._lastCompletedItem;
    qint64 curDone = -1;
    qint64 biggest = 0;
    qint64 up = 0;
    qint64 down = 0;
    QStringList names;
    for (const auto &item : progress._currentItems) {
        // -1 means that no running item has been taken yet, so the first is accepted whatever its
        // kind. Later ones replace it only if they transfer content and are larger.
        if (curDone == -1 || (sizeDependent(item._item) && biggest < item._item._size)) {
            cur = item._item;
            curDone = item._progress.completed();
            biggest = item._item._size;
        }
        // Rates are summed over all running items, not just the one picked. Any direction other
        // than Up counts as down.
        const qint64 bandwidth = progress.fileProgress(item._item).estimates().estimatedBandwidth;
        if (item._item._direction == SyncFileItem::Up)
            up += bandwidth;
        else
            down += bandwidth;
        // Two names at most keep the line short when many files run in parallel.
        if (names.size() < 2)
            names << QStringLiteral("\"%1\"").arg(QFileInfo(item._item._file).fileName());
    }
    if (curDone == -1)
        curDone = cur._size;

    const QString kind = Progress::asActionString(cur);
    const QString file = cur._file;
    const QString all = names.join(QStringLiteral(", "));

    if (sizeDependent(cur)) {
        // With a known rate the text shows names and speeds; while both sums are zero, as at the
        // start, it shows the done and total bytes of the picked item instead.
        if (up != 0 || down != 0) {
            QString text = tr("%1 %2 …").arg(kind, all);
            if (down > 0)
                text += tr(", ") + tr("↓ %1/s").arg(Utility::octetsToString(down));
            if (up > 0)
                text += tr(", ") + tr("↑ %1/s").arg(Utility::octetsToString(up));
            pi->_itemText = text;
        } else {
            pi->_itemText = tr("%1 %2 (%3 of %4)")
                                .arg(kind, file, Utility::octetsToString(curDone), Utility::octetsToString(cur._size));
        }
    } else {
        pi->_itemText = kind.isEmpty() ? QString() : tr("%1 %2").arg(kind, file);
    }

    const qint64 done = progress.completedSize();
    const qint64 current = progress.currentFile();
    // Totals can lag behind what is already done, so they are raised to at least the current
    // values. The text then never reads like "file 5 of 3".
    const qint64 files = std::max(current, progress.totalFiles());
    const qint64 total = std::max(done, progress.totalSize());
    if (done > 0) {
        const QString s1 = Utility::octetsToString(done);
        const QString s2 = Utility::octetsToString(total);
        const quint64 eta = progress.totalProgress().estimatedEta;
        if (progress.trustEta() && eta != 0) {
            _etaSeen = true;
            // arg() fills the lowest numbered marker left, so the remaining time, though first in
            // the sentence, is %5 and is passed last.
            pi->_overallText = tr("%5 left, %1 of %2, file %3 of %4")
                                   .arg(s1, s2)
                                   .arg(current)
                                   .arg(files)
                                   .arg(Utility::durationToDescriptiveString1(eta));
        } else if (progress.trustEta() && _etaSeen) {
            // An estimate of zero means "nearly done" only after a real one was seen in this run.
            // Before that it means that nothing is known yet, and the time is left out.
            pi->_overallText = tr("A few seconds left, %1 of %2, file %3 of %4").arg(s1, s2).arg(current).arg(files);
        } else {
            pi->_overallText = tr("%1 of %2, file %3 of %4").arg(s1, s2).arg(current).arg(files);
        }
    } else if (current > 0) {
        pi->_overallText = tr("File %1 of %2").arg(current).arg(files);
    } else {
        pi->_overallText.clear();
    }

    if (files > 0) {
        // Each file counts as one extra byte, so runs of empty files move the bar too. With 3 of
        // 10 files and 500 of 1000 bytes done this is 503 / 1010, shown as 50. The divisor can't
        // be zero because files is positive.
        const double percent = double(progress.completedFiles() + done) / double(total + files) * 100.0;
        pi->_overallPercent = std::clamp(int(std::round(percent)), 0, 100);
    } else {
        pi->_overallPercent = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Listings

bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_shownAccount || _shownAccount->state() != AccountState::Connected)
        return false;
    const SubFolderInfo *info = infoForIndex(parent);
    // A failed listing is not retried when the view asks again, or an expanded row would send
    // requests over and over. resetAndFetch still works, since fetchMore doesn't test for the
    // failure.
    if (!info || info->_childrenFetched || info->_fetchingJob || info->_fetchFailed)
        return false;
    return true;
}

void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    SubFolderInfo *info = infoForIndex(parent);
    if (!info || info->_childrenFetched || info->_fetchingJob || !_shownAccount)
        return;
    // Removes old children or a label first, so that the answer always fills an empty entry.
    info->resetSubs(this, parent);

    QString path = info->_syncFolder->remotePathTrailingSlash();
    // The server knows an encrypted folder only by its mangled name; _relativePath holds the
    // readable one once the journal has resolved it.
    const QString sub = (info->_encrypted && !info->_mangledPath.isEmpty()) ? info->_mangledPath : info->_relativePath;
    // The remote path already ends with a slash, so the root's "/" would double it.
    if (sub != QLatin1String("/"))
        path += sub;

    auto *job = new LsColJob(_shownAccount->account(), path);
    info->_fetchingJob = job;
    job->setProperties({DavProperty::resourceType, DavProperty::size, DavProperty::permissions, DavProperty::isMountRoot,
                        DavProperty::fileId, DavProperty::isEncrypted});
    job->setTimeout(60000);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    // A persistent index follows its row and turns invalid when the row is removed, so an answer
    // for a vanished entry can be recognised. A plain pointer to the entry would dangle.
    const QPersistentModelIndex persistent(parent);
    // The answer slots find their entry through this property, so it has to be in place before
    // control returns to the event loop and answers come in.
    job->setProperty(propertyParentIndexC, QVariant::fromValue(persistent));
    _fetchStartTimes[persistent].start();
    // The label appears only for slow listings, so that quick ones don't flicker.
    QTimer::singleShot(fetchLabelCheckMs, this, &FolderStatusModel::slotShowFetchProgress);
}

void FolderStatusModel::resetAndFetch(const QModelIndex &index)
{
    SubFolderInfo *info = infoForIndex(index);
    if (!info)
        return;
    info->resetSubs(this, index);
    fetchMore(index);
}

// Puts an entry back to "not listed". The index must belong to this entry, because the row
// removals are announced under it.
void FolderStatusModel::SubFolderInfo::resetSubs(FolderStatusModel *model, const QModelIndex &index)
{
    _childrenFetched = false;
    if (_fetchingJob) {
        // Disconnected before deletion: otherwise a late answer from the dropped job could still
        // fill the entry.
        disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob.clear();
    }
    // A label and real children never share an entry, so at most one of these removals is needed.
    // The data changes between the begin and end calls, as the model's row count must match at
    // both points.
    if (hasLabel()) {
        model->beginRemoveRows(index, 0, 0);
        _showsFetchingLabel = false;
        _fetchFailed = false;
        model->endRemoveRows();
    } else if (!_subs.empty()) {
        model->beginRemoveRows(index, 0, int(_subs.size()) - 1);
        _subs.clear();
        model->endRemoveRows();
    }
}

void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _fetchStartTimes.begin(); it != _fetchStartTimes.end();) {
        // This one hasn't waited long enough yet; it stays in the map for the call that a later
        // timer makes.
        if (it.value().elapsed() <= fetchLabelThresholdMs) {
            ++it;
            continue;
        }
        const QPersistentModelIndex idx = it.key();
        SubFolderInfo *info = idx.isValid() ? infoForIndex(idx) : nullptr;
        // The listing may have finished or the row may be gone since the timer started. Such
        // entries get no label and are just taken off the map below.
        if (info && info->_fetchingJob) {
            // A label row is there already, so only its text changes and no row may be inserted.
            if (info->hasLabel()) {
                info->_showsFetchingLabel = true;
            } else {
                beginInsertRows(idx, 0, 0);
                info->_showsFetchingLabel = true;
                endInsertRows();
            }
        }
        // Handled once: whether a label was shown or not, this start time isn't needed again.
        it = _fetchStartTimes.erase(it);
    }
}

// Runs once for each listed entry and adds its permissions to a map on the job, which
// slotUpdateDirectories reads at the end.
void FolderStatusModel::slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties)
{
    const auto it = properties.find(DavProperty::permissions.key());
    if (it == properties.end())
        return;
    QObject *job = sender();
    QVariantMap map = job->property(propertyPermissionMap).toMap();
    // QVariantMap is implicitly shared. Clearing the property leaves this map as the only holder,
    // so the insert below changes it in place; otherwise each entry of a long listing would copy
    // the whole map.
    job->setProperty(propertyPermissionMap, QVariant());
    if (href.endsWith(QLatin1Char('/')))
        qCCritical(lcFolderStatus) << "listed href ends with a slash:" << href;
    // The key must have no trailing slash, since slotUpdateDirectories strips it before looking
    // up.
    map[href] = *it;
    job->setProperty(propertyPermissionMap, map);
}

// Works like slotGatherPermissions, with a map of its own for the encryption flags.
void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    const auto it = properties.find(DavProperty::isEncrypted.key());
    if (it == properties.end())
        return;
    QObject *job = sender();
    QVariantMap map = job->property(propertyEncryptionMap).toMap();
    job->setProperty(propertyEncryptionMap, QVariant());
    if (href.endsWith(QLatin1Char('/')))
        qCCritical(lcFolderStatus) << "listed href ends with a slash:" << href;
    map[href] = *it;
    job->setProperty(propertyEncryptionMap, map);
}

// Turns a finished listing into child rows. It reads the maps left by the gather slots, gives each
// child its check state from the parent or the black list, and matches the undecided list against
// the rows. The children are built aside and put into the tree in one step.
void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCCritical(lcFolderStatus) << "slotUpdateDirectories: sender is not a listing job";
        return;
    }
    const QModelIndex idx = qvariant_cast<QPersistentModelIndex>(job->property(propertyParentIndexC));
    SubFolderInfo *parentInfo = idx.isValid() ? infoForIndex(idx) : nullptr;
    if (!parentInfo)
        return;
    if (parentInfo->_fetchingJob != job || !parentInfo->_subs.empty())
        qCCritical(lcFolderStatus) << "slotUpdateDirectories: unexpected job or children already there";

    // The label row has to go before the children arrive, because both would claim row 0.
    if (parentInfo->hasLabel()) {
        beginRemoveRows(idx, 0, 0);
        parentInfo->_fetchFailed = false;
        parentInfo->_showsFetchingLabel = false;
        endRemoveRows();
    }
    parentInfo->_fetchError.clear();
    parentInfo->_fetchingJob.clear();
    parentInfo->_childrenFetched = true;

    Folder *folder = parentInfo->_syncFolder;
    // Decoded, and with a slash at the end, so that a folder "Doc" doesn't also accept paths below
    // "Documents".
    const QString prefix = Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));

    bool ok1 = true;
    bool ok2 = true;
    QStringList selectiveSyncBlackList;
    // A fully checked or unchecked parent settles its children's states alone, so the black list
    // is needed only for a partial one.
    if (parentInfo->_checkState == Qt::PartiallyChecked)
        selectiveSyncBlackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok1);
    QStringList undecided = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok2);
    if (!ok1 || !ok2) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    std::set<QString> undecidedSet;
    for (const QString &entry : std::as_const(undecided)) {
        // Keeps the entries that belong below this parent. The root needs its own test, as stored
        // paths don't begin with "/".
        if (parentInfo->_relativePath == QLatin1String("/") || entry.startsWith(parentInfo->_relativePath))
            undecidedSet.insert(entry);
    }

    const QVariantMap permissionMap = job->property(propertyPermissionMap).toMap();
    const QVariantMap encryptionMap = job->property(propertyEncryptionMap).toMap();

    QStringList sortedSubfolders = list;
    if (!sortedSubfolders.isEmpty())
        sortedSubfolders.removeFirst();
    Utility::sortFilenames(sortedSubfolders);

    std::deque<SubFolderInfo> newSubs;
    QList<int> toExpand;
    const auto *e2e = _shownAccount->account()->e2e();
    for (const QString &path : std::as_const(sortedSubfolders)) {
        // Only hrefs below the folder's own server path belong to it.
        if (!path.startsWith(prefix))
            continue;
        QString relativePath = path.mid(prefix.size());
        if (folder->isFileExcludedRelative(relativePath))
            continue;

        SubFolderInfo newInfo;
        newInfo._syncFolder = folder;
        newInfo._rowPath = parentInfo->_rowPath;
        // The row is the number of children accepted so far, not the position in the listing,
        // because skipped paths leave no gap. The third child accepted under a root with path {1}
        // gets {1, 2}.
        newInfo._rowPath.append(int(newSubs.size()));
        const QString key = Utility::noTrailingSlashPath(path);
        newInfo._isMounted = permissionMap.value(key).toString().contains(QLatin1Char('M'));
        newInfo._encrypted = encryptionMap.value(key).toString() == QLatin1String("1");
        newInfo._relativePath = relativePath;
        // Judged at the time of the listing; e2eInitializationFinished lists again so that this is
        // brought up to date.
        newInfo._undecryptable = newInfo._encrypted && e2e && !e2e->isInitialized();

        SyncJournalFileRecord rec;
        const QString mangled = Utility::noTrailingSlashPath(relativePath);
        if (!folder->journalDb().getFileRecordByE2eMangledName(mangled, &rec)) {
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << mangled;
        }
        // With a journal record the readable name is shown; without one, the last part of the
        // server's path.
        if (!rec._path.isEmpty()) {
            const QString recordPath = Utility::noTrailingSlashPath(QString::fromUtf8(rec._path));
            newInfo._displayName = recordPath.section(QLatin1Char('/'), -1);
            if (rec.isE2eEncrypted() && !rec._e2eMangledName.isEmpty()) {
                // Both names are kept: the server's for further listings, the readable one for
                // display and the local path.
                newInfo._mangledPath = relativePath;
                newInfo._relativePath = QString::fromUtf8(rec._path);
            }
            // The final slash matters for prefix tests: "Photos" would also match "Photoshop/",
            // while "Photos/" doesn't.
            newInfo._relativePath = Utility::trailingSlashPath(newInfo._relativePath);
        } else {
            newInfo._displayName = Utility::noTrailingSlashPath(relativePath).section(QLatin1Char('/'), -1);
        }

        const auto infoIt = job->folderInfos().constFind(key);
        if (infoIt != job->folderInfos().constEnd()) {
            newInfo._byteSize = infoIt->size;
            newInfo._serverFileId = infoIt->fileId;
        } else {
            newInfo._byteSize = -1;
        }

        if (relativePath.isEmpty())
            continue;

        if (parentInfo->_checkState == Qt::Unchecked || parentInfo->_checkState == Qt::Checked) {
            newInfo._checkState = parentInfo->_checkState;
        } else {
            for (const QString &entry : std::as_const(selectiveSyncBlackList)) {
                // An entry for this folder itself or for the root excludes it completely, so the
                // search can end.
                if (entry == relativePath || entry == QLatin1String("/")) {
                    newInfo._checkState = Qt::Unchecked;
                    break;
                }
                // Only something below is excluded. The loop goes on, since a later entry may
                // still exclude the folder as a whole.
                if (entry.startsWith(relativePath))
                    newInfo._checkState = Qt::PartiallyChecked;
            }
        }

        // The set is sorted, so the first entry not less than relativePath is either this folder
        // or, failing that, something below it if such an entry exists.
        auto lower = undecidedSet.lower_bound(relativePath);
        if (lower != undecidedSet.end()) {
            if (*lower == relativePath) {
                newInfo._undecided = true;
                undecidedSet.erase(lower);
            } else if (lower->startsWith(relativePath)) {
                // The undecided folder lies deeper, so the view is asked to open this row, which
                // in turn loads the next level.
                toExpand.append(int(newSubs.size()));
                QString upper = relativePath;
                // Raising the last character gives the end of the range: from "Photos/" comes
                // "Photos0", as '0' follows '/'. Entries starting with "Photos/" sort before it
                // and are erased together.
                upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
                undecidedSet.erase(lower, undecidedSet.lower_bound(upper));
            }
        }
        newSubs.push_back(std::move(newInfo));
    }

    // An empty listing must not announce an insertion, because the last row would be -1.
    if (!newSubs.empty()) {
        beginInsertRows(idx, 0, int(newSubs.size()) - 1);
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    // Sent after the insertion, since the indexes are valid for the view only once the rows exist.
    for (int row : std::as_const(toExpand))
        Q_EMIT suggestExpand(index(row, 0, idx));

    // What is left matched nothing in the loop above and is taken off the stored list. With "Old/"
    // and "Photos/" undecided and only "Photos/" listed, "Old/" is removed.
    if (!undecidedSet.empty()) {
        const qsizetype before = undecided.size();
        undecided.removeIf([&undecidedSet](const QString &entry) { return undecidedSet.count(entry) > 0; });
        if (undecided.size() != before) {
            if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided))
                qCWarning(lcFolderStatus) << "Could not write the undecided list";
            Q_EMIT dirtyChanged();
        }
    }
}

// Ends a failed listing with either an error label or, for a folder the server doesn't have, an
// empty entry.
void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCCritical(lcFolderStatus) << "slotLscolFinishedWithError: sender is not a listing job";
        return;
    }
    const QModelIndex idx = qvariant_cast<QPersistentModelIndex>(job->property(propertyParentIndexC));
    SubFolderInfo *info = idx.isValid() ? infoForIndex(idx) : nullptr;
    if (!info)
        return;
    qCWarning(lcFolderStatus) << "Listing failed:" << (reply ? reply->errorString() : QString()) << job->errorString();
    info->_fetchError = job->errorString();
    // The job has ended: forget it before resetSubs, which would delete a running one.
    info->_fetchingJob.clear();
    info->resetSubs(this, idx);
    // Not found counts as listed without children: no error row appears and the entry isn't
    // fetched again by itself.
    if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
        info->_childrenFetched = true;
    } else {
        if (info->hasLabel())
            qCCritical(lcFolderStatus) << "slotLscolFinishedWithError: entry shows a label already";
        // The label's text comes from _fetchError through data. The flag also keeps canFetchMore
        // false until the entry is reset.
        beginInsertRows(idx, 0, 0);
        info->_fetchFailed = true;
        endInsertRows();
    }
}

// ---------------------------------------------------------------------------------------------
// Selective sync

QStringList FolderStatusModel::createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    // Collects the shortest list that describes the check marks: an unchecked folder stands for
    // everything below it, a checked one adds nothing. Suppose "A/" is checked, "B/" unchecked and
    // "C/" partial but not loaded, with "C/x/" on the old list: the result is "B/" and "C/x/".
    switch (root._checkState) {
    case Qt::Checked:
        return {};
    case Qt::Unchecked:
        return {root._relativePath};
    default:
        break;
    }
    QStringList result;
    if (root._childrenFetched) {
        for (const auto &sub : root._subs)
            result += createBlackList(sub, oldBlackList);
    } else {
        // The user has not seen the children of an unloaded folder, so what the old list says
        // below it is carried over. Dropping it would select those folders unasked.
        for (const QString &entry : oldBlackList) {
            if (entry.startsWith(root._relativePath))
                result += entry;
        }
    }
    return result;
}

// Stores the check marks of each loaded root as its new black list and starts a sync where
// something changed.
void FolderStatusModel::slotApplySelectiveSync()
{
    for (const auto &root : _folders) {
        Folder *folder = root._syncFolder;
        SyncJournalDb &journal = folder->journalDb();
        // Without loaded children the tree has no check marks to store, so the black list is left
        // as it is.
        if (!root._childrenFetched) {
            (void)journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
            continue;
        }
        const std::optional<QStringList> readBlackList = folderStatusReadSyncList(journal, SyncJournalDb::SelectiveSyncBlackList);
        // A folder whose old list can't be read is passed over with its lists untouched, because
        // the new list is partly built from the old one.
        if (!readBlackList)
            continue;
        const QStringList &oldBlackList = *readBlackList;
        const QStringList blackList = createBlackList(root, oldBlackList);
        (void)journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        bool undecidedOk = false;
        const QStringList undecided = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
        const QSet<QString> oldSet(oldBlackList.begin(), oldBlackList.end());
        const QSet<QString> newSet(blackList.begin(), blackList.end());
        // Folders that were excluded or undecided and are now allowed go to the white list. With
        // old {A, B}, undecided {C} and new {B}, these are A and C.
        QSet<QString> toConfirm = oldSet;
        toConfirm.unite(QSet<QString>(undecided.begin(), undecided.end()));
        toConfirm.subtract(newSet);
        if (!toConfirm.isEmpty()) {
            bool whiteOk = false;
            QStringList whiteList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &whiteOk);
            if (whiteOk) {
                whiteList += QStringList(toConfirm.begin(), toConfirm.end());
                (void)journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whiteList);
            }
        }
        (void)journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        // Paths on just one of the two lists, so newly excluded and newly allowed ones alike. For
        // old {A, B} and new {B, D} that is A and D.
        QSet<QString> changes = (oldSet - newSet) + (newSet - oldSet);
        if (!changes.isEmpty()) {
            // A running sync started with the old lists, so it is stopped before a new one is
            // scheduled.
            if (folder->isBusy())
                folder->slotTerminateSync();
            // Unchanged folders may be skipped by discovery; marking the paths on both sides makes
            // the next run look at them under the new lists.
            for (const QString &path : std::as_const(changes)) {
                (void)journal.schedulePathForRemoteDiscovery(path.toUtf8());
                folder->schedulePathForLocalDiscovery(path);
            }
            FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        }
    }
    resetFolders();
}

// Accepts all undecided folders at once: their paths move from the black to the white list, and a
// sync is scheduled. It works from the journal, so check marks not yet applied are ignored and
// lost in the rebuild.
void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const auto &root : _folders) {
        Folder *folder = root._syncFolder;
        SyncJournalDb &journal = folder->journalDb();
        if (!root._childrenFetched) {
            (void)journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
            continue;
        }
        // A list that cannot be read stops the whole run, without the rebuild.
        const std::optional<QStringList> readUndecided = folderStatusReadSyncList(journal, SyncJournalDb::SelectiveSyncUndecidedList);
        if (!readUndecided)
            return;
        const QStringList &undecided = *readUndecided;
        if (undecided.isEmpty())
            continue;
        std::optional<QStringList> blackList = folderStatusReadSyncList(journal, SyncJournalDb::SelectiveSyncBlackList);
        if (!blackList)
            return;
        // The paths must come off the black list as well, or the folders would stay excluded
        // despite being accepted.
        for (const QString &path : undecided)
            blackList->removeAll(path);
        (void)journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, *blackList);

        std::optional<QStringList> whiteList = folderStatusReadSyncList(journal, SyncJournalDb::SelectiveSyncWhiteList);
        if (!whiteList)
            return;
        *whiteList += undecided;
        (void)journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, *whiteList);
        (void)journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        if (folder->isBusy())
            folder->slotTerminateSync();
        for (const QString &path : undecided) {
            (void)journal.schedulePathForRemoteDiscovery(path.toUtf8());
            folder->schedulePathForLocalDiscovery(path);
        }
        FolderMan::instance()->scheduleFolder(folder);
    }
    resetFolders();
}

// Declines the undecided folders by emptying that list alone. The black list isn't touched, so
// folders on it stay excluded.
void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const auto &root : _folders) {
        (void)root._syncFolder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    }
    resetFolders();
}

void FolderStatusModel::slotNewBigFolder()
{
    auto *f = qobject_cast<Folder *>(sender());
    if (!f) {
        qCCritical(lcFolderStatus) << "slotNewBigFolder: sender is not a folder";
        return;
    }
    const int row = rootRowOf(f);
    if (row < 0)
        return;
    // The new listing reads the undecided list again, which marks the discovered folder or the
    // path leading to it.
    resetAndFetch(index(row));
    Q_EMIT suggestExpand(index(row));
    Q_EMIT dirtyChanged();
}

// Whether encrypted folders can be decrypted is recorded while listing, so each root is listed
// again once encryption is ready. The broken locks then give way to the normal ones.
void FolderStatusModel::e2eInitializationFinished(bool isNewMnemonicGenerated)
{
    Q_UNUSED(isNewMnemonicGenerated)
    for (int i = 0; i < int(_folders.size()); ++i)
        resetAndFetch(index(i));
}

} // namespace Vyn
