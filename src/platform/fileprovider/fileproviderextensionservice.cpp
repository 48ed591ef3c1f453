#include "fileproviderextensionservice.h"

#include "xpc/xpcconnection.h"

#include <QCryptographicHash>
#include <QThreadPool>

namespace Vyn::Platform {

FileProviderExtensionService::FileProviderExtensionService(const QString &name, const QString &domainIdentifier)
    : _name(name)
    , _domainIdentifier(domainIdentifier)
{
}

void FileProviderExtensionService::getFileProviderConnection(const ConnectionHandler &handler) const
{
    const QString socket = socketName(_domainIdentifier, _name);
    QThreadPool::globalInstance()->start([socket, handler] { handler(XpcConnection::toService(socket), {}); });
}

QString FileProviderExtensionService::socketName(const QString &domainIdentifier, const QString &serviceName)
{
    // Socket paths are short (108 bytes): the service name enters as a digest.
    const QByteArray digest = QCryptographicHash::hash(serviceName.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return QStringLiteral("fp-%1-%2").arg(domainIdentifier, QString::fromLatin1(digest));
}

} // namespace Vyn::Platform
