/*
 * Changes the note and expiry date of a share through server jobs. The setters leave the stored
 * values alone; the slots run when a job has finished, store the new value and then emit the
 * signal, so the getters return the old value until then.
 */
#include "usergroupshare.h"

#include "ocssharejob.h"

namespace Vyn {

UserGroupShare::UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
                               const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
                               SharePermissions permissions, ShareePtr shareWith, const QDate &expireDate, const QString &note)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet, permissions, std::move(shareWith))
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::setNote(const QString &note)
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotNoteSet);
    connect(job, &OcsJob::ocsError, this, [this] { Q_EMIT noteSetError(); });
    job->setNote(_id, note);
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    // Two null dates compare equal, so removing an expiry that is not set also ends here, with the
    // signal but without a request.
    if (date == _expireDate) {
        Q_EMIT expireDateSet();
        return;
    }
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotExpireDateSet);
    job->setExpireDate(_id, date);
}

void UserGroupShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    Q_EMIT noteSet();
}

void UserGroupShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    // The stored date comes from expireDateFromReply(), which gets the server's reply as well as
    // the value.
    _expireDate = expireDateFromReply(reply, value);
    Q_EMIT expireDateSet();
}

} // namespace Vyn
