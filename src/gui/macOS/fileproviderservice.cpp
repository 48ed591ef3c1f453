/*
 * Translates the sync status words of the extensions, remembers the latest status per account and
 * announces it. A report comes in through the delegate, is matched to an account by its domain
 * identifier, stored under the account's key and then emitted as syncStateChanged(). A read-write
 * lock guards the stored statuses, so they can be read and written from different threads.
 */
#include "fileproviderservice.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "fileproviderservicedelegate.h"
#include "libsync/account.h"

#include <QLoggingCategory>

namespace Vyn::Mac {

namespace {
Q_LOGGING_CATEGORY(lcMacFileProviderService, "holvane.gui.macfileproviderservice", QtInfoMsg)
}

FileProviderService::FileProviderService(QObject *parent)
    : QObject(parent)
{
    qCDebug(lcMacFileProviderService) << "Initializing file provider service";
    qCDebug(lcMacFileProviderService) << "FileProviderService created";
    // The delegate gets a plain pointer back to the service, which the destructor has to clear.
    _delegate = std::make_shared<FileProviderServiceDelegate>(this);
}

FileProviderService::~FileProviderService()
{
    qCDebug(lcMacFileProviderService) << "FileProviderService destroyed";
    // Connections may still share the delegate after this point. Clearing its pointer makes it
    // drop their later messages instead of reaching a destroyed service.
    _delegate->setService(nullptr);
}

SyncResult::Status FileProviderService::syncStatusFromWord(const QString &word)
{
    // Built once, on the first call. The match is exact: "SYNC_FINISHED" gives Success, while
    // "sync_finished" gives Undefined.
    static const QHash<QString, SyncResult::Status> statuses = {
        {QStringLiteral("SYNC_PREPARING"), SyncResult::SyncPrepare},
        {QStringLiteral("SYNC_STARTED"), SyncResult::SyncRunning},
        {QStringLiteral("SYNC_FINISHED"), SyncResult::Success},
        {QStringLiteral("SYNC_FAILED"), SyncResult::Error},
        {QStringLiteral("SYNC_PAUSED"), SyncResult::Paused},
    };
    return statuses.value(word, SyncResult::Undefined);
}

void FileProviderService::handleSyncStatusReport(const QString &word, const QString &domainIdentifier)
{
    // A report for a domain without an account is dropped and leaves the stored statuses as they
    // were.
    const AccountStatePtr accountState = AccountManager::instance()->accountFromFileProviderDomainIdentifier(domainIdentifier);
    if (!accountState) {
        qCWarning(lcMacFileProviderService) << "No account state found for domain identifier:" << domainIdentifier;
        return;
    }
    const AccountPtr account = accountState->account();
    if (!account) {
        qCWarning(lcMacFileProviderService) << "No account found for domain identifier:" << domainIdentifier;
        return;
    }
    const SyncResult::Status status = syncStatusFromWord(word);
    // An unknown word is still stored and announced, so Undefined replaces an earlier status such
    // as Success.
    if (status == SyncResult::Undefined)
        qCWarning(lcMacFileProviderService) << "Unknown sync state received:" << word;
    const QString accountKey = account->userIdAtHostWithPort();
    qCDebug(lcMacFileProviderService) << "Received sync state change for account" << accountKey << "state" << status;
    // Stored before the signal, so that a slot asking for the latest status already gets this one.
    setLatestReceivedSyncStatus(accountKey, status);
    Q_EMIT syncStateChanged(account, status);
}

void FileProviderService::setLatestReceivedSyncStatus(const QString &accountKey, SyncResult::Status status)
{
    const QWriteLocker locker(&_syncStatusLock);
    _syncStatusByAccount.insert(accountKey, status);
}

SyncResult::Status FileProviderService::latestReceivedSyncStatusForAccount(const AccountPtr &account) const
{
    if (!account)
        return SyncResult::Undefined;
    // The key is built before locking, which keeps the lock down to the lookup itself.
    const QString key = account->userIdAtHostWithPort();
    const QReadLocker locker(&_syncStatusLock);
    return _syncStatusByAccount.value(key, SyncResult::Undefined);
}

} // namespace Vyn::Mac
