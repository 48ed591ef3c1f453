// fakeserver: the local test server as a program, to run the client against it by hand.
//
//   fakeserver --port 8080 --user alice --password secret [--root DIR] [--tls]
//
// Serves status.php, capabilities, the user record, the login flow v2 (granted by itself
// after the first poll, handing out the given user and password) and WebDAV under
// "/remote.php/dav/files/<user>/" from memory or, with --root, from a real directory.

#include "davdirectory.h"
#include "loginflow.h"
#include "selfsignedcertificate.h"
#include "testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace Vyn::Test;

namespace {
void print(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fakeserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local Holvane test server"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("User name."), QStringLiteral("U"),
                                        QStringLiteral("admin"));
    const QCommandLineOption passwordOption(QStringLiteral("password"),
                                            QStringLiteral("Password (Basic auth is off without one)."),
                                            QStringLiteral("P"));
    const QCommandLineOption rootOption(QStringLiteral("root"), QStringLiteral("Directory to serve over WebDAV."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"), QStringLiteral("Serve HTTPS with a self-signed certificate."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not print each request."));
    parser.addOptions({portOption, userOption, passwordOption, rootOption, tlsOption, quietOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "fakeserver: invalid port \"%s\"\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    const QString user = parser.value(userOption);
    const QString password = parser.value(passwordOption);

    TestServer server;
    server.setDavUser(user);
    if (!password.isEmpty()) {
        server.setBasicAuth(user, password);
        server.loginFlow()->setAutoGrant(user, password);
    } else {
        server.loginFlow()->setAutoGrant(user, QStringLiteral("no-password"));
    }
    if (parser.isSet(rootOption)) {
        const QFileInfo root(parser.value(rootOption));
        if (!root.isDir()) {
            std::fprintf(stderr, "fakeserver: \"%s\" is not a directory\n", qPrintable(root.filePath()));
            return 2;
        }
        server.setDavBackend(std::make_unique<DavDirectory>(root.absoluteFilePath()));
    }

    QTemporaryDir certificateDir;
    const bool tls = parser.isSet(tlsOption);
    if (!(tls ? server.listenTls(quint16(port)) : server.listen(quint16(port)))) {
        std::fprintf(stderr, "fakeserver: cannot listen on port %u\n", port);
        return 1;
    }
    if (tls && SelfSignedCertificate::instance().writeTo(certificateDir.path())) {
        print(QStringLiteral("Certificate: %1").arg(QDir(certificateDir.path()).filePath(QStringLiteral("server.crt"))));
    }
    if (!parser.isSet(quietOption)) {
        QObject::connect(&server, &TestServer::requestReceived, &app, [](const HttpRequest &request) {
            print(QStringLiteral("%1 %2").arg(QString::fromLatin1(request.method), request.path));
        });
    }
    print(QStringLiteral("Listening on %1/").arg(server.baseUrl().toString()));
    print(QStringLiteral("WebDAV: %1").arg(server.url(server.davPrefix()).toString()));
    return app.exec();
}
