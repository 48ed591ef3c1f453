#include "networktestutils.h"
#include "testregistry.h"

#include "libsync/curlreply.h"
#include "libsync/networkerrortext.h"
#include "libsync/refusedreply.h"
#include "libsync/simplenetworkjob.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// How a request goes out.
enum class Sender {
    Job, ///< a network job (Account::sendRequest), which follows redirects itself
    Qt, ///< Account::sendRawRequest, Qt's network layer
    Curl, ///< Account::sendTransferRequest, libcurl for the account's own server
};

const char *senderName(Sender sender)
{
    switch (sender) {
    case Sender::Job:
        return "job";
    case Sender::Qt:
        return "Qt";
    case Sender::Curl:
        return "libcurl";
    }
    return "";
}

} // namespace

Q_DECLARE_METATYPE(Sender)

/**
 * Requests to an account's server that means harm: values it put into listings (an ETag, a file
 * id, a token) that would split a request header.
 */
class TestHostileAnswers : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;

    TestServer &server() const { return _fixture->server; }
    QString davPath(const QString &path = QString()) const { return server().davPrefix() + path; }

    /// What came of a request.
    struct Outcome
    {
        bool ended = false;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        int status = 0;
        QString errorText; ///< as the sender words it
        bool headerRefused = false;
        bool throughCurl = false;
    };

    static Outcome outcomeOf(const QNetworkReply *reply, const QString &errorText)
    {
        return {true, reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), errorText,
                RefusedReply::wasRefused(reply), qobject_cast<const CurlReply *>(reply) != nullptr};
    }

    /// Sends the request @p sender's way and waits for its end.
    Outcome send(Sender sender, const QByteArray &verb, const QUrl &url, const QNetworkRequest &request, const QByteArray &body = {})
    {
        const AccountPtr &account = _fixture->account;
        if (sender == Sender::Job) {
            auto *job = body.isNull() ? account->sendRequest(verb, url, request) : account->sendRequest(verb, url, request, body);
            Outcome outcome;
            connect(job, &SimpleNetworkJob::finishedSignal, this, [&outcome, job](QNetworkReply *reply) {
                outcome = outcomeOf(reply, reply->error() == QNetworkReply::NoError ? QString() : job->errorString());
            });
            [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.ended, 10000); }();
            return outcome;
        }
        QBuffer data;
        data.setData(body);
        data.open(QIODevice::ReadOnly);
        QIODevice *device = body.isNull() ? nullptr : &data;
        std::unique_ptr<QNetworkReply> reply(sender == Sender::Qt ? account->sendRawRequest(verb, url, request, device)
                                                                  : account->sendTransferRequest(verb, url, request, device));
        if (reply->isRunning()) {
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            if (!finished.wait(10000))
                return {};
        }
        return outcomeOf(reply.get(), reply->error() == QNetworkReply::NoError ? QString() : NetworkErrorText::ofReply(reply.get()));
    }

private Q_SLOTS:
    void init()
    {
        _fixture = std::make_unique<ServerAccount>(testLogin);
        QVERIFY(_fixture->start());
    }
    void cleanup() { _fixture.reset(); }

    // --- request headers ----------------------------------------------------------------------

    void controlCharactersInHeadersAreNeverSent_data()
    {
        QTest::addColumn<Sender>("sender");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("sent");
        for (const Sender sender : {Sender::Job, Sender::Qt, Sender::Curl}) {
            const char *name = senderName(sender);
            QTest::addRow("%s, PUT, CR LF", name) << sender << QByteArray("PUT") << QByteArray("\"e1\"\r\nX-Injected: yes") << false;
            QTest::addRow("%s, DELETE, LF", name) << sender << QByteArray("DELETE") << QByteArray("\"e1\"\nX-Injected: yes") << false;
            QTest::addRow("%s, MOVE, CR", name) << sender << QByteArray("MOVE") << QByteArray("\"e1\"\rX-Injected: yes") << false;
            QTest::addRow("%s, PROPFIND, NUL", name) << sender << QByteArray("PROPFIND") << QByteArray("\"e1\"\0x", 6) << false;
            QTest::addRow("%s, GET, escape", name) << sender << QByteArray("GET") << QByteArray("\"e1\x1b[2J\"") << false;
            QTest::addRow("%s, MKCOL, DEL", name) << sender << QByteArray("MKCOL") << QByteArray("\"e1\x7f\"") << false;
            QTest::addRow("%s, PUT, tab", name) << sender << QByteArray("PUT") << QByteArray("\"e1\",\t\"e2\"") << true;
            QTest::addRow("%s, PUT, UTF-8", name) << sender << QByteArray("PUT") << QByteArray("\"\xc3\xa9t\xc3\xa9\"") << true;
        }
    }
    void controlCharactersInHeadersAreNeverSent()
    {
        QFETCH(Sender, sender);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, value);
        QFETCH(bool, sent);
        const QString path = davPath(QStringLiteral("a.txt"));
        server().setRoute(verb, path, HttpResponse::text(200, "done"));

        QNetworkRequest request;
        request.setRawHeader("If-Match", value);
        const Outcome outcome = send(sender, verb, server().url(path), request, verb == "PUT" ? QByteArray("content") : QByteArray());
        QVERIFY(outcome.ended);
        QCOMPARE(outcome.throughCurl, sender == Sender::Curl);

        for (const HttpRequest &arrived : server().requests())
            QVERIFY2(arrived.header("X-Injected").isNull(), "a header of the server's choosing went out");
        if (sent) {
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            QCOMPARE(server().requests(verb, path).size(), 1);
            QCOMPARE(server().requests(verb, path).first().header("If-Match"), value);
            return;
        }
        QCOMPARE(server().requests().size(), 0);
        QCOMPARE(outcome.error, QNetworkReply::ProtocolInvalidOperationError);
        QVERIFY(outcome.headerRefused);
        QVERIFY2(outcome.errorText.contains(QLatin1String("\"If-Match\"")) && outcome.errorText.contains(QLatin1String("control character")),
                 qPrintable(outcome.errorText));
    }
};

VYN_TEST_CLASS(TestHostileAnswers)
#include "testhostileanswers.moc"
