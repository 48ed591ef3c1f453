#pragma once

#include "platform/fileprovider/fileproviderextensionservice.h"
#include "platform/fileprovider/fileprovidermanager.h"
#include "platform/xpc/xpcconnection.h"
#include "platform/xpc/xpcremoteproxy.h"

#include <QCborArray>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace Vyn::Mac {

class FileProviderService;

/**
 * Turns the application's File Provider domains into live links to their extensions: the
 * domains' managers, the communication service each extension offers on its domain's root, a
 * connection to each service, and from each connection the remote object of the extension, keyed
 * by the domain it serves. Each function blocks until the platform answered everything it asked;
 * the requests of one stage go out together.
 *
 * The whole chain runs for all domains; a repair runs the last three functions for one domain's
 * manager.
 */
namespace FileProviderXPCUtils {

/// One domain's link to its extension: the connection and the proxy that sends over it. Holding
/// it keeps the connection open.
struct RemoteService
{
    std::shared_ptr<Platform::XpcConnection> connection;
    std::shared_ptr<Platform::XpcRemoteProxy> proxy;

    [[nodiscard]] bool isNull() const { return !proxy; }
};

/// A connection to the communication service of one domain, not yet resumed.
struct ServiceConnection
{
    /// The domain whose service was resolved: the only one the connection may speak for.
    QString domainIdentifier;
    std::shared_ptr<Platform::XpcConnection> connection;
};

using Managers = QList<std::shared_ptr<Platform::FileProviderManager>>;
using Services = QList<QHash<QString, std::shared_ptr<Platform::FileProviderExtensionService>>>;
using DomainServices = QHash<QString, RemoteService>;

/// The manager of every domain of the application.
[[nodiscard]] Managers getDomainManagers();
/// One entry per domain whose extension offers a service on its root: the service's name and the
/// service.
[[nodiscard]] Services getFileProviderServices(const Managers &managers);
/// A new connection to every service named as the extensions' communication service.
[[nodiscard]] QList<ServiceConnection> connectToFileProviderServices(const Services &services);
/// Sets up and resumes each connection, exporting @p service's delegate (nothing when null), and
/// keeps the remote object of every extension that names the domain it was reached through.
[[nodiscard]] DomainServices processClientCommunicationConnections(const QList<ServiceConnection> &connections,
    FileProviderService *service);
/// The resumed connection's proxy for the extensions' protocol.
[[nodiscard]] RemoteService getRemoteServiceObject(const std::shared_ptr<Platform::XpcConnection> &connection);
/// The identifier of the domain the extension says it serves; empty when it does not say in time.
[[nodiscard]] QString getFileProviderDomainIdentifier(const RemoteService &remote);

/// Sends @p selector and waits for its reply at most replyTimeout(); nothing when the extension
/// did not answer in time or the message could not be delivered.
[[nodiscard]] std::optional<QCborArray> sendAndWait(const RemoteService &remote, const QString &selector,
    const QCborArray &arguments = {});
/// Sends a message without reply; nothing is sent for a null @p remote.
void send(const RemoteService &remote, const QString &selector, const QCborArray &arguments = {});

/// How long a reply is waited for: one second unless a test set another time.
[[nodiscard]] std::chrono::milliseconds replyTimeout();
/// Replaces the reply time-out; zero restores one second.
void setReplyTimeoutForTesting(std::chrono::milliseconds timeout);

} // namespace FileProviderXPCUtils

} // namespace Vyn::Mac
