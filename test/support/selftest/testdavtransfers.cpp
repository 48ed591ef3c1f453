/*
 * Exercises file transfers over WebDAV: ids, permissions, checksums, ranges, chunked uploads,
 * injected faults and large files. Most tests build a Fixture, which puts either the in-memory
 * tree or a DavDirectory behind a TestServer, seed it through the backend, send requests with
 * Fixture::send() and compare the answer with what the backend then holds. Many take an "onDisk"
 * column, so that both backends have to behave alike. A chunked upload runs in a fixed order:
 * MKCOL makes the upload folder, PUT fills it with numbered chunks, and a MOVE of ".file" joins
 * them into the destination.
 */
#include "davchecksum.h"
#include "davdirectory.h"
#include "davtree.h"
#include "multistatus.h"
#include "networktestutil.h"
#include "serverfault.h"
#include "testregistry.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QXmlStreamReader>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using TestUtil::httpStatus;
using TestUtil::waitFor;
using Vyn::Test::DavBackend;
using Vyn::Test::DavChecksum;
using Vyn::Test::DavDirectory;
using Vyn::Test::DavEntry;
using Vyn::Test::MultiStatus;
using Vyn::Test::ServerFault;
using Vyn::Test::TestServer;

namespace {
const QString davTransfersTestOcNs = u'{' + QString::fromLatin1(MultiStatus::ocNs) + u'}';

// Gives the checksum in the "TYPE:hex" form used by the OC-Checksum header.
QByteArray sha1(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

/// The test server with the in-memory tree or a real directory behind it, user "alice".
struct Fixture
{
    // Prepares everything before listening, so the first request already meets the chosen backend
    // and user. A constructor cannot return early from a QVERIFY, so the result of listen() is
    // stored and each test checks `listening` first.
    explicit Fixture(bool onDisk)
    {
        if (onDisk) {
            server.setDavBackend(std::make_unique<DavDirectory>(root.path()));
        }
        server.setDavUser(QStringLiteral("alice"));
        listening = server.listen();
    }

    // Asks the server on each call, so it follows when a test replaces the backend. A reference
    // kept from before such a replacement must not be used afterwards.
    DavBackend &backend() const { return *server.davBackend(); }
    // Returns the entry by value: a copy kept by a test still shows the old state after the tree
    // has changed. It is empty when the path does not exist.
    std::optional<DavEntry> entry(const QString &path) const { return backend().entry(path); }

    /// Adds a file (and its missing folders) through the backend.
    void seed(const QString &path, const QByteArray &content) const
    {
        const QStringList parts = path.split(u'/');
        // Goes through the parents from the top down, since a folder can be made only in an
        // existing one. For "Docs/sub/a.txt" that is "Docs", then "Docs/sub"; for "a.txt" the loop
        // does not run.
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString folder = parts.mid(0, i).join(u'/');
            if (!backend().entry(folder)) {
                // A failed QVERIFY leaves only this helper. The test is marked as failed, but the
                // caller goes on.
                QVERIFY(backend().makeCollection(folder));
            }
        }
        QVERIFY(backend().write(path, content, {}));
    }

    // A missing file reads as empty here, so where the difference matters a test has to ask
    // entry().
    QByteArray content(const QString &path) const { return backend().read(path).value_or(QByteArray()); }

    /// Every path of the tree with its content ("<folder>" for folders).
    QMap<QString, QByteArray> snapshot(const QString &folder = QString()) const
    {
        // Descends recursively and merges the maps. The keys are full paths, so nothing collides:
        // a tree with only "Docs/readme.txt" gives "Docs" and "Docs/readme.txt". Two snapshots
        // compare equal only if paths, kinds and contents all agree; ETags and dates are left out.
        QMap<QString, QByteArray> result;
        for (const DavEntry &child : backend().children(folder)) {
            if (child.isCollection) {
                result.insert(child.path, "<folder>");
                result.insert(snapshot(child.path));
            } else {
                result.insert(child.path, content(child.path));
            }
        }
        return result;
    }

    // Redirects are not followed, so that a test sees the status of the server's first answer.
    QNetworkRequest dav(const QString &path) const
    {
        QNetworkRequest request(server.url(server.davPrefix() + path));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        return request;
    }
    // The encoded absolute URL, as the Destination header needs it; names such as "big file.bin"
    // contain spaces.
    QByteArray davUrl(const QString &path) const { return server.url(server.davPrefix() + path).toEncoded(); }
    QNetworkRequest uploads(const QString &path) const { return QNetworkRequest(server.url(server.uploadsPrefix() + path)); }

    // Sends a request and returns the finished reply. PUT and GET go through their own calls of
    // QNetworkAccessManager and the rest as custom verbs; a body given with GET is ignored.
    std::unique_ptr<QNetworkReply> send(const QByteArray &verb, const QNetworkRequest &request,
                                        const QByteArray &body = QByteArray())
    {
        if (verb == "PUT") {
            return waitFor(nam.put(request, body));
        }
        if (verb == "GET") {
            return waitFor(nam.get(request));
        }
        return waitFor(nam.sendCustomRequest(request, verb, body));
    }

    /// "{ns}name" -> text of the properties found for `href` in a PROPFIND answer.
    static QMap<QString, QString> properties(const QByteArray &xml, const QString &href)
    {
        QMap<QString, QString> found;
        QXmlStreamReader reader(xml);
        QString currentHref;
        bool okStatus = false;
        QMap<QString, QString> pending;
        // The keys of the elements currently open, outermost first. href and status are never
        // pushed, because readElementText() reads past their end tags.
        QStringList open;
        while (!reader.atEnd()) {
            const auto token = reader.readNext();
            if (token == QXmlStreamReader::StartElement) {
                const QString key = u'{' + reader.namespaceUri().toString() + u'}' + reader.name().toString();
                if (key == QLatin1String("{DAV:}href")) {
                    currentHref = QUrl::fromPercentEncoding(reader.readElementText().toUtf8());
                    continue;
                }
                if (key == QLatin1String("{DAV:}status")) {
                    // Only remembered here; it is applied at the end of the propstat, when the
                    // properties are known as well.
                    okStatus = reader.readElementText().contains(QLatin1String(" 200 "));
                    continue;
                }
                if (key == QLatin1String("{DAV:}propstat")) {
                    // Drops what the previous propstat collected, so its properties cannot pass
                    // under the status of this one.
                    pending.clear();
                }
                open.append(key);
                if (open.size() == 5) { // multistatus/response/propstat/prop/<property>
                    pending.insert(key, QString());
                }
            } else if (token == QXmlStreamReader::Characters && open.size() >= 5 && !reader.isWhitespace()) {
                // Text at any depth within a property is credited to the property itself, the
                // fifth open element. That is how the text of <oc:checksum> comes out as the value
                // of "checksums".
                pending[open.at(4)] += reader.text().toString();
            } else if (token == QXmlStreamReader::EndElement) {
                // `currentHref` belongs to the response being read, so this works as long as its
                // href comes before its propstats.
                if (open.last() == QLatin1String("{DAV:}propstat") && okStatus && currentHref == href) {
                    found.insert(pending);
                }
                open.removeLast();
            }
        }
        return found;
    }

    /// The hrefs of a PROPFIND answer, in order.
    static QStringList hrefs(const QByteArray &xml)
    {
        QStringList result;
        // Matches the literal "d:" prefix the server writes, not the namespace. It takes the hrefs
        // in document order, which the listing tests compare.
        static const QRegularExpression href(QStringLiteral("<d:href>([^<]*)</d:href>"));
        for (auto it = href.globalMatch(QString::fromUtf8(xml)); it.hasNext();) {
            result.append(QUrl::fromPercentEncoding(it.next().captured(1).toUtf8()));
        }
        return result;
    }

    QTemporaryDir root; // before the server: the directory backend serves it
    TestServer server;
    // Declared after the server and so destroyed before it: members go in reverse order.
    QNetworkAccessManager nam;
    bool listening = false;
};

/// Chunk `number` of 5 of the arrival tests, first (`version` 1) or sent again (2): sizes differ
/// between chunks and versions (or, `sameSize`, are those of a client: one size but for the
/// last), and every byte depends on its place, so that a chunk joined at the wrong offset or an
/// old version shows.
QByteArray chunkArrivalBody(int number, int version, bool sameSize = false)
{
    // Without `sameSize`, chunk 1 has (997 + 313) % 4000 + 500 = 1810 bytes in version 1 and 2123
    // in version 2. The remainder keeps every size between 500 and 4499, so no chunk is empty.
    const qsizetype size = !sameSize ? (number * 997 + version * 313) % 4000 + 500 : number == 5 ? 777 : 2000;
    QByteArray body(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i) {
        // Chunk number and version shift the whole pattern, so two bodies differ from their first
        // byte on.
        body[i] = char((i * 31 + number * 7 + version * 13) & 0xff);
    }
    return body;
}

/// The inode of a local file (what DavDirectory reports as its file id); 0 when there is none.
qint64 chunkArrivalInode(const QString &path)
{
    struct stat info {};
    // stat() follows symbolic links, so for a link this is the inode of its target. encodeName()
    // turns the path into the file system's encoding.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_ino) : 0;
}

// Pads to five digits: chunk 3 is "00003".
QString chunkArrivalName(int number)
{
    return QStringLiteral("%1").arg(number, 5, 10, QLatin1Char('0'));
}

// Adds the "onDisk" column and one row for each backend. Tests that need no other column use it as
// their whole data function.
void addBackendRows(const char *name)
{
    QTest::addColumn<bool>("onDisk");
    QTest::newRow(qPrintable(QStringLiteral("memory: %1").arg(QLatin1String(name)))) << false;
    QTest::newRow(qPrintable(QStringLiteral("disk: %1").arg(QLatin1String(name)))) << true;
}

/// Peak and current resident memory of this process in KiB (VmHWM, VmRSS).
QPair<qint64, qint64> residentMemory()
{
    // The lines look like "VmHWM:   5120 kB". Both labels are six characters long, so mid(6)
    // leaves the number and its unit. Where the file or a line is absent, the figure stays -1.
    QFile status(QStringLiteral("/proc/self/status"));
    qint64 peak = -1;
    qint64 current = -1;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:")) {
                peak = line.mid(6).trimmed().split(' ').first().toLongLong();
            } else if (line.startsWith("VmRSS:")) {
                current = line.mid(6).trimmed().split(' ').first().toLongLong();
            }
        }
    }
    return {peak, current};
}

