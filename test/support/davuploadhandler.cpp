/*
 * Serves the upload area by splitting the request path into segments: none is the area, one a
 * transfer folder, two a chunk or the assemble target. An upload runs through MKCOL, any number of
 * chunk PUTs and a final MOVE. The handler keeps no upload state between requests; the backend
 * holds folders and chunks, while the tree's handler resolves destinations, checks checksums,
 * formats listings and stores the joined file.
 */
#include "davuploadhandler.h"

#include "davbackend.h"
#include "davhandler.h"
#include "httprequest.h"
#include "httpresponse.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

#include <algorithm>

namespace Vyn::Test {

namespace {
// Used only in the error text of putChunk(). The range itself is checked by davChunkNumber(), so
// both have to change together.
constexpr int maxChunkNumber = 10000;
const QString assembleName = QStringLiteral(".file");

HttpResponse error(int status, const QString &message)
{
    return DavHandler::error(status, message);
}

// Built from size and time, without reading the chunk: 255 bytes stored at millisecond 4096 give
// "ff-1000".
QByteArray chunkEtag(const DavChunk &chunk)
{
    return QByteArray::number(chunk.size, 16) + '-' + QByteArray::number(chunk.lastModified.toMSecsSinceEpoch(), 16);
}

DavEntry chunkEntry(const QString &id, const DavChunk &chunk)
{
    DavEntry entry;
    // Paths are relative to the area; listing() puts the prefix before them to form the href.
    entry.path = id + u'/' + chunk.name;
    entry.size = chunk.size;
    entry.lastModified = chunk.lastModified;
    entry.etag = chunkEtag(chunk);
    return entry;
}

DavEntry uploadEntry(const DavUpload &upload, const QList<DavChunk> &chunks)
{
    DavEntry entry;
    entry.path = upload.id;
    entry.isCollection = true;
    entry.lastModified = upload.lastModified;
    // The folder's ETag covers its id and the name, size and time of each chunk, so adding or
    // replacing a chunk shows in it. The chunks are hashed in the order given. It keeps 20 of the
    // 40 hex digits.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(upload.id.toUtf8());
    for (const DavChunk &chunk : chunks) {
        entry.size += chunk.size;
        hash.addData(chunk.name.toUtf8());
        hash.addData(chunkEtag(chunk));
    }
    entry.etag = hash.result().toHex().left(20);
    return entry;
}

/// Chunks in the order they are joined: by number, not by name ("10" after "9").
QList<DavChunk> inOrder(QList<DavChunk> chunks)
{
    // The sort is stable, so names with equal numbers stay in the order the backend gave them.
    std::stable_sort(chunks.begin(), chunks.end(), [](const DavChunk &a, const DavChunk &b) {
        return davChunkNumber(a.name) < davChunkNumber(b.name);
    });
    return chunks;
}
} // namespace

DavUploadHandler::DavUploadHandler(DavBackend *backend, const DavHandler *files, const QString &prefix)
    : m_backend(backend)
    , m_files(files)
    , m_prefix(prefix)
{
}

bool DavUploadHandler::handles(const QString &path) const
{
    // The second test accepts the area's own path without its final "/".
    return path.startsWith(m_prefix) || path + u'/' == m_prefix;
}

int DavUploadHandler::chunkNumber(const QString &name)
{
    return davChunkNumber(name);
}

// An empty list means the area itself and is a valid result; nullopt means a path to refuse.
// Callers must keep the two apart.
std::optional<QStringList> DavUploadHandler::segmentsOf(const QString &path) const
{
    QString rest = path.mid(qMin(path.size(), m_prefix.size()));
    // Final slashes are dropped, so "<id>/" and "<id>" name the same folder.
    while (rest.endsWith(u'/')) {
        rest.chop(1);
    }
    const QStringList segments = rest.isEmpty() ? QStringList() : rest.split(u'/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QString &segment = segments.at(i);
        const bool assembleTarget = i == 1 && segment == assembleName;
        // A double slash leaves an empty segment and is refused: "42//1" splits into "42", "" and
        // "1". A leading dot is refused too, which covers "." and "..", except for the assemble
        // name in second place.
        if (segment.isEmpty() || (segment.startsWith(u'.') && !assembleTarget)) {
            return std::nullopt;
        }
    }
    return segments;
}

// Runs on the headers alone, before the body is there. It looks only at method, path and chunk
// name; whether the upload exists and whether the checksum fits is checked later in putChunk().
// Null is not an error, just the sign that no place was given for the body.
std::shared_ptr<QFile> DavUploadHandler::chunkBodyFile(const HttpRequest &head, qint64 length) const
{
    if (head.method != "PUT" || !handles(head.path)) {
        return nullptr;
    }
    const auto segments = segmentsOf(head.path);
    if (!segments || segments->size() != 2 || chunkNumber(segments->at(1)) == 0) {
        return nullptr;
    }
    return m_backend->placeChunk(segments->at(0), segments->at(1), length);
}

HttpResponse DavUploadHandler::handle(const HttpRequest &request) const
{
    const auto parsed = segmentsOf(request.path);
    if (!parsed) {
        return error(400, QStringLiteral("Invalid path"));
    }
    const QStringList &segments = *parsed;
    if (segments.size() > 2) {
        return error(404, QStringLiteral("Upload folders hold chunks only"));
    }
    const QByteArray &verb = request.method;
    // PROPFIND is valid at all three levels, so it is dealt with before the checks on the number
    // of segments.
    if (verb == "PROPFIND") {
        return propfind(request, segments);
    }
    if (segments.size() == 1 && verb == "MKCOL") {
        return makeUpload(request, segments.first());
    }
    if (segments.size() == 1 && verb == "DELETE") {
        if (!m_backend->removeUpload(segments.first())) {
            return error(404, QStringLiteral("Upload not found"));
        }
        return HttpResponse::text(204, QByteArray());
    }
    // The assemble name takes only MOVE and chunk names take only PUT; the other way round falls
    // through to the 405 below.
    if (segments.size() == 2 && segments.at(1) == assembleName && verb == "MOVE") {
        return assemble(request, segments.first());
    }
    if (segments.size() == 2 && segments.at(1) != assembleName && verb == "PUT") {
        return putChunk(request, segments.first(), segments.at(1));
    }
    HttpResponse reply = error(405, QStringLiteral("Method not allowed here"));
    // The allowed methods depend on the level, so the header is chosen by the number of segments.
    reply.setHeader("Allow", segments.size() == 1   ? "PROPFIND, MKCOL, DELETE"
                             : segments.size() == 2 ? "PROPFIND, PUT, MOVE"
                                                    : "PROPFIND");
    return reply;
}

HttpResponse DavUploadHandler::propfind(const HttpRequest &request, const QStringList &segments) const
{
    // Only "0" leaves the members out. A missing header and "infinity" act like "1", so a listing
    // of the area shows its transfer folders but not their chunks.
    const bool members = request.header("Depth").trimmed() != "0";
    QList<DavEntry> entries;
    if (segments.isEmpty()) {
        DavEntry area;
        area.isCollection = true;
        area.lastModified = QDateTime::currentDateTimeUtc();
        QCryptographicHash hash(QCryptographicHash::Sha1);
        QList<DavEntry> uploads;
        // The uploads are gathered even for Depth 0, because the area's ETag is a hash over their
        // ids and ETags. A client can then see a change in any upload from the area alone.
        for (const DavUpload &upload : m_backend->uploads()) {
            uploads.append(uploadEntry(upload, m_backend->chunks(upload.id)));
            hash.addData(uploads.last().path.toUtf8());
            hash.addData(uploads.last().etag);
        }
        area.etag = hash.result().toHex().left(20);
        entries.append(area);
        if (members) {
            entries.append(uploads);
        }
        return m_files->listing(request, entries, m_prefix);
    }
    const auto upload = m_backend->upload(segments.first());
    if (!upload) {
        return error(404, QStringLiteral("Upload not found"));
    }
    const QList<DavChunk> chunks = inOrder(m_backend->chunks(upload->id));
    if (segments.size() == 2) {
        // The assemble name also ends here and gets a 404, as putChunk() stores no chunk under it.
        const auto chunk = std::find_if(chunks.cbegin(), chunks.cend(),
                                        [&](const DavChunk &c) { return c.name == segments.at(1); });
        if (chunk == chunks.cend()) {
            return error(404, QStringLiteral("Chunk not found"));
        }
        return m_files->listing(request, {chunkEntry(upload->id, *chunk)}, m_prefix);
    }
    // The folder itself comes first, then its members in joining order.
    entries.append(uploadEntry(*upload, chunks));
    if (members) {
        for (const DavChunk &chunk : chunks) {
            entries.append(chunkEntry(upload->id, chunk));
        }
    }
    return m_files->listing(request, entries, m_prefix);
}

HttpResponse DavUploadHandler::makeUpload(const HttpRequest &request, const QString &id) const
{
    if (m_backend->upload(id)) {
        return error(405, QStringLiteral("The upload folder exists"));
    }
    QString destination;
    if (const QByteArray header = request.header("Destination"); !header.isEmpty()) {
        // The decoded URL path is kept, not the tree path; assemble() compares against it in the
        // same form.
        destination = QUrl::fromEncoded(header).path(QUrl::FullyDecoded);
        const auto target = m_files->treePath(destination);
        // An empty tree path is the root, which cannot be the target of a file.
        if (!target || target->isEmpty()) {
            return error(400, QStringLiteral("The destination is not a file of this user"));
        }
    }
    if (!m_backend->createUpload(id, destination)) {
        return error(500, QStringLiteral("Could not create the upload folder"));
    }
    return HttpResponse::text(201, QByteArray());
}

HttpResponse DavUploadHandler::putChunk(const HttpRequest &request, const QString &id, const QString &name) const
{
    if (!m_backend->upload(id)) {
        return error(404, QStringLiteral("Upload not found"));
    }
    if (chunkNumber(name) == 0) {
        return error(400, QStringLiteral("Chunk names are numbers from 1 to %1").arg(maxChunkNumber));
    }
    const DavContent content = DavHandler::bodyOf(request);
    // The checksum is checked before the write, so a damaged chunk does not replace a good one
    // stored earlier under the same name.
    if (auto refused = m_files->checkChecksum(request.header("OC-Checksum"), content)) {
        return *refused;
    }
    // Has to be looked up before writeChunk(), since afterwards the name is there in either case
    // and 201 could not be told from 204.
    const QList<DavChunk> before = m_backend->chunks(id);
    const bool replaced = std::any_of(before.cbegin(), before.cend(), [&](const DavChunk &c) { return c.name == name; });
    if (!m_backend->writeChunk(id, name, content)) {
        return error(500, QStringLiteral("Could not store the chunk"));
    }
    return HttpResponse::text(replaced ? 204 : 201, QByteArray());
}

// All checks made here come before storeFile(), so a refused MOVE leaves the chunks in place and
// the client can correct the request and send it again.
HttpResponse DavUploadHandler::assemble(const HttpRequest &request, const QString &id) const
{
    const auto upload = m_backend->upload(id);
    if (!upload) {
        return error(404, QStringLiteral("Upload not found"));
    }
    const QByteArray header = request.header("Destination");
    if (header.isEmpty()) {
        return error(400, QStringLiteral("The Destination header is missing"));
    }
    const QUrl destinationUrl = QUrl::fromEncoded(header);
    const QString destination = destinationUrl.path(QUrl::FullyDecoded);
    const auto target = m_files->treePath(destination);
    // A URL that cannot be parsed or lies outside the tree gives 502; the tree's root, which is
    // inside but no file, gives 400 below.
    if (!destinationUrl.isValid() || !target) {
        return error(502, QStringLiteral("Destination is not on this tree"));
    }
    if (target->isEmpty()) {
        return error(400, QStringLiteral("Invalid destination"));
    }
    // Applies only if the MKCOL named a destination. Both sides are decoded URL paths, so a
    // different percent-encoding of the same path still matches.
    if (!upload->destination.isEmpty() && upload->destination != destination) {
        return error(400, QStringLiteral("The destination differs from the one the upload was made for"));
    }

    const QList<DavChunk> chunks = inOrder(m_backend->chunks(id));
    qint64 total = 0;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // The last chunk in number order is exempt. With a minimum of 5, sizes 5, 5, 2 pass, while
        // 5, 2, 5 fail at the second chunk. A minimum of 0 refuses nothing.
        if (i + 1 < chunks.size() && chunks.at(i).size < m_minChunkSize) {
            return error(400, QStringLiteral("Chunk %1 is smaller than the minimum chunk size of %2 bytes")
                                  .arg(chunks.at(i).name)
                                  .arg(m_minChunkSize));
        }
        total += chunks.at(i).size;
    }
    // Tests for null, not for empty: an empty value that is not null still reaches the parse,
    // fails there and gives 400. Without the header the total is not compared.
    if (const QByteArray length = request.header("OC-Total-Length"); !length.isNull()) {
        bool ok = false;
        const qint64 expected = length.trimmed().toLongLong(&ok);
        if (!ok || expected != total) {
            return error(400, QStringLiteral("The total length %1 differs from the %2 bytes uploaded")
                                  .arg(QString::fromLatin1(length))
                                  .arg(total));
        }
    }
    // The content names the upload and its chunks instead of carrying the bytes, so the chunks
    // must still exist while storeFile() runs.
    HttpResponse reply = m_files->storeFile(request, *target, DavContent::fromChunks(id, chunks));
    // The transfer folder goes only after a successful store. An answer such as 403 or 412 keeps
    // it for another try.
    if (reply.status < 300) {
        (void)m_backend->removeUpload(id);
    }
    return reply;
}

} // namespace Vyn::Test
