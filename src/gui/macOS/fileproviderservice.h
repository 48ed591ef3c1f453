#pragma once

#include "libsync/accountfwd.h"
#include "libsync/syncresult.h"

#include <QHash>
#include <QObject>
#include <QReadWriteLock>

#include <memory>

// The meta-object code registers Vyn::AccountPtr, for which it needs the whole class.
Q_MOC_INCLUDE("libsync/account.h")

namespace Vyn::Mac {

class FileProviderServiceDelegate;

/**
 * Receives what the File Provider extensions send to the application: requests to show file
 * actions, to open an item in the browser or copy its link, and each account's sync status, the
 * last of which it remembers so that the tray can show a File Provider account's state.
 *
 * The extensions' connections talk to its delegate, on their own threads; every signal is emitted
 * on the service's thread.
 */
class FileProviderService : public QObject
{
    Q_OBJECT
public:
    explicit FileProviderService(QObject *parent = nullptr);
    ~FileProviderService() override;

    /// The object every connection of an extension exports; the connections share it.
    [[nodiscard]] std::shared_ptr<FileProviderServiceDelegate> delegate() const { return _delegate; }

    /// The status that an extension's status word stands for; Undefined for an unknown word.
    [[nodiscard]] static SyncResult::Status syncStatusFromWord(const QString &word);

    /// Stores the status last reported for the account with the key (its user id at host with port).
    void setLatestReceivedSyncStatus(const QString &accountKey, SyncResult::Status status);
    /// The status last reported by the account's extension; Undefined when none was.
    [[nodiscard]] SyncResult::Status latestReceivedSyncStatusForAccount(const AccountPtr &account) const;

Q_SIGNALS:
    void syncStateChanged(const Vyn::AccountPtr &account, Vyn::SyncResult::Status state);
    /// The extension of the domain will not sync the item (its path and file name) for the reason.
    void itemExcludedFromSync(const QString &domainIdentifier, const QString &relativePath, const QString &fileName,
        const QString &reason);
    /// The server has no room for the item; each size is -1 when the extension sent none.
    void insufficientQuotaForItem(const QString &domainIdentifier, const QString &relativePath, const QString &fileName,
        qint64 fileBytes, qint64 availableBytes);
    /// The server has no room for some uploads of the domain.
    void insufficientQuotaSummary(const QString &domainIdentifier);
    void showFileActionsDialog(const QString &fileId, const QString &localFile, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);
    void openItemInBrowserRequested(const QString &fileId, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);
    void copyInternalLinkRequested(const QString &fileId, const QString &remoteItemPath,
        const QString &fileProviderDomainIdentifier);

private:
    friend class FileProviderServiceDelegate;
    /// Stores and announces a status word reported for the domain's account.
    void handleSyncStatusReport(const QString &word, const QString &domainIdentifier);

    std::shared_ptr<FileProviderServiceDelegate> _delegate;
    // Written by the extensions' connections, read by the GUI thread.
    mutable QReadWriteLock _syncStatusLock;
    QHash<QString, SyncResult::Status> _syncStatusByAccount;
};

} // namespace Vyn::Mac
