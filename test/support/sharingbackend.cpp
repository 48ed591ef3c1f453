/*
 * Answers the file sharing requests of an OCS API from shares held in memory, so that tests can
 * create, list, change and delete shares without a real server. A request goes through handles to
 * handle, which wraps it in a Call and passes it to the method for its path and verb; these read
 * parameters and build replies through the Call. The shares are JSON objects in m_shares, and what
 * a client gets is a copy that served completes from the file tree. Shares come from requests, or
 * from the test through addShare and addSharedWithMe. Incoming shares carry an internal mark, and
 * their permissions limit what create lets a user share on.
 */
#include "sharingbackend.h"

#include "davbackend.h"
#include "httprequest.h"
#include "httpresponse.h"
#include "testserver.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace Vyn::Test {

namespace {

// Both prefixes have the same length, which handle relies on when it cuts either of them off with
// the size of the second.
const QString sharingApiV1 = QStringLiteral("/ocs/v1.php/apps/files_sharing/api/v1/");
const QString sharingApiV2 = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/");

// These numbers come in as the shareType parameter, are stored as share_type and choose the branch
// in create, so a changed value changes what clients must send.
constexpr int shareTypeUser = 0;
constexpr int shareTypeGroup = 1;
constexpr int shareTypeLink = 3;
constexpr int shareTypeEmail = 4;
constexpr int shareTypeRemote = 6;
// Permissions are a bit mask: 31 is 1 + 2 + 4 + 8 + 16, every bit that a request may set.
constexpr int permissionAll = 31;
constexpr int permissionCreate = 4;
constexpr int permissionDelete = 8;
constexpr int permissionShare = 16;

/// The tree path (no leading or trailing "/") of a path parameter; nothing for "." or "..".
std::optional<QString> sharingTreePath(const QString &parameter)
{
    // An empty result is the root and valid, which is not the same as no result: callers test the
    // optional first and the root separately.
    const QString path = davCleanPath(parameter);
    if (path.isEmpty()) {
        return path;
    }
    const QStringList segments = path.split(u'/');
    for (const QString &segment : segments) {
        // An empty segment comes from a doubled slash still in the path, such as "a//b", and is
        // refused like the dot segments, so a tree path has one spelling.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) {
            return std::nullopt;
        }
    }
    return path;
}

// The form in which shares store their paths: "Docs/a.txt" becomes "/Docs/a.txt" and the root
// becomes "/". Compare stored paths with this form, or clean them first.
QString sharingUserPath(const QString &treePath)
{
    return u'/' + treePath;
}

