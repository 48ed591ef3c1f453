#pragma once

#include "accountstatefwd.h"

#include "libsync/accountfwd.h"
#include "libsync/progressinfo.h"
#include "libsync/syncresult.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QUrl>

// The meta-object code registers Vyn::AccountState types, for which it needs the whole class.
Q_MOC_INCLUDE("accountstate.h")

namespace Vyn {

class Folder;

/**
 * The sync state of one account as the header of its activities window shows it: an icon, a
 * status line and a detail line, whether and how far a sync runs, and whether sync folders wait
 * for access to be granted again. It follows the account's sync folders and the reports of its
 * File Provider domain; failed folders and domains are remembered until they succeed again.
 */
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(bool needsSandboxReapproval READ needsSandboxReapproval NOTIFY needsSandboxReapprovalChanged)

public:
    explicit SyncStatusSummary(QObject *parent = nullptr);
    ~SyncStatusSummary() override;

    /// Follows the account and computes its state; may be called again to reload. Null is ignored.
    void loadForAccount(const AccountStatePtr &accountState);
    /// Whether @p accountState is not the account followed.
    [[nodiscard]] bool reloadNeeded(AccountState *accountState) const;

    [[nodiscard]] AccountStatePtr accountState() const;
    [[nodiscard]] double syncProgress() const { return _progress; }
    [[nodiscard]] QUrl syncIcon() const { return _syncIcon; }
    [[nodiscard]] bool syncing() const { return _isSyncing; }
    [[nodiscard]] QString syncStatusString() const { return _syncStatusString; }
    [[nodiscard]] QString syncStatusDetailString() const { return _syncStatusDetailString; }
    [[nodiscard]] qint64 totalFiles() const { return _totalFiles; }
    [[nodiscard]] bool needsSandboxReapproval() const { return _needsSandboxReapproval; }

public Q_SLOTS:
    /// Follows the current user of the user list, when there is one.
    void load();

Q_SIGNALS:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();
    void needsSandboxReapprovalChanged();

private:
    void setAccountState(const AccountStatePtr &accountState);
    void connectProgress();
    void initSyncState();
    void onFolderListChanged(const QMap<QString, Folder *> &folders);
    void onFolderSyncStateChanged(const Folder *folder);
    void onFileProviderDomainSyncStateChanged(const AccountPtr &account, SyncResult::Status status);
    void onIsConnectedChanged();
    void onFolderProgressInfo(const ProgressInfo &progress);
    void setSyncStateForFolder(const Folder *folder);
    void setSyncState(SyncResult::Status state);
    void setOfflineState(const QUrl &icon);
    [[nodiscard]] bool followsAccountOf(const Folder *folder) const;
    /// Whether the followed account has a sync folder (other accounts' folders do not count).
    [[nodiscard]] bool hasFolders() const;
    [[nodiscard]] bool fileProviderEnabled() const;

    void setSyncProgress(double value);
    void setSyncing(bool value);
    void setTotalFiles(qint64 value);
    void setSyncIcon(const QUrl &value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);
    void setNeedsSandboxReapproval(bool value);

    AccountStatePtr _accountState;
    QSet<QString> _foldersWithErrors;
    QSet<QString> _fileProviderDomainsWithErrors;
    QUrl _syncIcon;
    double _progress = 1.0;
    bool _isSyncing = false;
    qint64 _totalFiles = 0;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    bool _needsSandboxReapproval = false;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::SyncStatusSummary *)
