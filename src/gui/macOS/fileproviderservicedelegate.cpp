#include "fileproviderservicedelegate.h"

#include "fileproviderservice.h"

#include <QLoggingCategory>

namespace Vyn::Mac {

namespace {
Q_LOGGING_CATEGORY(lcMacFileProviderServiceDelegate, "holvane.gui.macfileproviderservice", QtInfoMsg)
}

FileProviderServiceDelegate::FileProviderServiceDelegate(FileProviderService *service)
    : _service(service)
{
}

void FileProviderServiceDelegate::setService(FileProviderService *service)
{
    const QMutexLocker locker(&_serviceMutex);
    _service = service;
}

template<typename Work>
bool FileProviderServiceDelegate::post(Work work)
{
    const QMutexLocker locker(&_serviceMutex);
    if (!_service)
        return false;
    // Queued with the service as context: should the service go before the event loop gets to
    // it, the call is dropped with it.
    FileProviderService *service = _service;
    QMetaObject::invokeMethod(service, [service, work = std::move(work)] { work(service); }, Qt::QueuedConnection);
    return true;
}

void FileProviderServiceDelegate::presentFileActions(const QString &fileId, const QString &path, const QString &remoteItemPath,
    const QString &domainIdentifier)
{
    qCDebug(lcMacFileProviderServiceDelegate) << "Should present file actions for item with fileId:" << fileId << "and path:" << path
                                              << "remote item path:" << remoteItemPath << "domain identifier:" << domainIdentifier;
    post([=](FileProviderService *service) {
        Q_EMIT service->showFileActionsDialog(fileId, path, remoteItemPath, domainIdentifier);
    });
}

void FileProviderServiceDelegate::openItemInBrowser(const QString &fileId, const QString &remoteItemPath, const QString &domainIdentifier)
{
    qCDebug(lcMacFileProviderServiceDelegate) << "Should open item in browser with fileId:" << fileId << "remote item path:" << remoteItemPath
                                              << "domain identifier:" << domainIdentifier;
    post([=](FileProviderService *service) {
        Q_EMIT service->openItemInBrowserRequested(fileId, remoteItemPath, domainIdentifier);
    });
}

void FileProviderServiceDelegate::copyInternalLinkForItem(const QString &fileId, const QString &remoteItemPath, const QString &domainIdentifier)
{
    qCDebug(lcMacFileProviderServiceDelegate) << "Should copy internal link for fileId:" << fileId << "remote item path:" << remoteItemPath
                                              << "domain identifier:" << domainIdentifier;
    post([=](FileProviderService *service) {
        Q_EMIT service->copyInternalLinkRequested(fileId, remoteItemPath, domainIdentifier);
    });
}

void FileProviderServiceDelegate::reportItemExcludedFromSync(const QString &relativePath, const QString &fileName,
    const QString &reason, const QString &domainIdentifier)
{
    qCInfo(lcMacFileProviderServiceDelegate) << "File provider extension reported item excluded from sync:" << fileName << "for domain:" << domainIdentifier;
    post([=](FileProviderService *service) {
        Q_EMIT service->itemExcludedFromSync(domainIdentifier, relativePath, fileName, reason);
    });
}

void FileProviderServiceDelegate::reportInsufficientQuotaForItem(const QString &relativePath, const QString &fileName,
    std::optional<qint64> fileBytes, std::optional<qint64> availableBytes, const QString &domainIdentifier)
{
    qCInfo(lcMacFileProviderServiceDelegate) << "File provider extension reported insufficient-quota item:" << fileName << "for domain:" << domainIdentifier;
    const qint64 file = fileBytes.value_or(-1);
    const qint64 available = availableBytes.value_or(-1);
    post([=](FileProviderService *service) {
        Q_EMIT service->insufficientQuotaForItem(domainIdentifier, relativePath, fileName, file, available);
    });
}

void FileProviderServiceDelegate::reportInsufficientQuotaSummaryForDomainIdentifier(const QString &domainIdentifier)
{
    qCInfo(lcMacFileProviderServiceDelegate) << "File provider extension reported insufficient-quota summary for domain:" << domainIdentifier;
    post([=](FileProviderService *service) {
        Q_EMIT service->insufficientQuotaSummary(domainIdentifier);
    });
}

void FileProviderServiceDelegate::reportSyncStatus(const QString &status, const QString &domainIdentifier)
{
    qCDebug(lcMacFileProviderServiceDelegate) << "Received sync status from file provider extension:" << status << "for domain:" << domainIdentifier;
    // The account is looked up on the service's thread, where the accounts live and change.
    const bool posted = post([=](FileProviderService *service) {
        service->handleSyncStatusReport(status, domainIdentifier);
    });
    if (!posted)
        qCWarning(lcMacFileProviderServiceDelegate) << "No service available to report sync state";
}

} // namespace Vyn::Mac
