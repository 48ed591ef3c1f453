#include "networktestutil.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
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
    quint16 m_port = 0;
    QTemporaryDir m_root;

    QNetworkRequest request(const QString &path, bool authenticated = true) const
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        if (authenticated) {
            req.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
        }
        return req;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QFile file(m_root.filePath("hello.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
        file.close();
        QVERIFY(QDir(m_root.path()).mkdir("Photos"));

        // The server picks a free port itself: a port probed here could be taken by another test
        // program before the server binds it.
        m_process.setProgram(QStringLiteral(VYN_FAKESERVER_PATH));
        m_process.setArguments({"--port", "0", "--user", "alice", "--password", "secret", "--root", m_root.path()});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        QVERIFY(m_process.waitForStarted());
        // The first line says where it listens.
        QTRY_VERIFY_WITH_TIMEOUT(m_process.canReadLine(), 30000);
        const QString line = QString::fromUtf8(m_process.readLine().trimmed());
        const auto match = QRegularExpression(QStringLiteral("^Listening on http://127\\.0\\.0\\.1:(\\d+)/$")).match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        m_port = quint16(match.captured(1).toUInt());
        QVERIFY(m_port != 0);
    }

    void cleanupTestCase()
    {
        m_process.terminate();
        QVERIFY(m_process.waitForFinished(5000));
    }

    void propfindListsTheDirectory()
    {
        QNetworkAccessManager nam;
        QNetworkRequest req = request("/remote.php/dav/files/alice/");
        req.setRawHeader("Depth", "1");
        auto reply = waitFor(nam.sendCustomRequest(req, "PROPFIND"));
        QCOMPARE(httpStatus(*reply), 207);
        const QByteArray body = reply->readAll();
        QVERIFY(body.contains("<d:multistatus"));
        QVERIFY(body.contains("<d:href>/remote.php/dav/files/alice/</d:href>"));
        QVERIFY(body.contains("<d:href>/remote.php/dav/files/alice/hello.txt</d:href>"));
        QVERIFY(body.contains("<d:href>/remote.php/dav/files/alice/Photos/</d:href>"));
        QVERIFY(body.contains("<d:getcontentlength>5</d:getcontentlength>"));

        reply = waitFor(nam.sendCustomRequest(request("/remote.php/dav/files/alice/", false), "PROPFIND"));
        QCOMPARE(httpStatus(*reply), 401);
    }

    void writesReachTheDisk()
    {
        QNetworkAccessManager nam;
        auto reply = waitFor(nam.put(request("/remote.php/dav/files/alice/Photos/new.txt"), QByteArray("fresh")));
        QCOMPARE(httpStatus(*reply), 201);
        QFile written(m_root.filePath("Photos/new.txt"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("fresh"));

        QNetworkRequest move = request("/remote.php/dav/files/alice/Photos/new.txt");
        move.setRawHeader("Destination", "http://127.0.0.1/remote.php/dav/files/alice/moved.txt");
        reply = waitFor(nam.sendCustomRequest(move, "MOVE"));
        QCOMPARE(httpStatus(*reply), 201);
        QVERIFY(QFile::exists(m_root.filePath("moved.txt")));
        QVERIFY(!QFile::exists(m_root.filePath("Photos/new.txt")));

        reply = waitFor(nam.deleteResource(request("/remote.php/dav/files/alice/moved.txt")));
        QCOMPARE(httpStatus(*reply), 204);
        QVERIFY(!QFile::exists(m_root.filePath("moved.txt")));
    }

    void serverEndpoints()
    {
        QNetworkAccessManager nam;
        auto reply = waitFor(nam.get(request("/status.php", false)));
        QCOMPARE(QJsonDocument::fromJson(reply->readAll())["installed"].toBool(), true);
        reply = waitFor(nam.get(request("/ocs/v1.php/cloud/capabilities?format=json", false)));
        QVERIFY(QJsonDocument::fromJson(reply->readAll())["ocs"]["data"]["capabilities"].isObject());
        reply = waitFor(nam.get(request("/ocs/v1.php/cloud/user?format=json")));
        QCOMPARE(QJsonDocument::fromJson(reply->readAll())["ocs"]["data"]["id"].toString(), QStringLiteral("alice"));

        // The login flow grants itself: 404 on the first poll, the credentials on the next.
        reply = waitFor(nam.post(request("/index.php/login/v2", false), QByteArray()));
        const QJsonObject flow = QJsonDocument::fromJson(reply->readAll()).object();
        QNetworkRequest poll(QUrl(flow["poll"]["endpoint"].toString()));
        poll.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        const QByteArray token = "token=" + flow["poll"]["token"].toString().toUtf8();
        QCOMPARE(httpStatus(*waitFor(nam.post(poll, token))), 404);
        reply = waitFor(nam.post(poll, token));
        QCOMPARE(httpStatus(*reply), 200);
        const QJsonObject granted = QJsonDocument::fromJson(reply->readAll()).object();
        QCOMPARE(granted["loginName"].toString(), QStringLiteral("alice"));
        QCOMPARE(granted["appPassword"].toString(), QStringLiteral("secret"));
    }
};

VYN_TEST_CLASS(TestFakeServer)
#include "testfakeserver.moc"
