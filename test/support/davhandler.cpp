/*
 * Answers WebDAV requests on a tree of files and folders held by a DavBackend. handle() cuts the
 * URL prefix off the path, refuses unsafe paths and picks one method by verb; that method looks
 * entries up in the backend and replies with the result or an XML error. The methods that change
 * the tree check existence, conditions and permissions first and touch the backend only when all
 * of them hold. asServed() adapts a backend entry to the configured handling of file ids and
 * folder ETags, and PROPFIND passes its entries through it before listing() writes them out. No
 * request leaves state in the handler: what lasts is in the backend.
 */
#include "davhandler.h"

#include "davbackend.h"
#include "davchecksum.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "multistatus.h"

#include <QCryptographicHash>
#include <QHash>
#include <QIODevice>
#include <QLocale>
#include <QTemporaryFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace Vyn::Test {

namespace {
// HTTP dates are in English and in GMT whatever the machine's settings, hence the C locale and the
// conversion to UTC. The "GMT" in the format is literal text, so without toUTC() a local time
// would be labelled as GMT. GET also compares If-Range with this exact text.
QByteArray httpDate(const QDateTime &time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

HttpResponse davError(int status, const QString &message)
{
    return DavHandler::error(status, message);
}

// Works for top-level names too: without a slash lastIndexOf() gives -1, so mid(0) returns the
// whole path.
QString fileNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Each permission is one letter in the entry's string. The methods below ask for W to overwrite a
// file, C and K on a folder to create files and folders in it, N to rename, V to move to another
// folder and D to delete. An entry with an empty string is allowed none of them.
bool allows(const DavEntry &entry, char permission)
{
    return entry.permissions.contains(QLatin1Char(permission));
}

HttpResponse forbidden(const QString &message)
{
    return davError(403, message);
}

/// A byte range of a GET: `length` bytes from `start`, or no satisfiable range at all.
struct ByteRange
{
    qint64 start = 0;
    qint64 length = 0;
    // When set, length stays 0 and there is nothing to send, so callers must test this before they
    // use the range.
    bool unsatisfiable = false;
};

/// The range a "Range" header asks for in a file of `size` bytes; nullopt: the whole file
/// (no header, another unit, a malformed value, or several ranges, which need not be honoured).
std::optional<ByteRange> rangeOf(const QByteArray &header, qint64 size)
{
    // Three outcomes have to be kept apart: nullopt leads to a plain 200 with the whole file, an
    // unsatisfiable range to a 416, and anything else to a 206.
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(',')) {
        return std::nullopt;
    }
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0) {
        return std::nullopt;
    }
    const QByteArray first = spec.left(dash).trimmed();
    const QByteArray last = spec.mid(dash + 1).trimmed();
    // The digit check comes first because toLongLong() alone would also take signs and surrounding
    // spaces. A number too large for 64 bits clears ok as well, so it counts as malformed and the
    // whole file is sent.
    const auto number = [](const QByteArray &text, qint64 *out) {
        bool ok = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
        *out = ok ? text.toLongLong(&ok) : 0;
        return ok;
    };
    ByteRange range;
    if (first.isEmpty()) { // "bytes=-N": the last N bytes
        qint64 suffix = 0;
        if (!number(last, &suffix)) {
            return std::nullopt;
        }
        // The last 0 bytes, or any suffix of an empty file, is a well-formed request that selects
        // nothing, which is not the same as a malformed one.
        if (suffix == 0 || size == 0) {
            range.unsatisfiable = true;
            return range;
        }
        // A suffix longer than the file means all of it: "bytes=-500" of 200 bytes gives start 0
        // and length 200, while of 1000 bytes it gives start 500 and length 500.
        range.start = qMax<qint64>(0, size - suffix);
        range.length = size - range.start;
        return range;
    }
    // An open range such as "bytes=900-" keeps this default and runs to the last byte.
    qint64 end = size - 1;
    // A range that ends before it starts, such as "bytes=5-2", is malformed rather than
    // unsatisfiable, so it is ignored. The end is compared as the client wrote it, before it is
    // cut to the file size.
    if (!number(first, &range.start) || (!last.isEmpty() && (!number(last, &end) || end < range.start))) {
        return std::nullopt;
    }
    // An empty file ends here for every start, since 0 >= 0, so the length below is at least 1.
    if (range.start >= size) {
        range.unsatisfiable = true;
        return range;
    }
    // Both ends are inclusive, hence the + 1. For "bytes=900-2000" of a file of 1000 bytes the end
    // is cut to 999, and 999 - 900 + 1 gives 100 bytes.
    range.length = qMin(end, size - 1) - range.start + 1;
    return range;
}

