// The file manager bridge's broker:
//
//     holvane-findersync-broker --service NAME [--version-string VERSION] [--allow EXECUTABLE]...
//
// serves the broker protocol on the named service NAME until it is stopped. Its peers are the
// application and the file manager's extension: the programs beside it, the file manager, and
// every EXECUTABLE given.
#include "findersyncbroker.h"

#include "xpc/findersyncprotocols.h"
#include "xpc/xpclistener.h"
#include "xpc/xpcpeercheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

using namespace Vyn;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption service(QStringLiteral("service"), QStringLiteral("The service name to serve."), QStringLiteral("name"));
    const QCommandLineOption version(QStringLiteral("version-string"), QStringLiteral("The version to report."), QStringLiteral("version"),
        QStringLiteral(VYN_BROKER_VERSION));
    const QCommandLineOption allow(QStringLiteral("allow"), QStringLiteral("A further peer executable."), QStringLiteral("path"));
    parser.addOptions({service, version, allow});
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet(service)) {
        std::fputs("holvane-findersync-broker: --service is missing\n", stderr);
        return 2;
    }

    const QDir programs(QCoreApplication::applicationDirPath());
    Platform::XpcPeerCheck::allowExecutable(programs.filePath(QStringLiteral("holvane")));
    Platform::XpcPeerCheck::allowExecutable(QStringLiteral("/usr/bin/nautilus"));
    for (const QString &path : parser.values(allow))
        Platform::XpcPeerCheck::allowExecutable(path);

    const auto broker = std::make_shared<Mac::FinderSyncBroker>(parser.value(version));
    const auto listener = Platform::XpcListener::forService(parser.value(service));
    listener->setDelegate([broker](const std::shared_ptr<Platform::XpcConnection> &connection) {
        connection->setExportedInterface(Mac::FinderSyncProtocols::brokerProtocol());
        connection->setExportedObject(broker);
        connection->resume();
        return true;
    });
    if (!listener->resume())
        return 1;
    // The broker lives as long as its session: when the session's runtime folder, and with it the
    // socket, is gone, nobody can reach it any more.
    const QString socketPath = Platform::XpcPeerCheck::socketDirectory() + QLatin1Char('/') + parser.value(service);
    QTimer sessionCheck;
    QObject::connect(&sessionCheck, &QTimer::timeout, &app, [socketPath] {
        if (!QFileInfo::exists(socketPath))
            QCoreApplication::quit();
    });
    sessionCheck.start(2000);
    return app.exec();
}
