#pragma once

#include "fileprovidertypes.h"

#include <QString>

#include <functional>
#include <memory>

namespace Vyn::Platform {

class XpcConnection;

/**
 * A named service that a domain's extension offers on the domain's root: the extension serves it
 * as a named listener of the link (see socketName()), and the application gets connections to it
 * here. Services are handed out by FileProviderManager::getServiceWithName.
 */
class FileProviderExtensionService
{
public:
    using ConnectionHandler = std::function<void(const std::shared_ptr<XpcConnection> &connection, const FileProviderError &error)>;

    /// A service of the domain's extension, which must run @p extensionExecutable when given.
    FileProviderExtensionService(const QString &name, const QString &domainIdentifier, const QString &extensionExecutable = {});

    [[nodiscard]] QString name() const { return _name; }
    /// The domain whose extension offers the service.
    [[nodiscard]] QString domainIdentifier() const { return _domainIdentifier; }

    /// A new connection to the service, not yet resumed; the handler runs once, on a thread of its
    /// own. The peer is checked by the link when the connection is resumed: it must be on the
    /// link's allow-list and, when the service names one, run the extension's executable.
    void getFileProviderConnection(const ConnectionHandler &handler) const;

    /// The name of the link's listener by which the extension of @p domainIdentifier serves the
    /// service @p serviceName; short enough for a socket path.
    [[nodiscard]] static QString socketName(const QString &domainIdentifier, const QString &serviceName);

private:
    QString _name;
    QString _domainIdentifier;
    QString _extensionExecutable;
};

} // namespace Vyn::Platform
