/*
 * Turns a list of conflict activities into rows that show two files each, the existing one and the
 * conflicted copy, and applies the user's choice to them. setConflictActivities() rebuilds
 * _conflictData from the folder's journal and the disk, and data() only reads these prepared rows.
 * Views tick a side through setData() or the select-all slots, which also update the two summary
 * flags. applySolution() then hands each ticked row with known paths to a ConflictSolver.
 */
#include "syncconflictsmodel.h"

#include "folder.h"
#include "folderman.h"

#include "csync/filesystem.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaEnum>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSyncConflictsModel, "holvane.syncconflictsmodel", QtInfoMsg)

constexpr int existingSelectedRole = static_cast<int>(SyncConflictsModel::SyncConflictRoles::ExistingSelected);
constexpr int conflictSelectedRole = static_cast<int>(SyncConflictsModel::SyncConflictRoles::ConflictSelected);
// The image URL names a provider and then the id it is asked for: the file /s/a.txt gives the id
// ":/fileicon/s/a.txt".
const QString previewPrefix = QStringLiteral("image://tray-image-provider/:/fileicon");
} // namespace

bool SyncConflictsModel::ConflictInfo::isValid() const
{
    return mConflictSelected || mExistingSelected;
}

// The existing file counts as the remote version and the conflicted copy as the local one. With
// neither ticked this falls through to KeepLocalVersion, so a caller must check isValid() first.
ConflictSolver::Solution SyncConflictsModel::ConflictInfo::solution() const
{
    if (mConflictSelected && mExistingSelected) {
        return ConflictSolver::KeepBothVersions;
    }
    if (mExistingSelected) {
        return ConflictSolver::KeepRemoteVersion;
    }
    return ConflictSolver::KeepLocalVersion;
}

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
    , _locale(QLocale())
{
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) {
        return 0;
    }
    return int(_data.size());
}

// The bound is the prepared list, since that is what callers go on to index by row. An index of
// another model or a child index is refused too.
bool SyncConflictsModel::isValidRow(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && !index.parent().isValid() && index.column() == 0
        && index.row() >= 0 && index.row() < _conflictData.size();
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    if (!isValidRow(index)) {
        return {};
    }
    const ConflictInfo &info = _conflictData.at(index.row());
    switch (static_cast<SyncConflictRoles>(role)) {
    case SyncConflictRoles::ExistingFileName:
        return info.mExistingFileName;
    case SyncConflictRoles::ExistingSize:
        return info.mExistingSize;
    case SyncConflictRoles::ConflictSize:
        return info.mConflictSize;
    case SyncConflictRoles::ExistingDate:
        return info.mExistingDate;
    case SyncConflictRoles::ConflictDate:
        return info.mConflictDate;
    case SyncConflictRoles::ExistingSelected:
        return info.mExistingSelected;
    case SyncConflictRoles::ConflictSelected:
        return info.mConflictSelected;
    case SyncConflictRoles::ExistingPreviewUrl:
        return info.mExistingPreviewUrl;
    case SyncConflictRoles::ConflictPreviewUrl:
        return info.mConflictPreviewUrl;
    }
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!isValidRow(index)) {
        return false;
    }
    if (role == existingSelectedRole) {
        setExistingSelected(value.toBool(), index, role);
        return true;
    }
    if (role == conflictSelectedRole) {
        setConflictingSelected(value.toBool(), index, role);
        return true;
    }
    return false;
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    auto result = QAbstractListModel::roleNames();
    result[int(SyncConflictRoles::ExistingFileName)] = "existingFileName";
    result[int(SyncConflictRoles::ExistingSize)] = "existingSize";
    result[int(SyncConflictRoles::ConflictSize)] = "conflictSize";
    result[int(SyncConflictRoles::ExistingDate)] = "existingDate";
    result[int(SyncConflictRoles::ConflictDate)] = "conflictDate";
    result[int(SyncConflictRoles::ExistingSelected)] = "existingSelected";
    result[int(SyncConflictRoles::ConflictSelected)] = "conflictSelected";
    result[int(SyncConflictRoles::ExistingPreviewUrl)] = "existingPreviewUrl";
    result[int(SyncConflictRoles::ConflictPreviewUrl)] = "conflictPreviewUrl";
    return result;
}