// No password is stored as JSON null, not as the hash of an empty text, so a client can tell an
// open share from a protected one. The hash takes no random part: the same password gives the same
// string each time, which a test can compare.
QJsonValue sharingHashOrNull(const QString &password)
{
    if (password.isEmpty()) {
        return QJsonValue::Null;
    }
    return QStringLiteral("$sha256$") + QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString sharingToken()
{
    // The alphabet leaves out l, I, O, 0 and 1, which are easily mixed up when read.
    static const QString letters = QStringLiteral("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString token;
    for (int i = 0; i < 15; ++i) {
        token += letters.at(QRandomGenerator::global()->bounded(int(letters.size())));
    }
    return token;
}

/// The list a sharee of this kind is found under.
QString shareeCategory(int kind)
{
    // The empty result for other kinds is used by callers: create refuses such a share type, and
    // sharees leaves the entry out. Links get no list here because they have no recipient, so
    // create lets them through by a test of its own.
    switch (kind) {
    case shareTypeUser:
        return QStringLiteral("users");
    case shareTypeGroup:
        return QStringLiteral("groups");
    case shareTypeEmail:
        return QStringLiteral("emails");
    case shareTypeRemote:
        return QStringLiteral("remotes");
    case 7:
        return QStringLiteral("circles");
    case 10:
        return QStringLiteral("rooms");
    default:
        return {};
    }
}

// Every name that shareeCategory returns has to be here too, because sharees creates its empty
// lists from this one; a name left out would be absent from the reply whenever nothing matched it.
const QStringList shareeCategories{QStringLiteral("users"), QStringLiteral("groups"), QStringLiteral("emails"), QStringLiteral("remotes"),
                                   QStringLiteral("circles"), QStringLiteral("rooms")};

QJsonObject shareeObject(const QString &label, const QString &shareWith, int kind, const QString &additionalInfo = {})
{
    QJsonObject value{{QStringLiteral("shareType"), kind}, {QStringLiteral("shareWith"), shareWith}};
    // The key is left out, not sent empty, when there is nothing to add.
    if (!additionalInfo.isEmpty()) {
        value.insert(QStringLiteral("shareWithAdditionalInfo"), additionalInfo);
    }
    return QJsonObject{{QStringLiteral("label"), label},
                       {QStringLiteral("shareWithDisplayNameUnique"), shareWith},
                       {QStringLiteral("value"), value}};
}

/// A whole number in [minimum, maximum] from a parameter.
std::optional<int> sharingNumber(const QString &text, int minimum, int maximum)
{
    // An absent parameter arrives as an empty text, which toInt refuses, so missing, malformed and
    // out of range values all end as no value.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

} // namespace

/// One request and what it is answered for.
struct SharingBackend::Call
{
    // Held by reference: a Call is valid only while the request and the tree given to handle live,
    // so it must not be stored.
    const HttpRequest &request;
    const DavBackend &tree;
    QString user;
    QString displayName;
    QString baseUrl;
    bool v2 = true;

    // Tells a parameter that was not sent from one sent empty, which param alone cannot do. In
    // update this matters: an empty expireDate removes the date, an absent one leaves it.
    bool has(const QString &name) const
    {
        return request.formData().hasQueryItem(name) || request.query.hasQueryItem(name);
    }
    QString param(const QString &name) const
    {
        const QUrlQuery form = request.formData();
        // The form body wins over the query string when both have the name.
        if (form.hasQueryItem(name)) {
            return form.queryItemValue(name, QUrl::FullyDecoded);
        }
        return request.query.queryItemValue(name, QUrl::FullyDecoded);
    }
    bool flag(const QString &name) const
    {
        const QString value = param(name);
        // Other spellings, such as "TRUE" or "yes", count as false, and so does an absent
        // parameter.
        return value == QLatin1String("true") || value == QLatin1String("1");
    }
    /// Success (OCS 100 in version 1, 200 in version 2, HTTP 200) or failure with @p status.
    HttpResponse answer(int status, const QString &message, const QJsonValue &data = QJsonArray()) const
    {
        if (status == 200) {
            return TestServer::ocsResponse(v2 ? 200 : 100, message, data);
        }
        // Version 1 reports a failure in the OCS status alone: a 404 goes out as HTTP 200 with OCS
        // 404 there, and as HTTP 404 in version 2.
        return TestServer::ocsResponse(status, message, data, v2 ? status : 200);
    }
};

std::optional<QJsonObject> SharingBackend::share(const QString &id) const
{
    const qsizetype index = indexOf(id);
    if (index < 0) {
        return std::nullopt;
    }
    // The caller gets a copy; changing it does not change the stored share.
    return m_shares.at(index);
}

QString SharingBackend::addShare(QJsonObject share)
{
    // An id that the caller gives is kept and leaves the counter as it is. The lookup in indexOf
    // takes the first share with an id, so ids given by hand have to differ from the counted ones.
    if (!share.contains(QStringLiteral("id"))) {
        share.insert(QStringLiteral("id"), nextId());
    }
    m_shares.append(share);
    // Going through a variant gives "7" for an id given as the number 7 as well as for the text
    // "7", the form in which ids appear in request paths.
    return share.value(QStringLiteral("id")).toVariant().toString();
}

QString SharingBackend::addSharedWithMe(const QString &path, const QString &owner, int permissions)
{
    // Who the share goes to is filled in when it is served: the user asking.
    const QString userPath = sharingUserPath(davCleanPath(path));
    // The incoming mark makes list offer the share under shared_with_me and makes grantedOn apply
    // its permissions. With 17, for instance, the user may share the item on (bit 16), but with no
    // bits beyond 17.
    return addShare(QJsonObject{{QStringLiteral("share_type"), shareTypeUser},
                                {QStringLiteral("uid_owner"), owner},
                                {QStringLiteral("displayname_owner"), owner},
                                {QStringLiteral("uid_file_owner"), owner},
                                {QStringLiteral("displayname_file_owner"), owner},
                                {QStringLiteral("permissions"), permissions},
                                {QStringLiteral("path"), userPath},
                                {QStringLiteral("file_target"), userPath},
                                {QStringLiteral("incoming"), true},
                                {QStringLiteral("expiration"), QJsonValue::Null},
                                {QStringLiteral("note"), QString()},
                                {QStringLiteral("token"), QJsonValue::Null}});
}

void SharingBackend::clear()
{
    // Ids start at 1 again, so a test can count on the same ids after each clear. The known
    // sharees and the settings stay.
    m_shares.clear();
    m_nextId = 1;
}

QJsonObject SharingBackend::capability() const
{
    // The enforced value for links is the switch that create and update check, so what is
    // announced and what is done agree. The default permissions are likewise those that create
    // gives to shares other than links.
    return QJsonObject{
        {QStringLiteral("api_enabled"), true},
        {QStringLiteral("resharing"), true},
        {QStringLiteral("group_sharing"), true},
        {QStringLiteral("default_permissions"), permissionAll},
        {QStringLiteral("public"),
         QJsonObject{{QStringLiteral("enabled"), true},
                     {QStringLiteral("upload"), true},
                     {QStringLiteral("password"),
                      QJsonObject{{QStringLiteral("enforced"), m_linkPasswordEnforced}, {QStringLiteral("askForOptionalPassword"), false}}},
                     {QStringLiteral("expire_date"), QJsonObject{{QStringLiteral("enabled"), false}}}}},
        {QStringLiteral("sharebymail"),
         QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("password"), QJsonObject{{QStringLiteral("enforced"), false}}}}},
        {QStringLiteral("federation"), QJsonObject{{QStringLiteral("outgoing"), true}, {QStringLiteral("incoming"), true}}},
    };
}

