/*
 * Sends requests to a test server that answers with harmful content, and checks what the client
 * refuses and how it words the refusal. QtTest builds a new server and account before a test
 * function or data row and drops them afterwards, so routes and recorded requests do not carry
 * over. The header and redirect tests go through send(), which turns three ways of sending into
 * one Outcome; the other tests start a job themselves or call the parser. A route has to be set
 * before the request starts, and the server's record of arrived requests is read once the request
 * has ended.
 */
#include "networktestutils.h"
#include "testregistry.h"

#include "libsync/checkserverjob.h"
#include "libsync/curlreply.h"
#include "libsync/jsonapijob.h"
#include "libsync/lscoljob.h"
#include "libsync/networkerrortext.h"
#include "libsync/refusedreply.h"
#include "libsync/simplenetworkjob.h"
#include "libsync/webdavxml.h"
#include "multistatus.h"

#include "csync/utility.h"

#include <QBuffer>
#include <QScopeGuard>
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

// The name goes into the row names, as in "libcurl, PUT, tab", so that a failed row tells which
// way the request went.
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
    // Reached by a value outside the enumerators. The switch has no default, so that a compiler
    // can warn when a new enumerator lacks a case.
    return "";
}

/// @p count elements nested in each other, around @p inner.
QByteArray nested(int count, const QByteArray &inner = "deep")
{
    // nested(2) gives <x><x>deep</x></x>. A level costs 7 bytes, 3 to open and 4 to close, so
    // 100000 levels make about 700 kB.
    return QByteArray("<x>").repeated(count) + inner + QByteArray("</x>").repeated(count);
}

/// A listing of the folder @p href with one file, whose ETag property holds @p etagValue as it stands.
QByteArray listingWithEtag(const QString &href, const QByteArray &etagValue)
{
    // The value is not escaped: a caller can close getetag, add further properties and open
    // getetag again, and the text after the value then closes the second one. The href has to end
    // in a slash, since the file's href is made by appending "a.txt" to it.
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
           "<d:response><d:href>" + href.toUtf8() + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
           "<d:response><d:href>" + href.toUtf8() + "a.txt</d:href><d:propstat><d:prop><d:resourcetype/><d:getetag>"
        + etagValue + "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
}

} // namespace

// addColumn and QFETCH carry a Sender in a QVariant, which needs this declaration before their
// first use. It has to stand outside the namespaces, because the macro specialises a template of
// Qt's.
Q_DECLARE_METATYPE(Sender)

/**
 * Requests and answers of an account's server that means harm: answers that nest deeper than any
 * parser should follow, values it put into listings that would split a request header, answers
 * redirected to another origin, and answers larger than the client reads.
 */
class TestHostileAnswers : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;

    // Usable between init() and cleanup(); outside of them _fixture is null. That includes the
    // _data functions, which QtTest runs before init().
    TestServer &server() const { return _fixture->server; }
    // Joins without adding a slash: callers pass "a.txt" or "folder/" and count on the prefix to
    // end in one.
    QString davPath(const QString &path = QString()) const { return server().davPrefix() + path; }

    /// What came of a request.
    struct Outcome
    {
        // Stays false when the wait timed out. Without it, the defaults NoError and status 0 would
        // look like the result of a request.
        bool ended = false;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        // 0 when no HTTP answer came, as for a request refused before it was sent: toInt() of a
        // missing attribute gives 0.
        int status = 0;
        QString errorText; ///< as the sender words it
        bool headerRefused = false;
        bool throughCurl = false;
    };

    // Copies the values out instead of keeping the reply, because a raw reply is deleted when
    // send() returns.
    static Outcome outcomeOf(const QNetworkReply *reply, const QString &errorText)
    {
        // The values go by position, so a new order of Outcome's members has to be repeated here.
        // The two bools at the end would swap places without a compile error.
        return {true, reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), errorText,
                RefusedReply::wasRefused(reply), qobject_cast<const CurlReply *>(reply) != nullptr};
    }

    /// Sends the request @p sender's way and waits for its end.
    Outcome send(Sender sender, const QByteArray &verb, const QUrl &url, const QNetworkRequest &request, const QByteArray &body = {})
    {
        const AccountPtr &account = _fixture->account;
        if (sender == Sender::Job) {
            // A null body, the default, takes the overload without a body. An empty QByteArray
            // that is not null would take the one with a body.
            auto *job = body.isNull() ? account->sendRequest(verb, url, request) : account->sendRequest(verb, url, request, body);
            Outcome outcome;
            connect(job, &SimpleNetworkJob::finishedSignal, this, [&outcome, job](QNetworkReply *reply) {
                // A redirect that was not followed can leave the reply at NoError. Asking
                // redirectRefused() as well keeps the job's explanation from being dropped in that
                // case.
                outcome = outcomeOf(reply, reply->error() == QNetworkReply::NoError && !job->redirectRefused() ? QString() : job->errorString());
            });
            // On failure the macro leaves its function with a plain return, which send() cannot do
            // as it returns a value. The lambda takes that return; outcome.ended is then still
            // false, and the caller's own check stops the test.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.ended, 10000); }();
            return outcome;
        }
        // Declared before the reply and so destroyed after it: the reply may read the body from
        // this device as long as it lives.
        QBuffer data;
        data.setData(body);
        data.open(QIODevice::ReadOnly);
        QIODevice *device = body.isNull() ? nullptr : &data;
        std::unique_ptr<QNetworkReply> reply(sender == Sender::Qt ? account->sendRawRequest(verb, url, request, device)
                                                                  : account->sendTransferRequest(verb, url, request, device));
        // A reply can be finished by the time it is handed over. Its signal would not come again,
        // and waiting for it would run into the timeout.
        if (reply->isRunning()) {
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            if (!finished.wait(10000))
                return {};
        }
        return outcomeOf(reply.get(), reply->error() == QNetworkReply::NoError ? QString() : NetworkErrorText::ofReply(reply.get()));
    }

