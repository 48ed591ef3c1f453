#pragma once

#include <QObject>
#include <QPointer>

namespace Vyn::Mac {

class FileProviderDomainManager;
class FileProviderService;
class FileProviderXPC;

/**
 * The entry point into the File Provider integration, in which each account is served as one
 * system-managed domain by an extension outside the application. It owns the report service of the
 * extensions and, once configured, the client that talks to them.
 *
 * On this system the domains are the platform's stand-in registry, and the integration is offered
 * only where the developer setting switches it on (ConfigFile::fileProviderDeveloperMode).
 * Without it the singleton, its domain manager and its service exist all the same, available() is
 * false and no client is ever made.
 */
class FileProvider : public QObject
{
    Q_OBJECT
public:
    /// The singleton; the first call creates it without a parent.
    static FileProvider *instance();
    ~FileProvider() override;

    /// Whether File Provider mode may be used: only where the developer setting is on.
    [[nodiscard]] static bool available();

    /// Creates the client of the extensions anew, replacing the previous one, and brings it up;
    /// nothing where File Provider is not available. Main thread only.
    void configureXPC();

    /// The client of the extensions; null until configureXPC() made one.
    [[nodiscard]] FileProviderXPC *xpc() const;
    /// The manager of the domains, one per account; never null.
    [[nodiscard]] FileProviderDomainManager *domainManager() const { return _domainManager; }
    /// The service that receives the extensions' requests and reports; never null.
    [[nodiscard]] FileProviderService *service() const { return _service; }

private:
    explicit FileProvider(QObject *parent = nullptr);

    static FileProvider *_instance;
    FileProviderDomainManager *_domainManager = nullptr;
    QPointer<FileProviderXPC> _xpc;
    FileProviderService *_service = nullptr;
};

} // namespace Vyn::Mac
