#pragma once

#include "davbackend.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace Vyn::Test {

struct HttpRequest;
struct HttpResponse;

/**
 * Speaks WebDAV for a DavBackend: PROPFIND (Depth 0, 1 or infinity; named properties, allprop
 * or an empty body), GET/HEAD (Range, If-Range, If-None-Match), PUT (If-Match, If-None-Match,
 * X-OC-MTime, OC-Checksum), MKCOL, MOVE (Destination, Overwrite, If-Match) and DELETE (If-Match),
 * with the status codes of a WebDAV server (201/204, 206, 400, 403, 404, 405, 409, 412, 416).
 *
 * PROPFIND answers a named property by its local name and in the namespace the client asked
 * for; unknown names land in a 404 propstat.
 *
 * Permissions are enforced as a server does: no "C" in a folder's permissions: no new file in
 * it (PUT 403); no "K": no new folder (MKCOL 403); no "W" on a file: no PUT over it; no "D":
 * no DELETE; a MOVE needs "N" to change the name and "V" to change the folder (and then "C" or
 * "K" in the folder it enters), and "D" on an entry it replaces.
 *
 * Checksums: a PUT's "OC-Checksum" ("SHA1:<hex>", also MD5, ADLER32, SHA256; several separated
 * by spaces) is checked against the body (400 on a mismatch, nothing stored) and kept with the
 * file; PROPFIND reports it as "checksums", GET as "OC-Checksum". A PUT without one clears it.
 */
class DavHandler
{
public:
    /// `prefix` is the URL path of the tree root, e.g. "/remote.php/dav/files/alice/".
    DavHandler(DavBackend *backend, const QString &prefix);

    void setPrefix(const QString &prefix) { m_prefix = prefix; }
    QString prefix() const { return m_prefix; }
    /// PROPFIND reports "getetag" weak (W/"..."), as some servers do; headers stay strong.
    void setWeakEtags(bool weak) { m_weakEtags = weak; }

    /// What a folder's ETag follows, as servers of different kinds report it.
    enum class FolderEtags {
        Deep,    ///< any change below the folder (the backend's ETags; the default)
        Shallow, ///< only changes of its direct members, as servers that take it from the folder's modification time
        None,    ///< nothing: folders have no "getetag", as on a plain file server
    };
    void setFolderEtags(FolderEtags etags) { m_folderEtags = etags; }
    /// Whether entries show their file ids ("fileid", "id", OC-FileId); on by default. Plain
    /// WebDAV servers have none.
    void setFileIds(bool fileIds) { m_fileIds = fileIds; }
    /// @p entry as this server shows it (see setFolderEtags() and setFileIds()).
    DavEntry asServed(DavEntry entry) const;
    /// Whether the request path lies in the tree (the prefix with or without its final "/").
    bool handles(const QString &path) const;
    HttpResponse handle(const HttpRequest &request) const;

    /// The tree path of a decoded URL path; nullopt when it is outside the tree or unsafe.
    std::optional<QString> treePath(const QString &urlPath) const;
    /// Stores `content` at `path` as a PUT does (also for the final MOVE of a chunked upload):
    /// the request's If-Match and If-None-Match, the permissions, its X-OC-MTime and its
    /// OC-Checksum; answers 201 or 204 with ETag, OC-ETag and OC-FileId.
    HttpResponse storeFile(const HttpRequest &request, const QString &path, const DavContent &content) const;
    /// A 207 answer listing `entries` (hrefs `hrefPrefix` + path) with the properties the
    /// PROPFIND body of `request` asks for.
    HttpResponse listing(const HttpRequest &request, const QList<DavEntry> &entries, const QString &hrefPrefix) const;
    /// Checks `content` against an "OC-Checksum" value: nullopt when it matches (or names only
    /// types this server does not know), else the answer to give (400).
    std::optional<HttpResponse> checkChecksum(const QByteArray &header, const DavContent &content) const;
    /// The content of a request's body (in memory, or the file it was spooled to).
    static DavContent bodyOf(const HttpRequest &request);
    /// An answer with a WebDAV error body.
    static HttpResponse error(int status, const QString &message);

private:
    HttpResponse propfind(const HttpRequest &request, const QString &path) const;
    HttpResponse get(const HttpRequest &request, const QString &path) const;
    HttpResponse mkcol(const QString &path) const;
    HttpResponse move(const HttpRequest &request, const QString &path) const;
    HttpResponse remove(const HttpRequest &request, const QString &path) const;

    DavBackend *m_backend;
    QString m_prefix;
    bool m_weakEtags = false;
    FolderEtags m_folderEtags = FolderEtags::Deep;
    bool m_fileIds = true;
};

} // namespace Vyn::Test

Q_DECLARE_METATYPE(Vyn::Test::DavHandler::FolderEtags)
