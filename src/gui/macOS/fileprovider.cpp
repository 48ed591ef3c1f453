/*
 * Holds the singleton that ties the domain manager, the report service and the client of the
 * extensions together. The constructor brings up the first two at once, while the client waits for
 * configureXPC(), which may run again to replace it.
 */
#include "fileprovider.h"

#include "fileproviderdomainmanager.h"
#include "fileprovideritemmetadata.h"
#include "fileproviderservice.h"
#include "fileproviderxpc.h"
#include "libsync/configfile.h"

#include <QLoggingCategory>
#include <QThread>

namespace Vyn::Mac {

namespace {
Q_LOGGING_CATEGORY(lcMacFileProvider, "holvane.gui.macfileprovider", QtInfoMsg)
}

FileProvider *FileProvider::_instance = nullptr;

FileProvider *FileProvider::instance()
{
    if (!_instance)
        _instance = new FileProvider;
    return _instance;
}

FileProvider::FileProvider(QObject *parent)
    : QObject(parent)
{
    qCDebug(lcMacFileProvider) << "Initializing...";
    qRegisterMetaType<FileProviderItemMetadata>();
    _domainManager = new FileProviderDomainManager(this);
    _domainManager->start();
    _service = new FileProviderService(this);
    qCDebug(lcMacFileProvider) << "Initialised file provider service.";
}

FileProvider::~FileProvider()
{
    _instance = nullptr;
    // The children are deleted here in a fixed order, before QObject's destructor would do it;
    // _xpc may be null, which delete ignores.
    delete _service;
    delete _xpc;
    delete _domainManager;
}

FileProviderXPC *FileProvider::xpc() const
{
    return _xpc;
}

bool FileProvider::available()
{
    // There are no File Provider domains of the system's here; the stand-in registry serves them
    // to developers who ask for it.
    return ConfigFile().fileProviderDeveloperMode();
}

void FileProvider::configureXPC()
{
    if (!available()) {
        qCInfo(lcMacFileProvider) << "Skipping file provider XPC configuration on unsupported macOS version.";
        return;
    }
    Q_ASSERT(QThread::currentThread() == thread());
    auto *previous = _xpc.data();
    // The new client takes its place before the old one is deleted, so that xpc() returns neither
    // null nor the dying object in between.
    _xpc = new FileProviderXPC(this);
    delete previous;
    qCInfo(lcMacFileProvider) << "Initialised file provider XPC.";
    _xpc->connectToFileProviderDomains();
    _xpc->authenticateFileProviderDomains();
    _xpc->setIgnoreList();
}

} // namespace Vyn::Mac
