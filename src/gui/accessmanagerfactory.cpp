#include "accessmanagerfactory.h"

#include "libsync/accessmanager.h"

#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace Vyn {

QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    manager->setCache(cache);
    return manager;
}

} // namespace Vyn
