#pragma once

#include <QString>

namespace Vyn::Test {

class DavBackend;
struct HttpRequest;
struct HttpResponse;

/**
 * Speaks WebDAV for a DavBackend: PROPFIND (Depth 0, 1 or infinity; named properties, allprop
 * or an empty body), GET/HEAD, PUT (If-Match, If-None-Match, X-OC-MTime), MKCOL, MOVE (Destination,
 * Overwrite, If-Match) and DELETE (If-Match), with the status codes of a WebDAV server (201/204, 404, 405, 409, 412).
 *
 * PROPFIND answers a named property by its local name and in the namespace the client asked
 * for; unknown names land in a 404 propstat.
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
    /// Whether the request path lies in the tree (the prefix with or without its final "/").
    bool handles(const QString &path) const;
    HttpResponse handle(const HttpRequest &request) const;

private:
    HttpResponse propfind(const HttpRequest &request, const QString &path) const;
    HttpResponse get(const HttpRequest &request, const QString &path) const;
    HttpResponse put(const HttpRequest &request, const QString &path) const;
    HttpResponse mkcol(const QString &path) const;
    HttpResponse move(const HttpRequest &request, const QString &path) const;
    HttpResponse remove(const HttpRequest &request, const QString &path) const;

    DavBackend *m_backend;
    QString m_prefix;
    bool m_weakEtags = false;
};

} // namespace Vyn::Test
