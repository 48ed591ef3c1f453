/*
 * Fetches and creates shares on the server and turns its JSON answers into Share records. Requests
 * are jobs from createJob(), whose errors come out as serverError; a finished job reaches a slot
 * that checks the answer, parses it and emits the records. createShare() needs two requests in a
 * row, the first to learn what the user may pass on. After a creation, the sync folders holding
 * the item are told to read it again. The fetched and created records are not kept here; they live
 * on with whoever holds their shared pointers.
 */
#include "sharemanager.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "ocssharejob.h"

#include "csync/utility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrlQuery>

#include <limits>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSharing, "holvane.gui.sharing", QtInfoMsg)

QJsonValue ocsDataOf(const QJsonDocument &reply)
{
    // A missing or mistyped member on the way reads as an empty object, so a malformed answer
    // shows up in the callers as an empty array or a value that is no object.
    return reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data"));
}

/// A server value as text: a number as its decimal digits (also past 2^53), text as it is.
QString jsonText(const QJsonValue &value)
{
    constexpr qint64 notAnInteger = std::numeric_limits<qint64>::min();
    // toInteger() hands back its default for a number with a fraction, so the smallest qint64
    // marks "not an integer": 42 becomes "42" here, while 1.5 goes on to the conversion below. A
    // null or missing value ends as empty text.
    if (value.isDouble() && value.toInteger(notAnInteger) != notAnInteger) {
        return QString::number(value.toInteger());
    }
    return value.toVariant().toString();
}

/// What every kind of share has, read from the server's share object; missing or mistyped
/// members give empty values.
struct ShareFields
{
    // ownerText chooses how the three owner members are read: jsonText turns a numeric user id
    // 1001 into "1001", while the reader that parseLinkShare passes accepts text alone and gives
    // an empty string for a number. A missing share_type reads as 0, which is TypeUser, and
    // missing permissions as none.
    ShareFields(const QJsonObject &data, QString (*ownerText)(const QJsonValue &))
        : id(jsonText(data.value(QLatin1String("id"))))
        , uidOwner(ownerText(data.value(QLatin1String("uid_owner"))))
        , uidFileOwner(ownerText(data.value(QLatin1String("uid_file_owner"))))
        , ownerDisplayName(ownerText(data.value(QLatin1String("displayname_owner"))))
        , path(data.value(QLatin1String("path")).toString())
        , shareType(data.value(QLatin1String("share_type")).toInt())
        , permissions(SharePermissions::fromInt(uint(data.value(QLatin1String("permissions")).toInt())))
        , expireDate(Share::expireDateFromJson(data.value(QLatin1String("expiration"))))
        , note(data.value(QLatin1String("note")).toString())
    {
    }

    QString id;
    QString uidOwner;
    QString uidFileOwner;
    QString ownerDisplayName;
    QString path;
    int shareType;
    SharePermissions permissions;
    QDate expireDate;
    QString note;
};

// The share type is cast straight to Sharee::Type, so both enums must number their kinds alike.
// parseLinkShare does not use this, as a link's share_with names no recipient.
ShareePtr recipientOf(const QJsonObject &data)
{
    return ShareePtr::create(data.value(QLatin1String("share_with")).toString(), data.value(QLatin1String("share_with_displayname")).toString(),
                             Sharee::Type(data.value(QLatin1String("share_type")).toInt()));
}

bool passwordSetOf(const QJsonObject &data)
{
    return !data.value(QLatin1String("password")).toString().isEmpty();
}
} // namespace

ShareManager::ShareManager(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

OcsShareJob *ShareManager::createJob()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    return job;
}

void ShareManager::fetchShares(const QString &path)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    job->getShares(path);
}

void ShareManager::fetchSharedWithMe(const QString &path)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    job->getSharedWithMe(path);
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createLinkShare(path, name, password);
}

void ShareManager::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createSecureFileDropLinkShare(path, name, password);
}