/// Relative tree path of a decoded URL path below the prefix, or nullopt when it is unsafe.
std::optional<QString> relativePath(const QString &urlPath, const QString &prefix)
{
    // Only the length of the prefix is cut off; that the path really starts with it is for the
    // caller to have checked with handles(). A path shorter than the prefix, "/dav" for "/dav/",
    // is the root and gives an empty string.
    QString rest = urlPath.size() >= prefix.size() ? urlPath.mid(prefix.size()) : QString();
    // Clients may write folders with a trailing slash while tree paths have none: "/dav/a/b/"
    // becomes "a/b".
    while (rest.endsWith(u'/')) {
        rest.chop(1);
    }
    const QStringList segments = rest.split(u'/');
    for (const QString &segment : segments) {
        // An empty segment is refused inside a path, as in "a//b". The root is the exception:
        // splitting an empty string yields one empty segment, which has to pass. Refusing "." and
        // ".." keeps a path from climbing out of the tree and gives each entry a single spelling.
        if ((segment.isEmpty() && !rest.isEmpty()) || segment == QLatin1String(".") || segment == QLatin1String("..")) {
            return std::nullopt;
        }
    }
    return rest;
}

/// Whether the request's "If-Match" (if any) names the entry's current ETag or "*".
/// @p reply with the file id and ETag of @p entry as served, where it has them.
HttpResponse withIdentity(HttpResponse reply, const DavEntry &entry)
{
    // Expects an entry that has been through asServed(): with file ids switched off, or folders
    // without ETags, the fields are empty there and the headers are left out.
    if (!entry.instanceFileId.isEmpty()) {
        reply.setHeader("OC-FileId", entry.instanceFileId);
    }
    if (!entry.etag.isEmpty()) {
        reply.setHeader("OC-ETag", '"' + entry.etag + '"');
    }
    return reply;
}

bool ifMatchHolds(const HttpRequest &request, const DavEntry &entry)
{
    // A request without the header sets no condition. The entry must come from asServed(), because
    // a client can only send back the ETag it was shown, which for a folder may differ from the
    // backend's.
    const QByteArray ifMatch = request.header("If-Match").trimmed();
    return ifMatch.isNull() || ifMatch == "*" || ifMatch == '"' + entry.etag + '"';
}

/// The properties a PROPFIND body names; empty for allprop or an empty body.
QList<DavPropertyName> requestedProperties(const QByteArray &body, bool *valid)
{
    QList<DavPropertyName> result;
    *valid = true;
    // An empty body asks for everything, so it is valid and must not reach the XML reader, which
    // would report a premature end.
    if (body.trimmed().isEmpty()) {
        return result;
    }
    QXmlStreamReader xml(body);
    bool inProp = false;
    // Depth counts open elements: propfind is 1, prop is 2 and the properties are 3. Elements
    // nested inside a property are deeper and so are not mistaken for properties. With allprop
    // nothing at depth 2 is named prop, and the list stays empty.
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (inProp && depth == 3) {
                result.append({xml.namespaceUri().toString(), xml.name().toString()});
            } else if (depth == 2 && xml.name() == QLatin1String("prop")) {
                inProp = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 2) {
                inProp = false;
            }
            --depth;
        }
    }
    *valid = !xml.hasError();
    return result;
}

/// The namespace of each property the server computes itself: it answers them only there.
QString builtInNamespace(const QString &name)
{
    // Built once, on the first call. An unknown name gives a null string. A property added to
    // builtInPropertyOf() needs an entry here too, or propertyOf() will not ask for it in its
    // namespace.
    static const QHash<QString, QString> namespaces = [] {
        const QString dav = QString::fromLatin1(MultiStatus::davNs);
        const QString oc = QString::fromLatin1(MultiStatus::ocNs);
        const QString nc = QString::fromLatin1(MultiStatus::ncNs);
        QHash<QString, QString> result;
        for (const char *name : {"resourcetype", "getetag", "getlastmodified", "getcontentlength", "getcontenttype"}) {
            result.insert(QLatin1String(name), dav);
        }
        for (const char *name : {"fileid", "id", "permissions", "checksums", "size", "share-types"}) {
            result.insert(QLatin1String(name), oc);
        }
        result.insert(QStringLiteral("has-preview"), nc);
        result.insert(QStringLiteral("tags"), oc);
        result.insert(QStringLiteral("system-tags"), nc);
        result.insert(QStringLiteral("share-permissions"), QString::fromLatin1(MultiStatus::ocsNs));
        return result;
    }();
    return namespaces.value(name);
}

