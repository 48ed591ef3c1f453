#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace Vyn::Test {

class DavBackend;
struct HttpRequest;
struct HttpResponse;

/**
 * The server's side of opening a file from a link, and its file locks:
 *
 * - "POST /ocs/v2.php/apps/files/api/v1/openlocaleditor/<token>" with the form item "path"
 *   answers 200 when the token was issued for that path (with a leading "/") and has not expired,
 *   else 404 ("OCS-APIREQUEST" is required, as for every OCS request);
 * - "LOCK" and "UNLOCK" of a file of the WebDAV tree with "X-User-Lock: 1" take and lift the
 *   user's lock: the entry then shows "lock", "lock-owner", "lock-owner-displayname",
 *   "lock-owner-type", "lock-time" and "lock-timeout" (in either backend; its ETag stays); a lock
 *   held already answers 423, a missing file 404, an unlocked file's UNLOCK 412.
 *
 *     const QString token = server.editLocallyBackend()->issueToken("/Docs/a.txt");
 *     ... "hv://open/<user id>/Docs/a.txt?token=" + token ...
 */
class EditLocallyBackend
{
public:
    /// A new token of 128 letters and digits, valid for @p path.
    QString issueToken(const QString &path);
    /// The token answers 404 from now on, as one the server let expire.
    void expireToken(const QString &token) { m_tokens.remove(token); }
    /// How long a lock lasts, in seconds (1800 by default).
    void setLockTimeout(qint64 seconds) { m_lockTimeout = seconds; }
    [[nodiscard]] bool isLocked(const QString &treePath) const { return m_locked.contains(treePath); }
    void clear();

    static bool handles(const QString &path);
    HttpResponse handle(const HttpRequest &request) const;
    /// LOCK or UNLOCK of @p treePath (relative to the tree root) by @p user, shown by @p userDisplayName.
    HttpResponse handleLock(const HttpRequest &request, const QString &treePath, DavBackend &tree, const QString &user,
                            const QString &userDisplayName);

private:
    QHash<QString, QString> m_tokens; // token -> path
    QSet<QString> m_locked;
    qint64 m_lockTimeout = 1800;
};

} // namespace Vyn::Test
