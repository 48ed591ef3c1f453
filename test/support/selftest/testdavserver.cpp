/*
 * Sends WebDAV requests to a TestServer started by the test itself and checks status codes,
 * headers, XML bodies and the DavTree behind the server. A test seeds the tree directly, builds
 * its requests with davRequest(), lets waitFor() hand back the finished reply, and then looks at
 * both the answer and the tree. PROPFIND bodies pass through parseMultiStatus(), which turns them
 * into Listed records keyed by namespace and name, so the checks do not hang on the prefixes used
 * in the XML. The user has to be set before requests are built, since their URLs take the server's
 * prefix at that moment.
 */
#include "davtree.h"
#include "multistatus.h"
#include "networktestutil.h"
#include "testregistry.h"
#include "testserver.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QTest>
#include <QXmlStreamReader>

using TestUtil::httpStatus;
using TestUtil::waitFor;
using Vyn::Test::DavTree;
using Vyn::Test::MultiStatus;
using Vyn::Test::TestServer;

namespace {
// One <d:response> of a multistatus, read with QXmlStreamReader as a client would.
struct Listed
{
    QString href;
    // An empty text is a valid value here, so contains() is needed to tell a property found empty
    // from one not found.
    QMap<QString, QString> found;   // "{ns}name" -> text ("collection" for a folder's resourcetype)
    QStringList missing;            // "{ns}name" of 404 propstats
};

// Walks the XML with an element depth counter instead of a tree: multistatus is 1, response 2,
// href and propstat 3, prop and status 4, a property 5, and anything inside a property 6. A
// propstat's properties are collected in `props` and sorted into found or missing only at its end
// tag, because its status may come after them. On malformed or empty input `ok` becomes false, and
// the list may then hold the responses read before the error.
QList<Listed> parseMultiStatus(const QByteArray &xml, bool *ok)
{
    QList<Listed> result;
    QXmlStreamReader reader(xml);
    Listed current;
    QMap<QString, QString> props;
    QString status;
    QString propKey;
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QString name = reader.name().toString();
            const QString key = u'{' + reader.namespaceUri().toString() + u'}' + name;
            // A well-formed document with another root element is refused here, since the reader
            // itself would report no error for it.
            if (depth == 1 && key != QLatin1String("{DAV:}multistatus")) {
                *ok = false;
                return {};
            }
            if (depth == 2) {
                // A new response starts from an empty record, so that nothing found for the
                // previous href carries over.
                current = Listed();
            } else if (depth == 3 && name == QLatin1String("href")) {
                current.href = QUrl::fromPercentEncoding(reader.readElementText().toUtf8());
                // readElementText() has already consumed the end tag, so the EndElement branch
                // will not see it. Without this step the depth would stay one too high and every
                // later element of the response would be misjudged.
                --depth;
            } else if (depth == 3 && name == QLatin1String("propstat")) {
                props.clear();
            } else if (depth == 4 && name == QLatin1String("status")) {
                status = reader.readElementText();
                --depth;
            } else if (depth == 5) {
                propKey = key;
                // The key is entered as soon as the element opens, so that an empty property such
                // as a file's resourcetype still counts as present.
                props.insert(key, QString());
            } else if (depth == 6 && name == QLatin1String("collection")) {
                // The folder marker is an empty child element without text, so its name is stored
                // as the value of the enclosing property.
                props[propKey] = QStringLiteral("collection");
            }
        } else if (token == QXmlStreamReader::Characters && depth == 5 && !reader.isWhitespace()) {
            // Text may arrive in several Characters tokens, hence the append. Text of elements
            // nested in a property is at depth 6 or more and is left out.
            props[propKey] += reader.text().toString();
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 3 && reader.name() == QLatin1String("propstat")) {
                // The spaces keep the match to the status code field of a line like "HTTP/1.1 200
                // OK". Every other status puts the whole propstat into missing.
                if (status.contains(QLatin1String(" 200 "))) {
                    current.found.insert(props);
                } else {
                    // keys() of a QMap come sorted, so within one propstat the missing names are
                    // in key order and not in the order they had in the XML. The exact list
                    // comparisons in propfindProperties() rely on that.
                    current.missing += props.keys();
                }
            } else if (depth == 2) {
                result.append(current);
            }
            --depth;
        }
    }
    *ok = !reader.hasError();
    return result;
}

