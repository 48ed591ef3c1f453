#pragma once

#include "fileproviderregistry.h"

namespace Vyn::Platform {

class FileProviderExtensionService;

/**
 * The manager of one registered File Provider domain: connects and disconnects it, asks for its
 * working set to be enumerated again, tells where the user sees it, and takes errors back. Like the
 * registry's operations, each completes once on the registry's worker thread; the connection state
 * is kept in the registry, so it outlives the program.
 *
 * A manager made by FileProviderRegistry::managerForDomain must not outlive its registry.
 */
class FileProviderManager
{
public:
    using ErrorHandler = FileProviderRegistry::ErrorHandler;
    using UrlHandler = std::function<void(const QString &path, const FileProviderError &error)>;
    using ServiceHandler = std::function<void(const std::shared_ptr<FileProviderExtensionService> &service, const FileProviderError &error)>;

    FileProviderManager(FileProviderRegistry *registry, const FileProviderDomain &domain);

    [[nodiscard]] FileProviderDomain domain() const { return _domain; }

    /// Takes the domain offline; the system shows @p reason to the user. The options are the
    /// framework's (1: temporary).
    void disconnect(const QString &reason, int options, const ErrorHandler &handler);
    /// Brings the domain back online.
    void reconnect(const ErrorHandler &handler);
    /// Asks for the container (FileProviderItem::workingSet) to be enumerated again.
    void signalEnumerator(const QString &containerIdentifier, const ErrorHandler &handler);
    /// The local path where the user sees the item: the root container, or an item whose path the
    /// extension recorded (FileProviderRegistry::setItemPath); other items give NoSuchItem.
    void getUserVisibleUrl(const QString &itemIdentifier, const UrlHandler &handler);
    /// The service named @p serviceName that the domain's extension offers on the item (only the
    /// root container offers services). When no extension serves the domain yet, the registry's
    /// extension program is started for it, as the system would, and given a few seconds to offer
    /// its services; ServiceUnavailable when it offers none by that name.
    void getServiceWithName(const QString &serviceName, const QString &itemIdentifier, const ServiceHandler &handler);
    /// Tells the domain that the error no longer holds.
    void signalErrorResolved(const FileProviderError &error, const ErrorHandler &handler);

private:
    FileProviderRegistry *_registry;
    FileProviderDomain _domain;
};

} // namespace Vyn::Platform
