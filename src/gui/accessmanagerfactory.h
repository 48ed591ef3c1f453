#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace Vyn {

/**
 * The network access of the tray's QML engine: the sync library's access manager with an on-disk
 * cache in the application's cache location, so that images and other QML loads go through the
 * client's own network settings and are fetched once.
 */
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
};

} // namespace Vyn