bool SharingBackend::handles(const QString &path)
{
    return path.startsWith(sharingApiV1) || path.startsWith(sharingApiV2);
}

HttpResponse SharingBackend::handle(const HttpRequest &request, const DavBackend &tree, const QString &user, const QString &displayName,
                                    const QString &baseUrl)
{
    // Requires a path that handles accepted: whatever does not start with the version 2 prefix is
    // taken as version 1.
    const Call call{request, tree, user, displayName, baseUrl, request.path.startsWith(sharingApiV2)};
    const QString rest = request.path.mid(sharingApiV2.size());
    const QByteArray &method = request.method;

    if (rest == QLatin1String("sharees")) {
        return method == "GET" ? sharees(call) : call.answer(405, QStringLiteral("Method not allowed"));
    }
    if (rest == QLatin1String("shares")) {
        if (method == "GET") {
            return list(call);
        }
        if (method == "POST") {
            return create(call);
        }
        return call.answer(405, QStringLiteral("Method not allowed"));
    }
    if (!rest.startsWith(QLatin1String("shares/"))) {
        return call.answer(404, QStringLiteral("Not found"));
    }
    // The whole rest of the path is the id, so "shares/5/x" looks for "5/x" and ends as not found.
    // The id is looked up before the method is checked: an unknown id gives 404 for any method.
    const qsizetype index = indexOf(rest.mid(QStringLiteral("shares/").size()));
    if (index < 0) {
        return call.answer(404, QStringLiteral("Wrong share ID, share doesn't exist"));
    }
    if (method == "GET") {
        // A single share is sent as an array of one, the same shape as the reply of list.
        return call.answer(200, QStringLiteral("OK"), QJsonArray{served(call, m_shares.at(index))});
    }
    if (method == "PUT") {
        return update(call, index);
    }
    if (method == "DELETE") {
        m_shares.removeAt(index);
        return call.answer(200, QStringLiteral("OK"));
    }
    return call.answer(405, QStringLiteral("Method not allowed"));
}

