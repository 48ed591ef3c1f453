// fakeserver: the local test server as a program, to run the client against it by hand.
//
//   fakeserver --port 8080 --user alice --password secret [--root DIR [--uploads DIR]] [--tls [--http2]]
//              [--fault METHOD:PATH:ACTION[:ARG][:COUNT]]... [--no-etag]
//              [--folder-etags deep|shallow|none] [--no-file-ids]
//              [--checksums TYPES] [--max-chunk-size BYTES] [--min-chunk-size BYTES] [--activities N] ...
//
// Serves status.php, capabilities, the user record, the login flow v2 (granted by itself
// after the first poll, handing out the given user and password), WebDAV under
// "/remote.php/dav/files/<user>/" from memory or, with --root, from a real directory, and the
// chunked-upload area "/remote.php/dav/uploads/<user>/", and sharing (the users "ann" and "bob"
// and the group "staff" to share with).
// --fault and --no-etag make it misbehave (see ServerFault and the --help text); --folder-etags
// and --no-file-ids make it answer like WebDAV servers of other kinds.
// SIGINT and SIGTERM end it cleanly (its private staging directory is removed).

#include "activitybackend.h"
#include "davchecksum.h"
#include "davdirectory.h"
#include "loginflow.h"
#include "selfsignedcertificate.h"
#include "serverfault.h"
#include "sharingbackend.h"
#include "testserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

using namespace Vyn::Test;

