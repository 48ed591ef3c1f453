#include "fileproviderservice.h"

#include <QLoggingCategory>

namespace Vyn::Mac {

namespace {
Q_LOGGING_CATEGORY(lcMacFileProviderService, "holvane.gui.macfileproviderservice", QtInfoMsg)
}

FileProviderService::FileProviderService(QObject *parent)
    : QObject(parent)
{
    qCDebug(lcMacFileProviderService) << "FileProviderService created";
}

FileProviderService::~FileProviderService()
{
    qCDebug(lcMacFileProviderService) << "FileProviderService destroyed";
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
    const QString key = account->userIdAtHostWithPort();
    const QReadLocker locker(&_syncStatusLock);
    return _syncStatusByAccount.value(key, SyncResult::Undefined);
}

} // namespace Vyn::Mac