private Q_SLOTS:
    // Called before a data row as well, so requests().size() in a row counts that row's requests
    // alone.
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
        // False where the value holds CR, LF, NUL, escape or DEL; true for a tab and for bytes
        // above 0x7f, which have to pass unchanged.
        QTest::addColumn<bool>("sent");
        for (const Sender sender : {Sender::Job, Sender::Qt, Sender::Curl}) {
            const char *name = senderName(sender);
            QTest::addRow("%s, PUT, CR LF", name) << sender << QByteArray("PUT") << QByteArray("\"e1\"\r\nX-Injected: yes") << false;
            QTest::addRow("%s, DELETE, LF", name) << sender << QByteArray("DELETE") << QByteArray("\"e1\"\nX-Injected: yes") << false;
            QTest::addRow("%s, MOVE, CR", name) << sender << QByteArray("MOVE") << QByteArray("\"e1\"\rX-Injected: yes") << false;
            // The length of 6 covers the four bytes of the quoted e1, the NUL and the x. Without
            // it the constructor would stop at the NUL and leave a value with nothing to refuse.
            QTest::addRow("%s, PROPFIND, NUL", name) << sender << QByteArray("PROPFIND") << QByteArray("\"e1\"\0x", 6) << false;
            QTest::addRow("%s, GET, escape", name) << sender << QByteArray("GET") << QByteArray("\"e1\x1b[2J\"") << false;
            QTest::addRow("%s, MKCOL, DEL", name) << sender << QByteArray("MKCOL") << QByteArray("\"e1\x7f\"") << false;
            QTest::addRow("%s, PUT, tab", name) << sender << QByteArray("PUT") << QByteArray("\"e1\",\t\"e2\"") << true;
            // Where char is signed, the byte c3 is -61. A check for values below 0x20 that forgets
            // this would refuse UTF-8 text, which this row would show.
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
        // The server would answer 200, so a request that slips through shows up both as a success
        // and in requests().
        server().setRoute(verb, path, HttpResponse::text(200, "done"));

        QNetworkRequest request;
        request.setRawHeader("If-Match", value);
        const Outcome outcome = send(sender, verb, server().url(path), request, verb == "PUT" ? QByteArray("content") : QByteArray());
        QVERIFY(outcome.ended);
        // Checked for refused requests too: for libcurl's sender, the refusal also has to come as
        // a CurlReply.
        QCOMPARE(outcome.throughCurl, sender == Sender::Curl);

        // Done before the two cases part. Had the line break split the value, the text after it
        // would arrive as a header of its own.
        for (const HttpRequest &arrived : server().requests())
            QVERIFY2(arrived.header("X-Injected").isNull(), "a header of the server's choosing went out");
        if (sent) {
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            QCOMPARE(server().requests(verb, path).size(), 1);
            // Compared byte for byte, so a sender that replaced the tab or re-encoded the UTF-8
            // would fail here.
            QCOMPARE(server().requests(verb, path).first().header("If-Match"), value);
            return;
        }
        // Counts requests whatever their verb and path: the refusal has to happen before something
        // reaches the server, not by sending a cleaned value.
        QCOMPARE(server().requests().size(), 0);
        QCOMPARE(outcome.error, QNetworkReply::ProtocolInvalidOperationError);
        QVERIFY(outcome.headerRefused);
        QVERIFY2(outcome.errorText.contains(QLatin1String("\"If-Match\"")) && outcome.errorText.contains(QLatin1String("control character")),
                 qPrintable(outcome.errorText));
    }

    // --- nesting ------------------------------------------------------------------------------

    void deeplyNestedListingsAreRefused_data()
    {
        // The listing of the WebDAV root; "/" stands for it in the rows.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("read");
        const QString folder = QStringLiteral("/");
        QTest::newRow("nested in a property value") << listingWithEtag(folder, nested(100000)) << false;
        // The value closes getetag, nests inside d:other and opens getetag again, which puts the
        // depth in a property other than the one the test reads.
        QTest::newRow("nested in a property of its own")
            << listingWithEtag(folder, "\"e1\"</d:getetag><d:other>" + nested(100000) + "</d:other><d:getetag>\"e1\"") << false;
        // Here the nesting stands directly below the root, where the response elements would be,
        // so a depth check made just inside properties would miss it.
        QTest::newRow("nested around the entries")
            << QByteArray("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + nested(100000) + "</d:multistatus>") << false;
        // The 50 levels sit below multistatus, response, propstat, prop and getetag, which makes
        // 55 and stays within the 64 that nestingErrorIsClear() expects in the message.
        QTest::newRow("nested within the bound") << listingWithEtag(folder, nested(50, "\"e1\"")) << true;
    }
    void deeplyNestedListingsAreRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, read);
        // The rows were built before init() had made a server, so the real prefix goes in here.
        // "/" turns into davPath() and "/a.txt" into davPath() followed by "a.txt".
        body.replace("<d:href>/", "<d:href>" + davPath().toUtf8());
        server().setRoute("PROPFIND", davPath(), HttpResponse::multiStatus(body));

        auto *job = new LsColJob(_fixture->account, QStringLiteral("/"));
        QSignalSpy entries(job, &LsColJob::directoryListingIterated);
        QSignalSpy ok(job, &LsColJob::finishedWithoutError);
        QSignalSpy failed(job, &LsColJob::finishedWithError);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // The job deletes itself once it is done. Waiting for that, and not for one of the two
        // results, means both can be counted: one of them must have come once and the other not at
        // all.
        QVERIFY(destroyed.wait(10000));
        QCOMPARE(ok.size(), read ? 1 : 0);
        QCOMPARE(failed.size(), read ? 0 : 1);
        if (read) {
            // The folder itself and a.txt, in the order of the listing, so last() is the file.
            QCOMPARE(entries.size(), 2);
            using Properties = QMap<QString, QString>;
            // The alias keeps the comma of QMap<QString, QString> out of the macro's arguments,
            // which it would split. The expected text comes from inside the 50 nested elements.
            QCOMPARE(entries.last().at(1).value<Properties>().value(QStringLiteral("getetag")), QStringLiteral("\"e1\""));
        } else {
            // The folder's response is complete before the nesting in a.txt begins. Even so, it
            // must not be reported from a listing that is refused later on.
            QVERIFY(entries.isEmpty());
        }
    }

    void nestingErrorIsClear()
    {
        QList<WebDav::Response> responses;
        QString error;
        // Calls the parser directly, so the wording is checked without a server or a job. 1000
        // levels are well past the bound.
        QVERIFY(!WebDav::parseMultiStatus(listingWithEtag(QStringLiteral("/"), nested(1000)), &responses, &error));
        QVERIFY2(error.contains(QLatin1String("nested more than 64 levels")), qPrintable(error));
    }

    // --- redirects ----------------------------------------------------------------------------

    void redirectsToAnotherOriginAreRefused_data()
    {
        QTest::addColumn<Sender>("sender");
        QTest::addColumn<QByteArray>("verb");
        // Three senders and eleven verbs give 33 rows, and a row tries two statuses.
        for (const Sender sender : {Sender::Job, Sender::Qt, Sender::Curl}) {
            for (const char *verb : {"GET", "HEAD", "PUT", "POST", "DELETE", "MKCOL", "MOVE", "COPY", "PROPFIND", "PROPPATCH", "REPORT"})
                QTest::addRow("%s, %s", senderName(sender), verb) << sender << QByteArray(verb);
        }
    }
    void redirectsToAnotherOriginAreRefused()
    {
        QFETCH(Sender, sender);
        QFETCH(QByteArray, verb);
        TestServer other;
        QVERIFY(other.listen());
        // If a redirect were followed, this valid listing would come back as a success, and the
        // request would show in other.requests(). The second server listens on a port of its own,
        // which is enough to make it another origin.
        other.setPrefixRoute("*", QStringLiteral("/"), HttpResponse::multiStatus(listingWithEtag(davPath(), "\"other\"")));
        const QString path = davPath(QStringLiteral("folder/"));
        // After a 301 a client may change a POST into a GET, while a 307 demands the same verb and
        // body. The two can therefore take different ways through a client.
        for (const int status : {301, 307}) {
            server().setRoute(verb, path, HttpResponse::redirect(status, other.url(path).toEncoded()));
            // MKCOL, MOVE and COPY get the XML as well. What it says plays no part here; it makes
            // the redirect meet a request that has a body to send again.
            const bool hasBody = verb != "GET" && verb != "HEAD" && verb != "DELETE";
            const Outcome outcome = send(sender, verb, server().url(path), QNetworkRequest(),
                                         hasBody ? QByteArray("<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:allprop/></d:propfind>") : QByteArray());
            QVERIFY(outcome.ended);
            QCOMPARE(outcome.throughCurl, sender == Sender::Curl);
            QVERIFY2(other.requests().isEmpty(), qPrintable(QStringLiteral("followed a %1 to another origin").arg(status)));
            // A reply without an error is acceptable if it still shows the redirect's own status,
            // since a caller can tell that from a success. NoError with 200 would mean that the
            // target's answer was passed on.
            QVERIFY2(outcome.error != QNetworkReply::NoError || outcome.status == status, "a refused redirect reads as a success");
            // Qt's layer leaves a redirect of a verb it does not follow as it came.
            if (sender == Sender::Job || outcome.status != status)
                QCOMPARE(outcome.errorText, NetworkErrorText::redirectRefused());
        }
    }

    void aJobRefusingARedirectSaysSo()
    {
        // The listing the engine reads: its job ends with an error that says why.
        TestServer other;
        QVERIFY(other.listen());
        other.setPrefixRoute("PROPFIND", QStringLiteral("/"), HttpResponse::multiStatus(listingWithEtag(davPath(), "\"other\"")));
        server().setRoute("PROPFIND", davPath(), HttpResponse::redirect(301, other.url(davPath()).toEncoded()));
        auto *job = new LsColJob(_fixture->account, QStringLiteral("/"));
        QSignalSpy entries(job, &LsColJob::directoryListingIterated);
        QSignalSpy failed(job, &LsColJob::finishedWithError);
        QString error;
        // The text is taken while the signal is being delivered. wait() returns after the emission
        // is through, so error is set by then although the spy was connected first.
        connect(job, &LsColJob::finishedWithError, this, [&error, job] { error = job->errorString(); });
        job->start();
        QVERIFY(failed.wait(10000));
        QVERIFY(entries.isEmpty());
        QVERIFY(job->redirectRefused());
        QCOMPARE(error, NetworkErrorText::redirectRefused());
        QVERIFY(other.requests().isEmpty());
    }

    void theServerCheckFollowsToAnotherOrigin()
    {
        // Where the server is found is what status.php tells: the caller decides about a move.
        TestServer other;
        QVERIFY(other.listen());
        server().setRoute("GET", QStringLiteral("/status.php"), HttpResponse::redirect(301, other.url(QStringLiteral("/status.php")).toEncoded()));
        auto *job = new CheckServerJob(_fixture->account);
        QSignalSpy found(job, &CheckServerJob::instanceFound);
        job->start();
        QVERIFY(found.wait(10000));
        // The address reported is the one the redirect led to, without status.php at its end, so
        // the caller sees that it differs from the account's.
        QCOMPARE(found.first().first().toUrl(), other.baseUrl());
        QCOMPARE(other.requests("GET", QStringLiteral("/status.php")).size(), 1);
        // The account has a login, but the other origin has not been accepted by anyone yet, so
        // the followed request must go without it.
        QVERIFY(other.requests().first().header("Authorization").isNull());
    }

    // --- sizes and numbers --------------------------------------------------------------------

    void listedSizesOutOfRangeAreUnknown_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("a size") << QByteArray("42") << qint64(42);
        // Gives an empty getcontentlength element, not a listing without one.
        QTest::newRow("none") << QByteArray() << qint64(-1);
        QTest::newRow("negative") << QByteArray("-1") << qint64(-1);
        // If this were read as it stands, it would differ from the expected -1, which a listed
        // "-1" cannot show.
        QTest::newRow("the most negative") << QByteArray("-9223372036854775808") << qint64(-1);
        QTest::newRow("not a number") << QByteArray("lots") << qint64(-1);
        // Twenty digits, more than even an unsigned 64-bit number holds, so the conversion itself
        // has to fail.
        QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999") << qint64(-1);
        // The largest qint64: it converts without an error, so it takes the bound on sizes to turn
        // it down.
        QTest::newRow("beyond a pebibyte") << QByteArray("9223372036854775807") << qint64(-1);
        // The bound itself still counts as a size; what lies above it is unknown.
        QTest::newRow("a pebibyte") << QByteArray::number(Utility::maxServerSize) << Utility::maxServerSize;
    }
    void listedSizesOutOfRangeAreUnknown()
    {
        QFETCH(QByteArray, size);
        QFETCH(qint64, expected);
        const QString folder = davPath();
        // The size is slipped in through the ETag value. Both getetag elements hold the same text,
        // so it does not matter which one the parser keeps.
        server().setRoute("PROPFIND", folder,
                          HttpResponse::multiStatus(listingWithEtag(folder, "\"e1\"</d:getetag><d:getcontentlength>" + size
                                                                              + "</d:getcontentlength><d:getetag>\"e1\"")));
        auto *job = new LsColJob(_fixture->account, QStringLiteral("/"));
        QSignalSpy ok(job, &LsColJob::finishedWithoutError);
        // Neither a size nor the -1 for unknown, so a handler that did not run cannot pass for a
        // result.
        qint64 listed = -2;
        connect(job, &LsColJob::finishedWithoutError, this, [&] { listed = job->folderInfos().value(folder + QStringLiteral("a.txt")).size; });
        job->start();
        QVERIFY(ok.wait(10000));
        QCOMPARE(listed, expected);
    }

    void answersPastTheirBoundAreRefused_data()
    {
        QTest::addColumn<bool>("listing");
        QTest::addColumn<bool>("chunked"); // no length announced: the bound holds as the answer comes
        QTest::newRow("JSON answer") << false << false;
        QTest::newRow("JSON answer, no length") << false << true;
        QTest::newRow("listing") << true << false;
        QTest::newRow("listing, no length") << true << true;
    }
    void answersPastTheirBoundAreRefused()
    {
        QFETCH(bool, listing);
        QFETCH(bool, chunked);
        const qint64 bound = listing ? 64 * 1024 : AbstractNetworkJob::defaultMaxAnswerSize;
        const qint64 listingBoundBefore = WebDav::maxListingSize();
        // The bound is static and shared by the whole process. The guard also restores it when a
        // failed check returns early; otherwise later tests would run with 64 KiB.
        const auto restore = qScopeGuard([listingBoundBefore] { WebDav::setMaxListingSize(listingBoundBefore); });
        WebDav::setMaxListingSize(64 * 1024);

        // The padding alone is one byte past the bound, 65537 bytes for a listing, so the length
        // of the markup around it does not matter.
        QByteArray padding(bound + 1, ' ');
        HttpResponse answer = listing ? HttpResponse::multiStatus(listingWithEtag(davPath(), "\"e1\"" + padding))
                                      : HttpResponse::text(200, "{\"ocs\": {\"data\": \"" + padding + "\"}}", "application/json");
        answer.chunked = chunked;
        const QString path = listing ? davPath() : QStringLiteral("/ocs/v2.php/apps/sample/api/v1/big");
        server().setRoute(listing ? "PROPFIND" : "GET", path, answer);

        AbstractNetworkJob *job = nullptr;
        // The two jobs report their end by signals of different classes, so the spy is made where
        // the type is known. The unique_ptr below takes it over.
        QSignalSpy *failed = nullptr;
        if (listing) {
            auto *lscol = new LsColJob(_fixture->account, QStringLiteral("/"));
            failed = new QSignalSpy(lscol, &LsColJob::finishedWithError);
            job = lscol;
        } else {
            auto *json = new JsonApiJob(_fixture->account, path);
            // jsonReceived is expected after a failure too. Its count shows that the job reported
            // once; the refusal itself is proved by the error text.
            failed = new QSignalSpy(json, &JsonApiJob::jsonReceived);
            job = json;
        }
        const std::unique_ptr<QSignalSpy> spy(failed);
        QString error;
        connect(job, &AbstractNetworkJob::networkError, this, [&error, job] { error = job->errorString(); });
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(destroyed.wait(20000));
        QCOMPARE(spy->size(), 1);
        QVERIFY2(error.contains(QLatin1String("larger than")), qPrintable(error));
        // The message has to name the bound that applied, in the same readable form the helper
        // gives.
        QVERIFY2(error.contains(Utility::octetsToString(bound)), qPrintable(error));
    }
};

VYN_TEST_CLASS(TestHostileAnswers)
#include "testhostileanswers.moc"