// Asks first what was shared with the user at this path, then creates the share from that answer;
// if the first request fails, serverError is emitted and no share is created. The lambda holds
// copies of the arguments because it runs after this call has returned. With the manager as its
// context, it is dropped if the manager is deleted first.
void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith, SharePermissions permissions,
                               const QString &password)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [=, this](const QJsonDocument &reply) {
        // What others granted the user on the item bounds what the new share may grant.
        const QJsonArray sharedWithMe = ocsDataOf(reply).toArray();
        // Stays at this value when no entry's file_target equals the path, and the requested
        // permissions then go out unchanged. With several matches the last one counts.
        uint existing = SharePermissionAll;
        for (const QJsonValue &element : sharedWithMe) {
            const QJsonObject share = element.toObject();
            if (share.value(QLatin1String("file_target")) == QJsonValue(path)) {
                existing = uint(share.value(QLatin1String("permissions")).toInt());
            }
        }
        uint requested = permissions.toInt();
        if (!sharedWithMe.isEmpty() && existing != SharePermissionAll) {
            // With existing at 17 (read and reshare), a request for 31 (everything) becomes 17,
            // and one for 3 (read and edit) becomes 3 & 17 = 1.
            requested = (requested != SharePermissionAll ? requested : existing) & existing;
        }

        auto *creation = createJob();
        connect(creation, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
        creation->createShare(path, shareType, shareWith, requested, password);
    });
    job->getSharedWithMe(path);
}

// Sends no request: the outcome is a serverError, with code 0 when no sync folder of this account
// holds the path and -1 when one does.
void ShareManager::createE2EeShareJob(const QString &path, const ShareePtr &sharee, SharePermissions permissions, const QString &password)
{
    Q_UNUSED(sharee)
    Q_UNUSED(permissions)
    Q_UNUSED(password)
    const Folder *holder = nullptr;
    for (const Folder *folder : FolderMan::instance()->map()) {
        if (folder->accountState() && folder->accountState()->account() == _account && Share::remotePathHolds(folder->remotePath(), path)) {
            holder = folder;
        }
    }
    if (!holder) {
        Q_EMIT serverError(0, tr("Failed creating share"));
        return;
    }
    // Sharing there means adding the recipient to the folder's encrypted metadata first, which
    // this client does not keep.
    qCWarning(lcSharing) << "Cannot share" << path << "in the end-to-end encrypted folder" << holder->alias();
    Q_EMIT serverError(-1, tr("Items in end-to-end encrypted folders cannot be shared with this client."));
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    if (const auto shares = takeShares(reply)) {
        Q_EMIT sharesFetched(*shares);
    }
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    if (const auto shares = takeShares(reply)) {
        Q_EMIT sharedWithMeFetched(*shares);
    }
}

// The count is checked before records are made, and a list that is too long is refused whole, not
// cut. nullopt means that the error has already been emitted; an empty list is a valid result,
// which the callers still pass on.
std::optional<QList<SharePtr>> ShareManager::takeShares(const QJsonDocument &reply)
{
    const qsizetype count = ocsDataOf(reply).toArray().size();
    if (count > maxShares) {
        qCWarning(lcSharing) << "The server listed" << count << "shares, more than" << maxShares;
        Q_EMIT serverError(0, tr("The server listed more shares than can be shown (%1).").arg(count));
        return std::nullopt;
    }
    return parseShares(reply);
}

