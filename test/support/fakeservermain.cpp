// fakeserver: the local test server as a program, to run the client against it by hand.
//
//   fakeserver --port 8080 --user alice --password secret [--root DIR] [--tls]
//              [--fault METHOD:PATH:ACTION[:ARG][:COUNT]]... [--no-etag]
//
// Serves status.php, capabilities, the user record, the login flow v2 (granted by itself
// after the first poll, handing out the given user and password) and WebDAV under
// "/remote.php/dav/files/<user>/" from memory or, with --root, from a real directory.
// --fault and --no-etag make it misbehave (see ServerFault and the --help text).

#include "davdirectory.h"
#include "loginflow.h"
#include "selfsignedcertificate.h"
#include "serverfault.h"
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
    parser.setApplicationDescription(QStringLiteral(
        "Local Holvane test server\n"
        "\n"
        "Faults (--fault, repeatable; a request gets the first matching one, in the order given):\n"
        "  METHOD:PATH:ACTION[:ARG][:COUNT]\n"
        "  METHOD  a verb (GET, PUT, PROPFIND...), or * or nothing for any\n"
        "  PATH    a decoded URL path, exact; ending in * a prefix; * or nothing for any (no ':')\n"
        "  ACTION  status:CODE        answer CODE with an empty body; the request is not served\n"
        "          no-etag            serve, but answer without ETag and OC-ETag\n"
        "          no-etag-fileid     serve, but answer without ETag, OC-ETag and OC-FileId\n"
        "          drop-reply[:BYTES] serve, send the headers and BYTES of the body (default half),\n"
        "                             then close the connection\n"
        "          drop-request[:BYTES]  read BYTES of the request body (default half), then close\n"
        "                             the connection without an answer; the request is not served\n"
        "          delay:MS           serve at once, answer MS milliseconds later\n"
        "          hang               never answer\n"
        "  COUNT   fault only the first COUNT matching requests (default: all)\n"
        "  An empty BYTES keeps the default: drop-reply::1 cuts one reply in half.\n"
        "  Faults act before the credentials are checked.\n"
        "  E.g. --fault 'PUT:/remote.php/dav/*:status:507:1' --fault 'GET::drop-reply:100'"));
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
    const QCommandLineOption faultOption(QStringLiteral("fault"),
                                         QStringLiteral("Inject a fault (syntax above); repeatable."),
                                         QStringLiteral("METHOD:PATH:ACTION[:ARG][:COUNT]"));
    const QCommandLineOption noETagOption(
        QStringLiteral("no-etag"),
        QStringLiteral("Answer PUT without ETag, OC-ETag and OC-FileId (same as --fault 'PUT::no-etag-fileid')."));
    parser.addOptions({portOption, userOption, passwordOption, rootOption, tlsOption, quietOption, faultOption,
                       noETagOption});
    parser.process(app);

    QList<ServerFault> faults;
    for (const QString &text : parser.values(faultOption)) {
        QString error;
        const std::optional<ServerFault> fault = ServerFault::parse(text, &error);
        if (!fault) {
            std::fprintf(stderr, "fakeserver: invalid --fault: %s\n", qPrintable(error));
            return 2;
        }
        faults.append(*fault);
    }
    if (parser.isSet(noETagOption)) {
        faults.append(ServerFault::noETag(true).on("PUT", QString()));
    }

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
    for (const ServerFault &fault : std::as_const(faults)) {
        server.addFault(fault);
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