// With a local name appended, these give the "{ns}name" keys that parseMultiStatus() produces.
const QString davServerTestDavNs = QStringLiteral("{DAV:}");
const QString davServerTestOcNs = u'{' + QString::fromLatin1(MultiStatus::ocNs) + u'}';
const QString davServerTestNcNs = u'{' + QString::fromLatin1(MultiStatus::ncNs) + u'}';
const QString nc = u'{' + QString::fromLatin1(MultiStatus::ncNs) + u'}';

// Builds a request for a path relative to the DAV root of the server's current user. Redirects are
// left to the caller, so a 3xx answer would show up as its own status instead of that of the page
// it leads to.
QNetworkRequest davRequest(const TestServer &server, const QString &path)
{
    QNetworkRequest request(server.url(server.davPrefix() + path));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot with a "_data" partner once per row of that
// partner. The tests keep no state in the class.
class TestDavServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The hrefs are listed in the expected order: the requested entry first, then its children by
    // name with "Photos/" before "a b.txt", and with infinite depth the grandchildren after all
    // the children. Folders end in a slash. A file has no members, so depth 1 gives the file
    // alone.
    void propfindDepth_data()
    {
        QTest::addColumn<QByteArray>("depth");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("hrefs");

        const QString prefix = QStringLiteral("/remote.php/dav/files/alice/");
        QTest::newRow("root depth 0") << QByteArray("0") << QString() << QStringList{prefix};
        QTest::newRow("root depth 1") << QByteArray("1") << QString()
                                      << QStringList{prefix, prefix + "Photos/", prefix + "a b.txt"};
        QTest::newRow("folder depth 1") << QByteArray("1") << "Photos/"
                                        << QStringList{prefix + "Photos/", prefix + "Photos/x.jpg",
                                                       prefix + "Photos/y/"};
        QTest::newRow("root depth infinity") << QByteArray("infinity") << QString()
                                             << QStringList{prefix, prefix + "Photos/", prefix + "a b.txt",
                                                            prefix + "Photos/x.jpg", prefix + "Photos/y/"};
        QTest::newRow("file depth 1") << QByteArray("1") << "a b.txt" << QStringList{prefix + "a b.txt"};
    }

    void propfindDepth()
    {
        QFETCH(QByteArray, depth);
        QFETCH(QString, path);
        QFETCH(QStringList, hrefs);

        TestServer server;
        QVERIFY(server.listen());
        // The expected hrefs are written out with "alice" in them, so the server has to serve that
        // user's prefix.
        server.setDavUser("alice");
        server.davTree()->addFile("a b.txt", "hello");
        // "Photos" is not created separately: adding the file brings its parent folder into being,
        // and the rows expect it in the listing.
        server.davTree()->addFile("Photos/x.jpg", "jpeg");
        server.davTree()->addFolder("Photos/y");

        QNetworkAccessManager nam;
        QNetworkRequest request = davRequest(server, path);
        request.setRawHeader("Depth", depth);
        auto reply = waitFor(nam.sendCustomRequest(request, "PROPFIND"));
        QCOMPARE(httpStatus(*reply), 207);
        bool ok = false;
        const QList<Listed> listed = parseMultiStatus(reply->readAll(), &ok);
        QVERIFY(ok);
        QStringList got;
        for (const Listed &entry : listed) {
            got.append(entry.href);
        }
        // Compares the lists as they are, so a wrong order fails as much as a wrong href.
        QCOMPARE(got, hrefs);
    }

    // Asks for a fixed set of properties on a folder and the one file in it, and checks which come
    // back with a value and which land in the 404 propstat.
    void propfindProperties()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.setDavUser("alice");
        const auto file = server.davTree()->addFile("Docs/report.txt", "12345");
        server.davTree()->setProperty("Docs", MultiStatus::ncNs, "is-encrypted", "1");

        QNetworkAccessManager nam;
        // The folder is requested without a trailing slash, which has to work as well.
        QNetworkRequest request = davRequest(server, "Docs");
        request.setRawHeader("Depth", "1");
        // Properties are matched by namespace and name, as a server matches them: asked for in
        // another namespace, even a known name is unknown, and lands in the 404 propstat.
        const QByteArray body = "<?xml version=\"1.0\"?>\n"
                                "<d:propfind xmlns:d=\"DAV:\" xmlns:x=\"urn:x\" xmlns:oc=\""
            + QByteArray(MultiStatus::ocNs) + "\" xmlns:nc=\"" + QByteArray(MultiStatus::ncNs)
            + "\"><d:prop>"
              "<d:resourcetype/><d:getetag/><d:getcontentlength/><d:getlastmodified/>"
              "<oc:fileid/><oc:id/><oc:permissions/><oc:size/><oc:share-types/>"
              "<nc:has-preview/><nc:is-encrypted/><x:checksums/><x:size/><oc:is-encrypted/><d:permissions/>"
              "</d:prop></d:propfind>";
        auto reply = waitFor(nam.sendCustomRequest(request, "PROPFIND", body));
        QCOMPARE(httpStatus(*reply), 207);
        bool ok = false;
        const QList<Listed> listed = parseMultiStatus(reply->readAll(), &ok);
        QVERIFY(ok);
        // Depth 1 on "Docs" yields the folder itself at index 0 and its file at index 1.
        QCOMPARE(listed.size(), 2);

        const Listed &folder = listed.at(0);
        QCOMPARE(folder.found.value(davServerTestDavNs + "resourcetype"), QStringLiteral("collection"));
        // A folder's size is the sum of its content, here the 5 bytes of "12345".
        QCOMPARE(folder.found.value(davServerTestOcNs + "size"), QStringLiteral("5"));
        QCOMPARE(folder.found.value(davServerTestNcNs + "is-encrypted"), QStringLiteral("1"));
        QVERIFY(!folder.found.contains(davServerTestDavNs + "getcontentlength"));
        QVERIFY(folder.missing.contains(davServerTestDavNs + "getcontentlength"));
        QCOMPARE(folder.found.value(davServerTestOcNs + "permissions"), QStringLiteral("RGDNVCK"));

        const Listed &entry = listed.at(1);
        QCOMPARE(entry.href, server.davPrefix() + "Docs/report.txt");
        // Empty means not a collection. value() would also give an empty string for an absent key,
        // but the exact list of missing names at the end rules that out.
        QCOMPARE(entry.found.value(davServerTestDavNs + "resourcetype"), QString());
        QCOMPARE(entry.found.value(davServerTestDavNs + "getcontentlength"), QStringLiteral("5"));
        // The tree holds the ETag bare; the quotes belong to its form in HTTP and XML, so they are
        // added for the comparison.
        QCOMPARE(entry.found.value(davServerTestDavNs + "getetag"), '"' + QString::fromLatin1(file.etag) + '"');
        QCOMPARE(entry.found.value(davServerTestOcNs + "fileid"), QString::number(file.fileId));
        QCOMPARE(entry.found.value(davServerTestOcNs + "id"), QString::fromLatin1(file.instanceFileId));
        // The id starts with the file id padded to eight digits: file id 42 would give "00000042"
        // followed by the rest.
        QVERIFY(entry.found.value(davServerTestOcNs + "id").startsWith(QString::number(file.fileId).rightJustified(8, '0')));
        QCOMPARE(entry.found.value(davServerTestOcNs + "permissions"), QStringLiteral("RGDNVW"));
        QVERIFY(entry.found.contains(davServerTestOcNs + "share-types"));
        QCOMPARE(entry.found.value(davServerTestNcNs + "has-preview"), QStringLiteral("false"));
        // The C locale is needed because day and month names in HTTP dates are English whatever
        // the system locale. GMT is matched as literal text, not as a zone, so only the validity
        // of the date is checked and not the instant.
        const QDateTime modified = QLocale::c().toDateTime(entry.found.value(davServerTestDavNs + "getlastmodified"),
                                                           "ddd, dd MMM yyyy hh:mm:ss 'GMT'");
        QVERIFY(modified.isValid());
        // In order of their names: "{DAV:}permissions", "{...files}is-encrypted" and "{urn:x}size"
        // are known names in a namespace that does not have them.
        QCOMPARE(folder.missing, (QStringList{davServerTestDavNs + "getcontentlength", davServerTestDavNs + "permissions",
                                              davServerTestOcNs + "is-encrypted", "{urn:x}checksums", "{urn:x}size"}));
        // The file has no "is-encrypted" (only the folder has).
        QCOMPARE(entry.missing, (QStringList{davServerTestDavNs + "permissions", davServerTestOcNs + "is-encrypted",
                                             davServerTestNcNs + "is-encrypted", "{urn:x}checksums", "{urn:x}size"}));
    }

    // Each row sets how folders carry ETags and whether file ids are given, then says whether the
    // root's ETag is expected to change after a change two folders down and after one directly in
    // the root.
    void serverKinds_data()
    {
        using E = Vyn::Test::DavHandler::FolderEtags;
        QTest::addColumn<E>("folderEtags");
        QTest::addColumn<bool>("fileIds");
        QTest::addColumn<bool>("rootEtagFollowsDeepChange");
        QTest::addColumn<bool>("rootEtagFollowsOwnMember");
        QTest::newRow("server of the family") << E::Deep << true << true << true;
        QTest::newRow("shallow folder ETags, no file ids") << E::Shallow << false << false << true;
        QTest::newRow("no folder ETags, no file ids") << E::None << false << false << false;
    }
    void serverKinds()
    {
        using E = Vyn::Test::DavHandler::FolderEtags;
        QFETCH(E, folderEtags);
        QFETCH(bool, fileIds);
        QFETCH(bool, rootEtagFollowsDeepChange);
        QFETCH(bool, rootEtagFollowsOwnMember);
        TestServer server;
        QVERIFY(server.listen());
        server.setFolderEtags(folderEtags);
        server.setFileIds(fileIds);
        server.davTree()->addFile("Deep/down/a.txt", "a");
        QNetworkAccessManager nam;
        // Fetches the root's own record afresh on each call; with depth 1 it is the first
        // response. An answer that cannot be parsed gives an empty record.
        const auto root = [&] {
            QNetworkRequest request = davRequest(server, QString());
            request.setRawHeader("Depth", "1");
            auto reply = waitFor(nam.sendCustomRequest(request, "PROPFIND"));
            bool ok = false;
            const QList<Listed> listed = parseMultiStatus(reply->readAll(), &ok);
            return ok && !listed.isEmpty() ? listed.first() : Listed();
        };
        const Listed before = root();
        QCOMPARE(before.found.contains(davServerTestDavNs + "getetag"), folderEtags != E::None);
        QCOMPARE(before.found.contains(davServerTestOcNs + "fileid"), fileIds);

        server.davTree()->addFile("Deep/down/b.txt", "b");
        const Listed afterDeepChange = root();
        // With E::None both values are empty strings, which compare equal, so the expected result
        // is "does not follow".
        QCOMPARE(afterDeepChange.found.value(davServerTestDavNs + "getetag") != before.found.value(davServerTestDavNs + "getetag"),
                 rootEtagFollowsDeepChange);
        auto put = waitFor(nam.put(davRequest(server, "top.txt"), QByteArray("top")));
        QCOMPARE(httpStatus(*put), 201);
        QCOMPARE(put->hasRawHeader("OC-FileId"), fileIds);
        QVERIFY(put->hasRawHeader("ETag")); // files keep theirs
        // Compared with the state after the deep change and not with `before`, so that only the
        // PUT of "top.txt" can account for a difference.
        QCOMPARE(root().found.value(davServerTestDavNs + "getetag") != afterDeepChange.found.value(davServerTestDavNs + "getetag"),
                 rootEtagFollowsOwnMember);
    }

    // A PROPFIND without a body asks for all properties. The rest covers the second path to the
    // same tree, a missing entry, a broken body and a path that climbs out of the prefix.
    void propfindAllPropAndErrors()
    {
        TestServer server;
        QVERIFY(server.listen());
        server.davTree()->addFile("f", "x");
        QNetworkAccessManager nam;

        QNetworkRequest request = davRequest(server, "f");
        request.setRawHeader("Depth", "0");
        auto reply = waitFor(nam.sendCustomRequest(request, "PROPFIND"));
        bool ok = false;
        const QList<Listed> listed = parseMultiStatus(reply->readAll(), &ok);
        QVERIFY(ok);
        QCOMPARE(listed.size(), 1);
        for (const QString &key : {davServerTestDavNs + "getetag", davServerTestDavNs + "resourcetype", davServerTestDavNs + "getcontentlength",
                                   davServerTestOcNs + "fileid", davServerTestOcNs + "id", davServerTestOcNs + "permissions", davServerTestOcNs + "size", nc + "has-preview"}) {
            QVERIFY2(listed.first().found.contains(key), qPrintable(key));
        }

        // The same tree under the older WebDAV path, with hrefs of that path.
        QNetworkRequest legacy(server.url("/remote.php/webdav/f"));
        legacy.setRawHeader("Depth", "0");
        reply = waitFor(nam.sendCustomRequest(legacy, "PROPFIND"));
        QCOMPARE(httpStatus(*reply), 207);
        QCOMPARE(parseMultiStatus(reply->readAll(), &ok).first().href, QStringLiteral("/remote.php/webdav/f"));

        reply = waitFor(nam.sendCustomRequest(davRequest(server, "missing"), "PROPFIND"));
        QCOMPARE(httpStatus(*reply), 404);
        // The entry exists, so the 400 can only come from the body that is not XML.
        reply = waitFor(nam.sendCustomRequest(davRequest(server, "f"), "PROPFIND", "<not-xml"));
        QCOMPARE(httpStatus(*reply), 400);
        // The tree stays inside its prefix (sent raw: QNetworkAccessManager would resolve "..").
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(raw.waitForConnected());
        // Decoded, the path is "a/../../x": the first ".." undoes "a" and the second would leave
        // the user's root. It is percent-encoded so that the server has to judge it after
        // decoding.
        raw.write("PROPFIND " + server.davPrefix().toLatin1() + "a/%2e%2e/%2e%2e/x HTTP/1.1\r\nHost: x\r\n"
                  "Depth: 0\r\nConnection: close\r\n\r\n");
        // QTRY_VERIFY processes events while it waits, which gives the server in this process its
        // turn to answer.
        QTRY_VERIFY(raw.state() == QAbstractSocket::UnconnectedState || raw.bytesAvailable() > 0);
        // peek() leaves the bytes in the buffer, so the same twelve can be compared on the next
        // line.
        QTRY_VERIFY(raw.peek(12).size() == 12);
        QCOMPARE(raw.peek(12), QByteArray("HTTP/1.1 400"));
        // The request log keeps the path decoded but with its ".." segments unresolved.
        QCOMPARE(server.lastRequest().path, server.davPrefix() + "a/../../x");
    }

    // Follows one file through its life, with each step building on the state left by the one
    // before, so the order of the blocks matters.
    void writeOperationsAndEtags()
    {
        TestServer server;
        QVERIFY(server.listen());
        DavTree *tree = server.davTree();
        QNetworkAccessManager nam;
        // Kept as a copy to show further down that making "A" changed the ETag of its parent.
        const QByteArray rootEtag = tree->entry("")->etag;

        // MKCOL: created, exists, missing parent
        auto reply = waitFor(nam.sendCustomRequest(davRequest(server, "A"), "MKCOL"));
        QCOMPARE(httpStatus(*reply), 201);
        QVERIFY(tree->entry("A")->isCollection);
        QVERIFY(!reply->rawHeader("OC-FileId").isEmpty());
        reply = waitFor(nam.sendCustomRequest(davRequest(server, "A"), "MKCOL"));
        QCOMPARE(httpStatus(*reply), 405);
        reply = waitFor(nam.sendCustomRequest(davRequest(server, "X/Y"), "MKCOL"));
        QCOMPARE(httpStatus(*reply), 409);
        QVERIFY(tree->entry("")->etag != rootEtag);

        // PUT: new file, then overwrite keeps the id and changes the ETag of file and parents
        QNetworkRequest put = davRequest(server, "A/f.txt");
        put.setRawHeader("X-OC-MTime", "1700000000");
        reply = waitFor(nam.put(put, QByteArray("one")));
        QCOMPARE(httpStatus(*reply), 201);
        QCOMPARE(reply->rawHeader("X-OC-MTime"), QByteArray("accepted"));
        // Copied out of the tree, so that the values from before the overwrite are still at hand
        // after it.
        const auto first = *tree->entry("A/f.txt");
        QCOMPARE(reply->rawHeader("ETag"), '"' + first.etag + '"');
        QCOMPARE(first.lastModified.toSecsSinceEpoch(), 1700000000);
        // Read after the file was created, so the later difference must come from overwriting it.
        const QByteArray folderEtag = tree->entry("A")->etag;

        reply = waitFor(nam.put(davRequest(server, "A/f.txt"), QByteArray("two")));
        QCOMPARE(httpStatus(*reply), 204);
        const auto second = *tree->entry("A/f.txt");
        QCOMPARE(second.fileId, first.fileId);
        QVERIFY(second.etag != first.etag);
        QVERIFY(tree->entry("A")->etag != folderEtag);
        QCOMPARE(tree->content("A/f.txt"), QByteArray("two"));

        // If-Match guards against lost updates.
        QNetworkRequest stale = davRequest(server, "A/f.txt");
        // This ETag was valid until the second PUT, as with a client that has not noticed the
        // change. The 412 has to leave "two" in place.
        stale.setRawHeader("If-Match", '"' + first.etag + '"');
        reply = waitFor(nam.put(stale, QByteArray("three")));
        QCOMPARE(httpStatus(*reply), 412);
        QCOMPARE(tree->content("A/f.txt"), QByteArray("two"));
        reply = waitFor(nam.put(davRequest(server, "missing/f.txt"), QByteArray("x")));
        QCOMPARE(httpStatus(*reply), 409);

        // GET with ETag and conditional GET
        reply = waitFor(nam.get(davRequest(server, "A/f.txt")));
        QCOMPARE(httpStatus(*reply), 200);
        QCOMPARE(reply->readAll(), QByteArray("two"));
        QCOMPARE(reply->rawHeader("ETag"), '"' + second.etag + '"');
        QNetworkRequest conditional = davRequest(server, "A/f.txt");
        conditional.setRawHeader("If-None-Match", '"' + second.etag + '"');
        reply = waitFor(nam.get(conditional));
        QCOMPARE(httpStatus(*reply), 304);
        reply = waitFor(nam.get(davRequest(server, "A/none")));
        QCOMPARE(httpStatus(*reply), 404);
    }

    // `paths` is the whole tree after the request, so each row also shows that nothing else was
    // touched. A new name gives 201 and a replaced file 204; the refused moves leave all four
    // entries.
    void moveAndDelete_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QByteArray>("overwrite");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("paths");

        QTest::newRow("rename file") << "A/g.txt" << QByteArray() << 201
                                     << QStringList{"A", "A/g.txt", "B", "B/old.txt"};
        QTest::newRow("overwrite") << "B/old.txt" << QByteArray() << 204
                                   << QStringList{"A", "B", "B/old.txt"};
        QTest::newRow("no overwrite") << "B/old.txt" << QByteArray("F") << 412
                                      << QStringList{"A", "A/f.txt", "B", "B/old.txt"};
        QTest::newRow("missing parent") << "C/f.txt" << QByteArray() << 409
                                        << QStringList{"A", "A/f.txt", "B", "B/old.txt"};
        QTest::newRow("other tree") << "/elsewhere/f.txt" << QByteArray() << 502
                                    << QStringList{"A", "A/f.txt", "B", "B/old.txt"};
    }

    void moveAndDelete()
    {
        QFETCH(QString, destination);
        QFETCH(QByteArray, overwrite);
        QFETCH(int, status);
        QFETCH(QStringList, paths);

        TestServer server;
        QVERIFY(server.listen());
        DavTree *tree = server.davTree();
        const auto original = tree->addFile("A/f.txt", "content");
        tree->addFile("B/old.txt", "old");
        QNetworkAccessManager nam;

        QNetworkRequest move = davRequest(server, "A/f.txt");
        // A leading slash marks a path on the server outside the DAV prefix, as in the "other
        // tree" row; the others are relative to the prefix.
        const QUrl target = destination.startsWith('/') ? server.url(destination)
                                                        : server.url(server.davPrefix() + destination);
        move.setRawHeader("Destination", target.toEncoded());
        // Leaving the header out is a case of its own: WebDAV then treats overwriting as allowed,
        // which the "overwrite" row expects.
        if (!overwrite.isEmpty()) {
            move.setRawHeader("Overwrite", overwrite);
        }
        auto reply = waitFor(nam.sendCustomRequest(move, "MOVE"));
        QCOMPARE(httpStatus(*reply), status);
        QCOMPARE(tree->paths(), paths);
        if (status < 300) {
            const auto moved = tree->entry(destination);
            // The entry must be the same one under a new path, so its id survives even where it
            // replaced another file.
            QCOMPARE(moved->fileId, original.fileId);
            QCOMPARE(tree->content(destination), QByteArray("content"));
        }
    }

    void conditionalMoveAndDelete_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("ifMatch"); // "current": the file's ETag
        QTest::addColumn<int>("status");

        QTest::newRow("delete, current ETag") << QByteArray("DELETE") << QByteArray("current") << 204;
        QTest::newRow("delete, changed meanwhile") << QByteArray("DELETE") << QByteArray("\"stale\"") << 412;
        QTest::newRow("delete, any ETag") << QByteArray("DELETE") << QByteArray("*") << 204;
        QTest::newRow("move, current ETag") << QByteArray("MOVE") << QByteArray("current") << 201;
        QTest::newRow("move, changed meanwhile") << QByteArray("MOVE") << QByteArray("\"stale\"") << 412;
    }

    void conditionalMoveAndDelete()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, ifMatch);
        QFETCH(int, status);

        TestServer server;
        QVERIFY(server.listen());
        const auto file = server.davTree()->addFile("f.txt", "content");
        QNetworkRequest request = davRequest(server, "f.txt");
        request.setRawHeader("If-Match", ifMatch == "current" ? '"' + file.etag + '"' : ifMatch);
        // Sent with DELETE as well, where it has no meaning and must not change the outcome.
        request.setRawHeader("Destination", server.url(server.davPrefix() + "g.txt").toEncoded());
        QNetworkAccessManager nam;
        auto reply = waitFor(nam.sendCustomRequest(request, verb));
        QCOMPARE(httpStatus(*reply), status);
        // Both verbs take the file away from its old path on success, so it remains only when the
        // precondition failed.
        QCOMPARE(server.davTree()->contains("f.txt"), status == 412);
    }

    void moveFolderAndDelete()
    {
        TestServer server;
        QVERIFY(server.listen());
        DavTree *tree = server.davTree();
        tree->addFile("A/sub/f.txt", "x");
        QNetworkAccessManager nam;

        QNetworkRequest move = davRequest(server, "A");
        // The new name has a space, so the header carries it percent-encoded and the server must
        // decode it.
        move.setRawHeader("Destination", server.url(server.davPrefix() + "Z z").toEncoded());
        auto reply = waitFor(nam.sendCustomRequest(move, "MOVE"));
        QCOMPARE(httpStatus(*reply), 201);
        QCOMPARE(tree->paths(), (QStringList{"Z z", "Z z/sub", "Z z/sub/f.txt"}));

        // Moving a folder below itself would cut it off from the tree, so it is answered with 409;
        // "Z z" has to be there still for the DELETE that follows.
        QNetworkRequest intoItself = davRequest(server, "Z z");
        intoItself.setRawHeader("Destination", server.url(server.davPrefix() + "Z z/sub/inner").toEncoded());
        reply = waitFor(nam.sendCustomRequest(intoItself, "MOVE"));
        QCOMPARE(httpStatus(*reply), 409);

        reply = waitFor(nam.deleteResource(davRequest(server, "Z z")));
        QCOMPARE(httpStatus(*reply), 204);
        QVERIFY(tree->paths().isEmpty());
        reply = waitFor(nam.deleteResource(davRequest(server, "Z z")));
        QCOMPARE(httpStatus(*reply), 404);
    }

    // Checks the XML builder on its own, without a server, by reading its output back with
    // parseMultiStatus().
    void multiStatusBuilder()
    {
        MultiStatus ms;
        // The first list holds the properties found, the second those to be reported as 404.
        ms.addResponse("/dav/a b/", {MultiStatus::Property::collection(), {"DAV:", "getetag", "\"1\"", {}}},
                       {{MultiStatus::ocNs, "checksums", {}, {}}});
        ms.addStatusResponse("/dav/gone", 404);
        bool ok = false;
        const QList<Listed> listed = parseMultiStatus(ms.toXml(), &ok);
        QVERIFY(ok);
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(0).href, QStringLiteral("/dav/a b/"));
        // The raw XML is checked too, because parseMultiStatus() decodes hrefs and would hide a
        // space that was not encoded.
        QVERIFY(ms.toXml().contains("<d:href>/dav/a%20b/</d:href>"));
        QCOMPARE(listed.at(0).found.value(davServerTestDavNs + "resourcetype"), QStringLiteral("collection"));
        QCOMPARE(listed.at(0).found.value(davServerTestDavNs + "getetag"), QStringLiteral("\"1\""));
        QCOMPARE(listed.at(0).missing, QStringList{davServerTestOcNs + "checksums"});
        // This response has a status of its own and no propstat, so the parser yields just its
        // href; the status is looked up in the XML below.
        QCOMPARE(listed.at(1).href, QStringLiteral("/dav/gone"));
        QVERIFY(ms.toXml().contains("HTTP/1.1 404 Not Found"));
    }
};

VYN_TEST_CLASS(TestDavServer)
#include "testdavserver.moc"
