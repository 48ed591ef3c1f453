#include "fileprovider.h"

#include "fileproviderservice.h"
#include "fileproviderxpc.h"

#include <QLoggingCategory>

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
    _service = new FileProviderService(this);
    qCDebug(lcMacFileProvider) << "Initialised file provider service.";
}

FileProvider::~FileProvider()
{
    _instance = nullptr;
    delete _service;
    delete _xpc;
}

FileProviderXPC *FileProvider::xpc() const
{
    return _xpc;
}

bool FileProvider::available()
{
    // File Provider domains are a facility of the macOS desktop; this build runs elsewhere.
    return false;
}

void FileProvider::configureXPC()
{
    if (!available()) {
        qCInfo(lcMacFileProvider) << "Skipping file provider XPC configuration on unsupported macOS version.";
        return;
    }
}

} // namespace Vyn::Mac