HttpResponse SharingBackend::list(const Call &call) const
{
    // Three cases: no value means that no path was asked for, an empty one means the root, and a
    // path that is invalid or not in the tree ends the request here.
    std::optional<QString> path;
    if (call.has(QStringLiteral("path"))) {
        path = sharingTreePath(call.param(QStringLiteral("path")));
        if (!path || !call.tree.entry(*path)) {
            return call.answer(404, QStringLiteral("Wrong path, file/folder doesn't exist"));
        }
    }
    const bool sharedWithMe = call.flag(QStringLiteral("shared_with_me"));
    const bool subfiles = call.flag(QStringLiteral("subfiles"));
    const bool reshares = call.flag(QStringLiteral("reshares"));
    // Without a path subfiles has no effect, so only a path that names a file is refused.
    if (subfiles && path && !call.tree.entry(*path)->isCollection) {
        return call.answer(400, QStringLiteral("Not a directory"));
    }

    QJsonArray result;
    for (const QJsonObject &share : m_shares) {
        const QString sharePath = share.value(QStringLiteral("path")).toString();
        const bool incoming = share.value(QStringLiteral("incoming")).toBool();
        // Only the reply leaves the share out; it stays in m_shares and is listed again if an item
        // reappears at its path.
        if (!call.tree.entry(davCleanPath(sharePath))) {
            continue; // the item is gone, and its shares with it
        }
        bool listed = false;
        if (sharedWithMe) {
            // Here subfiles and reshares play no part: a path has to equal the target of the share
            // itself, and items inside a shared folder do not match.
            listed = incoming && (!path || share.value(QStringLiteral("file_target")).toString() == sharingUserPath(*path));
        } else if (!path) {
            listed = share.value(QStringLiteral("uid_owner")).toString() == call.user;
        } else {
            // With subfiles only direct children count: for "Docs" a share of "Docs/a.txt" is
            // listed, those of "Docs" and "Docs/x/b.txt" are not. The test for an empty path keeps
            // the root from being taken as its own child.
            const bool onItem = subfiles ? davParentPath(davCleanPath(sharePath)) == *path && !davCleanPath(sharePath).isEmpty()
                                         : davCleanPath(sharePath) == *path;
            // With reshares the owner no longer matters, so incoming shares of the item are listed
            // as well.
            listed = onItem && (reshares || share.value(QStringLiteral("uid_owner")).toString() == call.user);
        }
        if (listed) {
            result.append(served(call, share));
        }
    }
    return call.answer(200, QStringLiteral("OK"), result);
}

