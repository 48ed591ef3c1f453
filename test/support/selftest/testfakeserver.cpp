/*
 * Runs the fake server as a separate process and checks its HTTP replies, the files it leaves on
 * disk and its exit codes. One server, started by initTestCase() over m_root and stopped by
 * cleanupTestCase(), answers the tests of listing, writing and endpoints. Tests of command-line
 * switches launch processes of their own, so their settings cannot affect the shared one. start()
 * learns the port from the server's first output line, and request() turns that port and a path
 * into a request, with or without credentials.
 */
#include "networktestutil.h"
#include "testregistry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using TestUtil::httpStatus;
using TestUtil::waitFor;

class TestFakeServer : public QObject
{
    Q_OBJECT
private:
    QProcess m_process;
    // Port of the shared server, 0 until initTestCase() has started it.
    quint16 m_port = 0;
    // Directory served by the shared server. It is deleted with this object, after
    // cleanupTestCase() has stopped the server.
    QTemporaryDir m_root;

    /// Starts the server with these arguments and returns its port, 0 when it did not come up.
    static quint16 start(QProcess *process, const QStringList &arguments)
    {
        // The server picks a free port itself: a port probed here could be taken by another test
        // program before the server binds it.
        process->setProgram(QStringLiteral(VYN_FAKESERVER_PATH));
        process->setArguments(arguments);
        // Errors go straight to the test's own error output, which leaves only standard output for
        // readLine() below.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start();
        if (!process->waitForStarted()) {
            return 0;
        }
        // The first line says where it listens.
        QDeadlineTimer deadline(30000);
        // Waits for a whole line, but gives up after 30 seconds or as soon as the process has
        // ended. The short waits of 100 ms let these conditions be checked again and again, and
        // waitForReadyRead() works without a running event loop.
        while (!process->canReadLine() && !deadline.hasExpired() && process->state() == QProcess::Running) {
            process->waitForReadyRead(100);
        }
        const QString line = QString::fromUtf8(process->readLine().trimmed());
        const auto match = QRegularExpression(QStringLiteral("^Listening on http://127\\.0\\.0\\.1:(\\d+)/$")).match(line);
        if (!match.hasMatch()) {
            qWarning() << "fakeserver said" << line;
            return 0;
        }
        return quint16(match.captured(1).toUInt());
    }

    // Addresses the shared server; tests with their own process pass its port to the static
    // overload.
    QNetworkRequest request(const QString &path, bool authenticated = true) const
    {
        return request(m_port, path, authenticated);
    }