/// A property the server computes for every entry; nullopt when the entry has none by that name.
std::optional<MultiStatus::Property> builtInPropertyOf(const DavEntry &entry, const QString &ns, const QString &name,
                                                       bool weakEtags)
{
    // Starts as an empty element, which is already the full answer for some names, such as
    // resourcetype of a file. Where a name matches but its extra condition does not, as with
    // getcontentlength of a folder, the chain runs on to the final else and the property counts as
    // missing.
    MultiStatus::Property property{ns, name, {}, {}};
    if (name == QLatin1String("resourcetype")) {
        if (entry.isCollection) {
            property.childElements.append({QString::fromLatin1(MultiStatus::davNs), QStringLiteral("collection")});
        }
    } else if (name == QLatin1String("getetag") && !entry.etag.isEmpty()) {
        // The weak form is used in listings only; the ETag headers of GET and PUT stay strong. The
        // backend's ETag has no quotes, so they are added wherever it is sent or compared.
        property.value = (weakEtags ? QStringLiteral("W/\"") : QStringLiteral("\"")) + QString::fromLatin1(entry.etag) + u'"';
    } else if (name == QLatin1String("getlastmodified")) {
        property.value = QString::fromLatin1(httpDate(entry.lastModified));
    } else if (name == QLatin1String("getcontentlength") && !entry.isCollection) {
        property.value = QString::number(entry.size);
    } else if (name == QLatin1String("getcontenttype") && !entry.isCollection) {
        property.value = QStringLiteral("application/octet-stream");
    } else if (name == QLatin1String("fileid") && entry.fileId > 0) {
        property.value = QString::number(entry.fileId);
    } else if (name == QLatin1String("id") && !entry.instanceFileId.isEmpty()) {
        property.value = QString::fromLatin1(entry.instanceFileId);
    } else if (name == QLatin1String("permissions") && !entry.permissions.isEmpty()) {
        property.value = entry.permissions;
    } else if (name == QLatin1String("checksums") && !entry.checksum.isEmpty()) {
        // <oc:checksums><oc:checksum>SHA1:... MD5:...</oc:checksum></oc:checksums>
        property.textElements.append({ns, QStringLiteral("checksum"), QString::fromLatin1(entry.checksum)});
    } else if (name == QLatin1String("size")) {
        // Unlike getcontentlength, this is answered for folders as well.
        property.value = QString::number(entry.size);
    } else if (name == QLatin1String("share-types")) {
        // no shares: an empty element
    } else if (name == QLatin1String("tags")) {
        // <oc:tags><oc:tag>draft</oc:tag>...</oc:tags>; empty without tags
        for (const QString &tag : entry.tags)
            property.textElements.append({ns, QStringLiteral("tag"), tag});
    } else if (name == QLatin1String("system-tags")) {
        // <nc:system-tags><nc:system-tag>Reviewed</nc:system-tag>...</nc:system-tags>
        for (const QString &tag : entry.systemTags)
            property.textElements.append({ns, QStringLiteral("system-tag"), tag});
    } else if (name == QLatin1String("has-preview")) {
        property.value = QStringLiteral("false");
    } else if (name == QLatin1String("share-permissions")) {
        // What the user may grant on the item: everything, but resharing only where its
        // permissions allow it ("R").
        property.value = QString::number(entry.permissions.isEmpty() || entry.permissions.contains(u'R') ? 31 : 15);
    } else {
        return std::nullopt;
    }
    return property;
}

