/*
 * Runs the client's network jobs against a scripted HTTP server on this machine and checks which
 * signals they emit, in what order, and what they sent. A fixture made afresh for each test row
 * holds the server and an account that points to it. A typical test sets routes on the server,
 * creates a job with the account, attaches spies before the job can end, and then runs the event
 * loop until the end signal arrives. Jobs are created with new and mostly delete themselves after
 * that signal, so whatever is needed from a job or its reply is read inside a slot, and later
 * checks use only spies and copied values.
 */
#include "networktestutils.h"
#include "testregistry.h"

#include "libsync/avatarjob.h"
#include "libsync/checkredirectcostfreeurljob.h"
#include "libsync/checkserverjob.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/determineauthtypejob.h"
#include "libsync/encryptfolderjob.h"
#include "libsync/entityexistsjob.h"
#include "libsync/iconjob.h"
#include "libsync/jsonapijob.h"
#include "libsync/lscoljob.h"
#include "libsync/mkcoljob.h"
#include "libsync/movejob.h"
#include "libsync/privatelink.h"
#include "libsync/propfindjob.h"
#include "libsync/requestetagjob.h"
#include "libsync/simpleapijob.h"
#include "libsync/simplenetworkjob.h"
#include "libsync/syncworkerpool.h"
#include "libsync/webdavxml.h"
#include "davtree.h"
#include "multistatus.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// The value of a field of form-encoded text, decoded the way servers decode forms and queries.
QString formField(const QByteArray &encoded, const QByteArray &name)
{
    // Splits on "&" before any decoding, so an encoded "%26" inside a value can't be taken for a
    // separator. The first field with the wanted name wins.
    for (const QByteArray &field : encoded.split('&')) {
        const qsizetype eq = field.indexOf('=');
        // A field without "=" is skipped, and the name is compared in its encoded form, so this
        // finds only names that need no encoding, such as "c".
        if (eq < 0 || field.left(eq) != name)
            continue;
        QByteArray value = field.mid(eq + 1);
        // "+" must become a space before percent-decoding. "1%2B1+x" turns into "1%2B1 x" and then
        // "1+1 x"; in the reverse order the decoded plus would be lost and the result would be "1
        // 1 x".
        value.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    // A name that isn't found gives a null string, which differs from the non-empty text the
    // caller compares with, so a missing parameter fails the test.
    return {};
}

// How a scripted server answers a job.
enum class Outcome { Success, HttpError, Timeout, Redirect };

// Milliseconds. It has to stay well below the 5000 ms that the tests wait for an end signal, so a
// job on a hanging route ends by its own timeout first, and it must still leave the local server
// time to answer in the other rows.
constexpr int shortTimeout = 300;

// Encodes a plain square image in memory, so the avatar test has a body that really decodes as an
// image without needing a file on disk.
QByteArray pngBytes(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named here: a buffer has no file name from whose suffix QImage could
    // derive it.
    image.save(&buffer, "PNG");
    return data;
}

} // namespace

// Lets Outcome travel in a QVariant, which the test data columns and QFETCH need. The macro must
// stand at global scope, outside the unnamed namespace that holds the enum.
Q_DECLARE_METATYPE(Outcome)

/**
 * The network jobs against the local test server: each family's success, HTTP error, time-out
 * and redirect, the single end signal, self-deletion, and where credentials may go.
 */
class TestNetworkJobs : public QObject
{
    Q_OBJECT

private:
    // Replaced before each test row and released after it, so routes, recorded requests and the
    // account's state don't pass from one row to the next. Checks on the number of recorded
    // requests depend on that.
    std::unique_ptr<ServerAccount> _fixture;

    // Sends the matching answer for `path` (the redirect goes to `path` + "-moved").
    void script(const QByteArray &verb, const QString &path, Outcome outcome, const HttpResponse &success, const HttpResponse &failure)
    {
        // Each case sets the route for the given verb and path only; the redirect case adds a
        // second one for its target. `failure` is used by the HTTP error case alone, so a redirect
        // that should end in an error needs its target route set again by the caller.
        switch (outcome) {
        case Outcome::Success:
            _fixture->server.setRoute(verb, path, success);
            break;
        case Outcome::HttpError:
            _fixture->server.setRoute(verb, path, failure);
            break;
        case Outcome::Timeout:
            // The server accepts the request but gives no answer, so the only thing that can end
            // the job is its own timeout. Tests using this outcome lower that timeout first.
            _fixture->server.setRoute(verb, path, HttpResponse::hang());
            break;
        case Outcome::Redirect:
            // 307 makes the client repeat the request with the same verb and body, which is why
            // the target route below is registered under the same verb. A 302 could turn a POST
            // into a GET, and that route would not match.
            _fixture->server.setRoute(verb, path, HttpResponse::redirect(307, _fixture->server.url(path + QStringLiteral("-moved")).toEncoded()));
            _fixture->server.setRoute(verb, path + QStringLiteral("-moved"), success);
            break;
        }
    }

    static void outcomeRows()
    {
        // The column name has to equal the variable name used with QFETCH in the tests that share
        // these rows.
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("success") << Outcome::Success;
        QTest::newRow("http error") << Outcome::HttpError;
        QTest::newRow("timeout") << Outcome::Timeout;
        QTest::newRow("redirect") << Outcome::Redirect;
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls this before every row of every test, not once per class. If the server
        // can't start, the failed check here keeps the test body from running.
        _fixture = std::make_unique<ServerAccount>(testLogin);
        QVERIFY(_fixture->start());
    }

    // Also runs after a failed row, so the server and account of that row are gone before the next
    // init().
    void cleanup() { _fixture.reset(); }

    // --- OCS ----------------------------------------------------------------------------------

    void jsonApiJob_data() { outcomeRows(); }
    // Checks the order of the job's three signals as well as their content. The rows differ in
    // which of them appear: networkError comes last, and only when the request failed.
    void jsonApiJob()
    {
        QFETCH(Outcome, outcome);
        const QString path = QStringLiteral("/ocs/v2.php/apps/sample/api/v1/thing");
        auto success = TestServer::ocsResponse(200, QStringLiteral("OK"), QJsonObject{{QStringLiteral("answer"), 42}});
        success.setHeader("ETag", "\"etag-1\"");
        script("GET", path, outcome, success, TestServer::ocsResponse(404, QStringLiteral("Not here"), QJsonValue(), 404));

        auto *job = new JsonApiJob(_fixture->account, path);
        job->setTimeout(shortTimeout);
        QPointer<JsonApiJob> guard(job);
        // One recorder listens to several signals, because separate spies would give counts but
        // not the order between signals.
        SignalOrder order;
        order.record(job, &JsonApiJob::etagResponseHeaderReceived, QStringLiteral("etag"));
        order.record(job, &JsonApiJob::jsonReceived, QStringLiteral("json"));
        order.record(job, &AbstractNetworkJob::networkError, QStringLiteral("error"));
        QSignalSpy json(job, &JsonApiJob::jsonReceived);
        QSignalSpy etag(job, &JsonApiJob::etagResponseHeaderReceived);
        job->start();
        QCOMPARE(json.count(), 0); // never inside start()

        QVERIFY(json.wait(5000));
        // Waits for the job to delete itself and only then checks the count, so a second
        // jsonReceived emitted during the teardown would be noticed. From here on `job` dangles
        // and only the spies may be used.
        QTRY_VERIFY(!guard);
        QCOMPARE(json.count(), 1);

        // The signal carries the parsed document first and the status code second.
        const auto document = json.first().at(0).toJsonDocument();
        const int statusCode = json.first().at(1).toInt();
        switch (outcome) {
        case Outcome::Success:
        case Outcome::Redirect:
            // Redirect shares these checks with success because the job follows the 307 and
            // reports the final answer: status 200, with the ETag and data of the target route.
            QCOMPARE(order.events, QStringList({"etag", "json"}));
            QCOMPARE(statusCode, 200);
            QCOMPARE(etag.first().at(0).toByteArray(), QByteArray("\"etag-1\""));
            QCOMPARE(document.object()["ocs"].toObject()["data"].toObject()["answer"].toInt(), 42);
            break;
        case Outcome::HttpError:
            // The ETag header was set on the success answer only, yet the etag signal is expected
            // here and on timeout too. Code listening to it must be ready for a value that doesn't
            // come from an ETag set by the server.
            QCOMPARE(order.events, QStringList({"etag", "json", "error"}));
            QCOMPARE(statusCode, 404);
            break;
        case Outcome::Timeout:
            QCOMPARE(order.events, QStringList({"etag", "json", "error"}));
            // Without an HTTP answer there is no status to report, so the code is 0 and the
            // document is null. That tells a timeout apart from any answer of the server.
            QCOMPARE(statusCode, 0);
            QVERIFY(document.isNull());
            break;
        }

        // Looks at the first request to the original path, which exists in the redirect row as
        // well. If nothing was recorded, value(0) gives an empty request, and the checks below
        // fail instead of reading out of range.
        const auto request = _fixture->server.requests("GET", path).value(0);
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        // The recorded target is only the path and query, so a dummy scheme and host are put in
        // front to make it a complete URL for parsing.
        QCOMPARE(QUrlQuery(QUrl::fromEncoded("http://x" + request.target)).queryItemValue("format"), QStringLiteral("json"));
    }

