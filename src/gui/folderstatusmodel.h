#pragma once

#include "libsync/progressinfo.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>

#include <deque>

class QNetworkReply;

namespace Vyn {

class AccountState;
class Folder;
class LsColJob;

/**
 * The tree behind an account page's folder list: one row per sync folder of the account with its
 * live status and progress, then a row that adds a folder; under each sync folder its server
 * sub-folders, listed one level at a time, each with the check box of selective sync.
 *
 * An index carries the address of its parent's entry as its internal pointer. Entries live in
 * std::deque lists: appending never moves an entry, and a list is only replaced or cleared while
 * the rows it backs are announced as removed, so no live index points at a moved entry.
 */
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum ItemKind { RootFolderItem, SubFolderItem, AddFolderItem, LabelItem };
    Q_ENUM(ItemKind)

    enum ItemRole {
        FileIdRole = Qt::UserRole + 1,
        AliasRole = Qt::UserRole + 100,
        RemoteTitleRole,
        LocalPathRole,
        RemotePathRole,
        ConflictMessagesRole,
        ErrorMessagesRole,
        InfoMessagesRole,
        PausedRole,
        StatusIconRole,
        ConnectedRole,
        OverallPercentRole,
        OverallTextRole,
        ItemTextRole,
        AddFolderRowRole,
        SyncModeTextRole,
        NeedsAccessRole,
    };
    Q_ENUM(ItemRole)

    struct SyncProgress
    {
        QString _itemText;
        QString _overallText;
        int _warningCount = 0;
        int _overallPercent = 0;

        [[nodiscard]] bool isEmpty() const { return _itemText.isEmpty() && _overallText.isEmpty() && _warningCount == 0; }
        void clear() { *this = SyncProgress(); }
    };

    struct SubFolderInfo
    {
        Folder *_syncFolder = nullptr;
        QString _displayName;
        QString _relativePath;
        QString _mangledPath;
        QList<int> _rowPath;
        std::deque<SubFolderInfo> _subs;
        qint64 _byteSize = 0;
        bool _isMounted = false;
        bool _encrypted = false;
        bool _childrenFetched = false;
        QPointer<LsColJob> _fetchingJob;
        bool _fetchFailed = false;
        QString _fetchError;
        bool _showsFetchingLabel = false;
        bool _undecided = false;
        QByteArray _serverFileId;
        int _checkState = Qt::Checked;
        bool _undecryptable = false;
        SyncProgress _progress;

        [[nodiscard]] bool hasLabel() const { return _fetchFailed || _showsFetchingLabel; }
        /// Stops the entry's listing and removes its child rows.
        void resetSubs(FolderStatusModel *model, const QModelIndex &index);
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    void setAccountState(const AccountState *accountState);

    [[nodiscard]] ItemKind classify(const QModelIndex &index) const;
    [[nodiscard]] SubFolderInfo *infoForIndex(const QModelIndex &index) const;
    [[nodiscard]] QModelIndex indexForPath(Folder *folder, const QString &path) const;
    [[nodiscard]] bool isAnyAncestorEncrypted(const QModelIndex &index) const;
    [[nodiscard]] bool pendingChanges() const { return _pendingChanges; }

    [[nodiscard]] QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &child) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    void fetchMore(const QModelIndex &parent) override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;

    /// Drops the entry's children and labels and lists them again.
    void resetAndFetch(const QModelIndex &index);
    /// The block list that the check states under @p root stand for.
    [[nodiscard]] QStringList createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const;

    /// How long a listing may run before the fetching label shows, and when that is checked.
    static constexpr int fetchLabelThresholdMs = 800;
    static constexpr int fetchLabelCheckMs = 1000;

public Q_SLOTS:
    void slotUpdateFolderState(Vyn::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const Vyn::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated);

Q_SIGNALS:
    void dirtyChanged();
    void suggestExpand(const QModelIndex &index);

private Q_SLOTS:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotFolderSyncStateChange(Vyn::Folder *folder);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    [[nodiscard]] SubFolderInfo *parentInfo(const QModelIndex &index) const;
    [[nodiscard]] int rootRowOf(const Folder *folder) const;
    [[nodiscard]] QVariant rootData(const SubFolderInfo &root, int role) const;
    [[nodiscard]] QVariant subFolderData(const QModelIndex &index, const SubFolderInfo &parent,
                                         const SubFolderInfo &sub, int role) const;
    void computeItemProgress(const ProgressInfo &progress, SyncProgress *pi);

public:
    // Read by the account page and its tests; the model alone changes them.
    std::deque<SubFolderInfo> _folders;
    const AccountState *_shownAccount = nullptr;
    bool _pendingChanges = false;

private:
    bool _etaSeen = false;
    QMap<QPersistentModelIndex, QElapsedTimer> _fetchStartTimes;
    QFileIconProvider _fileIcons;
};

} // namespace Vyn