/// The value of a property, matched by namespace and name as a server does: a property asked
/// for in another namespace is one the entry does not have (nullopt).
std::optional<MultiStatus::Property> propertyOf(const DavEntry &entry, const QString &ns, const QString &name, bool weakEtags)
{
    // The computed value wins. Where the entry has none, an extra property stored under the same
    // namespace and name can still answer.
    if (builtInNamespace(name) == ns) {
        if (auto property = builtInPropertyOf(entry, ns, name, weakEtags)) {
            return property;
        }
    }
    if (const auto extra = entry.extraProperties.constFind({ns, name}); extra != entry.extraProperties.cend()) {
        return MultiStatus::Property{ns, name, *extra, {}};
    }
    return std::nullopt;
}

// The names answered when a request names none. They depend on the entry, so that properties it
// cannot have are not reported as missing. tags, system-tags and share-permissions are not among
// them: a client gets those by asking for them by name, unless they are stored as extra
// properties.
QList<DavPropertyName> allProperties(const DavEntry &entry)
{
    const QString dav = QString::fromLatin1(MultiStatus::davNs);
    const QString oc = QString::fromLatin1(MultiStatus::ocNs);
    const QString nc = QString::fromLatin1(MultiStatus::ncNs);
    QList<DavPropertyName> all{{dav, QStringLiteral("resourcetype")}, {dav, QStringLiteral("getetag")},
                                 {dav, QStringLiteral("getlastmodified")}};
    if (!entry.isCollection) {
        all.append({{dav, QStringLiteral("getcontentlength")}, {dav, QStringLiteral("getcontenttype")}});
    }
    if (entry.fileId > 0) {
        all.append({{oc, QStringLiteral("fileid")}, {oc, QStringLiteral("id")}});
    }
    if (!entry.permissions.isEmpty()) {
        all.append({oc, QStringLiteral("permissions")});
    }
    if (!entry.checksum.isEmpty()) {
        all.append({oc, QStringLiteral("checksums")});
    }
    all.append({{oc, QStringLiteral("size")}, {oc, QStringLiteral("share-types")}, {nc, QStringLiteral("has-preview")}});
    for (auto it = entry.extraProperties.cbegin(); it != entry.extraProperties.cend(); ++it) {
        all.append({it.key().namespaceUri, it.key().name});
    }
    return all;
}
} // namespace

DavHandler::DavHandler(DavBackend *backend, const QString &prefix)
    : m_backend(backend)
    , m_prefix(prefix)
{
}

// The message is escaped because it may hold a path from the request: a file named "a&b" would
// otherwise make the XML malformed.
HttpResponse DavHandler::error(int status, const QString &message)
{
    const QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                        "<d:error xmlns:d=\"DAV:\"><d:message>%1</d:message></d:error>\n")
                             .arg(message.toHtmlEscaped());
    return HttpResponse::text(status, body.toUtf8(), "application/xml; charset=utf-8");
}

// A spooled body is passed on as file name, size and offset, so a large upload is not loaded into
// memory here. Otherwise the bytes are already in the request.
DavContent DavHandler::bodyOf(const HttpRequest &request)
{
    if (request.isSpooled() && request.bodyFile) {
        return DavContent::fromFile(request.bodyFile->fileName(), request.spooledSize, request.bodyOffset);
    }
    return DavContent(request.body);
}

// The prefix is expected to end in a slash. For "/dav/" this takes "/dav/a" and the bare "/dav",
// but not "/davx".
bool DavHandler::handles(const QString &path) const
{
    return path.startsWith(m_prefix) || path + u'/' == m_prefix;
}

// Gives nullopt both for a path outside the prefix and for an unsafe one below it; an empty string
// is the root, not a failure.
std::optional<QString> DavHandler::treePath(const QString &urlPath) const
{
    if (!handles(urlPath)) {
        return std::nullopt;
    }
    return relativePath(urlPath, m_prefix);
}

// Takes the entry by value, so the backend's own data stays as it is. Files keep their ETag in
// every mode; the modes concern folders only.
DavEntry DavHandler::asServed(DavEntry entry) const
{
    if (!m_fileIds) {
        entry.fileId = 0;
        entry.instanceFileId.clear();
    }
    if (!entry.isCollection) {
        return entry;
    }
    switch (m_folderEtags) {
    case FolderEtags::Deep:
        break;
    // With this mode a write to "a/b/c.txt" changes the ETag of "a/b" but not that of "a", which
    // sees "b" only as a name and a kind. The newline ends each member's record. The hash also
    // depends on the order in which children() lists the members, so that order has to be stable
    // for the ETag to be.
    case FolderEtags::Shallow: {
        // The members by name and kind, and the files' versions: what lies deeper does not count.
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (const DavEntry &member : m_backend->children(entry.path)) {
            hash.addData(member.path.toUtf8());
            hash.addData(member.isCollection ? QByteArrayView("/") : QByteArrayView(member.etag));
            hash.addData(QByteArrayView("\n"));
        }
        entry.etag = hash.result().toHex().left(20);
        break;
    }
    case FolderEtags::None:
        entry.etag.clear();
        break;
    }
    return entry;
}