void SyncConflictsModel::setConflictActivities(const ActivityList &conflicts)
{
    // An equal list leaves the rows alone; a rebuild would drop the ticks already made.
    if (_data == conflicts) {
        return;
    }
    // The number of rows and all their contents may change, so this is a full reset: views drop
    // their old indexes and read everything again.
    beginResetModel();
    _data = conflicts;
    Q_EMIT conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

void SyncConflictsModel::updateConflictsData()
{
    _conflictData.clear();
    _conflictData.reserve(_data.size());

    for (const auto &activity : std::as_const(_data)) {
        Folder *folder = FolderMan::instance() ? FolderMan::instance()->folder(activity.folderAlias) : nullptr;
        if (!folder) {
            qCWarning(lcSyncConflictsModel) << "no Folder instance for" << activity.folderAlias;
            // An empty placeholder keeps _conflictData[i] matched to _data[i]: with activities A,
            // B and C and no folder for B, the details of C still land in row 2. Its empty paths
            // make applySolution() skip it.
            _conflictData.push_back({});
            continue;
        }

        const QString conflictedRelativePath = activity.filePath;
        const QString baseRelativePath = QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflictedRelativePath.toUtf8()));
        if (conflictedRelativePath.isEmpty() || baseRelativePath.isEmpty()) {
            // Without the name of the file it belongs to, a row would point at the folder root.
            qCWarning(lcSyncConflictsModel) << "no base file name for the conflict" << conflictedRelativePath << "in" << folder->alias();
            _conflictData.push_back({});
            continue;
        }

        // The solution renames and removes these files: both must lie inside the folder.
        const QString existingFilePath = FileSystem::resolvedPathInside(folder->path(), baseRelativePath);
        const QString conflictingFilePath = FileSystem::resolvedPathInside(folder->path(), conflictedRelativePath);
        // One missing path empties the whole row, since a solution needs both files.
        if (existingFilePath.isEmpty() || conflictingFilePath.isEmpty()) {
            _conflictData.push_back({});
            continue;
        }
        const QFileInfo existingInfo(existingFilePath);
        const QFileInfo conflictingInfo(conflictingFilePath);

        ConflictInfo info;
        info.mExistingFileName = existingInfo.fileName();
        // The texts are made once here, so a later change on disk does not show until the next
        // rebuild. In an English locale 1536 bytes read "1.50 KiB".
        info.mExistingSize = _locale.formattedDataSize(existingInfo.size(), 2);
        info.mConflictSize = _locale.formattedDataSize(conflictingInfo.size(), 2);
        info.mExistingDate = existingInfo.lastModified().toString(Qt::TextDate);
        info.mConflictDate = conflictingInfo.lastModified().toString(Qt::TextDate);
        info.mExistingPreviewUrl = QUrl(previewPrefix + existingFilePath);
        info.mConflictPreviewUrl = QUrl(previewPrefix + conflictingFilePath);
        info.mExistingFilePath = existingFilePath;
        info.mConflictingFilePath = conflictingFilePath;
        _conflictData.push_back(info);
    }
}

void SyncConflictsModel::setExistingSelected(bool value, const QModelIndex &index, int role)
{
    if (!isValidRow(index)) {
        return;
    }
    _conflictData[index.row()].mExistingSelected = value;
    Q_EMIT dataChanged(index, index, {role});

    // Unticking one row is enough to clear the flag, so no scan is needed. Ticking has to scan,
    // because only the last missing tick completes the set: with two of three rows ticked, the
    // third makes all_of true and the signal goes out once.
    if (!value && _allExistingsSelected) {
        _allExistingsSelected = false;
        Q_EMIT allExistingsSelectedChanged();
    } else if (value && !_allExistingsSelected
               && std::all_of(_conflictData.cbegin(), _conflictData.cend(), [](const ConflictInfo &row) { return row.mExistingSelected; })) {
        _allExistingsSelected = true;
        Q_EMIT allExistingsSelectedChanged();
    }
}

void SyncConflictsModel::setConflictingSelected(bool value, const QModelIndex &index, int role)
{
    if (!isValidRow(index)) {
        return;
    }
    _conflictData[index.row()].mConflictSelected = value;
    Q_EMIT dataChanged(index, index, {role});

    // The same rule for the other side. The two flags are independent, as a row that keeps both
    // versions has both ticks.
    if (!value && _allConflictingSelected) {
        _allConflictingSelected = false;
        Q_EMIT allConflictingSelectedChanged();
    } else if (value && !_allConflictingSelected
               && std::all_of(_conflictData.cbegin(), _conflictData.cend(), [](const ConflictInfo &row) { return row.mConflictSelected; })) {
        _allConflictingSelected = true;
        Q_EMIT allConflictingSelectedChanged();
    }
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    // The rows are written directly and not through setExistingSelected(), which would emit a
    // signal for each row; one dataChanged() covers the whole range.
    for (auto &row : _conflictData) {
        row.mExistingSelected = selected;
    }
    // Without rows there is no valid index to report, so the signal is skipped; the flag below
    // still follows the request.
    if (!_conflictData.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(_conflictData.size()) - 1), {existingSelectedRole});
    }
    if (_allExistingsSelected != selected) {
        _allExistingsSelected = selected;
        Q_EMIT allExistingsSelectedChanged();
    }
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    for (auto &row : _conflictData) {
        row.mConflictSelected = selected;
    }
    if (!_conflictData.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(_conflictData.size()) - 1), {conflictSelectedRole});
    }
    if (_allConflictingSelected != selected) {
        _allConflictingSelected = selected;
        Q_EMIT allConflictingSelectedChanged();
    }
}

void SyncConflictsModel::applySolution()
{
    if (_conflictData.isEmpty()) {
        return;
    }
    const bool bulk = _conflictData.size() > 1;
    bool yesToAll = false;

    for (const auto &row : std::as_const(_conflictData)) {
        // A row without a tick stays unresolved; without this check solution() would answer
        // KeepLocalVersion for it.
        if (!row.isValid()) {
            continue;
        }
        if (row.mExistingFilePath.isEmpty() || row.mConflictingFilePath.isEmpty()) {
            // A row without a known pair of files cannot be resolved.
            continue;
        }
        const auto solution = row.solution();
        qCInfo(lcSyncConflictsModel) << row.mExistingFilePath << row.mConflictingFilePath
                                     << QMetaEnum::fromType<ConflictSolver::Solution>().valueToKey(solution);

        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        solver.setYesToAllRequested(yesToAll);
        // Matches solution(): the conflicted copy is the local version, the existing file the
        // remote one. Swapped, each choice would keep the opposite file.
        solver.setLocalVersionFilename(row.mConflictingFilePath);
        solver.setRemoteVersionFilename(row.mExistingFilePath);
        solver.exec(solution);
        // Each row gets a fresh solver, so the yes-to-all state is read back here and handed to
        // the next one.
        yesToAll = solver.yesToAllRequested();
    }
}

} // namespace Vyn
