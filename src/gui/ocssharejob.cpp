/*
 * Translates share operations into OCS requests on one collection path. The constructor sets that
 * path; operations on an existing share append its id, the others describe the item in parameters.
 * Link creation goes through createLink(), changes through updateShare(), and both end in start().
 * Path segments and parameters accumulate in the job, so a second operation on the same object
 * would mix with the first.
 */
#include "ocssharejob.h"

namespace Vyn {

const QString OcsShareJob::_pathForSharesRequest = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");

namespace {
// The shareType value sent for public links, as text because parameters are strings.
const QString shareLinkType = QStringLiteral("3");
} // namespace

OcsShareJob::OcsShareJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(_pathForSharesRequest);
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::getShares(const QString &path, const QMap<QString, QString> &params)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    // Inserted after the defaults, so a caller's "path" or "reshares" entry replaces the one set
    // above.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        addParam(it.key(), it.value());
    }
    // Older servers answer 404 for an item without shares.
    addPassStatusCode(404);
    start();
}

void OcsShareJob::getSharedWithMe(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    createLink(path, name, password, QString());
}

void OcsShareJob::createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password)
{
    createLink(path, name, password, QStringLiteral("4"));
}

void OcsShareJob::createLink(const QString &path, const QString &name, const QString &password, const QString &permissions)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), shareLinkType);
    // Optional values are left out when empty rather than sent as empty parameters; without
    // permissions the choice stays with the server.
    if (!permissions.isEmpty()) {
        addParam(QStringLiteral("permissions"), permissions);
    }
    if (!name.isEmpty()) {
        addParam(QStringLiteral("name"), name);
    }
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    // The server's demand for a password; the share manager reads it from the answer.
    addPassStatusCode(403);
    start();
}

// Unlike for links, 403 is not added to the accepted codes here, so such an answer ends in
// ocsError.
void OcsShareJob::createShare(const QString &path, int shareType, const QString &shareWith, uint permissions, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(shareType));
    addParam(QStringLiteral("shareWith"), shareWith);
    addParam(QStringLiteral("permissions"), QString::number(permissions));
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    // Share "42" is addressed as ".../shares/42"; the id is all the server gets, as a DELETE
    // carries no parameters.
    appendPath(shareId);
    setVerb("DELETE");
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    // The server gets text such as "2030-01-05", or an empty string for an invalid date, while the
    // QDate itself comes back with the answer.
    updateShare(shareId, QStringLiteral("expireDate"), date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(), date);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    updateShare(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    updateShare(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setPermissions(const QString &shareId, uint permissions)
{
    updateShare(shareId, QStringLiteral("permissions"), QString::number(permissions), permissions);
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    updateShare(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    // Sent as a word, but handed back to the receiver as a bool.
    updateShare(shareId, QStringLiteral("hideDownload"), hideDownload ? QStringLiteral("true") : QStringLiteral("false"), hideDownload);
}

void OcsShareJob::updateShare(const QString &shareId, const QString &name, const QString &text, const QVariant &value)
{
    appendPath(shareId);
    setVerb("PUT");
    addParam(name, text);
    // Kept before the request starts, since jobDone() passes it on with the answer.
    _value = value;
    start();
}

void OcsShareJob::jobDone(const QJsonDocument &reply)
{
    // For listing, creating and deleting, _value was never set and goes out as an invalid
    // QVariant.
    Q_EMIT shareJobFinished(reply, _value);
}

} // namespace Vyn