HttpResponse DavHandler::handle(const HttpRequest &request) const
{
    const auto path = relativePath(request.path, m_prefix);
    if (!path) {
        return davError(400, QStringLiteral("Invalid path"));
    }
    const QByteArray &verb = request.method;
    if (verb == "PROPFIND") {
        return propfind(request, *path);
    }
    if (verb == "GET" || verb == "HEAD") {
        return get(request, *path);
    }
    if (verb == "PUT") {
        return storeFile(request, *path, bodyOf(request));
    }
    if (verb == "MKCOL") {
        return mkcol(*path);
    }
    if (verb == "MOVE") {
        return move(request, *path);
    }
    if (verb == "DELETE") {
        return remove(request, *path);
    }
    HttpResponse reply = davError(405, QStringLiteral("Method not allowed"));
    reply.setHeader("Allow", "OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, MKCOL, MOVE");
    return reply;
}

HttpResponse DavHandler::propfind(const HttpRequest &request, const QString &path) const
{
    // Only "0" and "1" limit the listing. Any other value, and a request without the header, lists
    // the whole subtree.
    const QByteArray depth = request.header("Depth").trimmed().toLower();
    QList<DavEntry> members;
    const auto self = depth == "0" ? m_backend->entry(path) : m_backend->entryAndChildren(path, &members);
    if (!self) {
        return davError(404, QStringLiteral("File not found: %1").arg(path));
    }
    QList<DavEntry> entries{*self};
    entries.append(members);
    // Walks the tree breadth first in the list it extends: folders appended here are reached later
    // by the same loop. It starts at 1 because the children of entry 0 are already in the list. An
    // index is used since append() may move the elements and would invalidate iterators.
    if (depth != "0" && depth != "1") {
        for (qsizetype i = 1; i < entries.size(); ++i) {
            if (entries.at(i).isCollection) {
                entries.append(m_backend->children(entries.at(i).path));
            }
        }
    }
    // Done after the walk, once per entry. With shallow folder ETags this reads the members of
    // each listed folder again.
    for (DavEntry &entry : entries) {
        entry = asServed(std::move(entry));
    }
    return listing(request, entries, m_prefix);
}

HttpResponse DavHandler::listing(const HttpRequest &request, const QList<DavEntry> &entries,
                                 const QString &hrefPrefix) const
{
    bool valid = true;
    // An empty list means all properties, worked out per entry below, because files and folders
    // differ in what they have.
    const QList<DavPropertyName> requested = requestedProperties(request.body, &valid);
    if (!valid) {
        return davError(400, QStringLiteral("Invalid PROPFIND body"));
    }
    MultiStatus multiStatus;
    for (const DavEntry &entry : entries) {
        QList<MultiStatus::Property> found;
        QList<MultiStatus::Property> missing;
        const QList<DavPropertyName> wanted = requested.isEmpty() ? allProperties(entry) : requested;
        for (const DavPropertyName &property : wanted) {
            if (auto value = propertyOf(entry, property.namespaceUri, property.name, m_weakEtags)) {
                found.append(*value);
            } else {
                // A property asked for but not found is still named in the reply, so that the
                // client can tell "not there" from "not answered".
                missing.append({property.namespaceUri, property.name, {}, {}, {}});
            }
        }
        QString href = hrefPrefix + entry.path;
        // Folder hrefs end in a slash. The root needs the check: its path is empty, so the href is
        // the prefix itself, which may already end in one.
        if (entry.isCollection && !href.endsWith(u'/')) {
            href += u'/';
        }
        multiStatus.addResponse(href, found, missing);
    }
    return HttpResponse::multiStatus(multiStatus.toXml());
}

