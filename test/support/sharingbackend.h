#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace Vyn::Test {

class DavBackend;
struct HttpRequest;
struct HttpResponse;

/**
 * The test server's sharing, as the OCS endpoints under "/ocs/v1.php/apps/files_sharing/api/v1/"
 * and "/ocs/v2.php/apps/files_sharing/api/v1/" (JSON; parameters in the query or a form body):
 *  - GET    "shares" with "path" (the item, as the user sees it: "/Documents/a.txt"),
 *           "reshares" (also shares that others made on the item), "subfiles" (the shares of the
 *           items in the folder "path" instead) or "shared_with_me" (the shares others granted
 *           the user on "path", see addSharedWithMe()); without "path": every share of the user;
 *  - GET    "shares/<id>": one share;
 *  - POST   "shares" with "path", "shareType", "shareWith", "permissions", "password", "name"
 *           (the link's label): a new share, answered with its object;
 *  - PUT    "shares/<id>" with "permissions", "password", "expireDate" ("yyyy-MM-dd"; empty
 *           removes it), "note", "label" or "hideDownload": the changed share;
 *  - DELETE "shares/<id>";
 *  - GET    "sharees" with "search", "itemType", "page", "perPage" and "lookup": the recipients
 *           whose id or name contains the text (letter case ignored), by kind ("users",
 *           "groups", "emails", "remotes", "circles", "rooms"; "lookup" from the global lookup
 *           when asked), those equal to it under "exact"; a text with "@" is also offered as an
 *           e-mail address.
 * As a server does, it refuses what it cannot do: a path not in the served tree (404), an
 * unknown share id (404) or share type (400), a recipient it does not know (404), more
 * permissions than the user was granted on an item shared with them (404), a link without
 * password while passwords are enforced (403), no or a malformed change (400).
 *
 * Version 1 answers with HTTP 200 and OCS status 100 for success, version 2 with 200 and
 * HTTP 200; failures carry the same OCS status in both, and version 2 sends it as the HTTP status
 * as well. Share objects carry what a server sends: "id" (as text), "share_type", "uid_owner",
 * "displayname_owner", "uid_file_owner", "permissions", "path", "item_type", "item_source" and
 * "file_source" (the file id), "file_target", "share_with" and "share_with_displayname" (for a
 * link: the password's hash or null), "expiration" ("yyyy-MM-dd 00:00:00" or null), "note",
 * "label", "token" and "url" (links), "hide_download" (0 or 1), "password" (a hash, e-mail
 * shares). Passwords themselves are never kept or sent back.
 *
 * The shares belong to the served tree: a new tree (TestServer::setDavBackend) starts without.
 *
 *     server.setCapability("files_sharing", server.sharingBackend()->capability());
 *     server.sharingBackend()->addSharee({QStringLiteral("bob"), QStringLiteral("Bob")});
 *     server.sharingBackend()->addSharedWithMe(QStringLiteral("/Shared"), QStringLiteral("carol"), 17);
 */
class SharingBackend
{
public:
    /// A recipient the search finds and that shares can go to; kind is a share type (0 user,
    /// 1 group, 4 e-mail, 6 federated, 7 team, 10 conversation).
    struct Sharee
    {
        QString id;
        QString displayName;
        int kind = 0;
        QString additionalInfo; ///< "value"/"shareWithAdditionalInfo", e.g. an e-mail address
    };

    void addSharee(const Sharee &sharee) { m_sharees.append(sharee); }
    /// A recipient found only by a search with "lookup".
    void addLookupSharee(const Sharee &sharee) { m_lookupSharees.append(sharee); }

    /// Every stored share object, in the order made.
    QList<QJsonObject> shares() const { return m_shares; }
    std::optional<QJsonObject> share(const QString &id) const;
    /// Stores a share object as it stands (made by another user, or malformed on purpose); a
    /// missing "id" gets the next one. Returns the id.
    QString addShare(QJsonObject share);
    /// A share that @p owner made of the user's item @p path (which must be in the tree to be
    /// listed) with @p permissions: listed with "shared_with_me", and the most any share of the
    /// user made of it or below it may grant. Returns its id.
    QString addSharedWithMe(const QString &path, const QString &owner, int permissions);
    void clear();

    /// Links without password are refused (403), as with the server's enforcement on.
    void setLinkPasswordEnforced(bool enforced) { m_linkPasswordEnforced = enforced; }
    /// Whether link objects carry "url" (servers before version 8 sent none).
    void setSendLinkUrls(bool send) { m_sendLinkUrls = send; }

    /// The "files_sharing" capability that announces what this backend does.
    QJsonObject capability() const;

    /// Whether the path belongs to one of the endpoints above.
    static bool handles(const QString &path);
    /// Answers for the user @p user (display name @p displayName) on the served @p tree; links
    /// point below @p baseUrl.
    HttpResponse handle(const HttpRequest &request, const DavBackend &tree, const QString &user, const QString &displayName,
                        const QString &baseUrl);

private:
    struct Call;
    HttpResponse list(const Call &call) const;
    HttpResponse create(const Call &call);
    HttpResponse update(const Call &call, qsizetype index);
    HttpResponse sharees(const Call &call) const;
    /// The share object as served: the stored one with what derives from the tree.
    QJsonObject served(const Call &call, const QJsonObject &share) const;
    /// The permissions granted to the user on @p path by a share of another user; 31 when none.
    int grantedOn(const QString &path, const QString &user) const;
    qsizetype indexOf(const QString &id) const;
    QString nextId();

    QList<QJsonObject> m_shares;
    QList<Sharee> m_sharees;
    QList<Sharee> m_lookupSharees;
    qint64 m_nextId = 1;
    bool m_linkPasswordEnforced = false;
    bool m_sendLinkUrls = true;
};

} // namespace Vyn::Test