/// Makes VmHWM start again from the current resident size.
bool resetPeakMemory()
{
    // Linux takes the value 5 written to this file as the request to reset the peak figure. Where
    // the file cannot be opened the result is false, and the caller skips its test.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

/// A file of `size` pseudo-random bytes, written in pieces; returns its SHA1 checksum.
QByteArray writeLargeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    // A fixed start value gives the same bytes on every run.
    quint32 state = 12345;
    for (qint64 written = 0; written < size; written += piece.size()) {
        for (char &c : piece) {
            state = state * 1103515245 + 12345;
            // Takes the top byte of the state, because the low bits of a generator of this kind
            // repeat after short periods.
            c = char(state >> 24);
        }
        // Cuts the last piece to what is left: a size of 2.5 MiB gives two pieces of 1 MiB and one
        // of half that. The hash sees exactly the bytes written.
        const QByteArray part = piece.left(qMin<qint64>(piece.size(), size - written));
        file.write(part);
        hash.addData(part);
    }
    return "SHA1:" + hash.result().toHex();
}
} // namespace

// The tests share nothing through the class; each makes its own server and temporary directories,
// so they can run alone or in any order.
class TestDavTransfers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fileIds_data() { addBackendRows("file ids"); }

    // A file id has to stay with its entry through overwriting and moving, while new entries get
    // ids of their own. With the disk backend the id is the file's inode, so these checks also
    // require that an overwrite goes into the existing file.
    void fileIds()
    {
        QFETCH(bool, onDisk);
        Fixture f(onDisk);
        QVERIFY(f.listening);

        auto reply = f.send("MKCOL", f.dav("A"));
        QCOMPARE(httpStatus(*reply), 201);
        // Copied before anything moves; these values are the reference for the rest of the test.
        const DavEntry folder = *f.entry("A");
        QCOMPARE(reply->rawHeader("OC-FileId"), folder.instanceFileId);
        QVERIFY(folder.fileId > 0);
        // The first eight characters of the long id are the file id padded with zeros, so both
        // forms must name the same entry.
        QCOMPARE(folder.instanceFileId.left(8), QByteArray::number(folder.fileId).rightJustified(8, '0'));

        reply = f.send("PUT", f.dav("A/f.txt"), "one");
        QCOMPARE(httpStatus(*reply), 201);
        const DavEntry file = *f.entry("A/f.txt");
        QCOMPARE(reply->rawHeader("OC-FileId"), file.instanceFileId);
        QVERIFY(file.fileId != folder.fileId);

        // PROPFIND reports the same ids.
        QNetworkRequest propfind = f.dav("A/f.txt");
        propfind.setRawHeader("Depth", "0");
        reply = f.send("PROPFIND", propfind);
        const auto props = Fixture::properties(reply->readAll(), f.server.davPrefix() + "A/f.txt");
        QCOMPARE(props.value(davTransfersTestOcNs + "fileid"), QString::number(file.fileId));
        QCOMPARE(props.value(davTransfersTestOcNs + "id"), QString::fromLatin1(file.instanceFileId));

        // Overwriting keeps the id; a new file gets a new one.
        reply = f.send("PUT", f.dav("A/f.txt"), "two, longer");
        QCOMPARE(httpStatus(*reply), 204);
        QCOMPARE(reply->rawHeader("OC-FileId"), file.instanceFileId);
        QCOMPARE(f.entry("A/f.txt")->fileId, file.fileId);
        reply = f.send("PUT", f.dav("A/g.txt"), "other");
        const qint64 otherId = f.entry("A/g.txt")->fileId;
        QVERIFY(otherId != file.fileId && otherId != folder.fileId);

        // A folder moved keeps its id and so does everything below it; so does a renamed file.
        QNetworkRequest move = f.dav("A");
        // The trailing slash in the destination must not become part of the name: the entry is
        // looked up as "B" below.
        move.setRawHeader("Destination", f.davUrl("B/"));
        reply = f.send("MOVE", move);
        QCOMPARE(httpStatus(*reply), 201);
        QCOMPARE(reply->rawHeader("OC-FileId"), folder.instanceFileId);
        QCOMPARE(f.entry("B")->fileId, folder.fileId);
        QCOMPARE(f.entry("B/f.txt")->fileId, file.fileId);
        QCOMPARE(f.entry("B/g.txt")->fileId, otherId);
        move = f.dav("B/f.txt");
        move.setRawHeader("Destination", f.davUrl("B/renamed.txt"));
        QCOMPARE(httpStatus(*f.send("MOVE", move)), 201);
        QCOMPARE(f.entry("B/renamed.txt")->fileId, file.fileId);
        QCOMPARE(f.content("B/renamed.txt"), QByteArray("two, longer"));
    }

    // Rows whose path stays within the served directory are served, even through links. Those that
    // lead outside are not, whether the link is the last part of the path or a folder on the way.
    void linksLeadingOut_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("served");
        QTest::newRow("plain file") << "Docs/a.txt" << true;
        QTest::newRow("new file in a plain folder") << "Docs/new.txt" << true;
        QTest::newRow("link to a file inside") << "alias.txt" << true;
        QTest::newRow("file through a link to a folder inside") << "DocsLink/a.txt" << true;
        QTest::newRow("link to a file outside") << "out.txt" << false;
        QTest::newRow("link to a folder outside") << "OutDir" << false;
        QTest::newRow("file through a link to a folder outside") << "OutDir/secret.txt" << false;
        QTest::newRow("new file through a link to a folder outside") << "OutDir/new.txt" << false;
        QTest::newRow("file through a link deeper down") << "Docs/up/secret.txt" << false;
    }

    // Runs on the disk backend alone, as symbolic links need a real directory. Reading and writing
    // are checked through the backend, without HTTP.
    void linksLeadingOut()
    {
        QFETCH(QString, path);
        QFETCH(bool, served);
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QFile secret(outside.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("secret") == 6);
        secret.close();
        Fixture f(true);
        QVERIFY(f.listening);
        f.seed("Docs/a.txt", "a");
        const QDir root(f.root.path());
        QVERIFY(QFile::link(root.filePath("Docs/a.txt"), root.filePath("alias.txt")));
        QVERIFY(QFile::link(root.filePath("Docs"), root.filePath("DocsLink")));
        QVERIFY(QFile::link(outside.filePath("secret.txt"), root.filePath("out.txt")));
        QVERIFY(QFile::link(outside.path(), root.filePath("OutDir")));
        // A link below a plain folder, so that checking only the first part of a path would not be
        // enough.
        QVERIFY(QFile::link(outside.path(), root.filePath("Docs/up")));

        // Read before the write below, which may create the file. exists() follows links, so
        // "out.txt" counts as existing and only `served` makes it absent for the backend.
        // "Docs/new.txt" is the reverse: allowed but not there yet.
        const bool exists = QFileInfo::exists(root.filePath(path));
        QCOMPARE(f.entry(path).has_value(), served && exists);
        QCOMPARE(f.backend().open(path) != nullptr, served && exists);
        // Writing there works where reading would, and never reaches the folder outside.
        QCOMPARE(f.backend().write(path, QByteArray("written"), {}), served);
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList{"secret.txt"});
        // "secret" has 6 bytes and "written" 7, so the size would give away an overwrite through a
        // link.
        QCOMPARE(QFile(outside.filePath("secret.txt")).size(), qint64(6));
    }

    // Each case takes letters away from one entry and then sends one request. Several come in
    // pairs that differ in the request alone, to show that a missing letter blocks its own
    // operation and no other: without C a new file is refused, but overwriting one and making a
    // folder still work.
    void permissionsEnforced_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<QString>("path");        // entry whose permissions are set
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("target");      // request path
        QTest::addColumn<QString>("destination"); // MOVE only
        QTest::addColumn<int>("status");

        // Plain C strings keep the table compact; they are turned into the column types when the
        // rows are added.
        struct Case
        {
            const char *name;
            const char *path;
            const char *permissions;
            const char *verb;
            const char *target;
            const char *destination;
            int status;
        };
        const Case cases[] = {
            {"no C: no new file", "Shared", "RGDNVK", "PUT", "Shared/new.txt", "", 403},
            {"no C: a file may still be overwritten", "Shared", "RGDNVK", "PUT", "Shared/doc.txt", "", 204},
            {"no C: a folder may still be made", "Shared", "RGDNVK", "MKCOL", "Shared/sub", "", 201},
            {"no K: no new folder", "Shared", "RGDNVC", "MKCOL", "Shared/sub", "", 403},
            {"no K: a file may still be made", "Shared", "RGDNVC", "PUT", "Shared/new.txt", "", 201},
            {"no W: no overwrite", "Shared/doc.txt", "RGDNV", "PUT", "Shared/doc.txt", "", 403},
            {"no D: no delete", "Shared/doc.txt", "RGNVW", "DELETE", "Shared/doc.txt", "", 403},
            {"no D on a folder", "Shared", "RGNVCK", "DELETE", "Shared", "", 403},
            {"no N: no rename", "Shared/doc.txt", "RGDVW", "MOVE", "Shared/doc.txt", "Shared/renamed.txt", 403},
            {"no N: a move keeping the name", "Shared/doc.txt", "RGDVW", "MOVE", "Shared/doc.txt", "Other/doc.txt", 201},
            {"no V: no move", "Shared/doc.txt", "RGDNW", "MOVE", "Shared/doc.txt", "Other/doc.txt", 403},
            {"no V: a rename in place", "Shared/doc.txt", "RGDNW", "MOVE", "Shared/doc.txt", "Shared/renamed.txt", 201},
            {"no C in the destination", "Other", "RGDNVK", "MOVE", "Shared/doc.txt", "Other/doc.txt", 403},
            {"no K in the destination of a folder", "Other", "RGDNVC", "MOVE", "Shared", "Other/Shared", 403},
            {"no D on the replaced destination", "Other/old.txt", "RGNVW", "MOVE", "Shared/doc.txt", "Other/old.txt", 403},
            {"full permissions", "Shared/doc.txt", "", "DELETE", "Shared/doc.txt", "", 204},
        };
        // Every case becomes two rows, one for each backend, with the backend's name in front.
        for (const bool onDisk : {false, true}) {
            for (const Case &c : cases) {
                QTest::addRow("%s: %s", onDisk ? "disk" : "memory", c.name)
                    << onDisk << QString::fromLatin1(c.path) << QString::fromLatin1(c.permissions) << QByteArray(c.verb)
                    << QString::fromLatin1(c.target) << QString::fromLatin1(c.destination) << c.status;
            }
        }
    }

    void permissionsEnforced()
    {
        QFETCH(bool, onDisk);
        QFETCH(QString, path);
        QFETCH(QString, permissions);
        QFETCH(QByteArray, verb);
        QFETCH(QString, target);
        QFETCH(QString, destination);
        QFETCH(int, status);

        Fixture f(onDisk);
        QVERIFY(f.listening);
        f.seed("Shared/doc.txt", "doc");
        f.seed("Other/old.txt", "old");
        // Set after seeding, so that the restriction applies to the request under test and not to
        // the preparation.
        f.server.setPermissions(path, permissions);
        const QString expected = permissions.isEmpty() ? QStringLiteral("RGDNVW") : permissions;
        // An empty string stands for the default of the entry's kind, so the expected letters are
        // chosen by whether it is a folder.
        QCOMPARE(f.entry(path)->permissions, f.entry(path)->isCollection && permissions.isEmpty()
                                                 ? QStringLiteral("RGDNVCK") : expected);
        const auto before = f.snapshot();

        QNetworkRequest request = f.dav(target);
        if (!destination.isEmpty()) {
            request.setRawHeader("Destination", f.davUrl(destination));
        }
        // The body is sent with every verb and matters to PUT, where it differs from the seeded
        // "doc", so that a successful overwrite shows in the snapshot.
        const auto reply = f.send(verb, request, "new content");
        QCOMPARE(httpStatus(*reply), status);
        // A refusal must leave the whole tree alike. For the other rows it is enough that
        // something changed, as the status tells which operation was done.
        if (status == 403) {
            QCOMPARE(f.snapshot(), before);
        } else {
            QVERIFY(f.snapshot() != before);
        }
    }

    void permissionsReportedAndMovedAlong_data() { addBackendRows("permissions"); }

    void permissionsReportedAndMovedAlong()
    {
        QFETCH(bool, onDisk);
        Fixture f(onDisk);
        QVERIFY(f.listening);
        f.seed("Shared/doc.txt", "doc");
        f.server.setPermissions("Shared", "RGDNV");
        // Slashes around the path are accepted and name the same entry as "Shared/doc.txt".
        f.server.setPermissions("/Shared/doc.txt/", "RGD");

        QNetworkRequest propfind = f.dav("Shared");
        propfind.setRawHeader("Depth", "1");
        const QByteArray xml = f.send("PROPFIND", propfind)->readAll();
        // The folder is asked for without a trailing slash but reported with one, so the lookup
        // needs it.
        QCOMPARE(Fixture::properties(xml, f.server.davPrefix() + "Shared/").value(davTransfersTestOcNs + "permissions"),
                 QStringLiteral("RGDNV"));
        QCOMPARE(Fixture::properties(xml, f.server.davPrefix() + "Shared/doc.txt").value(davTransfersTestOcNs + "permissions"),
                 QStringLiteral("RGD"));

        // Permissions belong to the entry: a move takes them along, a new entry at the old path has the default.
        QNetworkRequest move = f.dav("Shared");
        move.setRawHeader("Destination", f.davUrl("Moved"));
        QCOMPARE(httpStatus(*f.send("MOVE", move)), 201);
        QCOMPARE(f.entry("Moved")->permissions, QStringLiteral("RGDNV"));
        QCOMPARE(f.entry("Moved/doc.txt")->permissions, QStringLiteral("RGD"));
        // Makes a new folder at the old path. It must not inherit what was set for the one that
        // moved away.
        QCOMPARE(httpStatus(*f.send("MKCOL", f.dav("Shared"))), 201);
        QCOMPARE(f.entry("Shared")->permissions, QStringLiteral("RGDNVCK"));
        // An empty string takes the setting back and restores the folder's default.
        f.server.setPermissions("Moved", QString());
        QCOMPARE(f.entry("Moved")->permissions, QStringLiteral("RGDNVCK"));
    }

    // Checks DavChecksum on its own: fixed values, the same data whole and in pieces, and the
    // parsing of the header form.
    void checksumTypes()
    {
        // Known values, and the same result whether the data comes at once or in odd pieces.
        QCOMPARE(DavChecksum::of("SHA1", "abc"), QByteArray("SHA1:a9993e364706816aba3e25717850c26c9cd0d89d"));
        QCOMPARE(DavChecksum::of("md5", "abc"), QByteArray("MD5:900150983cd24fb0d6963f7d28e17f72"));
        QCOMPARE(DavChecksum::of("ADLER32", "Wikipedia"), QByteArray("ADLER32:11e60398"));
        // ADLER32 of no data is 1 and not 0, because its first sum starts at 1. The result keeps
        // its leading zeros.
        QCOMPARE(DavChecksum::of("ADLER32", ""), QByteArray("ADLER32:00000001"));
        // An unknown type gives an empty result, which a caller can tell from a checksum.
        QVERIFY(DavChecksum::of("CRC9", "abc").isEmpty());

        QByteArray data(300000, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i) {
            data[i] = char(0xff - (i % 7)); // high bytes: the sums near their limits
        }
        // A plain reference calculation that reduces both sums after every byte, so they cannot
        // overflow. It serves to check an implementation that may reduce less often.
        quint32 a = 1;
        quint32 b = 0;
        for (const char c : std::as_const(data)) {
            a = (a + uchar(c)) % 65521;
            b = (b + a) % 65521;
        }
        const QByteArray expected = "ADLER32:" + QByteArray::number((b << 16) | a, 16).rightJustified(8, '0');
        QCOMPARE(DavChecksum::of("ADLER32", data), expected);
        DavChecksum pieces("Adler32");
        // 300000 bytes make 38 pieces of 7777 and a last one of 4474, so the pieces end at odd
        // places and the shorter end is covered too.
        for (qsizetype at = 0; at < data.size(); at += 7777) {
            pieces.addData(QByteArrayView(data).sliced(at, qMin<qsizetype>(7777, data.size() - at)));
        }
        QCOMPARE(pieces.result(), expected);

        // Types come out in upper case and values in lower case, and surplus spaces are skipped.
        QCOMPARE(DavChecksum::parse(" SHA1:ABC  md5:def ").value(),
                 (QList<QPair<QByteArray, QByteArray>>{{"SHA1", "abc"}, {"MD5", "def"}}));
        // A type without a colon and one without a value both make the whole header invalid, which
        // the upload test sees as a 400.
        QVERIFY(!DavChecksum::parse("SHA1").has_value());
        QVERIFY(!DavChecksum::parse("SHA1:").has_value());
    }

    // The rows separate a wrong checksum from one that cannot be checked: a known type that does
    // not match gives 400, while a type the server does not know is accepted and kept. With two
    // types in one header, both have to match.
    void checksumsOnUpload_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("status");

        // The file exists: a PUT accepted answers 204.
        const QByteArray body = "checked content";
        const QList<QPair<const char *, QPair<QByteArray, int>>> cases{
            {"SHA1", {sha1(body), 204}},
            {"MD5", {DavChecksum::of("MD5", body), 204}},
            {"ADLER32", {DavChecksum::of("ADLER32", body), 204}},
            {"type in lower case", {"sha1:" + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex(), 204}},
            {"two types", {sha1(body) + ' ' + DavChecksum::of("MD5", body), 204}},
            {"SHA1 of other content", {sha1("other content"), 400}},
            {"second of two wrong", {sha1(body) + " MD5:00000000000000000000000000000000", 400}},
            {"type unknown to the server: kept unchecked", {"CRC9:1234", 204}},
            {"malformed", {"SHA1", 400}},
        };
        for (const bool onDisk : {false, true}) {
            for (const auto &[name, expected] : cases) {
                QTest::addRow("%s: %s", onDisk ? "disk" : "memory", name) << onDisk << expected.first << expected.second;
            }
        }
    }

    void checksumsOnUpload()
    {
        QFETCH(bool, onDisk);
        QFETCH(QByteArray, header);
        QFETCH(int, status);

        Fixture f(onDisk);
        QVERIFY(f.listening);
        // Something to overwrite, so that a refused upload can be told from one that was stored.
        f.seed("a.txt", "old content");
        QNetworkRequest put = f.dav("a.txt");
        put.setRawHeader("OC-Checksum", header);
        auto reply = f.send("PUT", put, "checked content");
        QCOMPARE(httpStatus(*reply), status);
        if (status != 201 && status != 204) {
            // Refused: nothing stored, the file as it was.
            QCOMPARE(f.content("a.txt"), QByteArray("old content"));
            // The old file was seeded without a checksum, so a value here could only come from the
            // refused request.
            QVERIFY(f.entry("a.txt")->checksum.isEmpty());
            return;
        }
        // Kept as it was sent, including a type in lower case or two types in one header.
        QCOMPARE(f.entry("a.txt")->checksum, header);

        // Reported as the "checksums" property and the OC-Checksum header of GET.
        QNetworkRequest propfind = f.dav("a.txt");
        propfind.setRawHeader("Depth", "0");
        // The property is asked for by name. The same body is used again at the end to show that
        // it has gone.
        const QByteArray propfindBody = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:oc=\""
            + QByteArray(MultiStatus::ocNs) + "\"><d:prop><oc:checksums/></d:prop></d:propfind>";
        const QByteArray xml = f.send("PROPFIND", propfind, propfindBody)->readAll();
        QCOMPARE(Fixture::properties(xml, f.server.davPrefix() + "a.txt").value(davTransfersTestOcNs + "checksums"),
                 QString::fromLatin1(header));
        QVERIFY2(xml.contains("<oc:checksum>" + header + "</oc:checksum>"), xml); // inside <oc:checksums>
        reply = f.send("GET", f.dav("a.txt"));
        QCOMPARE(reply->rawHeader("OC-Checksum"), header);

        // A later upload without a checksum leaves none behind.
        QCOMPARE(httpStatus(*f.send("PUT", f.dav("a.txt"), "unchecked")), 204);
        QVERIFY(f.entry("a.txt")->checksum.isEmpty());
        QVERIFY(!f.send("GET", f.dav("a.txt"))->hasRawHeader("OC-Checksum"));
        QVERIFY(!f.send("PROPFIND", propfind, propfindBody)->readAll().contains("<oc:checksum>"));
    }

    // Sets a checksum by hand that does not belong to the content, the way a damaged file would
    // look to a client.
    void checksumSeam_data() { addBackendRows("corrupted file"); }

    void checksumSeam()
    {
        QFETCH(bool, onDisk);
        Fixture f(onDisk);
        QVERIFY(f.listening);
        f.seed("Docs/a.txt", "content");
        const QByteArray wrong = "SHA1:0000000000000000000000000000000000000000";
        // The server reports this value without comparing it with the content, so GET succeeds and
        // delivers both.
        f.server.setChecksum("Docs/a.txt", wrong);
        auto reply = f.send("GET", f.dav("Docs/a.txt"));
        QCOMPARE(reply->readAll(), QByteArray("content"));
        QCOMPARE(reply->rawHeader("OC-Checksum"), wrong);

        // The checksum moves with the file.
        QNetworkRequest move = f.dav("Docs");
        move.setRawHeader("Destination", f.davUrl("Moved"));
        // The folder is moved, not the file, so the checksum has to follow for entries below the
        // one named in the request.
        QCOMPARE(httpStatus(*f.send("MOVE", move)), 201);
        QCOMPARE(f.entry("Moved/a.txt")->checksum, wrong);
        // An empty value removes the checksum.
        f.server.setChecksum("Moved/a.txt", QByteArray());
        QVERIFY(f.entry("Moved/a.txt")->checksum.isEmpty());
    }

    // All rows read a file of 10 bytes with offsets 0 to 9. A range that can be met in part is cut
    // to the file, one that lies wholly beyond it gives 416, and a header the server does not act
    // on gives the whole file with 200.
    void ranges_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QByteArray>("ifRange"); // "current": the file's ETag
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");

        struct Case
        {
            const char *name;
            const char *range;
            const char *ifRange;
            int status;
            const char *body;
            const char *contentRange;
        };
        // Two rows worked out: "bytes=-3" starts at 10 - 3 = 7 and gives "bytes 7-9/10".
        // "bytes=-30" asks for more than there is, so it starts at 0 and is still a 206, although
        // the whole file is sent.
        const Case cases[] = {
            {"from an offset", "bytes=4-", "", 206, "456789", "bytes 4-9/10"},
            {"closed range", "bytes=2-4", "", 206, "234", "bytes 2-4/10"},
            {"end beyond the file", "bytes=8-100", "", 206, "89", "bytes 8-9/10"},
            {"last bytes", "bytes=-3", "", 206, "789", "bytes 7-9/10"},
            {"more last bytes than the file has", "bytes=-30", "", 206, "0123456789", "bytes 0-9/10"},
            {"start at the end", "bytes=10-", "", 416, "", "bytes */10"},
            {"no last bytes", "bytes=-0", "", 416, "", "bytes */10"},
            {"several ranges: the whole file", "bytes=0-1,4-5", "", 200, "0123456789", ""},
            {"end before start: the whole file", "bytes=5-2", "", 200, "0123456789", ""},
            {"other unit: the whole file", "items=1-2", "", 200, "0123456789", ""},
            {"If-Range with the current ETag", "bytes=4-", "current", 206, "456789", "bytes 4-9/10"},
            {"If-Range with another ETag", "bytes=4-", "\"old\"", 200, "0123456789", ""},
        };
        for (const bool onDisk : {false, true}) {
            for (const Case &c : cases) {
                QTest::addRow("%s: %s", onDisk ? "disk" : "memory", c.name)
                    << onDisk << QByteArray(c.range) << QByteArray(c.ifRange) << c.status << QByteArray(c.body)
                    << QByteArray(c.contentRange);
            }
        }
    }

    void ranges()
    {
        QFETCH(bool, onDisk);
        QFETCH(QByteArray, range);
        QFETCH(QByteArray, ifRange);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);

        Fixture f(onDisk);
        QVERIFY(f.listening);
        f.seed("n.txt", "0123456789");
        QNetworkRequest get = f.dav("n.txt");
        get.setRawHeader("Range", range);
        if (!ifRange.isEmpty()) {
            // The ETag is known only once the file is seeded, so the table holds the word
            // "current" and the real value is put in here.
            get.setRawHeader("If-Range", ifRange == "current" ? '"' + f.entry("n.txt")->etag + '"' : ifRange);
        }
        const auto reply = f.send("GET", get);
        QCOMPARE(httpStatus(*reply), status);
        // The body that comes with a 416 is left unchecked.
        if (status != 416) {
            QCOMPARE(reply->readAll(), body);
        }
        // rawHeader() gives an empty value for an absent header, so the rows answered with 200
        // also check that no Content-Range is sent.
        QCOMPARE(reply->rawHeader("Content-Range"), contentRange);
        // Expected with every status, 416 included.
        QCOMPARE(reply->rawHeader("Accept-Ranges"), QByteArray("bytes"));
    }

    void chunkedUpload_data() { addBackendRows("chunked upload"); }

    // Takes one upload through its whole life and then a second one over the file it made. Between
    // the two, the listing, the tree and the directory on disk are checked.
    void chunkedUpload()
    {
        QFETCH(bool, onDisk);
        Fixture f(onDisk);
        QVERIFY(f.listening);
        f.seed("Docs/readme.txt", "x");
        const auto treeBefore = f.snapshot();

        QNetworkRequest mkcol = f.uploads("transfer-1");
        // Naming the destination at the start ties the upload to it; chunkedUploadRefused() has
        // the case where the MOVE then names another one.
        mkcol.setRawHeader("Destination", f.davUrl("Docs/big file.bin"));
        QCOMPARE(httpStatus(*f.send("MKCOL", mkcol)), 201);
        // Sent out of order, named without padding: joined by number, so "10" comes last.
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("transfer-1/2"), "world")), 201);
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("transfer-1/10"), "!")), 201);
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("transfer-1/1"), "hello ")), 201);

        // The upload folder lists its chunks with their sizes; the area lists the upload.
        QNetworkRequest list = f.uploads("transfer-1");
        list.setRawHeader("Depth", "1");
        auto reply = f.send("PROPFIND", list);
        QCOMPARE(httpStatus(*reply), 207);
        const QByteArray xml = reply->readAll();
        const QString area = f.server.uploadsPrefix();
        // Ordered by number: as text, "10" would come before "2". The hrefs keep the names as they
        // were sent, without padding.
        QCOMPARE(Fixture::hrefs(xml), (QStringList{area + "transfer-1/", area + "transfer-1/1", area + "transfer-1/2",
                                                   area + "transfer-1/10"}));
        // "hello " counts its trailing space, which makes 6 bytes.
        QCOMPARE(Fixture::properties(xml, area + "transfer-1/1").value("{DAV:}getcontentlength"), QStringLiteral("6"));
        QCOMPARE(Fixture::properties(xml, area + "transfer-1/10").value("{DAV:}getcontentlength"), QStringLiteral("1"));
        QNetworkRequest listArea = f.uploads(QString());
        listArea.setRawHeader("Depth", "1");
        QCOMPARE(Fixture::hrefs(f.send("PROPFIND", listArea)->readAll()), (QStringList{area, area + "transfer-1/"}));
        // ... and none of it shows in the tree.
        QCOMPARE(f.snapshot(), treeBefore);
        // Hidden entries are included, so an upload kept in a dot folder of the served directory
        // would show as well.
        if (onDisk) {
            QCOMPARE(QDir(f.root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{"Docs"});
        }

        // The final MOVE joins the chunks into the file.
        const QByteArray content = "hello world!";
        // ".file" is not a chunk but the name under which the joined content is moved out of the
        // upload folder.
        QNetworkRequest move = f.uploads("transfer-1/.file");
        move.setRawHeader("Destination", f.davUrl("Docs/big file.bin"));
        // 6 + 5 + 1 bytes. The server compares this with the sum of its chunks before it joins
        // them.
        move.setRawHeader("OC-Total-Length", "12");
        move.setRawHeader("X-OC-MTime", "1700000000");
        move.setRawHeader("OC-Checksum", sha1(content));
        reply = f.send("MOVE", move);
        QCOMPARE(httpStatus(*reply), 201);
        const DavEntry file = *f.entry("Docs/big file.bin");
        QCOMPARE(f.content("Docs/big file.bin"), content);
        QCOMPARE(reply->rawHeader("ETag"), '"' + file.etag + '"');
        QCOMPARE(reply->rawHeader("OC-ETag"), '"' + file.etag + '"');
        QCOMPARE(reply->rawHeader("OC-FileId"), file.instanceFileId);
        QCOMPARE(reply->rawHeader("X-OC-MTime"), QByteArray("accepted"));
        QCOMPARE(file.lastModified.toSecsSinceEpoch(), 1700000000);
        QCOMPARE(file.checksum, sha1(content));
        // The upload folder is gone.
        QCOMPARE(httpStatus(*f.send("PROPFIND", list)), 404);
        // Asks the backend too, so that an upload merely hidden from HTTP would be noticed.
        QCOMPARE(f.backend().uploads().size(), 0);

        // A second upload over the file replaces it and keeps its id.
        QCOMPARE(httpStatus(*f.send("MKCOL", f.uploads("transfer-2"))), 201);
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("transfer-2/00001"), "new")), 201);
        // The request is used again: Destination and X-OC-MTime stay from the first upload, while
        // length, checksum, precondition and source URL are replaced.
        move.setRawHeader("OC-Total-Length", "3");
        move.setRawHeader("OC-Checksum", sha1("new"));
        // The ETag of the file as the first upload left it, so the precondition holds and the
        // replacement is answered with 204.
        move.setRawHeader("If-Match", '"' + file.etag + '"');
        move.setUrl(f.server.url(f.server.uploadsPrefix() + "transfer-2/.file"));
        reply = f.send("MOVE", move);
        QCOMPARE(httpStatus(*reply), 204);
        QCOMPARE(f.content("Docs/big file.bin"), QByteArray("new"));
        QCOMPARE(f.entry("Docs/big file.bin")->fileId, file.fileId);
        QVERIFY(f.entry("Docs/big file.bin")->etag != file.etag);
    }

    // Each row changes one thing about an upload that would otherwise succeed. A few rows with 201
    // mark the boundary, such as a minimum size met by all chunks but the last.
    void chunkedUploadRefused_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<QString>("setup");       // what is changed before the MOVE
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("status");

        // The upload holds chunk 1 "aaaaa" and chunk 2 "bbb" for "Dir/a.bin"; MOVE sends
        // OC-Total-Length 8 unless the setup says otherwise.
        const QList<std::tuple<const char *, const char *, const char *, int>> cases{
            {"total length differs", "length 7", "Dir/a.bin", 400},
            {"total length missing: not checked", "no length", "Dir/a.bin", 201},
            {"checksum differs", "wrong checksum", "Dir/a.bin", 400},
            {"checksum matches", "right checksum", "Dir/a.bin", 201},
            {"no create permission", "Dir=RGDNVK", "Dir/a.bin", 403},
            {"no write permission", "existing Dir/a.bin=RGDNV", "Dir/a.bin", 403},
            {"stale If-Match", "existing, If-Match old", "Dir/a.bin", 412},
            {"If-None-Match on an existing file", "existing, If-None-Match", "Dir/a.bin", 412},
            {"a chunk under the minimum", "minimum 6", "Dir/a.bin", 400},
            {"only the last chunk under the minimum", "minimum 5", "Dir/a.bin", 201},
            {"destination not the one made for", "made for Dir/b.bin", "Dir/a.bin", 400},
            {"destination outside the tree", "", "/elsewhere/a.bin", 502},
            {"destination folder missing", "", "NoSuch/a.bin", 409},
            {"destination is a folder", "", "Dir", 405},
        };
        for (const bool onDisk : {false, true}) {
            for (const auto &[name, setup, destination, status] : cases) {
                QTest::addRow("%s: %s", onDisk ? "disk" : "memory", name)
                    << onDisk << QString::fromLatin1(setup) << QString::fromLatin1(destination) << status;
            }
        }
    }

    // Turns the words of `setup` into headers, permissions or server settings, sends the upload
    // and then the MOVE. The chunks have to be accepted in every row; only the MOVE may be
    // refused.
    void chunkedUploadRefused()
    {
        QFETCH(bool, onDisk);
        QFETCH(QString, setup);
        QFETCH(QString, destination);
        QFETCH(int, status);

        Fixture f(onDisk);
        QVERIFY(f.listening);
        QVERIFY(f.backend().makeCollection("Dir"));
        QNetworkRequest move = f.uploads("t/.file");
        move.setRawHeader("OC-Total-Length", "8");
        QNetworkRequest mkcol = f.uploads("t");
        // Stands apart from the chain below, because the setups that start with "existing" need
        // the file and one further change.
        if (setup.startsWith("existing")) {
            f.seed("Dir/a.bin", "previous");
        }
        if (setup == "length 7") {
            move.setRawHeader("OC-Total-Length", "7");
        } else if (setup == "no length") {
            // A null value takes the header off the request again, so the server has no length to
            // compare.
            move.setRawHeader("OC-Total-Length", QByteArray());
        } else if (setup == "wrong checksum") {
            // Also 8 bytes long, so the length check passes and only the checksum can be the
            // reason for the refusal.
            move.setRawHeader("OC-Checksum", sha1("aaaaabbc"));
        } else if (setup == "right checksum") {
            move.setRawHeader("OC-Checksum", sha1("aaaaabbb"));
        } else if (setup.contains('=')) {
            // "existing Dir/a.bin=RGDNV" gives the entry "Dir/a.bin" and the letters "RGDNV";
            // "Dir=RGDNVK" has no such word to remove.
            const QString entry = setup.section('=', 0, 0).remove("existing ");
            f.server.setPermissions(entry, setup.section('=', 1));
        } else if (setup == "existing, If-Match old") {
            move.setRawHeader("If-Match", "\"old\"");
        } else if (setup == "existing, If-None-Match") {
            move.setRawHeader("If-None-Match", "*");
        } else if (setup.startsWith("minimum ")) {
            // Skips the 8 characters of "minimum "; the 9 of "made for " are skipped in the same
            // way below.
            f.server.setMinChunkSize(setup.mid(8).toLongLong());
        } else if (setup.startsWith("made for ")) {
            mkcol.setRawHeader("Destination", f.davUrl(setup.mid(9)));
        }
        QCOMPARE(httpStatus(*f.send("MKCOL", mkcol)), 201);
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("t/00001"), "aaaaa")), 201);
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("t/00002"), "bbb")), 201);
        // Taken after the chunks are stored, just before the MOVE, so a difference can only come
        // from the MOVE.
        const auto before = f.snapshot();

        move.setRawHeader("Destination", destination.startsWith('/') ? f.server.url(destination).toEncoded()
                                                                      : f.davUrl(destination));
        QCOMPARE(httpStatus(*f.send("MOVE", move)), status);
        if (status == 201) {
            QCOMPARE(f.content("Dir/a.bin"), QByteArray("aaaaabbb"));
            // A successful join uses up the upload.
            QVERIFY(!f.backend().upload("t"));
        } else {
            // Refused: the tree as it was, the upload still there to try again or cancel.
            QCOMPARE(f.snapshot(), before);
            QCOMPARE(f.backend().chunks("t").size(), 2);
        }
    }

    void uploadArea_data() { addBackendRows("upload area"); }

    // Goes through the rules of the upload folder itself: authentication, allowed names, replacing
    // a chunk, cancelling, and the limit to the user's own area.
    void uploadArea()
    {
        QFETCH(bool, onDisk);
        Fixture f(onDisk);
        QVERIFY(f.listening);
        f.server.setBasicAuth("alice", "secret");
        QNetworkRequest unauthenticated = f.uploads("u");
        QCOMPARE(httpStatus(*f.send("MKCOL", unauthenticated)), 401);
        // Takes the request by value and returns the copy with the credentials, so calls can be
        // nested around uploads().
        const auto authorized = [&](QNetworkRequest request) {
            request.setRawHeader("Authorization", "Basic " + QByteArray("alice:secret").toBase64());
            return request;
        };

        QCOMPARE(httpStatus(*f.send("PUT", authorized(f.uploads("u/00001")), "x")), 404); // no such upload
        QCOMPARE(httpStatus(*f.send("MKCOL", authorized(f.uploads("u")))), 201);
        QCOMPARE(httpStatus(*f.send("MKCOL", authorized(f.uploads("u")))), 405);
        // Chunk names are whole numbers from 1 to 10000. The list has both neighbours of that
        // range and some text that is no such number.
        for (const char *name : {"0", "10001", "abc", "-1", "1.5"}) {
            QCOMPARE(httpStatus(*f.send("PUT", authorized(f.uploads("u/" + QString::fromLatin1(name))), "x")), 400);
        }
        QCOMPARE(httpStatus(*f.send("PUT", authorized(f.uploads("u/10000")), "x")), 201);
        // ".file" exists only as the source of the final MOVE, so it cannot be written.
        QCOMPARE(httpStatus(*f.send("PUT", authorized(f.uploads("u/.file")), "x")), 405);
        QCOMPARE(httpStatus(*f.send("MKCOL", authorized(f.uploads("u/sub")))), 405);
        // Upload names may not begin with a dot.
        QCOMPARE(httpStatus(*f.send("MKCOL", authorized(f.uploads(".hidden")))), 400);

        // A chunk sent again replaces the earlier one.
        QCOMPARE(httpStatus(*f.send("PUT", authorized(f.uploads("u/00001")), "first")), 201);
        // 204 instead of 201 tells a client that a chunk of this number was there already.
        QCOMPARE(httpStatus(*f.send("PUT", authorized(f.uploads("u/00001")), "second!")), 204);
        QNetworkRequest chunk = authorized(f.uploads("u/00001"));
        chunk.setRawHeader("Depth", "0");
        const QByteArray xml = f.send("PROPFIND", chunk)->readAll();
        QCOMPARE(Fixture::properties(xml, f.server.uploadsPrefix() + "u/00001").value("{DAV:}getcontentlength"),
                 QStringLiteral("7"));
        // A chunk's checksum is checked too.
        QNetworkRequest checked = authorized(f.uploads("u/00002"));
        checked.setRawHeader("OC-Checksum", sha1("other"));
        QCOMPARE(httpStatus(*f.send("PUT", checked, "chunk")), 400);
        // Chunks 1 and 10000. The names refused above and the chunk with the wrong checksum have
        // left nothing behind.
        QCOMPARE(f.backend().chunks("u").size(), 2);

        // DELETE cancels the upload.
        QCOMPARE(httpStatus(*f.send("DELETE", authorized(f.uploads("u")))), 204);
        QCOMPARE(httpStatus(*f.send("PROPFIND", authorized(f.uploads("u")))), 404);
        QCOMPARE(httpStatus(*f.send("DELETE", authorized(f.uploads("u")))), 404);
        QNetworkRequest move = authorized(f.uploads("u/.file"));
        move.setRawHeader("Destination", f.davUrl("a.bin"));
        // The source is looked for first: after the cancellation there is nothing to join,
        // whatever the destination.
        QCOMPARE(httpStatus(*f.send("MOVE", move)), 404);
        // Another user's area is not served.
        QCOMPARE(httpStatus(*f.send("MKCOL", authorized(QNetworkRequest(f.server.url("/remote.php/dav/uploads/bob/u"))))),
                 404);
    }

    // Injects errors at three points of an upload and checks after each what the server holds,
    // since a client has to decide from that whether to send again.
    void faultsOnUploads()
    {
        Fixture f(false);
        QVERIFY(f.listening);
        QCOMPARE(httpStatus(*f.send("MKCOL", f.uploads("t"))), 201);

        // A refused chunk is not stored; sent again it is.
        f.server.addFault(ServerFault::status(507).on("PUT", f.server.uploadsPrefix() + "t/00001").times(1));
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("t/00001"), "abc")), 507);
        QVERIFY(f.backend().chunks("t").isEmpty());
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("t/00001"), "abc")), 201);

        // A final MOVE broken off before it is served joins nothing; the upload stays.
        f.server.addFault(ServerFault::dropRequest(0).onPrefix("MOVE", f.server.uploadsPrefix()));
        QNetworkRequest move = f.uploads("t/.file");
        move.setRawHeader("Destination", f.davUrl("a.bin"));
        move.setRawHeader("OC-Total-Length", "3");
        auto reply = f.send("MOVE", move);
        // The connection ends without an answer, so there is no HTTP status to compare, only an
        // error.
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY(!f.entry("a.bin"));
        QCOMPARE(f.backend().chunks("t").size(), 1);

        // Served but answered without ETags: the file is there all the same.
        f.server.clearFaults();
        f.server.addFault(ServerFault::noETag(true).onPrefix("MOVE", f.server.uploadsPrefix()));
        reply = f.send("MOVE", move);
        QCOMPARE(httpStatus(*reply), 201);
        // Without these headers a client cannot tell which version it created, though the upload
        // did succeed.
        QVERIFY(!reply->hasRawHeader("ETag") && !reply->hasRawHeader("OC-ETag") && !reply->hasRawHeader("OC-FileId"));
        QCOMPARE(f.content("a.bin"), QByteArray("abc"));
    }

    // Describes the arrival of chunks as a string of steps that chunkArrival() plays one after the
    // other. The third value tells whether the file should end up as the very file the chunks were
    // gathered in, which can be seen by its inode.
    void chunkArrival_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("joinedInPlace"); // on disk: the assembly is renamed into place (1), not (0), either (-1)
        QTest::addColumn<bool>("sameSize");

        // Chunks 1 to 5 of one upload. Steps: "n" sends chunk n, "n*" sends it again with other
        // content, "n!" is refused by a fault, "n#" carries a wrong checksum, "p" sends all at
        // once, "x" cancels the upload and makes it again, "r" restarts the backend, "L" tries
        // the final MOVE with a wrong total length.
        // In parallel, the order in which the server sees the requests begin decides.
        const QList<std::tuple<const char *, const char *, int>> cases{
            {"in order", "1 2 3 4 5", 1},
            {"out of order", "2 1 4 3 5", 0},
            {"last first", "5 1 2 3 4", 0},
            {"in parallel", "p", -1},
            {"a chunk replaced", "1 2 3 4 5 3*", 0},
            {"the last chunk replaced", "1 2 3 4 5 5*", 0},
            {"a chunk refused and sent again", "1 2! 2 3 4 5", 1},
            {"a chunk with a wrong checksum sent again", "1 2 3# 3 4 5", 1},
            {"a wrong total length first", "1 2 3 4 5 L", 1},
            {"cancelled and begun again", "1 2 3 x 1 2 3 4 5", 1},
            {"in parallel, then one replaced", "p 4*", 0},
        };
        for (const bool onDisk : {false, true}) {
            for (const auto &[name, steps, inPlace] : cases) {
                // The last column is false: these chunks have differing sizes, so the place of one
                // depends on the sizes of those before it.
                QTest::addRow("%s: %s", onDisk ? "disk" : "memory", name)
                    << onDisk << QString::fromLatin1(steps) << inPlace << false;
            }
        }
        // Restarts are tried on disk alone, since the "r" step builds a new DavDirectory over the
        // same folders.
        QTest::addRow("disk: a restart midway") << true << QStringLiteral("1 2 r 3 4 5") << 1 << false;
        QTest::addRow("disk: a restart before the join") << true << QStringLiteral("1 2 3 4 5 r") << 1 << false;
        QTest::addRow("disk: a restart, then one replaced") << true << QStringLiteral("1 2 3 4 5 r 2*") << 0 << false;
        // Chunks of one size find their places in any order, but a shorter last one sent first.
        QTest::addRow("disk: one size, out of order") << true << QStringLiteral("2 1 4 3 5") << 1 << true;
        // With 2000 bytes each, chunk n starts at (n - 1) * 2000, so chunk 4 can go to 6000 before
        // the others are there. The 777 bytes of chunk 5 come last, at 8000.
        QTest::addRow("disk: one size, backwards") << true << QStringLiteral("4 3 2 1 5") << 1 << true;
        QTest::addRow("disk: one size, last first") << true << QStringLiteral("5 1 2 3 4") << 0 << true;
        // In parallel the first request to begin may be any of the five, so the row leaves open
        // whether the join happens in place.
        QTest::addRow("disk: one size, in parallel") << true << QStringLiteral("p") << -1 << true;
    }

    // Plays the steps against one upload while `sent` records what the server should hold. After
    // every step the listing is compared with that record, and at the end the joined file with its
    // content.
    void chunkArrival()
    {
        QFETCH(bool, onDisk);
        QFETCH(QString, steps);
        QFETCH(int, joinedInPlace);
        QFETCH(bool, sameSize);

        QTemporaryDir staging; // outlives the backend: uploads are kept across a restart
        QVERIFY(staging.isValid());
        // Starts in memory even for the disk rows, because those need a DavDirectory with a
        // staging folder of their own, set just below.
        Fixture f(false);
        QVERIFY(f.listening);
        if (onDisk) {
            f.server.setDavBackend(std::make_unique<DavDirectory>(f.root.path(), staging.path()));
        }
        f.server.setSpoolThreshold(1); // every body goes to disk as it arrives, as large ones do
        QCOMPARE(httpStatus(*f.send("MKCOL", f.uploads("t"))), 201);

        QMap<int, QByteArray> sent; // what the server holds: chunk number -> content
        // The ETags of the last listing by href, against which the next listing is compared.
        QMap<QString, QString> etags;
        QNetworkRequest list = f.uploads("t");
        list.setRawHeader("Depth", "1");
        const QString area = f.server.uploadsPrefix();
        // The upload folder lists the chunks held, each with its size; an ETag changes only
        // when its chunk is sent again.
        const auto checkListing = [&](const QList<int> &touched) {
            // Checks hrefs, sizes and ETags after a step. `sent` is a QMap, so it runs in order of
            // chunk number, as the listing does. A failed check leaves only this lambda, which is
            // why the loop asks currentTestFailed() afterwards.
            const QByteArray xml = f.send("PROPFIND", list)->readAll();
            QStringList expected{area + "t/"};
            for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
                expected.append(area + "t/" + chunkArrivalName(it.key()));
            }
            QCOMPARE(Fixture::hrefs(xml), expected);
            QMap<QString, QString> now;
            for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
                const auto properties = Fixture::properties(xml, area + "t/" + chunkArrivalName(it.key()));
                QCOMPARE(properties.value("{DAV:}getcontentlength").toLongLong(), it.value().size());
                const QString etag = properties.value("{DAV:}getetag");
                QVERIFY(!etag.isEmpty());
                // `expected` starts with the folder, and `now` grows by one per round, so
                // expected.at(1 + now.size()) is the href of the chunk in hand: at the second
                // chunk now.size() is 1 and the index 2.
                if (etags.contains(expected.at(1 + now.size())) && !touched.contains(it.key())) {
                    QCOMPARE(etag, etags.value(expected.at(1 + now.size())));
                }
                now.insert(expected.at(1 + now.size()), etag);
            }
            etags = now;
        };
        // Only starts the request and returns the bare reply. The caller has to take ownership of
        // it, either through waitFor() or in a unique_ptr.
        const auto put = [&](int number, int version) {
            return f.nam.put(f.uploads("t/" + chunkArrivalName(number)), chunkArrivalBody(number, version, sameSize));
        };

        for (const QString &step : steps.split(u' ')) {
            QList<int> touched;
            if (step == "p") {
                std::vector<std::unique_ptr<QNetworkReply>> replies;
                for (int number = 1; number <= 5; ++number) {
                    // All five requests are started before the first is waited for, which lets
                    // them overlap.
                    replies.emplace_back(put(number, 1));
                }
                for (auto &reply : replies) {
                    // release() hands the reply on to waitFor(), so the vector does not delete it
                    // a second time.
                    QCOMPARE(httpStatus(*waitFor(reply.release())), 201);
                }
                for (int number = 1; number <= 5; ++number) {
                    sent.insert(number, chunkArrivalBody(number, 1, sameSize));
                    touched.append(number);
                }
            } else if (step == "x") {
                QCOMPARE(httpStatus(*f.send("DELETE", f.uploads("t"))), 204);
                QCOMPARE(httpStatus(*f.send("MKCOL", f.uploads("t"))), 201);
                // The new upload starts empty, so the same numbers must again be answered with
                // 201, and their old ETags no longer bind.
                sent.clear();
                etags.clear();
            } else if (step == "r") {
                // A new backend over the same two folders has to find the upload as it was.
                // `touched` stays empty here, so the check that follows requires the same chunks
                // with the same ETags.
                f.server.setDavBackend(std::make_unique<DavDirectory>(f.root.path(), staging.path()));
            } else if (step == "L") {
                QNetworkRequest move = f.uploads("t/.file");
                move.setRawHeader("Destination", f.davUrl("joined.bin"));
                // Every chunk has at least 500 bytes, so a length of 1 cannot be right. The
                // refused MOVE has to leave the upload ready for the real one.
                move.setRawHeader("OC-Total-Length", "1");
                QCOMPARE(httpStatus(*f.send("MOVE", move)), 400);
                QVERIFY(!f.entry("joined.bin"));
            } else {
                // The steps use a single digit for the chunk and one optional character after it.
                const int number = step.left(1).toInt();
                const QChar mark = step.size() > 1 ? step.at(1) : QChar();
                if (mark == u'!') {
                    f.server.addFault(ServerFault::status(507).on("PUT", area + "t/" + chunkArrivalName(number)).times(1));
                    // Sent with the content of version 2 and not entered in `sent`, so if the
                    // refused body were kept after all, the listing or the join would show it.
                    QCOMPARE(httpStatus(*waitFor(put(number, 2))), 507);
                } else if (mark == u'#') {
                    QNetworkRequest request = f.uploads("t/" + chunkArrivalName(number));
                    request.setRawHeader("OC-Checksum", sha1("something else"));
                    QCOMPARE(httpStatus(*f.send("PUT", request, chunkArrivalBody(number, 2, sameSize))), 400);
                } else {
                    const int version = mark == u'*' ? 2 : 1;
                    // A number the server already holds is replaced and gives 204; `sent` has to
                    // be updated after this comparison, not before.
                    QCOMPARE(httpStatus(*waitFor(put(number, version))), sent.contains(number) ? 204 : 201);
                    sent.insert(number, chunkArrivalBody(number, version, sameSize));
                    touched.append(number);
                }
            }
            checkListing(touched);
            if (QTest::currentTestFailed()) {
                qWarning("after step %s", qPrintable(step));
                return;
            }
        }

        // Joined in order of number, whatever the order of arrival was.
        QByteArray joined;
        for (const QByteArray &content : std::as_const(sent)) {
            joined += content;
        }
        const QString assembly = staging.filePath("uploads/t/.assembly");
        // Has to be read before the MOVE, which takes the assembly away. A rename keeps the inode,
        // while a copy gets another one.
        const qint64 assemblyInode = onDisk ? chunkArrivalInode(assembly) : 0;
        QNetworkRequest move = f.uploads("t/.file");
        move.setRawHeader("Destination", f.davUrl("joined.bin"));
        move.setRawHeader("OC-Total-Length", QByteArray::number(joined.size()));
        move.setRawHeader("OC-Checksum", sha1(joined));
        QCOMPARE(httpStatus(*f.send("MOVE", move)), 201);
        QCOMPARE(f.content("joined.bin"), joined);
        QCOMPARE(f.entry("joined.bin")->checksum, sha1(joined));
        QVERIFY(!f.backend().upload("t"));
        if (onDisk) {
            if (joinedInPlace >= 0) {
                // The file id on disk is the inode, so equality means the assembly itself became
                // the file. Rows with -1 accept either outcome.
                QCOMPARE(f.entry("joined.bin")->fileId == assemblyInode, joinedInPlace == 1);
            }
            // The whole folder of the upload must go, including the case where the file was
            // written anew and the assembly left over.
            QVERIFY(!QFile::exists(staging.filePath("uploads/t")));
        }
    }

    void chunkArrivalOverAFile_data() { addBackendRows("over a file"); }

    void chunkArrivalOverAFile()
    {
        // Over an existing file the chunks are written into it, in order, so that it keeps its id.
        QFETCH(bool, onDisk);
        Fixture f(onDisk);
        QVERIFY(f.listening);
        f.server.setSpoolThreshold(1);
        // Longer than the 11 bytes that replace it, so an old tail left standing would show in the
        // content.
        f.seed("a.bin", "an older and longer content than what comes now, by far");
        const DavEntry before = *f.entry("a.bin");
        QCOMPARE(httpStatus(*f.send("MKCOL", f.uploads("t"))), 201);
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("t/00001"), "new ")), 201);
        QCOMPARE(httpStatus(*f.send("PUT", f.uploads("t/00002"), "content")), 201);
        QNetworkRequest move = f.uploads("t/.file");
        move.setRawHeader("Destination", f.davUrl("a.bin"));
        // "new " has 4 bytes and "content" 7.
        move.setRawHeader("OC-Total-Length", "11");
        QCOMPARE(httpStatus(*f.send("MOVE", move)), 204);
        QCOMPARE(f.content("a.bin"), QByteArray("new content"));
        // With the disk backend this rules out renaming the assembly over the old file, as that
        // would bring another inode and so another id.
        QCOMPARE(f.entry("a.bin")->fileId, before.fileId);
    }

    // Both rows let chunk 2 overtake chunk 1; they differ in what then becomes of chunk 1.
    void chunksOnTheirWayTogether_data()
    {
        QTest::addColumn<bool>("brokenOff");
        QTest::newRow("both arrive") << false;
        QTest::newRow("the first broken off, then sent again shorter") << true;
    }

    void chunksOnTheirWayTogether()
    {
        // Chunk 1 is still arriving when chunk 2 comes in whole, each on its own connection;
        // then chunk 1 either ends or breaks off and is sent again with another length.
        QFETCH(bool, brokenOff);
        QTemporaryDir staging;
        QVERIFY(staging.isValid());
        Fixture f(false);
        QVERIFY(f.listening);
        f.server.setDavBackend(std::make_unique<DavDirectory>(f.root.path(), staging.path()));
        f.server.setSpoolThreshold(1);
        QCOMPARE(httpStatus(*f.send("MKCOL", f.uploads("t"))), 201);
        // Chunk 1 has 1810 bytes and chunk 2 has 2807.
        const QByteArray first = chunkArrivalBody(1, 1);
        const QByteArray second = chunkArrivalBody(2, 1);
        // Writes the request head by hand, because the body has to be sent in parts with a pause
        // that the test controls. The full length is announced even though only a part follows at
        // first.
        const auto head = [&](int number, qsizetype length) {
            return "PUT " + QUrl::toPercentEncoding(f.server.uploadsPrefix() + "t/" + chunkArrivalName(number), "/")
                + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + QByteArray::number(length)
                + "\r\n\r\n";
        };
        // Collects the answer until its head is complete or the connection has ended, and returns
        // its first 12 characters, for example "HTTP/1.1 201". Waiting with qWaitFor() keeps
        // events running, so the server can go on meanwhile.
        const auto statusOf = [](QTcpSocket &socket) {
            QByteArray answer;
            (void)QTest::qWaitFor([&] {
                answer += socket.readAll();
                return answer.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
            });
            return answer.left(12);
        };

        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, f.server.port());
        QVERIFY(slow.waitForConnected(5000));
        // 100 of 1810 bytes: the server knows how long chunk 1 will be but has to wait for the
        // rest.
        slow.write(head(1, first.size()) + first.left(100));
        // Its body has begun to go into the upload's assembly.
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(staging.filePath("uploads/t/.assembly")); }));

        QTcpSocket quick;
        quick.connectToHost(QHostAddress::LocalHost, f.server.port());
        QVERIFY(quick.waitForConnected(5000));
        quick.write(head(2, second.size()) + second);
        // Chunk 2 has to be stored without waiting for chunk 1.
        QCOMPARE(statusOf(quick), QByteArray("HTTP/1.1 201"));

        QByteArray expected;
        if (brokenOff) {
            slow.abort();
            const QByteArray shorter = first.left(700);
            // 201 and not 204: the part that was broken off does not count as a chunk held. The
            // new body has 700 bytes instead of the 1810 announced before.
            QCOMPARE(httpStatus(*f.send("PUT", f.uploads("t/00001"), shorter)), 201);
            expected = shorter + second;
        } else {
            slow.write(first.mid(100));
            QCOMPARE(statusOf(slow), QByteArray("HTTP/1.1 201"));
            expected = first + second;
        }
        QCOMPARE(f.backend().chunks("t").size(), 2);
        // Leaves the size of chunk 1: 1810 bytes when it arrived whole, 700 when it was sent
        // again.
        QCOMPARE(f.backend().chunks("t").at(0).size, qint64(expected.size() - second.size()));

        const qint64 assemblyInode = chunkArrivalInode(staging.filePath("uploads/t/.assembly"));
        QNetworkRequest move = f.uploads("t/.file");
        move.setRawHeader("Destination", f.davUrl("joined.bin"));
        move.setRawHeader("OC-Total-Length", QByteArray::number(expected.size()));
        QCOMPARE(httpStatus(*f.send("MOVE", move)), 201);
        QCOMPARE(f.content("joined.bin"), expected);
        // If chunk 1 arrived as announced, the assembly becomes the file. After the shorter
        // resend, chunk 2 had been received while 1810 bytes were expected before it, so the
        // joined file has to be another one.
        QCOMPARE(f.entry("joined.bin")->fileId == assemblyInode, !brokenOff);
    }

    // Needs no listening server, as the capabilities are read straight from the object.
    void capabilities()
    {
        TestServer server;
        const QJsonDocument defaults(server.capabilities());
        QCOMPARE(defaults["dav"]["chunking"].toString(), QStringLiteral("1.0"));
        QCOMPARE(defaults["files"]["bigfilechunking"].toBool(), true);
        QVERIFY(!defaults.object().contains("checksums"));

        server.setCapability("dav.maxChunkSize", 1048576);
        server.setCapability("dav.chunkingParallelUploadDisabled", true);
        // A dotted path creates the objects on the way when they do not exist yet.
        server.setCapability("new.nested.value", 3);
        server.setChecksumTypes({"SHA1", "MD5"});
        QJsonDocument caps(server.capabilities());
        // Setting other keys of "dav" must leave its defaults in place.
        QCOMPARE(caps["dav"]["chunking"].toString(), QStringLiteral("1.0"));
        QCOMPARE(caps["dav"]["maxChunkSize"].toInt(), 1048576);
        QCOMPARE(caps["dav"]["chunkingParallelUploadDisabled"].toBool(), true);
        QCOMPARE(caps["new"]["nested"]["value"].toInt(), 3);
        QCOMPARE(caps["checksums"]["supportedTypes"].toArray(), (QJsonArray{"SHA1", "MD5"}));
        // The first type of the list becomes the preferred one.
        QCOMPARE(caps["checksums"]["preferredUploadType"].toString(), QStringLiteral("SHA1"));

        // Undefined removes this one key and keeps its neighbours, while an empty list of types
        // below removes the whole "checksums" section.
        server.setCapability("dav.chunking", QJsonValue::Undefined);
        server.setChecksumTypes({});
        caps = QJsonDocument(server.capabilities());
        QVERIFY(!caps["dav"].toObject().contains("chunking"));
        QVERIFY(caps["dav"].toObject().contains("maxChunkSize"));
        QVERIFY(!caps.object().contains("checksums"));
    }

    // Client and server run in this one process, so the peak covers both sides. That is why the
    // test itself must also stream: it uploads from files and reads the download in pieces.
    void largeFilesStayOutOfMemory()
    {
        // A directory-backed server receives, sends and joins large files in pieces: the
        // process's peak memory grows by far less than the file while it goes up and down.
        QTemporaryDir local;
        QVERIFY(local.isValid());
        // 64 MiB, well above the 24 MiB of growth allowed at the end, so a single copy of the file
        // held in memory would be noticed.
        constexpr qint64 size = 64 * 1024 * 1024;
        const QString source = local.filePath("big.bin");
        const QByteArray checksum = writeLargeFile(source, size);
        QVERIFY(!checksum.isEmpty());

        Fixture f(true);
        QVERIFY(f.listening);
        // Done after the source file is written, so that its making does not count towards the
        // peak.
        if (!resetPeakMemory()) {
            QSKIP("This system cannot reset the peak memory figure (/proc/self/clear_refs)");
        }
        // The current size is the starting point; the peak is read again at the end and the two
        // are subtracted.
        const qint64 start = residentMemory().second;

        // Up in one PUT, from the file (the request is spooled to disk, not kept in the log).
        QFile upload(source);
        QVERIFY(upload.open(QIODevice::ReadOnly));
        QNetworkRequest put = f.dav("big.bin");
        put.setRawHeader("OC-Checksum", checksum);
        // QNetworkAccessManager reads from the device while it sends, so `upload` has to stay open
        // until the reply has finished. The longer timeout allows for the size.
        auto reply = waitFor(f.nam.put(put, &upload), 60000);
        QCOMPARE(httpStatus(*reply), 201);
        const auto logged = f.server.requests("PUT", f.server.davPrefix() + "big.bin");
        QCOMPARE(logged.size(), 1);
        QVERIFY(logged.first().isSpooled());
        QCOMPARE(logged.first().bodySize(), size);
        // The request log keeps the size but not the bytes, otherwise the log alone would hold the
        // 64 MiB.
        QVERIFY(logged.first().body.isEmpty());
        QCOMPARE(QFileInfo(f.root.filePath("big.bin")).size(), size);

        // Down again, read as it arrives.
        reply.reset(f.nam.get(f.dav("big.bin")));
        // A full buffer of 1 MiB makes the reply stop reading from the socket, which bounds the
        // memory on the client side.
        reply->setReadBufferSize(1024 * 1024);
        QCryptographicHash downloaded(QCryptographicHash::Sha1);
        qint64 received = 0;
        // The lambda refers to local variables and to `reply` itself; the connection ends when
        // that reply is replaced in the chunk loop.
        connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
            const QByteArray piece = reply->readAll();
            received += piece.size();
            downloaded.addData(piece);
        });
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 60000));
        downloaded.addData(reply->readAll());
        QCOMPARE(httpStatus(*reply), 200);
        QCOMPARE(received, size);
        QCOMPARE("SHA1:" + downloaded.result().toHex(), checksum);

        // In chunks of 16 MiB, each sent from a file of its own, joined on the server.
        QCOMPARE(httpStatus(*f.send("MKCOL", f.uploads("big"))), 201);
        QFile whole(source);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        // 64 MiB in parts of 16 MiB make four chunks, "00001" to "00004".
        for (int n = 1; !whole.atEnd(); ++n) {
            QFile part(local.filePath(QString::number(n)));
            QVERIFY(part.open(QIODevice::WriteOnly));
            for (int i = 0; i < 16 && !whole.atEnd(); ++i) {
                part.write(whole.read(1024 * 1024));
            }
            // Closing writes out what is buffered, and the file is then opened anew for reading
            // from its start.
            part.close();
            QVERIFY(part.open(QIODevice::ReadOnly));
            // Waits within the loop, since `part` is closed at the end of each round and the
            // upload must have finished reading it.
            reply = waitFor(f.nam.put(f.uploads(QStringLiteral("big/%1").arg(n, 5, 10, QLatin1Char('0'))), &part), 60000);
            QCOMPARE(httpStatus(*reply), 201);
        }
        QNetworkRequest move = f.uploads("big/.file");
        move.setRawHeader("Destination", f.davUrl("joined.bin"));
        move.setRawHeader("OC-Total-Length", QByteArray::number(size));
        // The checksum of the whole source, so a chunk joined in the wrong place would be refused.
        move.setRawHeader("OC-Checksum", checksum);
        QCOMPARE(httpStatus(*waitFor(f.nam.sendCustomRequest(move, "MOVE"), 60000)), 201);
        QCOMPARE(QFileInfo(f.root.filePath("joined.bin")).size(), size);

        // The last bytes by Range.
        QNetworkRequest tail = f.dav("joined.bin");
        // Comes to "bytes=67108854-", which is open at the end and gives the last 10 bytes.
        tail.setRawHeader("Range", "bytes=" + QByteArray::number(size - 10) + '-');
        reply = f.send("GET", tail);
        QCOMPARE(httpStatus(*reply), 206);
        whole.seek(size - 10);
        QCOMPARE(reply->readAll(), whole.read(10));