HttpResponse SharingBackend::create(const Call &call)
{
    if (!call.has(QStringLiteral("path"))) {
        return call.answer(404, QStringLiteral("Please specify a file or folder path"));
    }
    const auto path = sharingTreePath(call.param(QStringLiteral("path")));
    // An invalid path and one that is not in the tree both give an empty entry and so the same
    // 404. The root does have a path, an empty one, and is refused by its own check below.
    const auto entry = path ? call.tree.entry(*path) : std::nullopt;
    if (!entry) {
        return call.answer(404, QStringLiteral("Wrong path, file/folder doesn't exist"));
    }
    if (path->isEmpty()) {
        return call.answer(403, QStringLiteral("You cannot share your root folder"));
    }
    // The range is wider than the known types, so that an unknown number, a missing value and a
    // text that is no number all get the same reply.
    const auto shareType = sharingNumber(call.param(QStringLiteral("shareType")), -1000, 1000);
    if (!shareType || (shareeCategory(*shareType).isEmpty() && *shareType != shareTypeLink)) {
        return call.answer(400, QStringLiteral("Unknown share type"));
    }
    const bool link = *shareType == shareTypeLink;

    int permissions = link ? 1 : permissionAll;
    if (call.has(QStringLiteral("permissions"))) {
        const auto asked = sharingNumber(call.param(QStringLiteral("permissions")), 1, permissionAll);
        if (!asked) {
            return call.answer(400, QStringLiteral("Invalid permissions"));
        }
        permissions = *asked;
    }
    // Creating and deleting inside make no sense for a file. A link that asks for the create bit
    // is refused, while other shares lose both bits silently: the default 31 becomes 31 - 4 - 8 =
    // 19. This has to happen before the comparison with the granted permissions, or a file
    // received with 19 could not be shared on with the default.
    if (!entry->isCollection) {
        if (link && (permissions & permissionCreate)) {
            return call.answer(400, QStringLiteral("Public upload is only possible for publicly shared folders"));
        }
        permissions &= ~(permissionCreate | permissionDelete);
    }
    const QString userPath = sharingUserPath(*path);
    const int granted = grantedOn(userPath, call.user);
    if (granted != permissionAll && !(granted & permissionShare)) {
        return call.answer(404, QStringLiteral("Resharing %1 is not allowed").arg(userPath));
    }
    // Any bit asked for beyond the granted ones is refused: with 17 granted, asking for 19 leaves
    // bit 2. For the user's own items grantedOn returns 31, so nothing is left over.
    if (permissions & ~granted) {
        return call.answer(404, QStringLiteral("Cannot increase permissions of %1").arg(userPath));
    }

    const QString shareWith = call.param(QStringLiteral("shareWith"));
    const QString password = call.param(QStringLiteral("password"));
    QString shareWithDisplayName = shareWith;
    if (link) {
        if (m_linkPasswordEnforced && password.isEmpty()) {
            return call.answer(403, QStringLiteral("Passwords are enforced for link and mail shares"));
        }
    } else if (*shareType == shareTypeEmail || *shareType == shareTypeRemote) {
        // Such recipients need not be among the known sharees: any text with an "@" will do, and
        // it serves as the display name too.
        if (!shareWith.contains(u'@')) {
            return call.answer(400, QStringLiteral("Please specify a valid recipient"));
        }
    } else {
        // Id and kind must both match, and the id with its exact case, although the search in
        // sharees ignores case.
        const auto known = std::find_if(m_sharees.cbegin(), m_sharees.cend(),
                                        [&](const Sharee &sharee) { return sharee.kind == *shareType && sharee.id == shareWith; });
        if (known == m_sharees.cend()) {
            return call.answer(404, QStringLiteral("Please specify a valid recipient"));
        }
        // Reached only when the asking user is among the known sharees; otherwise the reply is the
        // 404 above.
        if (*shareType == shareTypeUser && shareWith == call.user) {
            return call.answer(400, QStringLiteral("You cannot share with yourself"));
        }
        shareWithDisplayName = known->displayName;
    }

    // The id is drawn only now, after all checks, so refused requests use up no number. The target
    // is the last part of the path: "/Docs/a.txt" gives "/a.txt". Expiration and note start empty
    // and are set through update; the label of a link comes from the parameter "name" here, but
    // from "label" there.
    QJsonObject share{{QStringLiteral("id"), nextId()},
                      {QStringLiteral("share_type"), *shareType},
                      {QStringLiteral("uid_owner"), call.user},
                      {QStringLiteral("displayname_owner"), call.displayName},
                      {QStringLiteral("uid_file_owner"), call.user},
                      {QStringLiteral("displayname_file_owner"), call.displayName},
                      {QStringLiteral("permissions"), permissions},
                      {QStringLiteral("stime"), QDateTime::currentSecsSinceEpoch()},
                      {QStringLiteral("path"), userPath},
                      {QStringLiteral("file_target"), u'/' + userPath.section(u'/', -1)},
                      {QStringLiteral("expiration"), QJsonValue::Null},
                      {QStringLiteral("note"), QString()},
                      {QStringLiteral("label"), link ? call.param(QStringLiteral("name")) : QString()},
                      {QStringLiteral("hide_download"), 0},
                      {QStringLiteral("mail_send"), 0}};
    // A link has no recipient, so share_with holds its password hash instead; a mail share needs
    // share_with for the address and keeps its hash under "password". The same split is made in
    // update.
    if (link) {
        share.insert(QStringLiteral("token"), sharingToken());
        share.insert(QStringLiteral("share_with"), sharingHashOrNull(password));
        share.insert(QStringLiteral("share_with_displayname"), QJsonValue::Null);
    } else {
        share.insert(QStringLiteral("token"), QJsonValue::Null);
        share.insert(QStringLiteral("share_with"), shareWith);
        share.insert(QStringLiteral("share_with_displayname"), shareWithDisplayName);
        if (*shareType == shareTypeEmail) {
            share.insert(QStringLiteral("password"), sharingHashOrNull(password));
        }
    }
    m_shares.append(share);
    return call.answer(200, QStringLiteral("OK"), served(call, share));
}

