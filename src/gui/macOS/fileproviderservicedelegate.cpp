/*
 * Receives the messages of the extensions' connections and passes them to the service on the
 * service's own thread. handleMessage() picks a method by selector, that method logs the message
 * and wraps a signal or call in a work function, and post() queues it. The pointer to the service
 * is shared between threads and guarded by a mutex; once it is cleared, further messages are
 * dropped.
 */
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

// Arguments are positional, one for each colon in the selector:
// "reportSyncStatus:forDomainIdentifier:" takes the word at 0 and the domain at 1. A selector that
// matches no branch is ignored.
void FileProviderServiceDelegate::handleMessage(const QString &selector, const QCborArray &arguments, const Platform::XpcReplyBlock &reply)
{
    Q_UNUSED(reply) // none of the messages has a reply block
    // The link checked the arguments against the protocol: their number and types are right.
    const auto text = [&arguments](qsizetype index) { return arguments.at(index).toString(); };
    // Anything but an integer, such as null, becomes an empty optional. A sent 0 stays 0, so "no
    // bytes available" remains distinct from "not told".
    const auto bytes = [&arguments](qsizetype index) {
        const QCborValue value = arguments.at(index);
        return value.isInteger() ? std::optional<qint64>(value.toInteger()) : std::nullopt;
    };
    // The strings must equal the protocol's selectors to the letter, colons included. When a
    // message changes, its branch, its argument indexes and the method called have to change
    // together.
    if (selector == QLatin1String("reportSyncStatus:forDomainIdentifier:"))
        reportSyncStatus(text(0), text(1));
    else if (selector == QLatin1String("presentFileActions:path:remoteItemPath:withDomainIdentifier:"))
        presentFileActions(text(0), text(1), text(2), text(3));
    else if (selector == QLatin1String("openItemInBrowser:remoteItemPath:forDomainIdentifier:"))
        openItemInBrowser(text(0), text(1), text(2));
    else if (selector == QLatin1String("copyInternalLinkForItem:remoteItemPath:forDomainIdentifier:"))
        copyInternalLinkForItem(text(0), text(1), text(2));
    else if (selector == QLatin1String("reportItemExcludedFromSync:fileName:reason:forDomainIdentifier:"))
        reportItemExcludedFromSync(text(0), text(1), text(2), text(3));
    else if (selector == QLatin1String("reportInsufficientQuotaForItem:fileName:fileBytes:availableBytes:forDomainIdentifier:"))
        reportInsufficientQuotaForItem(text(0), text(1), bytes(2), bytes(3), text(4));
    else if (selector == QLatin1String("reportInsufficientQuotaSummaryForDomainIdentifier:"))
        reportInsufficientQuotaSummaryForDomainIdentifier(text(0));
}

// Waits for a post() in progress. Once it returns after setting null, no new work is queued for
// the old service; work queued earlier goes when that service is destroyed.
void FileProviderServiceDelegate::setService(FileProviderService *service)
{
    const QMutexLocker locker(&_serviceMutex);
    _service = service;
}

// Queues the work for the service's thread and returns true, or returns false if there is no
// service. True means queued, not done. The work runs after the caller has returned, so it must
// own whatever it uses.
template<typename Work>
bool FileProviderServiceDelegate::post(Work work)
{
    // Held until the call is queued: the service's destructor has to take the same mutex to clear
    // the pointer, so the service cannot vanish between the test and the use.
    const QMutexLocker locker(&_serviceMutex);
    if (!_service)
        return false;
    // Queued with the service as context: should the service go before the event loop gets to
    // it, the call is dropped with it.
    FileProviderService *service = _service;
    // Queued even when the caller is already on the service's thread, so the work never runs while
    // the mutex is held and may itself lead to another post().
    QMetaObject::invokeMethod(service, [service, work = std::move(work)] { work(service); }, Qt::QueuedConnection);
    return true;
}

void FileProviderServiceDelegate::presentFileActions(const QString &fileId, const QString &path, const QString &remoteItemPath,
    const QString &domainIdentifier)
{
    qCDebug(lcMacFileProviderServiceDelegate) << "Should present file actions for item with fileId:" << fileId << "and path:" << path
                                              << "remote item path:" << remoteItemPath << "domain identifier:" << domainIdentifier;
    // Capturing by value copies the strings behind the reference parameters, which may be gone
    // when the work runs. The result of post() is ignored: without a service the request is
    // dropped silently.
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
    // The signal takes the domain first, whereas the message carries it last. All four values are
    // strings, so the compiler would not notice a mix-up.
    post([=](FileProviderService *service) {
        Q_EMIT service->itemExcludedFromSync(domainIdentifier, relativePath, fileName, reason);
    });
}

void FileProviderServiceDelegate::reportInsufficientQuotaForItem(const QString &relativePath, const QString &fileName,
    std::optional<qint64> fileBytes, std::optional<qint64> availableBytes, const QString &domainIdentifier)
{
    qCInfo(lcMacFileProviderServiceDelegate) << "File provider extension reported insufficient-quota item:" << fileName << "for domain:" << domainIdentifier;
    // The signal carries plain numbers, so a missing size becomes -1. A file of 5000 bytes with no
    // available size sent arrives as 5000 and -1; with a full account it arrives as 5000 and 0.
    const qint64 file = fileBytes.value_or(-1);
    const qint64 available = availableBytes.value_or(-1);
    post([=](FileProviderService *service) {
        Q_EMIT service->insufficientQuotaForItem(domainIdentifier, relativePath, fileName, file, available);
    });
}

void FileProviderServiceDelegate::reportInsufficientQuotaSummaryForDomainIdentifier(const QString &domainIdentifier)
{
    qCInfo(lcMacFileProviderServiceDelegate) << "File provider extension reported insufficient-quota summary for domain:" << domainIdentifier;
    // Carries no item or sizes, only the domain that is short of room.
    post([=](FileProviderService *service) {
        Q_EMIT service->insufficientQuotaSummary(domainIdentifier);
    });
}

void FileProviderServiceDelegate::reportSyncStatus(const QString &status, const QString &domainIdentifier)
{
    qCDebug(lcMacFileProviderServiceDelegate) << "Received sync status from file provider extension:" << status << "for domain:" << domainIdentifier;
    // The account is looked up on the service's thread, where the accounts live and change.
    const bool posted = post([=](FileProviderService *service) {
        // This method is private to the service and reachable here through its friend declaration.
        service->handleSyncStatusReport(status, domainIdentifier);
    });
    // Of the reports here, this one alone checks whether it was queued; a lost status would leave
    // the remembered one out of date.
    if (!posted)
        qCWarning(lcMacFileProviderServiceDelegate) << "No service available to report sync state";
}

} // namespace Vyn::Mac
