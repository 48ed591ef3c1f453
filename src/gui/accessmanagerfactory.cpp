#include "accessmanagerfactory.h"

#include "csync/filesystem.h"
#include "libsync/accessmanager.h"

#include <QLoggingCategory>
#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcAccessManagerFactory, "holvane.gui.accessmanagerfactory", QtInfoMsg)

QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    // The cache keeps what the servers answered (avatars, previews of the user's files): it is
    // the user's alone, also when an earlier version made it readable to others.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (QString error; !FileSystem::makePrivateFolder(folder, &error)) {
        qCWarning(lcAccessManagerFactory) << "Not caching network answers on disk:" << error;
        return manager;
    }
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(folder);
    manager->setCache(cache);
    return manager;
}

} // namespace Vyn
