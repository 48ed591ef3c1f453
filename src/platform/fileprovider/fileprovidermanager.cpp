#include "fileprovidermanager.h"

#include <QDir>
#include <QFile>

namespace Vyn::Platform {

using Operation = FileProviderRegistry::Operation;

FileProviderManager::FileProviderManager(FileProviderRegistry *registry, const FileProviderDomain &domain)
    : _registry(registry)
    , _domain(domain)
{
}

void FileProviderManager::disconnect(const QString &reason, int options, const ErrorHandler &handler)
{
    Q_UNUSED(options)
    _registry->updateDomain(_domain.identifier, Operation::Disconnect, [reason](FileProviderRegistry::DomainState &state) {
        state.connected = false;
        state.disconnectionReason = reason;
    }, handler);
}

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
        _registry->post([handler] {
            handler(FileProviderError::make(FileProviderError::NoSuchItem, QStringLiteral("The container is not served by this domain")));
        });
        return;
    }
    _registry->updateDomain(_domain.identifier, Operation::SignalEnumerator, [](FileProviderRegistry::DomainState &state) {
        ++state.enumerationSignals;
    }, handler);
}

void FileProviderManager::getUserVisibleUrl(const QString &itemIdentifier, const UrlHandler &handler)
{
    FileProviderRegistry *registry = _registry;
    const QString identifier = _domain.identifier;
    _registry->post([registry, identifier, itemIdentifier, handler] {
        if (const FileProviderError fault = registry->takeFault(Operation::GetUserVisibleUrl); fault.isError()) {
            handler({}, fault);
            return;
        }
        if (!registry->domainState(identifier)) {
            handler({}, FileProviderError::make(FileProviderError::NoSuchDomain, QStringLiteral("The domain is not registered")));
            return;
        }
        if (itemIdentifier != FileProviderItem::rootContainer) {
            handler({}, FileProviderError::make(FileProviderError::NoSuchItem, QStringLiteral("The item is not served by this domain")));
            return;
        }
        const QString root = registry->rootPath(identifier);
        if (!QDir().mkpath(root)) {
            handler({}, FileProviderError::make(FileProviderError::StorageFailure, QStringLiteral("The domain's folder cannot be created")));
            return;
        }
        QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        handler(root, {});
    });
}

void FileProviderManager::signalErrorResolved(const FileProviderError &error, const ErrorHandler &handler)
{
    Q_UNUSED(error)
    _registry->updateDomain(_domain.identifier, Operation::SignalErrorResolved, [](FileProviderRegistry::DomainState &state) {
        ++state.resolvedErrors;
    }, handler);
}

} // namespace Vyn::Platform