HttpResponse DavHandler::get(const HttpRequest &request, const QString &path) const
{
    const auto entry = m_backend->entry(path);
    if (!entry) {
        return davError(404, QStringLiteral("File not found: %1").arg(path));
    }
    if (entry->isCollection) {
        // A HEAD of a folder tells that it exists, as the server does.
        if (request.method == "HEAD")
            return HttpResponse::text(200, QByteArray(), "text/html; charset=UTF-8");
        return davError(501, QStringLiteral("GET is only implemented on files"));
    }
    const QByteArray quoted = '"' + entry->etag + '"';
    // Checked before the file is opened, so an unchanged file costs no read.
    if (request.header("If-None-Match") == quoted) {
        return HttpResponse::text(304, QByteArray());
    }
    std::unique_ptr<QIODevice> device = m_backend->open(path);
    if (!device) {
        return davError(500, QStringLiteral("Could not read the file"));
    }
    const qint64 size = device->size();
    const QByteArray lastModified = httpDate(entry->lastModified);

    // A Range is honoured unless If-Range names another version of the file.
    std::optional<ByteRange> range = rangeOf(request.header("Range"), size);
    const QByteArray ifRange = request.header("If-Range").trimmed();
    // If-Range may carry either the ETag or the date. When neither matches, the client's part
    // belongs to another version, and joining a range to it would mix the two; dropping the range
    // sends the whole file with 200.
    if (!ifRange.isNull() && ifRange != quoted && ifRange != lastModified) {
        range.reset();
    }

    HttpResponse reply;
    if (range && range->unsatisfiable) {
        reply = davError(416, QStringLiteral("Requested range not satisfiable"));
        reply.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
    } else {
        reply.status = range ? 206 : 200;
        reply.setHeader("Content-Type", "application/octet-stream");
        if (range) {
            device->seek(range->start);
            // The last position is inclusive: start 0 and length 100 of a file of 1000 bytes give
            // "bytes 0-99/1000".
            reply.setHeader("Content-Range", "bytes " + QByteArray::number(range->start) + '-'
                                                 + QByteArray::number(range->start + range->length - 1) + '/'
                                                 + QByteArray::number(size));
        }
        // The device runs on to the end of the file, so this count is what marks where a ranged
        // body stops.
        reply.bodyDeviceSize = range ? range->length : size;
        // Ownership passes to the reply, which is sent after this method has returned; device is
        // null from here on.
        reply.bodyDevice = std::shared_ptr<QIODevice>(device.release());
    }
    reply.setHeader("Accept-Ranges", "bytes");
    reply.setHeader("ETag", quoted);
    reply.setHeader("OC-ETag", quoted);
    if (m_fileIds) {
        reply.setHeader("OC-FileId", entry->instanceFileId);
    }
    reply.setHeader("Last-Modified", lastModified);
    if (!entry->checksum.isEmpty()) {
        reply.setHeader("OC-Checksum", entry->checksum);
    }
    return reply;
}

// Gives nullopt when there is nothing to object to, otherwise the reply to send instead of storing
// the data. Every supported checksum in the header has to match, and types that are not supported
// are passed over.
std::optional<HttpResponse> DavHandler::checkChecksum(const QByteArray &header, const DavContent &content) const
{
    if (header.trimmed().isEmpty()) {
        return std::nullopt;
    }
    const auto items = DavChecksum::parse(header);
    if (!items) {
        return davError(400, QStringLiteral("Invalid checksum header"));
    }
    // sums and expected grow together, so the same index in both belongs to one checksum of the
    // header.
    std::vector<std::unique_ptr<DavChecksum>> sums;
    QList<QByteArray> expected;
    for (const auto &[type, hex] : *items) {
        if (DavChecksum::isSupported(type)) {
            sums.push_back(std::make_unique<DavChecksum>(type));
            expected.append(hex);
        }
    }
    if (sums.empty()) {
        return std::nullopt; // nothing this server can check
    }
    // The content is read once and each piece goes to all the sums, however many the header names.
    const bool read = m_backend->readContent(content, [&sums](QByteArrayView piece) {
        for (const auto &sum : sums) {
            sum->addData(piece);
        }
        return true;
    });
    if (!read) {
        return davError(500, QStringLiteral("Could not read the uploaded data"));
    }
    for (size_t i = 0; i < sums.size(); ++i) {
        const QByteArray got = sums[i]->hex();
        const QByteArray &want = expected.at(qsizetype(i));
        // Adler-32 sums are numbers: "0a1b2c3d" and "a1b2c3d" are the same.
        const bool same = sums[i]->type() == "ADLER32" ? got.toULongLong(nullptr, 16) == want.toULongLong(nullptr, 16)
                                                        : got == want;
        if (!same) {
            return davError(400, QStringLiteral("The computed checksum does not match the one received from the client."));
        }
    }
    return std::nullopt;
}