std::optional<QJsonObject> ShareManager::createdShare(const QJsonDocument &reply)
{
    const QJsonValue data = ocsDataOf(reply);
    // The parsers read missing members as empty, so without this check an answer holding no object
    // would become a record with an empty id and path.
    if (!data.isObject()) {
        qCWarning(lcSharing) << "The answer to a new share holds no share";
        Q_EMIT serverError(0, tr("The server's answer could not be read."));
        return std::nullopt;
    }
    return data.toObject();
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // A 403 arrives here through the finish signal, not as an error, and has to be caught before
    // the data is read: it asks for a password, and there is no share to parse.
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        Q_EMIT linkShareRequiresPassword(message);
        return;
    }
    const auto data = createdShare(reply);
    if (!data) {
        return;
    }
    const auto share = parseLinkShare(*data);
    Q_EMIT linkShareCreated(share);
    // The local pointer keeps the record alive even if the signal's receivers drop theirs. The
    // path is the one in the server's answer.
    Share::refreshSharedItemFolder(_account, share->path());
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    const auto data = createdShare(reply);
    if (!data) {
        return;
    }
    // This makes a plain Share whatever the type, so the new record carries no expiry date or
    // note; a UserGroupShare comes from parseShares.
    const auto share = parseShare(*data);
    Q_EMIT shareCreated(share);
    Share::refreshSharedItemFolder(_account, share->path());
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    // The answer itself is never logged: it holds link tokens and password hashes.
    const QJsonArray data = ocsDataOf(reply).toArray();
    qCDebug(lcSharing) << "Fetched" << data.size() << "shares";

    QList<SharePtr> shares;
    shares.reserve(data.size());
    for (const QJsonValue &element : data) {
        if (!element.isObject()) {
            continue;
        }
        const QJsonObject object = element.toObject();
        // The type picks the class: 0 (user) gives a UserGroupShare, 3 a LinkShare, and 7 (team),
        // like an unknown number, a plain Share.
        const int shareType = object.value(QLatin1String("share_type")).toInt();
        if (Share::isShareTypeUserGroupEmailRoomOrRemote(shareType)) {
            shares.append(parseUserGroupShare(object));
        } else if (shareType == Share::TypeLink) {
            shares.append(parseLinkShare(object));
        } else {
            shares.append(parseShare(object));
        }
    }
    qCDebug(lcSharing) << "Sending " << shares.size() << "shares";
    return shares;
}

SharePtr ShareManager::parseShare(const QJsonObject &data) const
{
    const ShareFields fields(data, jsonText);
    return SharePtr::create(_account, fields.id, fields.uidOwner, fields.uidFileOwner, fields.ownerDisplayName, fields.path,
                            Share::ShareType(fields.shareType), passwordSetOf(data), fields.permissions, recipientOf(data));
}

QSharedPointer<UserGroupShare> ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    const ShareFields fields(data, jsonText);
    return QSharedPointer<UserGroupShare>::create(_account, fields.id, fields.uidOwner, fields.uidFileOwner, fields.ownerDisplayName,
                                                  fields.path, Share::ShareType(fields.shareType), passwordSetOf(data), fields.permissions,
                                                  recipientOf(data), fields.expireDate, fields.note);
}

// The link's address is the answer's "url" if there is one. Otherwise it is built from the token
// and the account's URL, in a form that depends on the server's version: for the token "abc",
// index.php/s/abc or public.php?service=files&t=abc.
QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    const ShareFields fields(data, [](const QJsonValue &value) { return value.toString(); });
    const QString token = data.value(QLatin1String("token")).toString();
    QUrl link;
    // Presence alone decides: a null or empty "url" is taken too and gives an empty link, with no
    // fallback to the token.
    if (data.contains(QLatin1String("url"))) {
        link = QUrl(data.value(QLatin1String("url")).toString(), QUrl::TolerantMode);
    } else if (_account->serverVersionInt() >= 0x080000) {
        link = Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + token);
    } else {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        link = Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query);
    }
    // A link's "share_with" holds its password's hash when it has one.
    const bool isPasswordSet = data.value(QLatin1String("share_with")).isString();
    // hide_download has to be the number 1: true or the text "1" reads as 0 and counts as not
    // hidden.
    return QSharedPointer<LinkShare>::create(_account, fields.id, fields.uidOwner, fields.uidFileOwner, fields.ownerDisplayName,
                                             fields.path, token, fields.permissions, isPasswordSet, link, fields.expireDate, fields.note,
                                             data.value(QLatin1String("label")).toString(),
                                             data.value(QLatin1String("hide_download")).toInt() == 1);
}

} // namespace Vyn
