/*
 * Carries out the operations on one domain by handing work to the registry's single worker thread,
 * where the handlers run too. Operations that change stored state pass a small change function to
 * updateDomain, which loads, alters and saves the domain's record. The two lookups, for a path and
 * for a service, post their own work and go through the same opening steps: take an injected
 * fault, check that the domain is registered, check the item. The service lookup may also start
 * the extension program and wait for its socket, which holds up later work of the same registry.
 */
#include "fileprovidermanager.h"

#include "fileproviderextensionservice.h"
#include "xpc/xpcpeercheck.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

namespace Vyn::Platform {

using Operation = FileProviderRegistry::Operation;

// Keeps a plain pointer and a copy of the domain. The operations use only the identifier and read
// the current state from the registry each time.
FileProviderManager::FileProviderManager(FileProviderRegistry *registry, const FileProviderDomain &domain)
    : _registry(registry)
    , _domain(domain)
{
}

// Stores the reason together with the offline flag in one save. Disconnecting again replaces the
// earlier reason.
void FileProviderManager::disconnect(const QString &reason, int options, const ErrorHandler &handler)
{
    Q_UNUSED(options)
    _registry->updateDomain(_domain.identifier, Operation::Disconnect, [reason](FileProviderRegistry::DomainState &state) {
        state.connected = false;
        state.disconnectionReason = reason;
    }, handler);
}

// Clears the reason along with setting the flag, so a connected domain carries no stale text.
void FileProviderManager::reconnect(const ErrorHandler &handler)
{
    _registry->updateDomain(_domain.identifier, Operation::Reconnect, [](FileProviderRegistry::DomainState &state) {
        state.connected = true;
        state.disconnectionReason.clear();
    }, handler);
}

void FileProviderManager::signalEnumerator(const QString &containerIdentifier, const ErrorHandler &handler)
{
    if (containerIdentifier != FileProviderItem::workingSet && containerIdentifier != FileProviderItem::rootContainer) {
        // The refusal is posted instead of called directly, so the handler still runs on the
        // worker thread and in its turn after earlier calls.
        _registry->post([handler] {
            handler(FileProviderError::make(FileProviderError::NoSuchItem, QStringLiteral("The container is not served by this domain")));
        });
        return;
    }
    // Both accepted containers raise the same counter: one signal for the working set and one for
    // the root add 2.
    _registry->updateDomain(_domain.identifier, Operation::SignalEnumerator, [](FileProviderRegistry::DomainState &state) {
        ++state.enumerationSignals;
    }, handler);
}

void FileProviderManager::getUserVisibleUrl(const QString &itemIdentifier, const UrlHandler &handler)
{
    // The work captures the registry and the identifier but not this, so the manager may be gone
    // by the time it runs.
    FileProviderRegistry *registry = _registry;
    const QString identifier = _domain.identifier;
    _registry->post([registry, identifier, itemIdentifier, handler] {
        if (const FileProviderError fault = registry->takeFault(Operation::GetUserVisibleUrl); fault.isError()) {
            handler({}, fault);
            return;
        }
        const auto state = registry->domainState(identifier);
        if (!state) {
            handler({}, FileProviderError::make(FileProviderError::NoSuchDomain, QStringLiteral("The domain is not registered")));
            return;
        }
        // An unknown item looks up as an empty string, which isItemPath() refuses, so one test
        // covers both a missing entry and a path that leads out of the folder.
        const bool isRoot = itemIdentifier == FileProviderItem::rootContainer;
        // The registry file is ours, but what it says is checked where it names a path.
        if (!isRoot && !FileProviderRegistry::isItemPath(state->items.value(itemIdentifier))) {
            handler({}, FileProviderError::make(FileProviderError::NoSuchItem, QStringLiteral("The item is not served by this domain")));
            return;
        }
        // The root is created on demand, since adding a domain succeeds even when its folder could
        // not be made. For an existing folder mkpath() simply succeeds.
        const QString root = registry->rootPath(identifier);
        if (!QDir().mkpath(root)) {
            handler({}, FileProviderError::make(FileProviderError::StorageFailure, QStringLiteral("The domain's folder cannot be created")));
            return;
        }
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // A stored "docs/./a.txt" gives the root followed by "/docs/a.txt". Whether the item
        // exists on disk is not checked.
        handler(isRoot ? root : root + QLatin1Char('/') + QDir::cleanPath(state->items.value(itemIdentifier)), {});
    });
}

// Only a count is kept; the error itself is not recorded.
void FileProviderManager::signalErrorResolved(const FileProviderError &error, const ErrorHandler &handler)
{
    Q_UNUSED(error)
    _registry->updateDomain(_domain.identifier, Operation::SignalErrorResolved, [](FileProviderRegistry::DomainState &state) {
        ++state.resolvedErrors;
    }, handler);
}

namespace {
/// Whether a listener answers on the link's socket @p name (a socket file may outlive its listener).
bool fileProviderServiceListens(const QString &name)
{
    // Probes by really connecting, for at most 500 ms, and drops the connection at once. Without a
    // socket directory there is nothing to ask, so the answer is no.
    const QString directory = XpcPeerCheck::socketDirectory();
    if (directory.isEmpty())
        return false;
    QLocalSocket probe;
    probe.connectToServer(directory + QLatin1Char('/') + name);
    const bool listening = probe.waitForConnected(500);
    probe.abort();
    return listening;
}
} // namespace

void FileProviderManager::getServiceWithName(const QString &serviceName, const QString &itemIdentifier, const ServiceHandler &handler)
{
    FileProviderRegistry *registry = _registry;
    const QString identifier = _domain.identifier;
    _registry->post([registry, identifier, serviceName, itemIdentifier, handler] {
        if (const FileProviderError fault = registry->takeFault(Operation::GetService); fault.isError()) {
            handler({}, fault);
            return;
        }
        if (!registry->domainState(identifier)) {
            handler({}, FileProviderError::make(FileProviderError::NoSuchDomain, QStringLiteral("The domain is not registered")));
            return;
        }
        if (itemIdentifier != FileProviderItem::rootContainer) {
            handler({}, FileProviderError::make(FileProviderError::NoSuchItem, QStringLiteral("Only the root container offers services")));
            return;
        }
        QString program;
        QStringList arguments;
        bool launch = false;
        {
            // The three settings are copied under one lock so that they belong together. The lock
            // is released before the slow part, so setExtensionProgram() need not wait for a
            // launch.
            const QMutexLocker locker(&registry->_extensionMutex);
            program = registry->_extensionProgram;
            arguments = registry->_extensionArguments;
            launch = registry->_launchesExtension;
        }
        const QString socket = FileProviderExtensionService::socketName(identifier, serviceName);
        bool listening = fileProviderServiceListens(socket);
        // An extension that already listens is used as it is. A program is started only when
        // launching is on and a program is set.
        if (!listening && launch && !program.isEmpty()) {
            if (QProcess::startDetached(program, QStringList{QStringLiteral("--domain"), identifier} + arguments)) {
                // A started process is not ready until its listener answers, so the socket is
                // probed every 20 ms or so. A probe begun just before the deadline may end a
                // little after it.
                const QDeadlineTimer deadline(FileProviderRegistry::extensionStartWaitMs);
                while (!listening && !deadline.hasExpired()) {
                    QThread::msleep(20);
                    listening = fileProviderServiceListens(socket);
                }
            }
        }
        if (!listening) {
            handler({}, FileProviderError::make(FileProviderError::ServiceUnavailable,
                QStringLiteral("The extension of the domain offers no service %1").arg(serviceName)));
            return;
        }
        // The program goes along even when it was not launched here, so the service can require
        // the peer to run it. No connection is opened yet.
        handler(std::make_shared<FileProviderExtensionService>(serviceName, identifier, program), {});
    });
}

} // namespace Vyn::Platform