HttpResponse DavHandler::storeFile(const HttpRequest &request, const QString &path, const DavContent &content) const
{
    if (path.isEmpty()) {
        return davError(405, QStringLiteral("Cannot write the root folder"));
    }
    const auto parent = m_backend->entry(davParentPath(path));
    if (!parent || !parent->isCollection) {
        return davError(409, QStringLiteral("Parent folder does not exist"));
    }
    // Looked up before the write: it decides which permission is needed, W on the file or C on its
    // folder, and later whether the reply is 204 or 201.
    const auto existing = m_backend->entry(path);
    if (existing && existing->isCollection) {
        return davError(405, QStringLiteral("A folder exists at this path"));
    }
    const QByteArray ifMatch = request.header("If-Match");
    // A file that does not exist cannot match a given ETag. A client updating a file that was
    // deleted meanwhile gets 412 instead of creating it anew.
    if (!ifMatch.isNull() && ifMatch != "*" && (!existing || ifMatch != '"' + existing->etag + '"')) {
        return davError(412, QStringLiteral("ETag does not match"));
    }
    if (request.header("If-None-Match") == "*" && existing) {
        return davError(412, QStringLiteral("File exists"));
    }
    if (existing && !allows(*existing, 'W')) {
        return forbidden(QStringLiteral("No permission to write this file"));
    }
    if (!existing && !allows(*parent, 'C')) {
        return forbidden(QStringLiteral("No permission to create files in this folder"));
    }
    const QByteArray checksum = request.header("OC-Checksum").trimmed();
    // Has to come before write(): a damaged upload is then refused while the old file is still in
    // place.
    if (auto refused = checkChecksum(checksum, content)) {
        return *refused;
    }

    QDateTime modified;
    bool mtimeGiven = false;
    // A value that is not a number is ignored rather than refused. The time then stays invalid,
    // and the reply lacks the "accepted" header, which tells the client that its time was not
    // taken.
    if (const QByteArray mtime = request.header("X-OC-MTime"); !mtime.isNull()) {
        bool ok = false;
        const qint64 seconds = mtime.toLongLong(&ok);
        if (ok) {
            modified = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
            mtimeGiven = true;
        }
    }
    if (!m_backend->write(path, content, modified)) {
        return davError(500, QStringLiteral("Could not write the file"));
    }
    m_backend->setChecksum(path, checksum);
    // Read again because the ETag in the reply must be that of the new content; existing still
    // describes the file before the write.
    const auto written = m_backend->entry(path);
    HttpResponse reply = HttpResponse::text(existing ? 204 : 201, QByteArray());
    const QByteArray quoted = '"' + written->etag + '"';
    reply.setHeader("ETag", quoted);
    reply.setHeader("OC-ETag", quoted);
    if (m_fileIds) {
        reply.setHeader("OC-FileId", written->instanceFileId);
    }
    if (mtimeGiven) {
        reply.setHeader("X-OC-MTime", "accepted");
    }
    return reply;
}

HttpResponse DavHandler::mkcol(const QString &path) const
{
    // An existing file blocks the name just as a folder does. This comes before the parent check,
    // so a taken path gives 405 rather than 409.
    if (m_backend->entry(path)) {
        return davError(405, QStringLiteral("The resource you tried to create already exists"));
    }
    const auto parent = m_backend->entry(davParentPath(path));
    if (!parent || !parent->isCollection) {
        return davError(409, QStringLiteral("Parent node does not exist"));
    }
    if (!allows(*parent, 'K')) {
        return forbidden(QStringLiteral("No permission to create folders in this folder"));
    }
    if (!m_backend->makeCollection(path)) {
        return davError(500, QStringLiteral("Could not create the folder"));
    }
    return withIdentity(HttpResponse::text(201, QByteArray()), asServed(*m_backend->entry(path)));
}