HttpResponse SharingBackend::update(const Call &call, qsizetype index)
{
    // All changes are made to this copy, which replaces the stored share only at the end. A
    // request with valid permissions and a malformed date therefore changes nothing.
    QJsonObject share = m_shares.at(index);
    const bool link = share.value(QStringLiteral("share_type")).toInt() == shareTypeLink;
    // Empty when the item has gone from the tree; the check for files is then skipped and the
    // share can still be changed.
    const auto entry = call.tree.entry(davCleanPath(share.value(QStringLiteral("path")).toString()));
    bool changed = false;

    if (call.has(QStringLiteral("permissions"))) {
        const auto permissions = sharingNumber(call.param(QStringLiteral("permissions")), 1, permissionAll);
        if (!permissions) {
            return call.answer(400, QStringLiteral("Invalid permissions"));
        }
        if (entry && !entry->isCollection && link && (*permissions & permissionCreate)) {
            return call.answer(400, QStringLiteral("Public upload is only possible for publicly shared folders"));
        }
        share.insert(QStringLiteral("permissions"), *permissions);
        changed = true;
    }
    if (call.has(QStringLiteral("password"))) {
        const QString password = call.param(QStringLiteral("password"));
        if (link && m_linkPasswordEnforced && password.isEmpty()) {
            return call.answer(403, QStringLiteral("Passwords are enforced for link and mail shares"));
        }
        // Follows the layout that create uses. An empty password stores null and so removes the
        // protection, unless passwords are enforced for links.
        share.insert(link ? QStringLiteral("share_with") : QStringLiteral("password"), sharingHashOrNull(password));
        changed = true;
    }
    if (call.has(QStringLiteral("expireDate"))) {
        const QString text = call.param(QStringLiteral("expireDate"));
        QJsonValue expiration = QJsonValue::Null;
        // An empty date clears the expiration.
        if (!text.isEmpty()) {
            const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
            if (!date.isValid()) {
                return call.answer(400, QStringLiteral("Invalid date. Format must be YYYY-MM-DD"));
            }
            // Today is still accepted; only earlier days are refused.
            if (date < QDate::currentDate()) {
                return call.answer(400, QStringLiteral("Expiration date is in the past"));
            }
            // Stored with a time: "2030-05-01" becomes "2030-05-01 00:00:00".
            expiration = date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
        }
        share.insert(QStringLiteral("expiration"), expiration);
        changed = true;
    }
    for (const QString &name : {QStringLiteral("note"), QStringLiteral("label")}) {
        // Sending the parameter is enough, so an empty text clears the note or label.
        if (call.has(name)) {
            share.insert(name, call.param(name));
            changed = true;
        }
    }
    if (call.has(QStringLiteral("hideDownload"))) {
        const QString hide = call.param(QStringLiteral("hideDownload"));
        // Stricter than flag: "1" is refused here, although the value is stored and served as 1 or
        // 0.
        if (hide != QLatin1String("true") && hide != QLatin1String("false")) {
            return call.answer(400, QStringLiteral("Invalid hideDownload value"));
        }
        share.insert(QStringLiteral("hide_download"), hide == QLatin1String("true") ? 1 : 0);
        changed = true;
    }
    // What counts is that a known parameter was sent, not that its value differs from the stored
    // one.
    if (!changed) {
        return call.answer(400, QStringLiteral("Wrong or no update parameter given"));
    }
    m_shares[index] = share;
    return call.answer(200, QStringLiteral("OK"), served(call, share));
}

// Matches go to one of two groups, each with a list per category: exact ones, where the search is
// the whole id or display name, and partial ones, which are paged. An empty search matches every
// sharee.
HttpResponse SharingBackend::sharees(const Call &call) const
{
    const QString search = call.param(QStringLiteral("search"));
    // Only an absent parameter takes the default of page 1 or 200 entries; one that is sent but
    // invalid is an error.
    const auto page = call.has(QStringLiteral("page")) ? sharingNumber(call.param(QStringLiteral("page")), 1, 1 << 20) : 1;
    const auto perPage = call.has(QStringLiteral("perPage")) ? sharingNumber(call.param(QStringLiteral("perPage")), 1, 1 << 20) : 200;
    if (!page || !perPage) {
        return call.answer(400, QStringLiteral("Invalid page or perPage"));
    }
    const bool lookup = call.flag(QStringLiteral("lookup"));

    QJsonObject exact;
    QJsonObject found;
    // Every category gets a list in both groups, even an empty one, so a client can read them
    // without checking for the key.
    for (const QString &category : shareeCategories) {
        exact.insert(category, QJsonArray());
        found.insert(category, QJsonArray());
    }
    QHash<QString, int> skipped; // per category: the matches before the page
    bool exactEmail = false;
    for (const Sharee &sharee : m_sharees) {
        const QString category = shareeCategory(sharee.kind);
        // Users do not find themselves, just as create refuses a share with oneself.
        if (category.isEmpty() || (sharee.kind == shareTypeUser && sharee.id == call.user)) {
            continue;
        }
        const bool isExact = sharee.id.compare(search, Qt::CaseInsensitive) == 0 || sharee.displayName.compare(search, Qt::CaseInsensitive) == 0;
        const bool matches = search.isEmpty() || sharee.id.contains(search, Qt::CaseInsensitive) || sharee.displayName.contains(search, Qt::CaseInsensitive);
        const QJsonObject object = shareeObject(sharee.displayName, sharee.id, sharee.kind, sharee.additionalInfo);
        if (isExact) {
            // Reading a JSON array out of an object gives a copy, so the longer list has to be put
            // back.
            QJsonArray list = exact.value(category).toArray();
            list.append(object);
            exact.insert(category, list);
            exactEmail = exactEmail || sharee.kind == shareTypeEmail;
        } else if (matches && skipped[category]++ >= (*page - 1) * *perPage) {
            QJsonArray list = found.value(category).toArray();
            if (list.size() < *perPage) {
                list.append(object);
                found.insert(category, list);
            }
        }
    }
    // An address that is not a known mail sharee is offered as typed, so that it can be shared
    // with. This replaces the exact mail list, which is empty at this point because no exact mail
    // match was found.
    if (search.contains(u'@') && !exactEmail) {
        exact.insert(QStringLiteral("emails"), QJsonArray{shareeObject(search, search, shareTypeEmail)});
    }

    QJsonArray lookupResults;
    if (lookup) {
        // These results follow the search but not the paging. Without the flag the reply still has
        // the list, empty.
        for (const Sharee &sharee : m_lookupSharees) {
            if (search.isEmpty() || sharee.id.contains(search, Qt::CaseInsensitive) || sharee.displayName.contains(search, Qt::CaseInsensitive)) {
                lookupResults.append(shareeObject(sharee.displayName, sharee.id, sharee.kind, sharee.additionalInfo));
            }
        }
    }
    found.insert(QStringLiteral("exact"), exact);
    found.insert(QStringLiteral("lookup"), lookupResults);
    found.insert(QStringLiteral("lookupEnabled"), lookup);
    return call.answer(200, QStringLiteral("OK"), found);
}

