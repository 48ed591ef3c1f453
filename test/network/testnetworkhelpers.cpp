/*
 * Checks small network helpers: the parsers for Retry-After, Content-Range and update channels,
 * the proxy lookup and settings, and the headers AccessManager adds to a request. The parsers run
 * through tables of values. The proxy tests change the stored configuration and Qt's proxy for the
 * whole process, so they reset what they changed at their end. For the headers, a small TCP server
 * keeps the raw bytes of the request.
 */
#include "libsync/accessmanager.h"
#include "libsync/clientproxy.h"
#include "libsync/configfile.h"
#include "libsync/contentrange.h"
#include "libsync/retryafter.h"
#include "libsync/updatechannel.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Vyn;
using Vyn::Test::TemporaryConfigDir;

namespace {
// Receives the proxy lookup's answer. The slot is found by its signature as text, so a new name or
// argument type has to be repeated in the strings the tests pass.
class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    // A list and not a single value, so that a second answer would be noticed.
    QList<QNetworkProxy> answers;
public Q_SLOTS:
    void systemProxyLookupDone(const QNetworkProxy &proxy) { answers.append(proxy); }
};
} // namespace

class TestNetworkHelpers : public QObject
{
    Q_OBJECT

private:
    TemporaryConfigDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        // Comes first, so that the temporary folder is in place before a test makes a ConfigFile.
        QVERIFY(_dir.start());
        // On some platforms Qt takes the system proxy from such variables. With one of them set,
        // systemProxyLookupIsAsynchronous() could get that proxy in place of NoProxy.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(name);
        }
    }

    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("seconds"); // -1: none
        QTest::newRow("seconds") << QByteArray("120") << qint64(120);
        QTest::newRow("blanks around") << QByteArray(" 30 ") << qint64(30);
        QTest::newRow("no wait") << QByteArray("0") << qint64(0);
        // 999999 seconds are more than eleven days; the wait is cut to one day, 86400 seconds.
        QTest::newRow("more than a day") << QByteArray("999999") << qint64(86400);
        // Twenty digits do not fit into 64 bits, but they are still a number of seconds. The value
        // counts as a very long wait, not as a malformed one.
        QTest::newRow("more digits than a number holds") << QByteArray("99999999999999999999") << qint64(86400);
        QTest::newRow("date two minutes ahead") << QByteArray("Wed, 01 Jan 2025 12:02:00 GMT") << qint64(120);
        // 13:03 at +0100 is 12:03 UTC, three minutes after the test's noon.
        QTest::newRow("date with an offset") << QByteArray("Wed, 01 Jan 2025 13:03:00 +0100") << qint64(180);
        // A moment that has passed gives a wait of 0 and not "none", because the header itself was
        // valid.
        QTest::newRow("date passed") << QByteArray("Wed, 01 Jan 2025 11:00:00 GMT") << qint64(0);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
        QTest::newRow("words") << QByteArray("soon") << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
        // The 12 at the start must not be taken for the wait: the value is valid as a whole or not
        // at all.
        QTest::newRow("control characters") << QByteArray("12\r\nX-Injected: 1") << qint64(-1);
    }
    void retryAfter()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, seconds);
        // A fixed time in UTC, so the rows with dates give the same result whenever and in
        // whatever time zone the test runs.
        const QDateTime now(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
        const auto wait = RetryAfter::parse(value, now);
        // 0 belongs to the values, as a wait that is over already; -1 alone stands for no value.
        QCOMPARE(wait.has_value(), seconds >= 0);
        if (wait)
            QCOMPARE(qint64(wait->count()), seconds);
    }

    void contentRange_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<qint64>("total");
        QTest::newRow("a part") << QByteArray("bytes 100-199/1000") << true << qint64(100) << qint64(199) << qint64(1000);
        // Positions count from 0, so 999 is the last byte of 1000, and the range holds that one
        // byte.
        QTest::newRow("the end, blanks around") << QByteArray(" bytes 999-999/1000 ") << true << qint64(999) << qint64(999) << qint64(1000);
        // A star says that the server does not know the total, which is told as -1 so that it
        // differs from a total of 0.
        QTest::newRow("total unknown") << QByteArray("bytes 0-9/*") << true << qint64(0) << qint64(9) << qint64(-1);
        // The last valid position would be 999, so this range reaches one byte too far.
        QTest::newRow("past the total") << QByteArray("bytes 0-1000/1000") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("last before first") << QByteArray("bytes 10-9/100") << false << qint64(0) << qint64(0) << qint64(0);
        // The form a server sends with a 416 answer. It tells the total but names no range, so
        // there is nothing to return.
        QTest::newRow("unsatisfied") << QByteArray("bytes */1000") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("other unit") << QByteArray("items 0-9/10") << false << qint64(0) << qint64(0) << qint64(0);
        // A plain conversion such as toLongLong() would accept the plus sign, so the parser has to
        // check for digits itself.
        QTest::newRow("signed") << QByteArray("bytes +1-9/10") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("negative") << QByteArray("bytes -1-9/10") << false << qint64(0) << qint64(0) << qint64(0);
        // The total is unknown here, so the range cannot fail for passing it; what has to be
        // noticed is the overflow.
        QTest::newRow("more digits than a number holds")
            << QByteArray("bytes 0-99999999999999999999/*") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("no total") << QByteArray("bytes 0-9") << false << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0) << qint64(0);
    }
    void contentRange()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, valid);
        const auto range = ContentRange::parse(value);
        QCOMPARE(range.has_value(), valid);
        // The zeros in the rows that are not valid just fill the columns and are not compared.
        if (range) {
            QTEST(range->first, "first");
            QTEST(range->last, "last");
            QTEST(range->total, "total");
        }
    }

    void updateChannelTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("stable") << "stable" << "stable";
        QTest::newRow("beta") << "beta" << "beta";
        QTest::newRow("daily") << "daily" << "daily";
        QTest::newRow("enterprise") << "enterprise" << "enterprise";
        // Blanks around the text and capital letters do not matter.
        QTest::newRow("case and spaces") << " Beta " << "beta";
        QTest::newRow("unknown") << "nightly" << "invalid";
        QTest::newRow("empty") << "" << "invalid";
    }
    void updateChannelTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalised);
        const UpdateChannel channel = UpdateChannel::fromString(text);
        QCOMPARE(channel.toString(), normalised);
        // Holds for unknown text as well: "nightly" gives Invalid, its text is "invalid", and that
        // reads as Invalid again.
        QCOMPARE(UpdateChannel::fromString(channel.toString()), channel);
    }

    void updateChannelOrder()
    {
        QVERIFY(UpdateChannel::Invalid < UpdateChannel::Enterprise);
        QVERIFY(UpdateChannel::Enterprise < UpdateChannel::Stable);
        QVERIFY(UpdateChannel::Stable < UpdateChannel::Beta);
        QVERIFY(UpdateChannel::Beta < UpdateChannel::Daily);
        QVERIFY(!UpdateChannel::Invalid.isValid());
        QCOMPARE(UpdateChannel::toString(UpdateChannel::Invalid), QStringLiteral("invalid"));
        // std::max compares with operator<, so code that picks the higher of two channels gets
        // Stable here.
        QCOMPARE(std::max(UpdateChannel::Stable, UpdateChannel::Enterprise), UpdateChannel::Stable);
    }

    void systemProxyLookupIsAsynchronous_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::newRow("plain") << QByteArray("systemProxyLookupDone(QNetworkProxy)");
        // Qt's SLOT() macro puts a 1 in front of the signature. Both forms have to reach the same
        // slot.
        QTest::newRow("slot code") << QByteArray("1systemProxyLookupDone(QNetworkProxy)");
    }
    void systemProxyLookupIsAsynchronous()
    {
        QFETCH(QByteArray, member);
        ProxyReceiver receiver;
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("https://cloud.example.com")), &receiver, member.constData());
        QVERIFY(receiver.answers.isEmpty()); // never inside the call
        // The answer needs the event loop, which this macro keeps running while it waits.
        QTRY_COMPARE(receiver.answers.size(), 1);
        QCOMPARE(receiver.answers.first().type(), QNetworkProxy::NoProxy);
    }

    void lookupForDeletedReceiver()
    {
        auto *receiver = new ProxyReceiver;
        ClientProxy::lookupSystemProxyAsync(QUrl(QStringLiteral("https://cloud.example.com")), receiver, "systemProxyLookupDone(QNetworkProxy)");
        // Deleted before the event loop has run again, while the lookup may still be under way.
        // There is no value to compare: the test passes if the late answer does no harm.
        delete receiver;
        QTest::qWait(50); // nothing may reach the deleted object
    }

    void proxyFromConfig()
    {
        const ConfigFile config;
        config.setProxyType(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("alice"));
        // Asked before setupQtProxyFromConfig(): the answer follows the stored settings, not what
        // Qt has been told so far.
        QVERIFY(!ClientProxy::isUsingSystemDefault());
        ClientProxy proxy;
        proxy.setupQtProxyFromConfig();
        const QNetworkProxy applied = QNetworkProxy::applicationProxy();
        QCOMPARE(applied.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(applied.hostName(), QStringLiteral("proxy.example"));
        QCOMPARE(applied.port(), quint16(3128));
        QCOMPARE(applied.user(), QStringLiteral("alice"));

        // The stored settings were given a user but no password, so a copy gets one. The printed
        // text must leave it out and still show host and port.
        QNetworkProxy withPassword = applied;
        withPassword.setPassword(QStringLiteral("s3cret"));
        QVERIFY(!ClientProxy::printQNetworkProxy(withPassword).contains(QStringLiteral("s3cret")));
        QVERIFY(ClientProxy::printQNetworkProxy(withPassword).contains(QStringLiteral("proxy.example:3128")));

        // Changes the stored settings; Qt learns of it through the second call of
        // setupQtProxyFromConfig(), which is why the check of usesSystemConfiguration() comes
        // after that.
        proxy.cleanupGlobalNetworkConfiguration();
        QVERIFY(ClientProxy::isUsingSystemDefault());
        proxy.setupQtProxyFromConfig();
        QVERIFY(QNetworkProxyFactory::usesSystemConfiguration());
        // Both settings hold for the whole process. Left as they are, they could send the requests
        // of accessManagerHeaders() to a proxy.
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }

    void proxyFromLegacySettings()
    {
        const QString legacy = _dir.filePath(QStringLiteral("legacy.cfg"));
        {
            // The block ends this object's life, and its destructor writes the values to the file
            // before the second QSettings reads them.
            QSettings source(legacy, QSettings::IniFormat);
            source.setValue(QStringLiteral("Proxy/type"), int(QNetworkProxy::Socks5Proxy));
            source.setValue(QStringLiteral("Proxy/host"), QStringLiteral("socks.example"));
            source.setValue(QStringLiteral("Proxy/port"), 1080);
            source.setValue(QStringLiteral("Proxy/needsAuth"), true);
            source.setValue(QStringLiteral("Proxy/user"), QStringLiteral("bob"));
        }
        const QSettings source(legacy, QSettings::IniFormat);
        ClientProxy().saveProxyConfigurationFromSettings(source);
        const ConfigFile config;
        QCOMPARE(config.proxyType(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(config.proxyHostName(), QStringLiteral("socks.example"));
        QCOMPARE(config.proxyPort(), 1080);
        QCOMPARE(config.proxyUser(), QStringLiteral("bob"));
        // Takes the proxy out of the stored settings again, so that later tests do not find it.
        config.cleanupGlobalNetworkConfiguration();
    }

    void accessManagerHeaders()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray request;
        connect(&server, &QTcpServer::newConnection, this, [&server, &request] {
            QTcpSocket *socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket, &request] {
                // The request may arrive in pieces, so they are put together until the blank line
                // that ends the headers. A GET has no body to wait for after that.
                request += socket->readAll();
                if (request.contains("\r\n\r\n")) {
                    // Closing the connection makes the second request open a new one, so
                    // newConnection comes again and that socket gets its own handler.
                    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                }
            });
        });

        AccessManager manager;
        QNetworkRequest networkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/status.php").arg(server.serverPort())));
        QNetworkReply *reply = manager.get(networkRequest);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
        reply->deleteLater();
        QVERIFY(request.contains("User-Agent: Mozilla/5.0"));
        QVERIFY(request.contains("X-Request-ID: "));

        // A caller's own header is kept.
        request.clear();
        // The buffer was emptied before this. The first request's blank line would otherwise still
        // be in it and bring an answer before the second request had arrived in full.
        networkRequest.setRawHeader("X-Request-ID", "fixed-id");
        reply = manager.get(networkRequest);
        QSignalSpy again(reply, &QNetworkReply::finished);
        QVERIFY(again.wait());
        reply->deleteLater();
        QVERIFY(request.contains("X-Request-ID: fixed-id"));
        QVERIFY(AccessManager::generateRequestId() != AccessManager::generateRequestId());
    }
};

VYN_TEST_CLASS(TestNetworkHelpers)
#include "testnetworkhelpers.moc"
