#pragma once

#include "platform/xpc/xpcconnection.h"

#include <QMutex>
#include <QString>

#include <optional>

namespace Vyn::Mac {

class FileProviderService;

/**
 * The object that every connection of a File Provider extension exports: it receives the
 * extension's requests and reports, on that connection's thread, and hands each to its service on
 * the service's thread. Connections keep it alive on their own, so it may outlive its service;
 * once the service is gone (setService(nullptr)) what arrives is dropped.
 *
 * It answers the messages of FileProviderProtocols::appProtocol(); a null text counts as empty.
 */
class FileProviderServiceDelegate : public Platform::XpcExportedObject
{
public:
    explicit FileProviderServiceDelegate(FileProviderService *service);

    void handleMessage(const QString &selector, const QCborArray &arguments, const Platform::XpcReplyBlock &reply) override;

    void setService(FileProviderService *service);

    void presentFileActions(const QString &fileId, const QString &path, const QString &remoteItemPath,
        const QString &domainIdentifier);
    void openItemInBrowser(const QString &fileId, const QString &remoteItemPath, const QString &domainIdentifier);
    void copyInternalLinkForItem(const QString &fileId, const QString &remoteItemPath, const QString &domainIdentifier);
    void reportItemExcludedFromSync(const QString &relativePath, const QString &fileName, const QString &reason,
        const QString &domainIdentifier);
    /// A size the extension did not send is std::nullopt.
    void reportInsufficientQuotaForItem(const QString &relativePath, const QString &fileName,
        std::optional<qint64> fileBytes, std::optional<qint64> availableBytes, const QString &domainIdentifier);
    void reportInsufficientQuotaSummaryForDomainIdentifier(const QString &domainIdentifier);
    /// One of the extensions' status words ("SYNC_STARTED", ...) for the domain's account.
    void reportSyncStatus(const QString &status, const QString &domainIdentifier);

private:
    /// Runs @p work on the service's thread with the service, unless there is no service.
    template<typename Work>
    bool post(Work work);

    // Cleared by the service's destructor while a connection's thread may be posting.
    QMutex _serviceMutex;
    FileProviderService *_service;
};

} // namespace Vyn::Mac
