#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QFile;

namespace Vyn::Test {

class DavBackend;
class DavHandler;
struct HttpRequest;
struct HttpResponse;

/**
 * The chunked-upload area of the server family (version 2 of its chunking) under
 * "/remote.php/dav/uploads/<user>/", kept by the backend outside the tree:
 *
 *   MKCOL    <id>          makes the transfer folder (201; 405 when it exists). An optional
 *                          "Destination" header names the final file's URL; the final MOVE
 *                          must then go there.
 *   PUT      <id>/<n>      stores chunk n (201, or 204 replacing it): a number 1..10000 (clients
 *                          pad it to five digits); 404 without the folder, 400 for another name.
 *                          An "OC-Checksum" is checked against the chunk.
 *   PROPFIND <id>          Depth 1 lists the chunks there with their sizes (to resume); the
 *                          area itself lists the transfer folders.
 *   MOVE     <id>/.file    joins the chunks in the order of their numbers into the file named by
 *                          "Destination" (a URL of the tree), as a PUT of the whole would: 403
 *                          and 412 by the same rules, 400 when "OC-Total-Length" differs from
 *                          the bytes uploaded or a chunk but the last is under the minimum size,
 *                          "OC-Checksum" checked and kept, "X-OC-MTime" honoured; 201 or 204
 *                          with OC-ETag, ETag and OC-FileId. The transfer folder goes away on
 *                          success and stays on failure.
 *   DELETE   <id>          cancels the upload (204).
 *
 * A backend may write a large chunk body straight to where the joined file will hold it as it
 * arrives (DavBackend::placeChunk), so that the final MOVE finds the file already joined.
 */
class DavUploadHandler
{
public:
    /// `files` is the handler of the tree the uploads end in; `prefix` the URL path of the
    /// area, e.g. "/remote.php/dav/uploads/alice/".
    DavUploadHandler(DavBackend *backend, const DavHandler *files, const QString &prefix);

    void setPrefix(const QString &prefix) { m_prefix = prefix; }
    QString prefix() const { return m_prefix; }
    /// Every chunk but the last must be at least this big (the final MOVE answers 400
    /// otherwise); 0: no minimum.
    void setMinChunkSize(qint64 bytes) { m_minChunkSize = bytes; }
    qint64 minChunkSize() const { return m_minChunkSize; }

    bool handles(const QString &path) const;
    HttpResponse handle(const HttpRequest &request) const;

    /// The number of a chunk name ("00042" -> 42); 0 when it is not a chunk name (1..10000).
    static int chunkNumber(const QString &name);
    /// For a chunk PUT whose headers are in: the file its body of `length` bytes is to be
    /// written to as it arrives, where the backend places it (DavBackend::placeChunk); null
    /// when it is no chunk PUT or the backend does not place this one.
    std::shared_ptr<QFile> chunkBodyFile(const HttpRequest &head, qint64 length) const;

private:
    /// The path segments below the area ("<id>", "<id>/<chunk>"); nullopt for unsafe ones.
    std::optional<QStringList> segmentsOf(const QString &path) const;
    HttpResponse propfind(const HttpRequest &request, const QStringList &segments) const;
    HttpResponse makeUpload(const HttpRequest &request, const QString &id) const;
    HttpResponse putChunk(const HttpRequest &request, const QString &id, const QString &name) const;
    HttpResponse assemble(const HttpRequest &request, const QString &id) const;

    DavBackend *m_backend;
    const DavHandler *m_files;
    QString m_prefix;
    qint64 m_minChunkSize = 0;
};

} // namespace Vyn::Test
