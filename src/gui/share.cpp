/*
 * Turns changes to a share into server requests and carries their results into the record. A
 * setter starts a job and returns; later the job's finish signal reaches the matching slot, which
 * updates the field before it emits, or its error signal is passed on. The static functions work
 * without a record: they match server paths to sync folders, schedule those folders and read
 * expiry dates.
 */
#include "share.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "ocssharejob.h"

#include "csync/utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcShare, "holvane.gui.sharing", QtInfoMsg)
} // namespace

Share::Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner, const QString &ownerDisplayName,
             const QString &path, ShareType shareType, bool isPasswordSet, SharePermissions permissions, ShareePtr shareWith)
    : _account(std::move(account))
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(std::move(shareWith))
{
}

// Takes the server's raw number, which may lie outside the enum. ShareManager::parseShares makes a
// UserGroupShare of what passes here.
bool Share::isShareTypeUserGroupEmailRoomOrRemote(int type)
{
    switch (type) {
    case TypeUser:
    case TypeGroup:
    case TypeEmail:
    case TypeRoom:
    case TypeRemote:
        return true;
    default:
        return false;
    }
}

OcsShareJob *Share::createJob()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    return job;
}

void Share::setPassword(const QString &password)
{
    // Not through createJob(), which would also report a failure as serverError; a refused
    // password comes as passwordSetError alone.
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(_id, password);
}

void Share::setPermissions(SharePermissions permissions)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    job->setPermissions(_id, permissions.toInt());
}

void Share::deleteShare()
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    job->deleteShare(_id);
}

void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    _isPasswordSet = !value.toString().isEmpty();
    Q_EMIT passwordSet();
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    Q_EMIT passwordSetError(statusCode, message);
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    _permissions = SharePermissions::fromInt(value.toUInt());
    Q_EMIT permissionsSet();
}

void Share::slotDeleted()
{
    // Done before the signal, whose receivers may drop the last reference to this record.
    refreshSharedItemFolder(_account, _path);
    Q_EMIT shareDeleted();
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    Q_EMIT serverError(statusCode, message);
}

// The at() in the last test stays in range: once the prefix matches and the sizes differ,
// sharePath is the longer one. A remote path of "/" passes through the endsWith test instead.
bool Share::remotePathHolds(const QString &remotePath, const QString &sharePath)
{
    if (!sharePath.startsWith(remotePath)) {
        return false;
    }
    // On a segment boundary: "/Photos" holds "/Photos/a" but not "/Photos2".
    return sharePath.size() == remotePath.size() || remotePath.endsWith(QLatin1Char('/')) || sharePath.at(remotePath.size()) == QLatin1Char('/');
}

void Share::refreshSharedItemFolder(const AccountPtr &account, const QString &sharePath)
{
    const auto &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (!folder->accountState() || folder->accountState()->account() != account || !remotePathHolds(folder->remotePath(), sharePath)) {
            continue;
        }
        const QString root = folder->remotePathTrailingSlash();
        // With the remote path "/Photos" and root "/Photos/", "/Photos/a/b" gives "a/b", while
        // "/Photos" itself is shorter than root and gives an empty path, the top of the folder.
        const QString relativePath = sharePath.size() > root.size() ? sharePath.mid(root.size()) : QString();
        // Recorded in the journal before the sync is scheduled, so that the sync finds it. A
        // failure is just logged, and the sync is scheduled all the same.
        if (!folder->journalDb().schedulePathForRemoteDiscovery(relativePath)) {
            qCWarning(lcShare) << "Could not have the next sync of" << folder->alias() << "read" << relativePath << "again";
        }
        folder->scheduleThisFolderSoon();
    }
}

QDate Share::expireDateFromJson(const QJsonValue &value)
{
    if (!value.isString()) {
        return {};
    }
    return QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
}

QDate Share::expireDateFromReply(const QJsonDocument &reply, const QVariant &requested)
{
    const QJsonValue expiration = reply.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject().value(QLatin1String("expiration"));
    // The requested date counts only when the server sent no text; text that does not parse gives
    // a null date instead.
    return expiration.isString() ? expireDateFromJson(expiration) : requested.toDate();
}

} // namespace Vyn
