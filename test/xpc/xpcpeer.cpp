// A process at the far end of a link, for the link's tests:
//
//     xpcpeer SOCKET TOKEN_HEX [ALLOWED_EXECUTABLE...]
//
// connects to the anonymous listener at SOCKET, sends a handshake and prints "handshake" when it
// is answered; prints "invalidated" and exits with 3 when the connection ends.
#include "xpc/findersyncprotocols.h"
#include "xpc/xpcconnection.h"
#include "xpc/xpcpeercheck.h"
#include "xpc/xpcremoteproxy.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace Vyn::Platform;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3)
        return 2;
    for (const QString &allowed : arguments.mid(3))
        XpcPeerCheck::allowExecutable(allowed);
    const auto connection = XpcConnection::toEndpoint({arguments.at(1), QByteArray::fromHex(arguments.at(2).toLatin1())});
    connection->setRemoteObjectInterface(Vyn::Mac::FinderSyncProtocols::appProtocol());
    connection->setInvalidationHandler([] {
        std::puts("invalidated");
        std::fflush(stdout);
        std::_Exit(3);
    });
    connection->resume();
    connection->remoteObjectProxyWithErrorHandler({})->send(QStringLiteral("performHandshakeWithReply:"), {}, [](const QCborArray &) {
        std::puts("handshake");
        std::fflush(stdout);
    });
    return app.exec();
}