// Covers renaming, moving to another folder and both at once. The checks run from the source to
// the destination to the permissions, and the first that fails decides the status. The backend is
// changed only after the last of them.
HttpResponse DavHandler::move(const HttpRequest &request, const QString &path) const
{
    const auto source = m_backend->entry(path);
    if (!source) {
        return davError(404, QStringLiteral("Source not found"));
    }
    if (path.isEmpty()) {
        return davError(403, QStringLiteral("Cannot move the root folder"));
    }
    if (!ifMatchHolds(request, asServed(*source))) {
        return davError(412, QStringLiteral("ETag does not match"));
    }
    const QUrl destinationUrl = QUrl::fromEncoded(request.header("Destination"));
    // Decoded fully before the checks, so that "%2E%2E" is seen as ".." by relativePath().
    const QString destinationPath = destinationUrl.path(QUrl::FullyDecoded);
    if (!destinationUrl.isValid() || !handles(destinationPath)) {
        return davError(502, QStringLiteral("Destination is not on this tree"));
    }
    const auto target = relativePath(destinationPath, m_prefix);
    if (!target || target->isEmpty()) {
        return davError(400, QStringLiteral("Invalid destination"));
    }
    if (*target == path) {
        return davError(403, QStringLiteral("Source and destination are the same"));
    }
    // The slash matters: "a/b" may not go to "a/b/c", but it may go to "a/bc", which merely begins
    // with the same letters.
    if (target->startsWith(path + u'/')) {
        return davError(409, QStringLiteral("Cannot move a folder into itself"));
    }
    const auto targetParent = m_backend->entry(davParentPath(*target));
    if (!targetParent || !targetParent->isCollection) {
        return davError(409, QStringLiteral("Destination folder does not exist"));
    }
    // Changing the name and changing the folder need different rights. "a/x" to "a/y" needs only N
    // on the item; "a/x" to "b/x" needs V on it and, on "b", K for a folder or C for a file; "a/x"
    // to "b/y" needs all of these.
    const bool otherFolder = davParentPath(*target) != davParentPath(path);
    if (fileNameOf(*target) != fileNameOf(path) && !allows(*source, 'N')) {
        return forbidden(QStringLiteral("No permission to rename this item"));
    }
    if (otherFolder && !allows(*source, 'V')) {
        return forbidden(QStringLiteral("No permission to move this item"));
    }
    if (otherFolder && !allows(*targetParent, source->isCollection ? 'K' : 'C')) {
        return forbidden(QStringLiteral("No permission to create items in the destination folder"));
    }
    const auto existing = m_backend->entry(*target);
    if (existing) {
        // Replacing is the default: only an explicit "F", in either case, protects an existing
        // destination.
        if (request.header("Overwrite").trimmed().toUpper() == "F") {
            return davError(412, QStringLiteral("Destination exists"));
        }
        if (!allows(*existing, 'D')) {
            return forbidden(QStringLiteral("No permission to replace the destination"));
        }
        if (!m_backend->remove(*target)) {
            return davError(500, QStringLiteral("Could not replace the destination"));
        }
    }
    if (!m_backend->move(path, *target)) {
        return davError(500, QStringLiteral("Could not move"));
    }
    // The entry is looked up at its new path, so the ETag sent is the one it has after the move.
    // The status tells whether something was replaced (204) or the path is new (201).
    return withIdentity(HttpResponse::text(existing ? 204 : 201, QByteArray()), asServed(*m_backend->entry(*target)));
}

HttpResponse DavHandler::remove(const HttpRequest &request, const QString &path) const
{
    if (path.isEmpty()) {
        return davError(403, QStringLiteral("Cannot delete the root folder"));
    }
    const auto existing = m_backend->entry(path);
    if (!existing) {
        return davError(404, QStringLiteral("File not found: %1").arg(path));
    }
    // For a folder this compares the ETag the configured mode serves, as move() does, not the one
    // the backend holds.
    if (!ifMatchHolds(request, asServed(*existing))) {
        return davError(412, QStringLiteral("ETag does not match"));
    }
    if (!allows(*existing, 'D')) {
        return forbidden(QStringLiteral("No permission to delete this item"));
    }
    if (!m_backend->remove(path)) {
        return davError(500, QStringLiteral("Could not delete"));
    }
    return HttpResponse::text(204, QByteArray());
}

} // namespace Vyn::Test
