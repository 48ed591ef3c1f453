// The stand-in of a File Provider domain's extension:
//
//     holvane-fileprovider-extension --domain IDENTIFIER [--state-directory DIR] [--allow EXECUTABLE]...
//         [--dirty-user-data] [--file-ids-unhandled] [--claim-domain IDENTIFIER]
//         [--hang-on SELECTOR]... [--die-on SELECTOR]... [--garbage-on SELECTOR]...
//
// serves the communication service of the domain's root until its socket is gone. Its peers are
// the application beside it and every EXECUTABLE given. What it keeps goes to
// DIR/IDENTIFIER/extension-state.json. The last options make it misbehave for tests.
#include "fileproviderextension.h"

#include "fileprovider/fileproviderextensionservice.h"
#include "fileprovider/fileproviderregistry.h"
#include "xpc/fileproviderprotocols.h"
#include "xpc/xpclistener.h"
#include "xpc/xpcpeercheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

using namespace Vyn;

// Turns the command line into Options, then puts the listener in place in a fixed order: peers
// allowed, delegate set, listener resumed, socket watched. Returns 2 when the domain identifier is
// unusable and 1 when the listener cannot be resumed; otherwise it returns what the event loop
// ends with.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption domain(QStringLiteral("domain"), QStringLiteral("The domain to serve."), QStringLiteral("identifier"));
    const QCommandLineOption stateDirectory(QStringLiteral("state-directory"), QStringLiteral("Where to keep the state."),
        QStringLiteral("directory"));
    const QCommandLineOption allow(QStringLiteral("allow"), QStringLiteral("A further peer executable."), QStringLiteral("path"));
    const QCommandLineOption dirty(QStringLiteral("dirty-user-data"), QStringLiteral("Claim local changes not yet uploaded."));
    const QCommandLineOption unhandled(QStringLiteral("file-ids-unhandled"), QStringLiteral("Do not handle changed file ids."));
    const QCommandLineOption claim(QStringLiteral("claim-domain"), QStringLiteral("Name another domain when asked."),
        QStringLiteral("identifier"));
    const QCommandLineOption hangOn(QStringLiteral("hang-on"), QStringLiteral("Never answer the message."), QStringLiteral("selector"));
    const QCommandLineOption dieOn(QStringLiteral("die-on"), QStringLiteral("Exit on the message."), QStringLiteral("selector"));
    const QCommandLineOption garbageOn(QStringLiteral("garbage-on"), QStringLiteral("Answer the message with garbage."),
        QStringLiteral("selector"));
    parser.addOptions({domain, stateDirectory, allow, dirty, unhandled, claim, hangOn, dieOn, garbageOn});
    parser.addHelpOption();
    // Ends the process itself on --help or an unknown option, so the code below sees only
    // arguments that parsed.
    parser.process(app);

    Platform::FileProviderExtension::Options options;
    options.domainIdentifier = parser.value(domain);
    // A missing --domain gives an empty value, which the same check refuses. It has to pass before
    // the identifier is used, because it becomes a folder name in the state path and a part of the
    // socket name.
    if (!Platform::isValidFileProviderDomainIdentifier(options.domainIdentifier)) {
        std::fputs("holvane-fileprovider-extension: --domain is missing or not a domain identifier\n", stderr);
        return 2;
    }
    // Only the answer about the domain's name changes with --claim-domain; the socket and the
    // state file keep following --domain.
    options.claimedDomainIdentifier = parser.isSet(claim) ? parser.value(claim) : options.domainIdentifier;
    if (parser.isSet(stateDirectory))
        options.stateFile = QDir(parser.value(stateDirectory)).filePath(options.domainIdentifier + QStringLiteral("/extension-state.json"));
    options.dirtyUserData = parser.isSet(dirty);
    options.fileIdsHandled = !parser.isSet(unhandled);
    // Collects the values of a repeatable option. A selector given twice counts once, and an
    // option not given yields an empty set.
    const auto selectors = [&parser](const QCommandLineOption &option) {
        const QStringList values = parser.values(option);
        return QSet<QString>(values.cbegin(), values.cend());
    };
    options.hangOn = selectors(hangOn);
    options.dieOn = selectors(dieOn);
    options.garbageOn = selectors(garbageOn);

    // The allow-list is filled before the listener is resumed, so that a peer connecting at once
    // already finds its executable on it.
    Platform::XpcPeerCheck::allowExecutable(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("holvane")));
    for (const QString &path : parser.values(allow))
        Platform::XpcPeerCheck::allowExecutable(path);

    // Shared ownership is required: the class derives from enable_shared_from_this, and the
    // delegate below keeps its own reference to the extension.
    const auto extension = std::make_shared<Platform::FileProviderExtension>(options);
    // The application computes the name with the same function from the same two strings. A
    // different service name here would give another digest, and the two sides would not meet.
    const QString socketName = Platform::FileProviderExtensionService::socketName(options.domainIdentifier,
        Mac::FileProviderProtocols::clientCommunicationServiceName());
    const auto listener = Platform::XpcListener::forService(socketName);
    // Set before resume(), so that no connection arrives without a delegate. Returning true
    // accepts the connection; the extension sets it up and resumes it.
    listener->setDelegate([extension](const std::shared_ptr<Platform::XpcConnection> &connection) {
        extension->accept(connection);
        return true;
    });
    QString why;
    if (!listener->resume(&why)) {
        std::fprintf(stderr, "holvane-fileprovider-extension: cannot serve: %s\n", qPrintable(why));
        return 1;
    }
    // Like the system's extensions, it lives as long as somebody can reach it.
    const QString socketPath = Platform::XpcPeerCheck::socketDirectory() + QLatin1Char('/') + socketName;
    // The path must be put together as the application does when it probes for the service: socket
    // directory, slash, socket name. The timer looks every 2000 ms, so the process can outlast its
    // socket by about two seconds.
    QTimer sessionCheck;
    QObject::connect(&sessionCheck, &QTimer::timeout, &app, [socketPath] {
        if (!QFileInfo::exists(socketPath))
            QCoreApplication::quit();
    });
    sessionCheck.start(2000);
    return app.exec();
}