    // The rows spell out the rule: a status inside an OCS body wins over the HTTP status, and
    // without one the HTTP status is used. A body with 997 sent under HTTP 200 gives 997, while
    // {"a":1} under 200 gives 200.
    void jsonApiJobStatusCode_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("expected");
        QTest::newRow("ocs v1 ok") << TestServer::ocsJson(100, "OK", QJsonValue()) << 200 << 100;
        QTest::newRow("ocs v2 ok") << TestServer::ocsJson(200, "OK", QJsonValue()) << 200 << 200;
        QTest::newRow("ocs failure in 200") << TestServer::ocsJson(997, "Unauthorised", QJsonValue()) << 200 << 997;
        QTest::newRow("plain json") << QByteArray("{\"a\":1}") << 200 << 200;
        QTest::newRow("not modified") << QByteArray() << 304 << 304;
        QTest::newRow("not json") << QByteArray("<html/>") << 500 << 500;
    }
    void jsonApiJobStatusCode()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, httpStatus);
        QFETCH(int, expected);
        // For the empty body and for "<html/>" this gives a null document, so those rows cover the
        // fallback to the HTTP status: 304 and 500.
        const auto json = QJsonDocument::fromJson(body);
        QCOMPARE(JsonApiJob::statusCodeFromBody(json, httpStatus), expected);
    }

    // GET and DELETE carry their parameters in the URL, POST and PUT in the body. The verb is
    // stored as int so that the job's enum needs no metatype declaration of its own.
    void simpleApiJobParameters_data()
    {
        QTest::addColumn<int>("verb");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("inBody");
        QTest::newRow("get") << int(SimpleApiJob::Verb::Get) << QByteArray("GET") << false;
        QTest::newRow("post") << int(SimpleApiJob::Verb::Post) << QByteArray("POST") << true;
        QTest::newRow("put") << int(SimpleApiJob::Verb::Put) << QByteArray("PUT") << true;
        QTest::newRow("delete") << int(SimpleApiJob::Verb::Delete) << QByteArray("DELETE") << false;
    }
    void simpleApiJobParameters()
    {
        QFETCH(int, verb);
        QFETCH(QByteArray, method);
        QFETCH(bool, inBody);
        const QString path = QStringLiteral("/ocs/v2.php/apps/files/api/v1/openlocaleditor/tok");
        _fixture->server.setRoute(method, path, HttpResponse::text(200, "ok"));

        // The route was registered with the leading slash, so the request can reach it only if the
        // job copes with a relative path that lacks one.
        auto *job = new SimpleApiJob(_fixture->account, path.mid(1)); // without the leading "/"
        job->setVerb(static_cast<SimpleApiJob::Verb>(verb));
        // Three separate calls, after which a, b and c all have to arrive: each call adds to the
        // parameters and doesn't replace the earlier ones.
        job->addQueryParams(QUrlQuery(QStringLiteral("a=1")));
        job->addQueryParams(QUrlQuery(QStringLiteral("b=two%20words")));
        QUrlQuery special;
        // This value contains the characters that have a meaning of their own in a form or query.
        // Sent unescaped, "&" would end the field after "1+1 ", and the plus would be read as a
        // space.
        special.addQueryItem(QStringLiteral("c"), QStringLiteral("1+1 & a=b, 100%"));
        job->addQueryParams(special);
        job->addRawHeader("e2e-token", "abc");
        QSignalSpy result(job, &SimpleApiJob::resultReceived);
        job->start();
        QVERIFY(result.wait(5000));
        QCOMPARE(result.count(), 1);
        QCOMPARE(result.first().at(0).toInt(), 200);

        const auto request = _fixture->server.requests(method, path).value(0);
        QCOMPARE(request.header("e2e-token"), QByteArray("abc"));
        // Both places are parsed whatever the verb, so the test can also check that parameters are
        // absent from the URL when they belong in the body.
        const QUrlQuery query(QUrl::fromEncoded("http://x" + request.target));
        const QUrlQuery form(QString::fromUtf8(request.body));
        const QUrlQuery &parameters = inBody ? form : query;
        QCOMPARE(parameters.queryItemValue("a"), QStringLiteral("1"));
        QCOMPARE(parameters.queryItemValue("b", QUrl::FullyDecoded), QStringLiteral("two words"));
        // For POST and PUT the parameters must not appear in the URL in addition to the body; for
        // GET and DELETE they must be there.
        QCOMPARE(query.hasQueryItem("a"), !inBody);
        // Read as a server reads forms and queries, where "+" stands for a space: a value with
        // "+", "&", "=" or "%" arrives unchanged.
        const QByteArray target = request.target.mid(request.target.indexOf('?') + 1);
        // Uses formField() because QUrlQuery leaves "+" as it is. With QUrlQuery, a plus sent
        // without escaping would look right here although a server would read it as a space.
        QCOMPARE(formField(inBody ? request.body : target, "c"), QStringLiteral("1+1 & a=b, 100%"));
    }

    void simpleApiJobWithoutAnswer()
    {
        // A server that is gone: the job still ends once, with a code other than 200.
        const QUrl url = _fixture->server.baseUrl();
        // The account keeps its URL, but nothing listens on that port any more, so the connection
        // fails without any HTTP answer.
        _fixture->server.close();
        auto *job = new SimpleApiJob(_fixture->account, QStringLiteral("ocs/v2.php/apps/x"));
        QSignalSpy result(job, &SimpleApiJob::resultReceived);
        job->start();
        QVERIFY(result.wait(5000));
        QCOMPARE(result.count(), 1);
        QVERIFY(result.first().at(0).toInt() != 200);
        Q_UNUSED(url)
    }

    // Matching ignores case, as the "post" row shows, and a text that names none of the four verbs
    // falls back to Get, as "PATCH" does.
    void stringToVerb_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("verb");
        QTest::newRow("GET") << "GET" << int(SimpleApiJob::Verb::Get);
        QTest::newRow("post lower") << "post" << int(SimpleApiJob::Verb::Post);
        QTest::newRow("PUT") << "PUT" << int(SimpleApiJob::Verb::Put);
        QTest::newRow("DELETE") << "DELETE" << int(SimpleApiJob::Verb::Delete);
        QTest::newRow("unknown") << "PATCH" << int(SimpleApiJob::Verb::Get);
    }
    void stringToVerb()
    {
        QFETCH(QString, text);
        QFETCH(int, verb);
        QCOMPARE(int(SimpleApiJob::stringToVerb(text)), verb);
    }

    // --- WebDAV -------------------------------------------------------------------------------

    void propfindJob_data() { outcomeRows(); }
    // The job ends through one of two signals, `result` or `finishedWithError`, and the test
    // checks that exactly one of them arrives, once, whatever the outcome.
    void propfindJob()
    {
        QFETCH(Outcome, outcome);
        _fixture->server.davTree()->addFile(QStringLiteral("Docs/a.txt"), "hello");
        const QString davRoot = _fixture->server.davPrefix();
        const QString path = davRoot + QStringLiteral("Docs/a.txt");
        if (outcome != Outcome::Success) {
            // The built-in tree answers success; script the other outcomes on a path of their own.
            script("PROPFIND", davRoot + QStringLiteral("Other"), outcome, HttpResponse(), HttpResponse::text(404, "missing"));
        }
        // The job takes a path relative to the account's DAV root, whereas routes need the full
        // path on the server. "/Other" here is the same resource as davRoot + "Other" above.
        const QString jobPath = outcome == Outcome::Success ? QStringLiteral("/Docs/a.txt") : QStringLiteral("/Other");
        if (outcome == Outcome::Redirect) {
            // Comes after script(), which gave the same path an empty success answer. With a 404
            // at the target, the redirect row ends with status 404 instead of 307, which shows
            // that the job went on to the new place.
            _fixture->server.setRoute("PROPFIND", davRoot + QStringLiteral("Other-moved"), HttpResponse::text(404, "moved away too"));
        }

        auto *job = new PropfindJob(_fixture->account, jobPath);
        job->setTimeout(shortTimeout);
        // A bare name stands for a property of the DAV namespace itself; others are written as
        // namespace, colon, name. In the result map the keys are the bare names in both cases, as
        // the lookups of "size" and "fileid" below show.
        job->setProperties({"getlastmodified", QByteArray(WebDav::filesNamespace) + ":size", QByteArray(WebDav::filesNamespace) + ":fileid"});
        QPointer<PropfindJob> guard(job);
        QSignalSpy result(job, &PropfindJob::result);
        QSignalSpy error(job, &PropfindJob::finishedWithError);
        QNetworkReply::NetworkError replyError = QNetworkReply::NoError;
        int replyStatus = 0;
        // The error and status are copied while the signal is being delivered. Once the job has
        // deleted itself, the reply can't be relied on, so the later checks use only these copies.
        connect(job, &PropfindJob::finishedWithError, this, [&](QNetworkReply *reply) {
            QVERIFY(reply);
            replyError = reply->error();
            replyStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        job->start();
        QTRY_VERIFY(result.count() + error.count() == 1);
        QTRY_VERIFY(!guard);
        // Checked again after the job is gone: the loop above stops at the first end signal and
        // would miss one that followed it.
        QCOMPARE(result.count() + error.count(), 1);

        if (outcome == Outcome::Success) {
            const auto values = result.first().at(0).toMap();
            // The file holds "hello", hence 5. The next checks pin the types too: size arrives as
            // a 64-bit number and fileid as bytes, which callers reading the QVariant depend on.
            QCOMPARE(values.value("size").toLongLong(), 5);
            QVERIFY(values.value("size").typeId() == QMetaType::LongLong);
            QVERIFY(values.value("fileid").typeId() == QMetaType::QByteArray);
            QVERIFY(!values.value("getlastmodified").toString().isEmpty());
            const auto request = _fixture->server.requests("PROPFIND", path).value(0);
            // Depth 0 limits the request to the item itself, without its children.
            QCOMPARE(request.header("Depth"), QByteArray("0"));
        } else {
            // On timeout the request is aborted, which Qt reports as a cancelled operation, and
            // there is no HTTP status to compare. The other two failing rows end with a real 404.
            if (outcome == Outcome::Timeout)
                QCOMPARE(replyError, QNetworkReply::OperationCanceledError);
            else
                QCOMPARE(replyStatus, 404);
        }
    }

    // With following switched off, a redirect is an error end: the reply still has status 301 and
    // the target address, so the caller can decide what to do with it.
    void propfindJobNotFollowingRedirects()
    {
        const QString path = _fixture->server.davPrefix() + QStringLiteral("moved");
        _fixture->server.setRoute("PROPFIND", path, HttpResponse::redirect(301, "/elsewhere/"));
        auto *job = new PropfindJob(_fixture->account, QStringLiteral("/moved"));
        job->setFollowRedirects(false);
        QSignalSpy error(job, &PropfindJob::finishedWithError);
        int status = 0;
        QUrl target;
        connect(job, &PropfindJob::finishedWithError, this, [&](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        });
        job->start();
        QVERIFY(error.wait(5000));
        QCOMPARE(status, 301);
        // The Location header is relative, and Qt may hand it over unresolved, so only the path is
        // compared.
        QCOMPARE(target.path(), QStringLiteral("/elsewhere/"));
    }

    // Lists a folder with one file and two subfolders, and checks the sequence of signals, the
    // form of the paths and the details collected for each entry.
    void lsColJob()
    {
        auto *tree = _fixture->server.davTree();
        tree->addFile(QStringLiteral("Photos/cat.jpg"), "meow");
        tree->addFolder(QStringLiteral("Photos/Holidays"));
        tree->addFolder(QStringLiteral("Photos/With Space"));

        auto *job = new LsColJob(_fixture->account, QStringLiteral("/Photos"));
        job->setProperties({"resourcetype", QByteArray(WebDav::filesNamespace) + ":size", QByteArray(WebDav::filesNamespace) + ":fileid"});
        SignalOrder order;
        QStringList hrefs;
        QStringList subfolders;
        QHash<QString, LsColJob::FolderInfo> infos;
        // The recorder serves as context object, so these connections end with it and the lambdas
        // can't run after the recorder is gone.
        connect(job, &LsColJob::directoryListingIterated, &order, [&](const QString &href, const QMap<QString, QString> &) {
            order.events.append(QStringLiteral("entry"));
            hrefs.append(href);
        });
        connect(job, &LsColJob::directoryListingSubfolders, &order, [&](const QStringList &list) {
            order.events.append(QStringLiteral("subfolders"));
            subfolders = list;
            // folderInfos() belongs to the job, so it is copied here, while the job is certain to
            // be alive.
            infos = job->folderInfos();
        });
        order.record(job, &LsColJob::finishedWithoutError, QStringLiteral("done"));
        order.record(job, &LsColJob::finishedWithError, QStringLiteral("error"));
        job->start();
        QTRY_VERIFY(order.events.contains("done") || order.events.contains("error"));

        // Four entries: Photos itself, cat.jpg, Holidays and With Space. The list of subfolders
        // follows only after the last entry, and the end signal comes last, so a slot on the end
        // signal can count on both being complete.
        QCOMPARE(order.events, QStringList({"entry", "entry", "entry", "entry", "subfolders", "done"}));
        const QString root = _fixture->account->davPath() + QStringLiteral("Photos");
        QVERIFY(hrefs.contains(root));
        QVERIFY(hrefs.contains(root + "/cat.jpg"));
        QVERIFY(hrefs.contains(root + "/With Space")); // decoded, no trailing "/"
        // Photos, Holidays and With Space; cat.jpg is a file and left out. Code that wants only
        // the children has to skip the first element.
        QCOMPARE(subfolders.size(), 3);
        QCOMPARE(WebDav::withoutTrailingSlash(subfolders.first()), root); // the listed folder first
        // The file holds "meow", hence 4. The map is keyed by the same decoded path that the entry
        // signal delivers, and it has details for files too, in spite of its name.
        QCOMPARE(infos.value(root + "/cat.jpg").size, 4);
        QVERIFY(!infos.value(root + "/cat.jpg").fileId.isEmpty());
    }

    // The HTTP status counts as success, so the failure can only come from reading the body. The
    // job must still end through the error signal and delete itself.
    void lsColJobUnreadableAnswer()
    {
        // "207" with a body that is no multistatus: one error end, nothing listed.
        _fixture->server.setRoute("PROPFIND", _fixture->server.davPrefix() + QStringLiteral("Odd"),
                                  HttpResponse::text(207, "<html>not a listing</html>"));
        auto *job = new LsColJob(_fixture->account, QStringLiteral("/Odd"));
        QPointer<LsColJob> alive(job);
        QSignalSpy ok(job, &LsColJob::finishedWithoutError);
        QSignalSpy error(job, &LsColJob::finishedWithError);
        QSignalSpy entries(job, &LsColJob::directoryListingIterated);
        job->start();
        QTRY_COMPARE(error.count(), 1);
        QCOMPARE(ok.count(), 0);
        QCOMPARE(entries.count(), 0);
        QTRY_VERIFY(!alive); // it ended and went
    }

    void lsColJobDeletedBeforeItsAnswerIsRead()
    {
        // The answer is read on the sync's worker thread. It is held here, so the answer is in and
        // waits to be read when the job goes: nothing of the job may be touched or emitted afterwards.
        auto *tree = _fixture->server.davTree();
        for (int i = 0; i < 50; ++i)
            tree->addFile(QStringLiteral("Many/file%1").arg(i), "x");
        QThreadPool *pool = SyncWorkerPool::instance();
        // Starts at zero, so each task started below blocks in acquire() until the test releases
        // it.
        QSemaphore release;
        // One blocking task per thread fills the whole pool. With one thread left free, the job's
        // answer could be read before the job is deleted, and the test would prove nothing.
        const int workers = pool->maxThreadCount();
        for (int i = 0; i < workers; ++i)
            pool->start([&release] { release.acquire(); });
        // Frees the workers if a check below returns early. Declared after the semaphore, it runs
        // before the semaphore is destroyed; otherwise the blocked tasks would be left with a
        // reference to a dead object.
        auto releaseWorkers = qScopeGuard([&] {
            release.release(workers);
            pool->waitForDone();
        });

        auto *job = new LsColJob(_fixture->account, QStringLiteral("/Many"));
        int emitted = 0;
        const auto count = [&emitted] { ++emitted; };
        connect(job, &LsColJob::directoryListingIterated, this, count);
        connect(job, &LsColJob::directoryListingSubfolders, this, count);
        connect(job, &LsColJob::finishedWithoutError, this, count);
        connect(job, &LsColJob::finishedWithError, this, count);
        job->start();
        // reply() may still be null shortly after start(). Once the reply has finished, the
        // network part is over, and the reading of the answer can't begin because every worker is
        // blocked.
        QTRY_VERIFY(job->reply() && job->reply()->isFinished());
        // Deletes the job directly, so it is gone at once and not at a later pass of the event
        // loop.
        delete job;

        // From here the release is done by hand, because the waiting work has to run before the
        // check below and not at the end of the scope.
        releaseWorkers.dismiss();
        release.release(workers);
        // Any reading of the answer has to be over before the events are delivered, or a result
        // posted later would slip past the check.
        pool->waitForDone();
        // Delivers whatever the worker posted to this thread. A stray signal would raise `emitted`
        // here, before it is compared with 0.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(emitted, 0);
    }

    // Has no success row because lsColJob() covers that case in detail, so outcomeRows() isn't
    // used here.
    void lsColJobOutcomes_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("http error") << Outcome::HttpError;
        QTest::newRow("timeout") << Outcome::Timeout;
        QTest::newRow("redirect") << Outcome::Redirect;
    }
    void lsColJobOutcomes()
    {
        QFETCH(Outcome, outcome);
        if (outcome == Outcome::Redirect) {
            // The folder moved: the listing of its new place arrives, that folder first.
            _fixture->server.davTree()->addFolder(QStringLiteral("Gone-moved/Sub"));
            // Set by hand and not through script(), so that the target is answered by the server's
            // built-in tree with a real listing.
            _fixture->server.setRoute("PROPFIND", _fixture->server.davPrefix() + QStringLiteral("Gone"),
                              HttpResponse::redirect(301, _fixture->server.url(_fixture->server.davPrefix() + QStringLiteral("Gone-moved")).toEncoded()));
        } else {
            script("PROPFIND", _fixture->server.davPrefix() + QStringLiteral("Gone"), outcome, HttpResponse(), HttpResponse::text(404, "no"));
        }
        auto *job = new LsColJob(_fixture->account, QStringLiteral("/Gone"));
        job->setTimeout(shortTimeout);
        QSignalSpy ok(job, &LsColJob::finishedWithoutError);
        QSignalSpy error(job, &LsColJob::finishedWithError);
        QSignalSpy subfolders(job, &LsColJob::directoryListingSubfolders);
        job->start();
        // Both spies are added up, so two ends, of the same or of different kinds, would not pass
        // as one.
        QTRY_COMPARE(ok.count() + error.count(), 1);
        const bool success = outcome == Outcome::Redirect;
        QCOMPARE(ok.count(), success ? 1 : 0);
        QCOMPARE(subfolders.count(), success ? 1 : 0);
        if (success) {
            const auto folders = subfolders.first().at(0).toStringList();
            // The moved folder and its subfolder "Sub". The first path below is the new one, so
            // callers must not expect the path they asked for to come back after a redirect.
            QCOMPARE(folders.size(), 2);
            QCOMPARE(WebDav::withoutTrailingSlash(folders.first()), _fixture->account->davPath() + QStringLiteral("Gone-moved"));
        }
    }

    // Creates the same folder twice. The first run succeeds and must not raise networkError; the
    // second fails because the folder exists by then, so the order of the two halves matters.
    void mkColJob()
    {
        auto *job = new MkColJob(_fixture->account, QStringLiteral("New Folder"));
        QCOMPARE(job->path(), QStringLiteral("New Folder"));
        SignalOrder order;
        order.record(job, &MkColJob::finishedWithoutError, QStringLiteral("ok"));
        order.record(job, &MkColJob::finishedWithError, QStringLiteral("failed"));
        order.record(job, &AbstractNetworkJob::networkError, QStringLiteral("networkError"));
        job->start();
        QTRY_COMPARE(order.events, QStringList({"ok"}));
        QVERIFY(_fixture->server.davTree()->contains(QStringLiteral("New Folder")));

        // A second MKCOL of the same folder fails: the end signal, then networkError.
        auto *again = new MkColJob(_fixture->account, QStringLiteral("New Folder"));
        SignalOrder againOrder;
        againOrder.record(again, &MkColJob::finishedWithoutError, QStringLiteral("ok"));
        againOrder.record(again, &MkColJob::finishedWithError, QStringLiteral("failed"));
        againOrder.record(again, &AbstractNetworkJob::networkError, QStringLiteral("networkError"));
        again->start();
        QTRY_COMPARE(againOrder.events, QStringList({"failed", "networkError"}));
    }

    void moveJob()
    {
        _fixture->server.davTree()->addFile(QStringLiteral("old name.txt"), "content");
        // The destination is a full path on the server, including the DAV root, while the source
        // given to the job is relative to that root. It is passed decoded, with a plain space in
        // "new name.txt".
        const QString destination = _fixture->account->davUrl().path(QUrl::FullyDecoded) + QStringLiteral("new name.txt");
        auto *job = new MoveJob(_fixture->account, QStringLiteral("/old name.txt"), destination);
        QSignalSpy finished(job, &MoveJob::finishedSignal);
        // Starts with an error value, so the comparison with NoError can succeed only if the slot
        // ran and copied the reply's state.
        QNetworkReply::NetworkError replyError = QNetworkReply::UnknownNetworkError;
        connect(job, &MoveJob::finishedSignal, this, [&] { replyError = job->reply()->error(); });
        job->start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(replyError, QNetworkReply::NoError);
        QVERIFY(_fixture->server.davTree()->contains(QStringLiteral("new name.txt")));
        QVERIFY(!_fixture->server.davTree()->contains(QStringLiteral("old name.txt")));
    }

    void entityExistsJob_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("expectedError");
        QTest::newRow("exists") << true << int(QNetworkReply::NoError);
        QTest::newRow("missing") << false << int(QNetworkReply::ContentNotFoundError);
    }
    // The `exists` signal is emitted for a missing item too, in spite of its name. The answer lies
    // in the reply's error: NoError when the item is there, ContentNotFoundError when the server
    // says 404.
    void entityExistsJob()
    {
        QFETCH(bool, present);
        QFETCH(int, expectedError);
        if (present)
            _fixture->server.davTree()->addFile(QStringLiteral("Target.txt"), "here");
        const QString path = _fixture->account->davPath() + QStringLiteral("Target.txt");
        auto *job = new EntityExistsJob(_fixture->account, path);
        QSignalSpy exists(job, &EntityExistsJob::exists);
        // -1 is no value of the reply's error enum, so a slot that didn't run can't look like
        // either expected result.
        int replyError = -1;
        connect(job, &EntityExistsJob::exists, this, [&replyError](QNetworkReply *reply) { replyError = reply->error(); });
        job->start();
        QVERIFY(exists.wait(5000));
        QCOMPARE(exists.count(), 1);
        QCOMPARE(replyError, expectedError);
    }

    void requestEtagJob_data() { outcomeRows(); }
    // The job reports an ETag only on success. After a failure it disappears without that signal,
    // so this test waits for its destruction and not for a result.
    void requestEtagJob()
    {
        QFETCH(Outcome, outcome);
        QObject folder; // a parent, as a sync folder would be
        _fixture->server.davTree()->addFolder(QStringLiteral("Sync"));
        if (outcome != Outcome::Success)
            script("PROPFIND", _fixture->server.davPrefix() + QStringLiteral("Other"), outcome, HttpResponse(), HttpResponse::text(500, "broken"));
        if (outcome == Outcome::Redirect)
            _fixture->server.setRoute("PROPFIND", _fixture->server.davPrefix() + QStringLiteral("Other-moved"), HttpResponse::text(500, "still broken"));

        auto *job = new RequestEtagJob(_fixture->account, outcome == Outcome::Success ? QStringLiteral("/Sync") : QStringLiteral("/Other"), &folder);
        job->setTimeout(shortTimeout);
        QSignalSpy etag(job, &RequestEtagJob::etagRetrieved);
        // The spy records the signal sent by the destructor. `folder` lives until the end of the
        // function, so a destruction seen before then is the job's own doing and not that of its
        // parent.
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        // With a parent too, the job goes away after success, error and time-out alike.
        QVERIFY(destroyed.wait(5000));
        QCOMPARE(etag.count(), outcome == Outcome::Success ? 1 : 0);
        if (outcome == Outcome::Success) {
            QVERIFY(!etag.first().at(0).toByteArray().isEmpty());
            // The quotes that surround an ETag in HTTP are removed before it is delivered, so it
            // has to be compared with values stored without quotes.
            QVERIFY(!etag.first().at(0).toByteArray().contains('"'));
            QVERIFY(etag.first().at(1).toDateTime().isValid());
        }
    }

    // --- server checks ------------------------------------------------------------------------

    void checkServerJob_data() { outcomeRows(); }
    // The job has three end signals: found, not found and timeout. Exactly one of them may arrive,
    // and none of the outcomes may mark the account's credentials as invalid.
    void checkServerJob()
    {
        QFETCH(Outcome, outcome);
        if (outcome == Outcome::HttpError)
            _fixture->server.setRoute("GET", QStringLiteral("/status.php"), HttpResponse::text(404, "nothing"));
        else if (outcome == Outcome::Timeout)
            _fixture->server.setRoute("GET", QStringLiteral("/status.php"), HttpResponse::hang());
        else if (outcome == Outcome::Redirect)
            _fixture->server.setRoute("GET", QStringLiteral("/status.php"), HttpResponse::redirect(301, "/cloud/status.php"));
        // The target lies in a subdirectory and serves the same status document as the usual
        // place, so the redirect row has to end as a found server with a different base address.
        if (outcome == Outcome::Redirect)
            _fixture->server.setRoute("GET", QStringLiteral("/cloud/status.php"), HttpResponse::json(200, _fixture->server.status()));

        auto *job = new CheckServerJob(_fixture->account);
        job->setTimeout(shortTimeout);
        QPointer<CheckServerJob> guard(job);
        QSignalSpy found(job, &CheckServerJob::instanceFound);
        QSignalSpy notFound(job, &CheckServerJob::instanceNotFound);
        QSignalSpy timeout(job, &CheckServerJob::timeout);
        QSignalSpy redirected(job, &AbstractNetworkJob::redirected);
        QSignalSpy invalid(_fixture->account.data(), &Account::invalidCredentials);
        job->start();
        QTRY_VERIFY(!guard);
        QCOMPARE(found.count() + notFound.count() + timeout.count(), 1);
        QCOMPARE(invalid.count(), 0);

        switch (outcome) {
        case Outcome::Success:
            QCOMPARE(found.count(), 1);
            // The first argument is the base address of the server, without the "status.php" that
            // was requested.
            QCOMPARE(found.first().at(0).toUrl(), _fixture->server.baseUrl());
            QCOMPARE(CheckServerJob::version(found.first().at(1).toJsonObject()), _fixture->server.status()["version"].toString());
            break;
        case Outcome::Redirect:
            QCOMPARE(found.count(), 1);
            // The base address is derived from where the answer finally came from:
            // "/cloud/status.php" without its file name gives "/cloud". Code that stores the
            // server address should take it from this signal, or it keeps the old one.
            QCOMPARE(found.first().at(0).toUrl(), _fixture->server.url(QStringLiteral("/cloud")));
            QCOMPARE(redirected.count(), 1);
            QCOMPARE(redirected.first().at(2).toInt(), 1);
            break;
        case Outcome::HttpError:
            QCOMPARE(notFound.count(), 1);
            break;
        case Outcome::Timeout:
            QCOMPARE(timeout.count(), 1);
            // Here the address is the one that was requested, with "/status.php" still in it,
            // unlike the base address delivered when a server is found.
            QCOMPARE(timeout.first().at(0).toUrl().path(), QStringLiteral("/status.php"));
            break;
        }
    }

    // A web page sent with status 200 is no proof of a server. The body has to be readable as a
    // status document, or the job ends with instanceNotFound.
    void checkServerJobRejectsNonServer()
    {
        _fixture->server.setRoute("GET", QStringLiteral("/status.php"), HttpResponse::text(200, "<html>parked domain</html>", "text/html"));
        auto *job = new CheckServerJob(_fixture->account);
        QSignalSpy notFound(job, &CheckServerJob::instanceNotFound);
        QSignalSpy found(job, &CheckServerJob::instanceFound);
        job->start();
        QVERIFY(notFound.wait(5000));
        QCOMPARE(found.count(), 0);
    }

    void checkRedirectCostFreeUrlJob_data()
    {
        QTest::addColumn<bool>("redirect");
        QTest::addColumn<int>("expected");
        QTest::newRow("direct") << false << 204;
        QTest::newRow("redirected") << true << 302;
    }
    // The job passes on the status of the very first answer: 204 when the page is served directly,
    // 302 when the server redirects. The redirect target is a made-up host that isn't meant to be
    // contacted.
    void checkRedirectCostFreeUrlJob()
    {
        QFETCH(bool, redirect);
        QFETCH(int, expected);
        if (redirect)
            _fixture->server.setRoute("GET", QStringLiteral("/index.php/204"), HttpResponse::redirect(302, "https://sso.example/login"));
        auto *job = new CheckRedirectCostFreeUrlJob(_fixture->account);
        QSignalSpy finished(job, &CheckRedirectCostFreeUrlJob::jobFinished);
        job->start();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().at(0).toInt(), expected);
        QCOMPARE(_fixture->server.requests().size(), 1); // the redirect was not followed
    }

    void determineAuthTypeJob_data()
    {
        QTest::addColumn<bool>("loginFlow");
        QTest::addColumn<int>("expected");
        QTest::newRow("login flow v2") << true << int(DetermineAuthTypeJob::LoginFlowV2);
        QTest::newRow("basic only") << false << int(DetermineAuthTypeJob::Basic);
    }
    // Without a route of its own, the first row uses what the test server answers by default. The
    // second row makes the login page answer 404, which has to be read as "basic only".
    void determineAuthTypeJob()
    {
        QFETCH(bool, loginFlow);
        QFETCH(int, expected);
        if (!loginFlow)
            _fixture->server.setRoute("*", QStringLiteral("/index.php/login/v2"), HttpResponse::text(404, "no such page"));
        auto *job = new DetermineAuthTypeJob(_fixture->account);
        QSignalSpy authType(job, &DetermineAuthTypeJob::authType);
        QSignalSpy networkError(job, &AbstractNetworkJob::networkError);
        QSignalSpy invalid(_fixture->account.data(), &Account::invalidCredentials);
        job->start();
        QVERIFY(authType.wait(5000));
        QCOMPARE(authType.count(), 1);
        // A 404 is a useful answer for this probe and not a failure, so networkError must stay
        // silent in both rows.
        QCOMPARE(networkError.count(), 0);
        QCOMPARE(authType.first().at(0).toInt(), expected);
        QCOMPARE(invalid.count(), 0);
        // The probe never carries the account's credentials.
        for (const auto &request : _fixture->server.requests())
            QVERIFY(!request.hasHeader("Authorization"));
    }

    // --- images -------------------------------------------------------------------------------

    void avatarJob_data() { outcomeRows(); }
    // The avatar signal comes after every outcome, and a failure shows only as a null image.
    // Callers have to test the image, as there is no separate error signal checked here.
    void avatarJob()
    {
        QFETCH(Outcome, outcome);
        auto png = HttpResponse::text(200, pngBytes(8), "image/png");
        script("GET", QStringLiteral("/index.php/avatar/bob/64"), outcome, png, HttpResponse::text(404, "no avatar"));
        auto *job = new AvatarJob(_fixture->account, QStringLiteral("bob"), 64);
        job->setTimeout(shortTimeout);
        QSignalSpy avatar(job, &AvatarJob::avatarPixmap);
        job->start();
        QVERIFY(avatar.wait(5000));
        // Gives a second emission a little time to arrive; without the pause, the count would be
        // read right after the first one.
        QTest::qWait(20);
        QCOMPARE(avatar.count(), 1);
        const auto image = avatar.first().at(0).value<QImage>();
        const bool expectImage = outcome == Outcome::Success || outcome == Outcome::Redirect;
        QCOMPARE(!image.isNull(), expectImage);
    }

    // Covers the shape of the result without any request, since the function works on an image
    // alone.
    void makeCircularAvatar()
    {
        QImage source(40, 20, QImage::Format_ARGB32);
        source.fill(Qt::blue);
        const QImage circle = AvatarJob::makeCircularAvatar(source);
        // The side of the result is the shorter edge of the source: 40 by 20 gives 20 by 20. The
        // corner pixel lies about 14 pixels from the centre, outside the radius of 10, and must be
        // transparent, while the centre keeps its colour.
        QCOMPARE(circle.size(), QSize(20, 20));
        QCOMPARE(qAlpha(circle.pixel(0, 0)), 0); // corner cut away
        QCOMPARE(QColor(circle.pixel(10, 10)), QColor(Qt::blue));
        // An empty input gives an empty result, so the outcome of a failed avatar request can be
        // passed in directly.
        QVERIFY(AvatarJob::makeCircularAvatar(QImage()).isNull());
    }

    void iconJob_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("icon") << true;
        QTest::newRow("missing") << false;
    }
    // There is no call to start(): the job gets going on its own after construction. The spies
    // attached afterwards still see its end, as the signals come only once the event loop runs.
    void iconJob()
    {
        QFETCH(bool, ok);
        _fixture->server.setRoute("GET", QStringLiteral("/apps/icon.svg"), ok ? HttpResponse::text(200, "<svg/>", "image/svg+xml") : HttpResponse::text(404, "no"));
        auto *job = new IconJob(_fixture->account, _fixture->server.url(QStringLiteral("/apps/icon.svg")));
        QSignalSpy finished(job, &IconJob::jobFinished);
        QSignalSpy error(job, &IconJob::error);
        QTRY_VERIFY(finished.count() + error.count() == 1);
        QTest::qWait(20);
        QCOMPARE(finished.count() + error.count(), 1);
        QCOMPARE(finished.count(), ok ? 1 : 0);
        if (ok)
            QCOMPARE(finished.first().at(0).toByteArray(), QByteArray("<svg/>"));
    }

    // --- raw requests -------------------------------------------------------------------------

    void sendRequest_data() { outcomeRows(); }
    // Account::sendRequest() returns a job that needs no start() call, so the caller connects to
    // it after the fact. That works only because the end signal is not emitted before control
    // returns to the event loop.
    void sendRequest()
    {
        QFETCH(Outcome, outcome);
        script("POST", QStringLiteral("/index.php/login/v3"), outcome, HttpResponse::text(200, "done"), HttpResponse::text(500, "oops"));
        QNetworkRequest request;
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        auto *job = _fixture->account->sendRequest("POST", _fixture->server.url(QStringLiteral("/index.php/login/v3")), request, QByteArray("token=abc"));
        QPointer<SimpleNetworkJob> guard(job);
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QCOMPARE(finished.count(), 0);
        // Lowered while running, as the login poll does.
        job->setTimeout(qMin<qint64>(job->timeoutMsec(), shortTimeout));
        // qMin keeps a timeout that is already shorter. The value 300 here shows that the default
        // was at least that long and that the change was accepted after the job had been sent.
        QCOMPARE(job->timeoutMsec(), shortTimeout);
        QVERIFY(finished.wait(5000));
        QTRY_VERIFY(!guard);
        QCOMPARE(finished.count(), 1);
        // The timeout row has no answer to compare. In the others the request is looked up at the
        // address that finally answered, which for the redirect is the "-moved" path.
        if (outcome != Outcome::Timeout) {
            const QString path = outcome == Outcome::Redirect ? QStringLiteral("/index.php/login/v3-moved") : QStringLiteral("/index.php/login/v3");
            QCOMPARE(_fixture->server.requests("POST", path).value(0).body, QByteArray("token=abc")); // the body goes along a 307
        }
    }

    // --- credentials --------------------------------------------------------------------------

    void invalidCredentialsBeforeEndSignal()
    {
        // A second account on the same server with a wrong password, so the server refuses it
        // while the fixture's own account stays as it is.
        auto account = makeAccount(_fixture->server.baseUrl(), Login{testUser, QStringLiteral("wrong")});
        auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"));
        SignalOrder order;
        order.record(account.data(), &Account::invalidCredentials, QStringLiteral("invalidCredentials"));
        order.record(job, &JsonApiJob::jsonReceived, QStringLiteral("json"));
        order.record(job, &AbstractNetworkJob::networkError, QStringLiteral("networkError"));
        job->start();
        QTRY_VERIFY(order.events.contains("json"));
        QTest::qWait(20);
        // The account reports the refusal before the job reports its end, so a slot on
        // jsonReceived can already see that the credentials were found invalid. networkError comes
        // last, as with other failed requests.
        QCOMPARE(order.events, QStringList({"invalidCredentials", "json", "networkError"}));
    }

    // The flag silences only the account's signal. The job itself still ends with jsonReceived, so
    // its caller learns of the failure.
    void ignoredCredentialFailure()
    {
        auto account = makeAccount(_fixture->server.baseUrl(), Login{testUser, QStringLiteral("wrong")});
        auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"));
        job->setIgnoreCredentialFailure(true);
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        QSignalSpy json(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(json.wait(5000));
        QCOMPARE(invalid.count(), 0);
    }

    void credentialsStayOnTheAccountServer()
    {
        // Another origin (same host, other port) that answers 401 and would serve a redirect target.
        TestServer other;
        QVERIFY(other.listen());
        other.setRoute("GET", QStringLiteral("/icon.png"), HttpResponse::text(401, "who are you"));
        other.setRoute("GET", QStringLiteral("/landing"), HttpResponse::text(200, "landed"));
        _fixture->server.setRoute("GET", QStringLiteral("/ocs/v2.php/apps/go"), HttpResponse::redirect(302, other.url(QStringLiteral("/landing")).toEncoded()));

        // Created before both requests and checked after them, so it covers the 401 from the other
        // origin as well as the refused redirect.
        QSignalSpy invalid(_fixture->account.data(), &Account::invalidCredentials);

        auto *icon = new IconJob(_fixture->account, other.url(QStringLiteral("/icon.png")));
        QSignalSpy iconError(icon, &IconJob::error);
        QVERIFY(iconError.wait(5000));

        // What answers at another origin is not the account's server: the job does not go there.
        auto *json = new JsonApiJob(_fixture->account, QStringLiteral("ocs/v2.php/apps/go"));
        QSignalSpy jsonReceived(json, &JsonApiJob::jsonReceived);
        bool refused = false;
        // The flag is read inside the slot because the job deletes itself after its end signal.
        connect(json, &JsonApiJob::jsonReceived, this, [&refused, json] { refused = json->redirectRefused(); });
        json->start();
        QVERIFY(jsonReceived.wait(5000));
        QVERIFY(refused);
        // The redirect is the last answer the job received, so its status, 302, is what the caller
        // sees, together with redirectRefused().
        QCOMPARE(jsonReceived.first().at(1).toInt(), 302);

        QCOMPARE(invalid.count(), 0); // a refusal by another host says nothing about our credentials
        // The counter-check: the account's own server did receive the credentials. Without it, the
        // checks on the other server would also hold if no request carried any.
        QVERIFY(_fixture->server.requests("GET", QStringLiteral("/ocs/v2.php/apps/go")).value(0).hasHeader("Authorization"));
        // The single request is the one for the icon. "/landing" would have been a second one, so
        // the count also shows that the redirect was not followed.
        QCOMPARE(other.requests().size(), 1);
        for (const auto &request : other.requests())
            QVERIFY2(!request.hasHeader("Authorization"), qPrintable(request.path));
    }

    // A redirect from an encrypted to an unencrypted address must not be followed. The TLS server
    // sends the redirect, and the fixture's plain server is its target.
    void refusesHttpsToHttpRedirect()
    {
        TestServer tls;
        QVERIFY(tls.listenTls());
        auto account = makeAccount(tls.baseUrl(), testLogin);
        // Approves the TLS server's certificate for this account before the request. A handshake
        // that fails would end the job too, but without the 302 that the test looks for.
        account->setApprovedCerts({tls.certificate()});
        tls.setRoute("GET", QStringLiteral("/ocs/v2.php/down"), HttpResponse::redirect(302, _fixture->server.url(QStringLiteral("/plain")).toEncoded()));
        auto *job = new JsonApiJob(account, QStringLiteral("ocs/v2.php/down"));
        QSignalSpy json(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(json.wait(5000));
        QCOMPARE(json.first().at(1).toInt(), 302);
        // The plain server recorded nothing at all, so the request wasn't even tried there without
        // credentials.
        QCOMPARE(_fixture->server.requests().size(), 0);
    }

    // Each name is both the row's label and the key for the chain of branches in the test. A new
    // kind needs an entry here and a branch there; without the branch, `job` stays null and the
    // row fails at once.
    void everyJobEndsOnceOnTimeout_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"SimpleApiJob", "JsonApiJob", "PropfindJob", "LsColJob", "MkColJob", "MoveJob", "EntityExistsJob",
                                 "CheckServerJob", "CheckRedirectCostFreeUrlJob", "DetermineAuthTypeJob", "AvatarJob", "IconJob",
                                 "SimpleNetworkJob"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void everyJobEndsOnceOnTimeout()
    {
        QFETCH(QString, kind);
        // Any verb on any path hangs, so the built-in answers don't apply and each job can end
        // only by its timeout.
        _fixture->server.setPrefixRoute("*", QStringLiteral("/"), HttpResponse::hang());
        int ends = 0;
        // Takes no arguments, which lets it connect to signals with different parameters. All end
        // signals of a job share the one counter, so a job that reported both an error and a
        // result would reach 2.
        const auto count = [&ends] { ++ends; };
        AbstractNetworkJob *job = nullptr;
        if (kind == QLatin1String("SimpleApiJob")) {
            auto *j = new SimpleApiJob(_fixture->account, QStringLiteral("ocs/v2.php/x"));
            connect(j, &SimpleApiJob::resultReceived, this, count);
            job = j;
        } else if (kind == QLatin1String("JsonApiJob")) {
            auto *j = new JsonApiJob(_fixture->account, QStringLiteral("ocs/v2.php/x"));
            connect(j, &JsonApiJob::jsonReceived, this, count);
            job = j;
        } else if (kind == QLatin1String("PropfindJob")) {
            // Where a job has several end signals, all of those are connected. The test doesn't
            // say which one a timeout uses, only that they add up to one.
            auto *j = new PropfindJob(_fixture->account, QStringLiteral("/"));
            connect(j, &PropfindJob::result, this, count);
            connect(j, &PropfindJob::finishedWithError, this, count);
            job = j;
        } else if (kind == QLatin1String("LsColJob")) {
            auto *j = new LsColJob(_fixture->account, QStringLiteral("/"));
            connect(j, &LsColJob::finishedWithoutError, this, count);
            connect(j, &LsColJob::finishedWithError, this, count);
            job = j;
        } else if (kind == QLatin1String("MkColJob")) {
            auto *j = new MkColJob(_fixture->account, QStringLiteral("/new"));
            connect(j, &MkColJob::finishedWithoutError, this, count);
            connect(j, &MkColJob::finishedWithError, this, count);
            job = j;
        } else if (kind == QLatin1String("MoveJob")) {
            // As in moveJob(), the source is relative to the DAV root and the destination is a
            // full server path.
            auto *j = new MoveJob(_fixture->account, QStringLiteral("/a"), _fixture->account->davPath() + QStringLiteral("b"));
            connect(j, &MoveJob::finishedSignal, this, count);
            job = j;
        } else if (kind == QLatin1String("EntityExistsJob")) {
            auto *j = new EntityExistsJob(_fixture->account, _fixture->account->davPath() + QStringLiteral("a"));
            connect(j, &EntityExistsJob::exists, this, count);
            job = j;
        } else if (kind == QLatin1String("CheckServerJob")) {
            auto *j = new CheckServerJob(_fixture->account);
            connect(j, &CheckServerJob::instanceFound, this, count);
            connect(j, &CheckServerJob::instanceNotFound, this, count);
            connect(j, &CheckServerJob::timeout, this, count);
            job = j;
        } else if (kind == QLatin1String("CheckRedirectCostFreeUrlJob")) {
            auto *j = new CheckRedirectCostFreeUrlJob(_fixture->account);
            connect(j, &CheckRedirectCostFreeUrlJob::jobFinished, this, count);
            connect(j, &CheckRedirectCostFreeUrlJob::timeout, this, count);
            job = j;
        } else if (kind == QLatin1String("DetermineAuthTypeJob")) {
            auto *j = new DetermineAuthTypeJob(_fixture->account);
            connect(j, &DetermineAuthTypeJob::authType, this, count);
            job = j;
        } else if (kind == QLatin1String("AvatarJob")) {
            auto *j = new AvatarJob(_fixture->account, QStringLiteral("bob"), 32);
            connect(j, &AvatarJob::avatarPixmap, this, count);
            job = j;
        } else if (kind == QLatin1String("IconJob")) {
            auto *j = new IconJob(_fixture->account, _fixture->server.url(QStringLiteral("/icon.png")));
            connect(j, &IconJob::jobFinished, this, count);
            connect(j, &IconJob::error, this, count);
            job = j;
        } else if (kind == QLatin1String("SimpleNetworkJob")) {
            // This job comes from the account and is already on its way, so it must not be started
            // again below.
            auto *j = _fixture->account->sendRequest("GET", _fixture->server.url(QStringLiteral("/index.php/204")));
            connect(j, &SimpleNetworkJob::finishedSignal, this, count);
            job = j;
        }
        QVERIFY(job);
        QPointer<AbstractNetworkJob> guard(job);
        // Set through the base class for every kind. For IconJob and SimpleNetworkJob the request
        // is already under way, so for them the new limit has to work on a running job.
        job->setTimeout(shortTimeout);
        if (kind != QLatin1String("IconJob") && kind != QLatin1String("SimpleNetworkJob"))
            job->start();
        // No end may be reported from inside the constructor or start(), since a caller might not
        // have connected its slots by then.
        QCOMPARE(ends, 0);
        QTRY_VERIFY(!guard);
        // Goes on listening for 50 ms after the job is gone, to catch an end signal that was
        // queued and delivered late.
        QTest::qWait(50);
        QCOMPARE(ends, 1);
    }

    // Follows an error body from the server to the text shown to the user, and checks that
    // unsigned terms of service are reported through the account.
    void serverErrorTexts()
    {
        const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                "<s:exception>QUA\\TermsOfService\\TermsNotSignedException</s:exception>"
                                "<s:message>Terms of service not signed!</s:message></d:error>";
        // The route is the DAV root itself, which is what the job's path "/" stands for.
        _fixture->server.setRoute("PROPFIND", _fixture->server.davPrefix(), HttpResponse::text(403, body, "application/xml"));
        auto *job = new PropfindJob(_fixture->account, QStringLiteral("/"));
        QSignalSpy terms(_fixture->account.data(), &Account::termsOfServiceNeedToBeChecked);
        QString message;
        QByteArray received;
        // Reads the body through the job's reply, so it has to run in the slot while the reply is
        // available. The raw body comes back through the pointer, for callers that want to parse
        // more than the message.
        connect(job, &PropfindJob::finishedWithError, this, [&](QNetworkReply *) { message = job->errorStringParsingBody(&received); });
        QSignalSpy error(job, &PropfindJob::finishedWithError);
        job->start();
        QVERIFY(error.wait(5000));
        QCOMPARE(message, QStringLiteral("Terms of service not signed!"));
        QCOMPARE(received, body);
        // The static variant works on bytes alone and returns the exception's name, not the
        // message, so callers can recognise a certain kind of error whatever language the message
        // is in.
        QCOMPARE(AbstractNetworkJob::errorStringParsingBodyException(body), QStringLiteral("QUA\\TermsOfService\\TermsNotSignedException"));
        QCOMPARE(terms.count(), 1);
        // Input without such an element, and a missing reply in the next line, give an empty
        // string, so both helpers can be called without checking first.
        QVERIFY(AbstractNetworkJob::errorStringParsingBodyException("not xml").isEmpty());
        QVERIFY(AbstractNetworkJob::hstsErrorStringFromReply(nullptr).isEmpty());
    }

    // The job's own end may be what frees the account, and with it the parent that would delete
    // the job. Both must go away, and neither may be destroyed twice or kept alive by the other.
    void jobHoldingTheLastAccountReference()
    {
        // A job whose parent belongs to the account, holding the last reference to the account.
        auto account = makeAccount(_fixture->server.baseUrl(), testLogin);
        auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"), account->credentials());
        QPointer<JsonApiJob> guard(job);
        // A weak pointer watches the account without keeping it alive; a second shared pointer
        // here would spoil the test.
        QWeakPointer<Account> weakAccount = account.toWeakRef();
        job->start();
        // Drops the test's own reference while the request is running, so the account now lives
        // only as long as the job holds it.
        account.clear();
        QTRY_VERIFY(!guard);
        QTRY_VERIFY(weakAccount.isNull());
    }

    // The encryption argument is null, so the job can't succeed. It must report the error through
    // its usual signal, delete itself although it has a parent, and send nothing to the server.
    void encryptFolderJobWithoutEncryption()
    {
        QObject page;
        auto *job = new EncryptFolderJob(_fixture->account, nullptr, QStringLiteral("Secret"), QStringLiteral("Secret"), QStringLiteral("/"), "12");
        job->setParent(&page);
        QSignalSpy finished(job, &EncryptFolderJob::finished);
        QSignalSpy destroyed(job, &QObject::destroyed);
        QString error;
        // The error text is copied in the slot because the job is destroyed before the checks run.
        connect(job, &EncryptFolderJob::finished, this, [&error, job] { error = job->errorString(); });
        job->start();
        // The failure is reported later, through the event loop, even though no request is needed
        // to detect it. Callers can thus connect after start() returns.
        QCOMPARE(finished.count(), 0);
        QVERIFY(destroyed.wait(2000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), int(EncryptFolderJob::Error));
        QVERIFY(!error.isEmpty());
        QVERIFY(_fixture->server.requests().isEmpty());
    }

    // "%1" stands for the server's base address, which is known only at run time because each row
    // has its own server. The first row has both a server link and a file id, and the server's
    // link wins.
    void privateLink_data()
    {
        QTest::addColumn<bool>("serverHasLink");
        QTest::addColumn<QByteArray>("numericFileId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server link") << true << QByteArray("42") << "https://cloud.example/f/42";
        QTest::newRow("fallback") << false << QByteArray("42") << "%1/index.php/f/42";
        QTest::newRow("nothing") << false << QByteArray() << "";
    }
    // Without a link from the server, one is built from the base address and the numeric id, such
    // as "/index.php/f/42". Without an id as well, the result is an empty string.
    void privateLink()
    {
        QFETCH(bool, serverHasLink);
        QFETCH(QByteArray, numericFileId);
        QFETCH(QString, expected);
        _fixture->server.davTree()->addFile(QStringLiteral("doc.txt"), "x");
        if (serverHasLink)
            _fixture->server.davTree()->setProperty(QStringLiteral("doc.txt"), QString::fromLatin1(MultiStatus::ocNs),
                                                    QStringLiteral("privatelink"), QStringLiteral("https://cloud.example/f/42"));
        else
            _fixture->server.setRoute("PROPFIND", _fixture->server.davPrefix() + QStringLiteral("doc.txt"), HttpResponse::text(500, "broken"));

        // Passed along with the callback and declared before the call, so it is alive while the
        // test waits for the link.
        QObject target;
        QStringList links;
        fetchPrivateLinkUrl(_fixture->account, QStringLiteral("/doc.txt"), numericFileId, &target, [&links](const QString &link) { links.append(link); });
        // The callback has to run in the "nothing" row too, with an empty link, so a caller
        // waiting for it isn't left hanging.
        QTRY_COMPARE(links.size(), 1);
        QCOMPARE(links.first(), expected.contains("%1") ? expected.arg(_fixture->server.baseUrl().toString()) : expected);
    }
};

VYN_TEST_CLASS(TestNetworkJobs)
#include "testnetworkjobs.moc"
