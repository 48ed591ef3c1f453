#pragma once

#include "libsync/account.h"
#include "libsync/syncresult.h"

#include <QHash>
#include <QObject>
#include <QReadWriteLock>

namespace Vyn::Mac {

/**
 * Receives what the File Provider extensions send to the application: requests to show file
 * actions, to open an item in the browser or copy its link, and each account's sync status, the
 * last of which it remembers so that the tray can show a File Provider account's state.
 */
class FileProviderService : public QObject
{
    Q_OBJECT
public:
    explicit FileProviderService(QObject *parent = nullptr);
    ~FileProviderService() override;

    /// Stores the status last reported for the account with the key (its user id at host with port).
    void setLatestReceivedSyncStatus(const QString &accountKey, SyncResult::Status status);
    /// The status last reported by the account's extension; Undefined when none was.
    [[nodiscard]] SyncResult::Status latestReceivedSyncStatusForAccount(const AccountPtr &account) const;

Q_SIGNALS:
    void syncStateChanged(const Vyn::AccountPtr &account, Vyn::SyncResult::Status state);
    /// The extension of the domain will not sync the item (its key and file name) for the reason.
    void itemExcludedFromSync(const QString &domainIdentifier, const QString &itemKey, const QString &fileName,
        const QString &reason);
    /// The server has no room for the item; each size is -1 when the extension sent none.
    void insufficientQuotaForItem(const QString &domainIdentifier, const QString &itemKey, const QString &fileName,
        qint64 fileSize, qint64 availableSize);
    /// The server has no room for some uploads of the domain.
    void insufficientQuotaSummary(const QString &domainIdentifier);
    void showFileActionsDialog(const QString &fileId, const QString &localFile, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);
    void openItemInBrowserRequested(const QString &fileId, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);
    void copyInternalLinkRequested(const QString &fileId, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);

private:
    // Written by the extensions' connections, read by the GUI thread.
    mutable QReadWriteLock _syncStatusLock;
    QHash<QString, SyncResult::Status> _syncStatusByAccount;
};

} // namespace Vyn::Mac