// Every share in a reply passes through here. The stored object is not touched, so what is added
// depends on the request and on the present state of the tree.
QJsonObject SharingBackend::served(const Call &call, const QJsonObject &share) const
{
    QJsonObject result = share;
    // The mark is for internal use and must not reach the client.
    result.remove(QStringLiteral("incoming"));
    if (share.value(QStringLiteral("incoming")).toBool()) {
        result.insert(QStringLiteral("share_with"), call.user);
        result.insert(QStringLiteral("share_with_displayname"), call.displayName);
    }
    // Type and ids are read from the tree each time; when the item is gone, the reply has none of
    // these three fields.
    if (const auto entry = call.tree.entry(davCleanPath(share.value(QStringLiteral("path")).toString()))) {
        result.insert(QStringLiteral("item_type"), entry->isCollection ? QStringLiteral("folder") : QStringLiteral("file"));
        result.insert(QStringLiteral("item_source"), entry->fileId);
        result.insert(QStringLiteral("file_source"), entry->fileId);
    }
    // A link added through addShare may lack a token, and then no address can be built from it.
    if (share.value(QStringLiteral("share_type")).toInt() == shareTypeLink && m_sendLinkUrls && share.value(QStringLiteral("token")).isString()) {
        result.insert(QStringLiteral("url"), call.baseUrl + QStringLiteral("/index.php/s/") + share.value(QStringLiteral("token")).toString());
    }
    return result;
}

// The permissions that the user has on an item: all of them, unless it is, or lies in, something
// that another user shared. If several incoming shares cover the path, the one added last decides,
// not the closest.
int SharingBackend::grantedOn(const QString &path, const QString &user) const
{
    int granted = permissionAll;
    for (const QJsonObject &share : m_shares) {
        if (!share.value(QStringLiteral("incoming")).toBool() || share.value(QStringLiteral("uid_owner")).toString() == user) {
            continue;
        }
        const QString target = share.value(QStringLiteral("file_target")).toString();
        // The added slash keeps a share of "/Docs" from covering "/Docs2".
        if (path == target || path.startsWith(target + u'/')) {
            granted = share.value(QStringLiteral("permissions")).toInt();
        }
    }
    return granted;
}

qsizetype SharingBackend::indexOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_shares.size(); ++i) {
        // Compared as text, so an id stored as a number is found as well.
        if (m_shares.at(i).value(QStringLiteral("id")).toVariant().toString() == id) {
            return i;
        }
    }
    return -1;
}

QString SharingBackend::nextId()
{
    // The counter only grows until clear, so the id of a deleted share is not given out again
    // before that.
    return QString::number(m_nextId++);
}

} // namespace Vyn::Test