namespace {
void print(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    // Output to a pipe or file is buffered in blocks, so without the flush a script waiting for
    // the "Listening on" line might not see it while the server runs.
    std::fflush(stdout);
}

// Sample activities, newest first, three notifications and the user status, for a client run by
// hand.
void addSampleActivities(TestServer &server, int count)
{
    // A count of 0 still announces the capabilities and adds the notifications, only without
    // activities. The server must be listening already, since links with its port are built below.
    server.setCapability(QStringLiteral("activity.apiv2"), QJsonArray{QStringLiteral("filters"), QStringLiteral("rich-strings")});
    server.setCapability(QStringLiteral("notifications.ocs-endpoints"), QJsonArray{QStringLiteral("list"), QStringLiteral("delete")});
    server.setCapability(QStringLiteral("user_status.enabled"), true);
    server.setCapability(QStringLiteral("user_status.supports_emoji"), true);
    ActivityBackend *backend = server.activityBackend();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QStringList kinds{QStringLiteral("file_created"), QStringLiteral("file_changed"), QStringLiteral("file_deleted")};
    // Counts down so that the newest activity is added last: with a count of 3, "Document 3.txt"
    // comes first, dated three hours ago, and "Document 1.txt" last, dated one hour ago.
    for (int i = count; i > 0; --i) {
        const QString name = QStringLiteral("Document %1.txt").arg(i);
        // The kind follows from the number: 1 gives file_changed, 2 file_deleted, 3 wraps round to
        // file_created. The object name starts with a slash, while the path in the rich subject
        // does not.
        backend->addActivity({{"type", kinds.at(i % kinds.size())},
            {"object_type", "files"},
            {"object_name", QStringLiteral("/Documents/") + name},
            {"subject", QStringLiteral("You changed %1").arg(name)},
            {"subject_rich", QJsonArray{QStringLiteral("You changed {file}"),
                                 QJsonObject{{"file", QJsonObject{{"type", "file"}, {"id", i}, {"name", name},
                                                          {"path", QStringLiteral("Documents/") + name}}}}}},
            {"datetime", now.addSecs(-3600 * i).toString(Qt::ISODate)}});
    }
    backend->addNotification({{"object_type", "files"}, {"subject", "Storage is almost full"}, {"message", "90% of your quota is used."},
        {"datetime", now.addSecs(-600).toString(Qt::ISODate)}});
    // Its actions link to the pending share, as a server's do (absolute links); either answer
    // takes the notification away.
    const QString pendingShare = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/remote_shares/pending/1");
    // The id is kept so that the route below can tell this notification from the others.
    const qint64 shareNotification = backend->addNotification({{"object_type", "remote_share"}, {"subject", "Ann shared a folder with you"},
        {"datetime", now.addSecs(-300).toString(Qt::ISODate)},
        {"actions", QJsonArray{QJsonObject{{"label", "Accept"}, {"link", server.url(pendingShare).toString()},
                                   {"type", "POST"}, {"primary", true}},
                        QJsonObject{{"label", "Decline"}, {"link", server.url(pendingShare).toString()},
                            {"type", "DELETE"}, {"primary", false}}}}});
    // The route accepts any method, since Accept sends POST and Decline sends DELETE to the same
    // link. It runs long after this function has returned, so it captures the pointer and the id
    // by value.
    server.setRoute("*", pendingShare, [backend, shareNotification](const HttpRequest &) {
        // The list is copied before everything is cleared, then all but the answered notification
        // are added again. If that one is already gone, the whole list is put back.
        const QList<QJsonObject> notifications = backend->notifications();
        backend->clearNotifications();
        for (const QJsonObject &notification : notifications) {
            if (notification.value(QStringLiteral("notification_id")).toInteger() != shareNotification)
                backend->addNotification(notification);
        }
        return HttpResponse::text(200, "<?xml version=\"1.0\"?>\n<ocs><meta><status>ok</status><statuscode>200</statuscode>"
                                       "<message>OK</message></meta><data/></ocs>\n",
                                  "application/xml; charset=utf-8");
    });
    backend->addNotification({{"object_type", "chat"}, {"object_id", "room1/42"}, {"subject", "Ann wrote in Team"},
        {"message", "Lunch at noon?"}, {"datetime", now.addSecs(-60).toString(Qt::ISODate)},
        {"subjectRichParameters", QJsonObject{{"user", QJsonObject{{"type", "user"}, {"id", "ann"}, {"name", "Ann"}}}}}});
}

// Sharing announced, with a few people and a group to share with.
void addSampleSharing(TestServer &server)
{
    SharingBackend *sharing = server.sharingBackend();
    // The capability comes from the sharing backend itself, so that what is announced matches what
    // it serves.
    server.setCapability(QStringLiteral("files_sharing"), sharing->capability());
    sharing->addSharee({QStringLiteral("ann"), QStringLiteral("Ann"), 0, QStringLiteral("ann@example.org")});
    sharing->addSharee({QStringLiteral("bob"), QStringLiteral("Bob"), 0, QStringLiteral("bob@example.org")});
    // The third value is 0 for the two users and 1 for the group.
    sharing->addSharee({QStringLiteral("staff"), QStringLiteral("Staff"), 1, {}});
}

// Returns the exit status for a bad command line, so that main() can write "return fail(...)".
// Status 1 is kept for a port that cannot be opened.
int fail(const QString &message)
{
    std::fprintf(stderr, "fakeserver: %s\n", qPrintable(message));
    return 2;
}

/// A whole number >= `minimum` from a switch's value.
bool readCount(const QString &text, qint64 minimum, qint64 *value)
{
    // Text such as "12k" or an empty string fails as a whole. The target is written even then, so
    // callers must not use it after a false result.
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok && *value >= minimum;
}

// SIGINT and SIGTERM end the event loop (through a socket pair, the one thing a signal handler
// may safely touch), so that destructors run and temporary directories go away.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // write() is among the few calls allowed in a signal handler; printing, allocating or calling
    // Qt here could deadlock. The result is ignored because the handler has no way to act on a
    // failure.
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

void quitOnSignals(QCoreApplication *app)
{
    // Without a socket pair no handler is installed, so the signals keep their default effect and
    // end the process at once.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return;
    }
    // The notifier turns the byte into an ordinary event, so quit() runs in the event loop and not
    // in the handler. A signal that comes before exec() is not lost: its byte waits in the socket
    // until the loop starts. The byte is not read, so the notifier may fire again, which only
    // repeats quit().
    auto *notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, many system calls that the signal interrupts are resumed instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}
} // namespace