    static QNetworkRequest request(quint16 port, const QString &path, bool authenticated = true)
    {
        // The path has to begin with a slash, because it follows the port directly.
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        if (authenticated) {
            // Sent with the first request instead of waiting for a challenge. The name and
            // password must equal the --user and --password given to the servers.
            req.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        }
        return req;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // The tests rely on this content: five bytes are expected as the content length in the
        // listing, and Photos is the target folder for the upload.
        QFile file(m_root.filePath("hello.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
        file.close();
        QVERIFY(QDir(m_root.path()).mkdir("Photos"));

        // Port 0 lets the server choose a free port, which start() then reports.
        m_port = start(&m_process, {"--port", "0", "--user", "alice", "--password", "secret", "--root", m_root.path()});
        QVERIFY(m_port != 0);
    }

    void cleanupTestCase()
    {
        m_process.terminate();
        // Fails when the server does not end within five seconds of being asked to.
        QVERIFY(m_process.waitForFinished(5000));
    }

    void propfindListsTheDirectory()
    {
        QNetworkAccessManager nam;
        QNetworkRequest req = request("/remote.php/dav/files/alice/");
        // Depth 1 asks for the directory itself and its direct children, hence the three hrefs
        // below. The one for the folder Photos ends with a slash, the one for the file does not.
        req.setRawHeader("Depth", "1");
        auto reply = waitFor(nam.sendCustomRequest(req, "PROPFIND"));
        QCOMPARE(httpStatus(*reply), 207);
        const QByteArray body = reply->readAll();
        QVERIFY(body.contains("<d:multistatus"));
        QVERIFY(body.contains("<d:href>/remote.php/dav/files/alice/</d:href>"));
        QVERIFY(body.contains("<d:href>/remote.php/dav/files/alice/hello.txt</d:href>"));
        QVERIFY(body.contains("<d:href>/remote.php/dav/files/alice/Photos/</d:href>"));
        QVERIFY(body.contains("<d:getcontentlength>5</d:getcontentlength>"));

        // The same request without credentials has to be refused, so the listing above depended on
        // them.
        reply = waitFor(nam.sendCustomRequest(request("/remote.php/dav/files/alice/", false), "PROPFIND"));
        QCOMPARE(httpStatus(*reply), 401);
    }

    void writesReachTheDisk()
    {
        QNetworkAccessManager nam;
        // Photos was created by initTestCase(). The reply is 201 because the file is new.
        auto reply = waitFor(nam.put(request("/remote.php/dav/files/alice/Photos/new.txt"), QByteArray("fresh")));
        QCOMPARE(httpStatus(*reply), 201);
        QFile written(m_root.filePath("Photos/new.txt"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("fresh"));

        QNetworkRequest move = request("/remote.php/dav/files/alice/Photos/new.txt");
        // This URL has no port although the server listens on m_port, so the file has to be placed
        // by the path alone.
        move.setRawHeader("Destination", "http://127.0.0.1/remote.php/dav/files/alice/moved.txt");
        reply = waitFor(nam.sendCustomRequest(move, "MOVE"));
        QCOMPARE(httpStatus(*reply), 201);
        QVERIFY(QFile::exists(m_root.filePath("moved.txt")));
        QVERIFY(!QFile::exists(m_root.filePath("Photos/new.txt")));

        // Deleting the moved file also puts m_root back as this test found it.
        reply = waitFor(nam.deleteResource(request("/remote.php/dav/files/alice/moved.txt")));
        QCOMPARE(httpStatus(*reply), 204);
        QVERIFY(!QFile::exists(m_root.filePath("moved.txt")));
    }

    void serverEndpoints()
    {
        QNetworkAccessManager nam;
        // Status and capabilities are requested without credentials, as a client does before it
        // has logged in; the user endpoint below gets them.
        auto reply = waitFor(nam.get(request("/status.php", false)));
        QCOMPARE(QJsonDocument::fromJson(reply->readAll())["installed"].toBool(), true);
        reply = waitFor(nam.get(request("/ocs/v1.php/cloud/capabilities?format=json", false)));
        QVERIFY(QJsonDocument::fromJson(reply->readAll())["ocs"]["data"]["capabilities"].isObject());
        reply = waitFor(nam.get(request("/ocs/v1.php/cloud/user?format=json")));
        QCOMPARE(QJsonDocument::fromJson(reply->readAll())["ocs"]["data"]["id"].toString(), QStringLiteral("alice"));

        // The login flow grants itself: 404 on the first poll, the credentials on the next.
        reply = waitFor(nam.post(request("/index.php/login/v2", false), QByteArray()));
        const QJsonObject flow = QJsonDocument::fromJson(reply->readAll()).object();
        // The poll address and the token both come from the server's answer, so the test also
        // proves that the address can be reached.
        QNetworkRequest poll(QUrl(flow["poll"]["endpoint"].toString()));
        poll.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        const QByteArray token = "token=" + flow["poll"]["token"].toString().toUtf8();
        // The order matters: this first poll uses up the 404, and the same token then gets the
        // credentials.
        QCOMPARE(httpStatus(*waitFor(nam.post(poll, token))), 404);
        reply = waitFor(nam.post(poll, token));
        QCOMPARE(httpStatus(*reply), 200);
        const QJsonObject granted = QJsonDocument::fromJson(reply->readAll()).object();
        QCOMPARE(granted["loginName"].toString(), QStringLiteral("alice"));
        QCOMPARE(granted["appPassword"].toString(), QStringLiteral("secret"));
    }

    void faultSwitches()
    {
        QProcess process;
        // The first fault applies to one request, as its last number says: the first GET of
        // /status.php gets 503 and the second 200. The other fault has no such count and covers
        // paths below the user's folder through its wildcard. Even with --quiet the listening line
        // has to be printed, because start() waits for it.
        const quint16 port = start(&process, {"--port", "0", "--user", "alice", "--password", "secret", "--quiet",
                                              "--fault", "GET:/status.php:status:503:1", "--fault",
                                              "PROPFIND:/remote.php/dav/files/alice/*:drop-reply:10", "--no-etag"});
        QVERIFY(port != 0);
        QNetworkAccessManager nam;
        QCOMPARE(httpStatus(*waitFor(nam.get(request(port, "/status.php", false)))), 503);
        QCOMPARE(httpStatus(*waitFor(nam.get(request(port, "/status.php", false)))), 200);

        // Broken off after 10 bytes of the body (reported as an error or as a short reply).
        auto reply = waitFor(nam.sendCustomRequest(request(port, "/remote.php/dav/files/alice/"), "PROPFIND"));
        QCOMPARE(httpStatus(*reply), 207);
        QCOMPARE(reply->readAll().size(), 10);
        // The header still announces the full length, so the ten bytes received are recognisably a
        // truncated body.
        QVERIFY(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > 10);

        reply = waitFor(nam.put(request(port, "/remote.php/dav/files/alice/a.txt"), QByteArray("a")));
        QCOMPARE(httpStatus(*reply), 201);
        // --no-etag removes these headers from the reply to the upload only; the GET below still
        // carries an ETag.
        QVERIFY(!reply->hasRawHeader("ETag"));
        QVERIFY(!reply->hasRawHeader("OC-ETag"));
        QVERIFY(!reply->hasRawHeader("OC-FileId"));
        reply = waitFor(nam.get(request(port, "/remote.php/dav/files/alice/a.txt")));
        QCOMPARE(reply->readAll(), QByteArray("a"));
        QVERIFY(reply->hasRawHeader("ETag"));

        process.terminate();
        QVERIFY(process.waitForFinished(5000));
    }

    void transferSwitches()
    {
        // Both directories are declared before the process and therefore destroyed after it. If a
        // check fails and the function returns early, QProcess kills the server before its
        // directories are removed.
        QTemporaryDir root;
        QTemporaryDir uploads;
        QVERIFY(root.isValid() && uploads.isValid());
        QVERIFY(QDir(root.path()).mkdir("Locked"));
        // Kept in a variable because the server is started twice with the same switches.
        const QStringList arguments{"--port", "0", "--user", "alice", "--password", "secret", "--quiet",
                                    "--root", root.path(), "--uploads", uploads.path(),
                                    "--checksums", "sha1,MD5", "--max-chunk-size", "1048576",
                                    "--max-concurrent-chunk-uploads", "3", "--no-parallel-chunks", "--no-chunking",
                                    "--min-chunk-size", "4", "--permissions", "Locked=RGDNV"};
        QProcess process;
        quint16 port = start(&process, arguments);
        QVERIFY(port != 0);
        QNetworkAccessManager nam;
        auto reply = waitFor(nam.get(request(port, "/ocs/v2.php/cloud/capabilities?format=json", false)));
        const QJsonValue caps = QJsonDocument::fromJson(reply->readAll())["ocs"]["data"]["capabilities"];
        // The types are reported in upper case and in the order given, "sha1,MD5" becoming SHA1
        // and MD5, and the first one is the preferred type.
        QCOMPARE(caps["checksums"]["supportedTypes"].toArray(), (QJsonArray{"SHA1", "MD5"}));
        QCOMPARE(caps["checksums"]["preferredUploadType"].toString(), QStringLiteral("SHA1"));
        QCOMPARE(caps["dav"]["maxChunkSize"].toInt(), 1048576);
        QCOMPARE(caps["dav"]["maxConcurrentChunkUploads"].toInt(), 3);
        QCOMPARE(caps["dav"]["chunkingParallelUploadDisabled"].toBool(), true);
        // The entry has to be missing, not merely false, whereas bigfilechunking below is present
        // with the value false.
        QVERIFY(!caps["dav"].toObject().contains("chunking"));
        QCOMPARE(caps["files"]["bigfilechunking"].toBool(), false);

        // Permissions are enforced.
        reply = waitFor(nam.put(request(port, "/remote.php/dav/files/alice/Locked/a.txt"), QByteArray("a")));
        QCOMPARE(httpStatus(*reply), 403);

        // A chunked upload lives in --uploads, outside the served directory ...
        const QString area = QStringLiteral("/remote.php/dav/uploads/alice/");
        // --no-chunking changes what the capabilities announce; the upload requests themselves
        // still work. The folder for the chunks is created first, then each chunk is put into it
        // under its number.
        QCOMPARE(httpStatus(*waitFor(nam.sendCustomRequest(request(port, area + "t"), "MKCOL"))), 201);
        QCOMPARE(httpStatus(*waitFor(nam.put(request(port, area + "t/00001"), QByteArray("abc")))), 201);
        QCOMPARE(httpStatus(*waitFor(nam.put(request(port, area + "t/00002"), QByteArray("de")))), 201);
        QVERIFY(QFile::exists(uploads.filePath("uploads/t/00001")));
        // Hidden entries are listed too, so a staging directory inside the root would be noticed.
        QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Locked"});
        // ... where the minimum chunk size holds: a first chunk of 3 bytes is refused.
        QNetworkRequest move = request(port, area + "t/.file");
        move.setRawHeader("Destination", QStringLiteral("http://127.0.0.1:%1/remote.php/dav/files/alice/joined.txt")
                                             .arg(port).toLatin1());
        // 3 + 2 = 5 bytes is the correct total, so the refusal below comes from the first chunk
        // being shorter than the minimum of 4.
        move.setRawHeader("OC-Total-Length", "5");
        QCOMPARE(httpStatus(*waitFor(nam.sendCustomRequest(move, "MOVE"))), 400);
        // Replacing an existing chunk gives 204 instead of 201. The first chunk now has 4 bytes
        // and meets the minimum; the second stays at 2, which is accepted for the last chunk.
        QCOMPARE(httpStatus(*waitFor(nam.put(request(port, area + "t/00001"), QByteArray("abcd")))), 204);

        // The upload outlives a restart of the server.
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        // The restarted server may get another port, so the URL of the move has to be built again.
        // Its Destination header keeps the earlier port.
        port = start(&process, arguments);
        QVERIFY(port != 0);
        move.setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1%2t/.file").arg(port).arg(area)));
        // The total is now 4 + 2 = 6 bytes.
        move.setRawHeader("OC-Total-Length", "6");
        // A new manager holds no connection to the server process that has ended.
        QNetworkAccessManager afterRestart;
        QCOMPARE(httpStatus(*waitFor(afterRestart.sendCustomRequest(move, "MOVE"))), 201);
        QFile joined(root.filePath("joined.txt"));
        QVERIFY(joined.open(QIODevice::ReadOnly));
        // "abcd" followed by "de", joined in the order of the chunk numbers.
        QCOMPARE(joined.readAll(), QByteArray("abcdde"));
        // A completed upload removes its chunk folder.
        QVERIFY(!QFile::exists(uploads.filePath("uploads/t")));

        process.terminate();
        QVERIFY(process.waitForFinished(5000));
    }

    void stagingRemovedOnExit()
    {
        // Without --uploads the staging directory sits beside the root and goes with the server.
        QTemporaryDir parent;
        QVERIFY(QDir(parent.path()).mkdir("root"));
        // Reads the directory anew at each call, before and after the server ends. The Hidden
        // filter is needed because the name begins with a dot.
        const auto staging = [&] {
            return QDir(parent.path()).entryList({".root-davstaging-*"}, QDir::Dirs | QDir::Hidden);
        };
        QProcess process;
        QVERIFY(start(&process, {"--port", "0", "--quiet", "--root", parent.filePath("root")}) != 0);
        QCOMPARE(staging().size(), 1);
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
        // On Unix a process killed by an unhandled signal counts as crashed, so a normal exit
        // shows that the server handled the request to terminate and could clean up.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(staging(), QStringList());
    }

    void badSwitches_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        // One valid type comes first, so the message has to name the particular entry that is
        // wrong.
        QTest::newRow("unknown checksum") << QStringList{"--checksums", "SHA1,CRC9"}
                                          << QByteArray("unknown checksum type \"CRC9\"");
        const QString temp = QDir::tempPath();
        QTest::newRow("uploads without root") << QStringList{"--uploads", temp} << QByteArray("--uploads needs --root");
        // The root is the temporary directory itself, which makes any path below it an invalid
        // place for uploads.
        QTest::newRow("uploads inside root") << QStringList{"--root", temp, "--uploads", temp + "/inside"}
                                             << QByteArray("--uploads must be a directory outside --root");
        // Size suffixes are not understood, so "10M" is refused instead of being read as 10.
        QTest::newRow("chunk size not a number") << QStringList{"--max-chunk-size", "10M"}
                                                 << QByteArray("--max-chunk-size needs a number");
        QTest::newRow("permissions without =") << QStringList{"--permissions", "Locked"}
                                               << QByteArray("--permissions needs PATH=PERMISSIONS");
        QTest::newRow("HTTP/2 without TLS") << QStringList{"--http2"} << QByteArray("--http2 needs --tls");
    }

    void badSwitches()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QProcess process;
        // start() is not used here because it forwards the error output, which this test has to
        // read.
        process.setProgram(QStringLiteral(VYN_FAKESERVER_PATH));
        process.setArguments(QStringList{"--port", "0"} + arguments);
        process.start();
        // A server that accepted the switch would keep running, so the wait would time out and
        // fail the test.
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.contains(message), error);
        // The refused --uploads directory must not have been created before the check.
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/inside"));
    }

    void badFaultSwitch()
    {
        QProcess process;
        process.setProgram(QStringLiteral(VYN_FAKESERVER_PATH));
        // The method and path have the usual form, so only the action can be the reason for the
        // refusal. As with the other bad switches, the server has to exit with code 2 instead of
        // running without the fault.
        process.setArguments({"--port", "0", "--fault", "GET:/x:explode"});
        process.start();
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("unknown action \"explode\""));
    }
};

VYN_TEST_CLASS(TestFakeServer)
#include "testfakeserver.moc"
