#include "fileproviderextensionservice.h"

#include "xpc/xpcconnection.h"

#include <QCryptographicHash>
#include <QThreadPool>

namespace Vyn::Platform {

FileProviderExtensionService::FileProviderExtensionService(const QString &name, const QString &domainIdentifier,
    const QString &extensionExecutable)
    : _name(name)
    , _domainIdentifier(domainIdentifier)
    , _extensionExecutable(extensionExecutable)
{
}

void FileProviderExtensionService::getFileProviderConnection(const ConnectionHandler &handler) const
{
    const QString socket = socketName(_domainIdentifier, _name);
    QThreadPool::globalInstance()->start([socket, executable = _extensionExecutable, handler] {
        const auto connection = XpcConnection::toService(socket);
        // Whoever took the service's name must be the extension itself: it is sent secrets.
        connection->setRequiredPeerExecutable(executable);
        handler(connection, {});
    });
}

QString FileProviderExtensionService::socketName(const QString &domainIdentifier, const QString &serviceName)
{
    // Socket paths are short (108 bytes): the service name enters as a digest.
    const QByteArray digest = QCryptographicHash::hash(serviceName.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return QStringLiteral("fp-%1-%2").arg(domainIdentifier, QString::fromLatin1(digest));
}

} // namespace Vyn::Platform