// Checks the switches, sets up the server, opens the port, adds the samples and then runs the
// event loop. Nearly all settings are applied before listening, so a client cannot meet a
// half-configured server; only the sample data follows, before the event loop handles requests.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fakeserver"));

    QCommandLineParser parser;
    // This text is all that a user sees of the fault syntax, while ServerFault::parse() decides
    // what is accepted, so a change to one needs the same change in the other.
    parser.setApplicationDescription(QStringLiteral(
        "Local Holvane test server\n"
        "\n"
        "Faults (--fault, repeatable; a request gets the first matching one, in the order given):\n"
        "  METHOD:PATH:ACTION[:ARG][:COUNT]\n"
        "  METHOD  a verb (GET, PUT, PROPFIND...), or * or nothing for any\n"
        "  PATH    a decoded URL path, exact; ending in * a prefix; * or nothing for any (no ':')\n"
        "  ACTION  status:CODE        answer CODE with an empty body; the request is not served\n"
        "          unavailable:SECONDS  answer 503 with Retry-After: SECONDS; the request is not served\n"
        "          no-etag            serve, but answer without ETag and OC-ETag\n"
        "          no-etag-fileid     serve, but answer without ETag, OC-ETag and OC-FileId\n"
        "          drop-reply[:BYTES] serve, send the headers and BYTES of the body (default half),\n"
        "                             then close the connection\n"
        "          drop-request[:BYTES]  read BYTES of the request body (default half), then close\n"
        "                             the connection without an answer; the request is not served\n"
        "          stall-request[:BYTES]  read BYTES of the request body (default half), then read\n"
        "                             nothing more and never answer, the connection left open\n"
        "          delay:MS           serve at once, answer MS milliseconds later\n"
        "          hang               never answer\n"
        "  COUNT   fault only the first COUNT matching requests (default: all)\n"
        "  An empty BYTES keeps the default: drop-reply::1 cuts one reply in half.\n"
        "  Faults act before the credentials are checked.\n"
        "  E.g. --fault 'PUT:/remote.php/dav/*:status:507:1' --fault 'GET::drop-reply:100'\n"
        "\n"
        "WebDAV: file ids (\"fileid\", \"id\", OC-FileId), permissions (enforced), checksums\n"
        "(OC-Checksum checked on upload, kept, reported), GET with Range, and chunked uploads:\n"
        "  MKCOL /remote.php/dav/uploads/<user>/<id>, PUT .../<id>/<n> (n = 1..10000),\n"
        "  PROPFIND .../<id> (the chunks there), MOVE .../<id>/.file with Destination and\n"
        "  OC-Total-Length (joins them into the file), DELETE .../<id> (cancels).\n"
        "  Uploads live in memory, or with --root in a staging directory outside it."));
    parser.addHelpOption();
    // With the default of 0 the system picks the port, and the "Listening on" line printed at the
    // end tells which.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("User name."), QStringLiteral("U"),
                                        QStringLiteral("admin"));
    // Has no default value, so leaving it out reads as an empty string, which is what turns Basic
    // auth off below.
    const QCommandLineOption passwordOption(QStringLiteral("password"),
                                            QStringLiteral("Password (Basic auth is off without one)."),
                                            QStringLiteral("P"));
    const QCommandLineOption rootOption(QStringLiteral("root"), QStringLiteral("Directory to serve over WebDAV."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"), QStringLiteral("Serve HTTPS with a self-signed certificate."));
    const QCommandLineOption http2Option(QStringLiteral("http2"),
                                         QStringLiteral("With --tls, offer HTTP/2 too (HTTP/1.1 stays for the clients that "
                                                        "do not take it)."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not print each request."));
    const QCommandLineOption faultOption(QStringLiteral("fault"),
                                         QStringLiteral("Inject a fault (syntax above); repeatable."),
                                         QStringLiteral("METHOD:PATH:ACTION[:ARG][:COUNT]"));
    const QCommandLineOption noETagOption(
        QStringLiteral("no-etag"),
        QStringLiteral("Answer PUT without ETag, OC-ETag and OC-FileId (same as --fault 'PUT::no-etag-fileid')."));
    const QCommandLineOption uploadsOption(
        QStringLiteral("uploads"),
        QStringLiteral("With --root: directory (outside the root) keeping chunked uploads and large bodies, "
                       "so that unfinished uploads outlive a restart. Default: a private one beside the root, "
                       "removed on exit."),
        QStringLiteral("DIR"));
    const QCommandLineOption checksumsOption(
        QStringLiteral("checksums"),
        QStringLiteral("Announce these checksum types in the capabilities, comma-separated, the first one "
                       "preferred for uploads (SHA1, MD5, ADLER32, SHA256). Uploads carrying OC-Checksum are "
                       "checked either way."),
        QStringLiteral("TYPES"));
    const QCommandLineOption maxChunkOption(QStringLiteral("max-chunk-size"),
                                            QStringLiteral("Announce dav.maxChunkSize (bytes)."), QStringLiteral("BYTES"));
    const QCommandLineOption minChunkOption(
        QStringLiteral("min-chunk-size"),
        QStringLiteral("Refuse (400) to join uploads with a chunk but the last under this size (bytes; "
                       "servers on object stores demand 5242880). Default: no minimum."),
        QStringLiteral("BYTES"));
    const QCommandLineOption maxConcurrentOption(QStringLiteral("max-concurrent-chunk-uploads"),
                                                 QStringLiteral("Announce dav.maxConcurrentChunkUploads."),
                                                 QStringLiteral("N"));
    const QCommandLineOption noParallelOption(QStringLiteral("no-parallel-chunks"),
                                              QStringLiteral("Announce dav.chunkingParallelUploadDisabled."));
    const QCommandLineOption noChunkingOption(
        QStringLiteral("no-chunking"),
        QStringLiteral("Announce no chunked uploads (no dav.chunking, files.bigfilechunking false); the upload "
                       "area still answers."));
    const QCommandLineOption permissionsOption(
        QStringLiteral("permissions"),
        QStringLiteral("Set the permissions of an entry of --root, e.g. 'Shared=RGDNV' (no new files or folders "
                       "in Shared); enforced. Repeatable."),
        QStringLiteral("PATH=PERMISSIONS"));
    const QCommandLineOption folderEtagsOption(
        QStringLiteral("folder-etags"),
        QStringLiteral("What a folder's ETag follows: deep (any change below it, the default), shallow (only changes "
                       "of its direct members, as servers that take it from the folder's modification time) or none "
                       "(folders have no getetag, as on a plain file server)."),
        QStringLiteral("KIND"), QStringLiteral("deep"));
    const QCommandLineOption noFileIdsOption(QStringLiteral("no-file-ids"),
                                             QStringLiteral("Report no file ids (fileid, id, OC-FileId), as plain WebDAV "
                                                            "servers do."));
    const QCommandLineOption activitiesOption(
        QStringLiteral("activities"),
        QStringLiteral("Announce the activity and notification apps and serve N sample activities and a few "
                       "notifications (one with actions, one chat message); announce the user status too."),
        QStringLiteral("N"));
    // An option left out of this list is rejected as unknown, even though it is declared above.
    parser.addOptions({portOption, userOption, passwordOption, rootOption, tlsOption, http2Option, quietOption, faultOption,
                       noETagOption, uploadsOption, checksumsOption, maxChunkOption, minChunkOption,
                       maxConcurrentOption, noParallelOption, noChunkingOption, permissionsOption, folderEtagsOption,
                       noFileIdsOption, activitiesOption});
    // process() ends the program itself for --help, an unknown option or a missing value, so the
    // code below sees only switches that parsed.
    parser.process(app);
    // Installed before the server exists, so that a signal during setup also leads to an orderly
    // end once the event loop runs.
    quitOnSignals(&app);

    // Faults are parsed before the server is built, so a mistake in one ends the program early.
    // Their order is kept, because the first match wins.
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
        // Appended after the --fault entries, so an explicit fault that matches a PUT takes
        // precedence. The empty path matches any.
        faults.append(ServerFault::noETag(true).on("PUT", QString()));
    }

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // The upper limit matters because the port is narrowed to 16 bits later: 70000 would silently
    // become 4464.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "fakeserver: invalid port \"%s\"\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    const QString user = parser.value(userOption);
    const QString password = parser.value(passwordOption);

    // Declared after the application object, so it is destroyed before it.
    TestServer server;
    server.setDavUser(user);
    if (!password.isEmpty()) {
        server.setBasicAuth(user, password);
        server.loginFlow()->setAutoGrant(user, password);
    } else {
        // The login flow has to hand out some password even when none is checked.
        server.loginFlow()->setAutoGrant(user, QStringLiteral("no-password"));
    }
    if (parser.isSet(rootOption)) {
        const QFileInfo root(parser.value(rootOption));
        if (!root.isDir()) {
            std::fprintf(stderr, "fakeserver: \"%s\" is not a directory\n", qPrintable(root.filePath()));
            return 2;
        }
        QString uploads;
        if (parser.isSet(uploadsOption)) {
            // The directory may not exist yet, and canonicalFilePath() is empty for a missing
            // path, so at first only the written path is made absolute and ".." resolved.
            uploads = QDir::cleanPath(QFileInfo(parser.value(uploadsOption)).absoluteFilePath());
            const auto inRoot = [&root](const QString &path) {
                // The root is compared both as written and with its symbolic links resolved, since
                // the uploads path may use either form. The added slash makes whole names count:
                // with the root "/srv/data", "/srv/data/up" is inside and "/srv/database" is not.
                for (const QString &rootPath : {root.absoluteFilePath(), root.canonicalFilePath()}) {
                    if (path == rootPath || path.startsWith(rootPath + u'/')) {
                        return true;
                    }
                }
                return false;
            };
            // Checked before mkpath(), so that a refused directory is not created inside the
            // served tree.
            if (inRoot(uploads)) {
                return fail(QStringLiteral("--uploads must be a directory outside --root"));
            }
            // Once the directory exists its links can be resolved, which catches a path that looks
            // separate but leads into the root through a symbolic link. mkpath() also succeeds
            // when the directory is already there.
            if (!QDir().mkpath(uploads) || inRoot(QFileInfo(uploads).canonicalFilePath())) {
                return fail(QStringLiteral("--uploads must be a directory outside --root"));
            }
        }
        // Without --uploads the second argument is empty, which leaves the choice of a staging
        // directory to the backend. The server takes ownership of the backend.
        server.setDavBackend(std::make_unique<DavDirectory>(root.absoluteFilePath(), uploads));
    } else if (parser.isSet(uploadsOption)) {
        // Refused rather than ignored, since the user would otherwise expect uploads to outlive a
        // restart.
        return fail(QStringLiteral("--uploads needs --root (without it uploads live in memory)"));
    }
    for (const QString &text : parser.values(permissionsOption)) {
        // The last "=" separates the two parts, so a path may contain one: "a=b=RG" gives the path
        // "a=b" and the permissions "RG". The test below refuses a missing "=" (-1) as well as an
        // empty path (0); empty permissions are let through.
        const qsizetype eq = text.lastIndexOf(u'=');
        if (eq <= 0) {
            return fail(QStringLiteral("--permissions needs PATH=PERMISSIONS, not \"%1\"").arg(text));
        }
        server.setPermissions(text.left(eq), text.mid(eq + 1));
    }
    if (parser.isSet(checksumsOption)) {
        // Types may be given in lower case, and empty items are skipped: "sha1,,md5" gives SHA1
        // and MD5. The order is kept, because the first type is the preferred one.
        const QStringList types = parser.value(checksumsOption).toUpper().split(u',', Qt::SkipEmptyParts);
        for (const QString &type : types) {
            // All types are checked before any is announced, so the server never offers one that
            // it cannot verify.
            if (!DavChecksum::isSupported(type.toLatin1())) {
                return fail(QStringLiteral("unknown checksum type \"%1\"").arg(type));
            }
        }
        server.setChecksumTypes(types);
    }
    // Both switches take a plain number and differ only in the capability they set, so a new one
    // of this sort needs just another row.
    const std::pair<const QCommandLineOption *, const char *> capabilityCounts[] = {
        {&maxChunkOption, "dav.maxChunkSize"}, {&maxConcurrentOption, "dav.maxConcurrentChunkUploads"}};
    for (const auto &[option, capability] : capabilityCounts) {
        if (parser.isSet(*option)) {
            qint64 value = 0;
            if (!readCount(parser.value(*option), 0, &value)) {
                return fail(QStringLiteral("--%1 needs a number, not \"%2\"").arg(option->names().first(), parser.value(*option)));
            }
            // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53.
            server.setCapability(QString::fromLatin1(capability), double(value));
        }
    }
    if (parser.isSet(minChunkOption)) {
        qint64 value = 0;
        if (!readCount(parser.value(minChunkOption), 0, &value)) {
            return fail(QStringLiteral("--min-chunk-size needs a number, not \"%1\"").arg(parser.value(minChunkOption)));
        }
        server.setMinChunkSize(value);
    }
    if (parser.isSet(noParallelOption)) {
        server.setCapability(QStringLiteral("dav.chunkingParallelUploadDisabled"), true);
    }
    if (parser.isSet(noChunkingOption)) {
        // Undefined is passed instead of false because this key is meant to be missing from the
        // capabilities, while the one below stays and says false.
        server.setCapability(QStringLiteral("dav.chunking"), QJsonValue::Undefined);
        server.setCapability(QStringLiteral("files.bigfilechunking"), false);
    }
    const QString folderEtags = parser.value(folderEtagsOption);
    // "deep" needs no call, being the default, but it is still compared so that a misspelt kind is
    // reported.
    if (folderEtags == QLatin1String("shallow")) {
        server.setFolderEtags(DavHandler::FolderEtags::Shallow);
    } else if (folderEtags == QLatin1String("none")) {
        server.setFolderEtags(DavHandler::FolderEtags::None);
    } else if (folderEtags != QLatin1String("deep")) {
        return fail(QStringLiteral("--folder-etags takes deep, shallow or none, not \"%1\"").arg(folderEtags));
    }
    server.setFileIds(!parser.isSet(noFileIdsOption));
    // Added in the order gathered above, with the one from --no-etag last.
    for (const ServerFault &fault : std::as_const(faults)) {
        server.addFault(fault);
    }
    // -1 means that no samples were asked for, which keeps it apart from --activities 0. Without
    // the switch, readCount() is not called and the value stays.
    qint64 activityCount = -1;
    if (parser.isSet(activitiesOption) && !readCount(parser.value(activitiesOption), 0, &activityCount)) {
        return fail(QStringLiteral("invalid --activities"));
    }

    // Lives until main() returns, so the certificate file whose path is printed below exists as
    // long as the server runs and is removed afterwards.
    QTemporaryDir certificateDir;
    const bool tls = parser.isSet(tlsOption);
    // HTTP/2 is offered only over TLS, so the switch alone is refused instead of having no effect.
    if (parser.isSet(http2Option) && !tls) {
        return fail(QStringLiteral("--http2 needs --tls"));
    }
    server.setHttp2Enabled(parser.isSet(http2Option));
    // The cast loses nothing, since larger ports were refused above. This failure gives status 1,
    // unlike the mistakes in the switches.
    if (!(tls ? server.listenTls(quint16(port)) : server.listen(quint16(port)))) {
        std::fprintf(stderr, "fakeserver: cannot listen on port %u\n", port);
        return 1;
    }
    addSampleSharing(server);
    // The samples link to the server, whose port is known now.
    if (activityCount >= 0) {
        addSampleActivities(server, int(activityCount));
    }
    // If the certificate cannot be written, the server still runs and only this line is missing.
    if (tls && SelfSignedCertificate::instance().writeTo(certificateDir.path())) {
        print(QStringLiteral("Certificate: %1").arg(QDir(certificateDir.path()).filePath(QStringLiteral("server.crt"))));
    }
    if (!parser.isSet(quietOption)) {
        // The application serves as the context object, so the connection ends with it.
        QObject::connect(&server, &TestServer::requestReceived, &app, [](const HttpRequest &request) {
            print(QStringLiteral("%1 %2").arg(QString::fromLatin1(request.method), request.path));
        });
    }
    // Printed only after listening has succeeded, so a script can wait for this line before it
    // connects. The address carries the real port, also when 0 was asked for.
    print(QStringLiteral("Listening on %1/").arg(server.baseUrl().toString()));
    print(QStringLiteral("WebDAV: %1").arg(server.url(server.davPrefix()).toString()));
    // After quit() this returns 0, and leaving main() destroys the certificate directory, the
    // server and the application in that order.
    return app.exec();
}