#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer holds freed blocks back in its quarantine, so the peak says nothing here.
        Q_UNUSED(start)
#else
        const qint64 grown = residentMemory().first - start;
        // The limit is in KiB, as the figures are: 24 * 1024 KiB are 24 MiB.
        QVERIFY2(grown < 24 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
#endif
    }

    // Talks to the server over a bare socket, so that the framing on the wire, with its extension
    // and trailer, is decided here.
    void chunkedRequestBodyInPieces()
    {
        // An upload in Transfer-Encoding: chunked, arriving over many reads, with a chunk
        // extension and a trailer: the parts joined once each, in order.
        Fixture f(false);
        QVERIFY(f.listening);
        QByteArray content;
        QByteArray wire;
        for (int i = 0; i < 3000; ++i) {
            // Each chunk is 700 bytes long and ends in its own number, with a fill letter that
            // changes from one to the next, so a chunk lost, doubled or swapped alters the
            // content.
            const QByteArray chunk = QByteArray::number(i).rightJustified(700, char('a' + i % 26));
            content += chunk;
            // The size goes before the data in hexadecimal, 700 being 2bc. Chunk 7 alone carries
            // an extension, which must be skipped and not end up in the content.
            wire += QByteArray::number(chunk.size(), 16) + (i == 7 ? ";name=value" : "") + "\r\n" + chunk + "\r\n";
        }
        // A chunk of size 0 ends the body; the trailer line and an empty line follow it.
        wire += "0\r\nX-Trailer: yes\r\n\r\n";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.server.port());
        QVERIFY(socket.waitForConnected());
        socket.write("PUT " + QUrl::toPercentEncoding(f.server.davPrefix() + "chunked.bin", "/")
                     + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        // A framed chunk takes 707 bytes, which does not divide 65000, so the writes break off
        // inside chunks and the server has to resume there.
        for (qsizetype at = 0; at < wire.size(); at += 65000) {
            socket.write(wire.mid(at, 65000));
            socket.waitForBytesWritten();
            QCoreApplication::processEvents(); // the server reads what has come so far
        }
        QVERIFY(QTest::qWaitFor([&] { return socket.bytesAvailable() >= 12 || socket.state() != QAbstractSocket::ConnectedState; }));
        QCOMPARE(socket.peek(12), QByteArray("HTTP/1.1 201"));
        QCOMPARE(f.content("chunked.bin"), content);
    }

    // Checks the content alone, as the ranges and headers are covered over plain HTTP above.
    void largeDownloadOverTls()
    {
        // A reply body read from a file goes out piece by piece over TLS too.
        Fixture f(true);
        // The Fixture already listens without TLS, so it has to be closed before it can listen
        // again with it. URLs are built afterwards and follow the new address.
        f.server.close();
        QVERIFY(f.server.listenTls());
        // The 17 extra bytes make a last piece that is shorter than the others.
        QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i) {
            // i * 31 alone repeats every 256 bytes. The second term changes the pattern every 4096
            // bytes, so a block sent twice or left out does not go unnoticed.
            content[i] = char(i * 31 + (i >> 12));
        }
        f.seed("big.bin", content);
        QNetworkRequest get = f.dav("big.bin");
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The server's own certificate is the only authority accepted, so the handshake is
        // verified in the normal way and no TLS errors have to be ignored.
        tls.setCaCertificates({f.server.certificate()});
        get.setSslConfiguration(tls);
        const auto reply = waitFor(f.nam.get(get), 30000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(reply->readAll() == content);
    }
};

VYN_TEST_CLASS(TestDavTransfers)
#include "testdavtransfers.moc"
