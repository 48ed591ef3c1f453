/*
 * Holds the settings of a public link and changes them through the server. A setter starts a job
 * and leaves the member alone; the slot connected to that job stores the value once it has
 * finished. Until then the getters return the old value.
 */
#include "linkshare.h"

#include "ocssharejob.h"

namespace Vyn {

LinkShare::LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
                     const QString &ownerDisplayName, const QString &path, const QString &token, SharePermissions permissions,
                     bool isPasswordSet, const QUrl &link, const QDate &expireDate, const QString &note, const QString &label,
                     bool hideDownload)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions, {})
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _link(link)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _link;
    // Reading decoded and writing in decoded mode belong together: "/s/a%20b" becomes "/s/a
    // b/download" and is encoded once. Mixing the modes could encode the percent sign again.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

void LinkShare::setNote(const QString &note)
{
    auto *job = createJob();
    // Connected before the request is started, as in the other setters, so the result can't be
    // missed.
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNoteSet);
    job->setNote(_id, note);
}

void LinkShare::setExpireDate(const QDate &expireDate)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotExpireDateSet);
    job->setExpireDate(_id, expireDate);
}

void LinkShare::setLabel(const QString &label)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotLabelSet);
    job->setLabel(_id, label);
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto *job = createJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotHideDownloadSet);
    job->setHideDownload(_id, hideDownload);
}

void LinkShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    Q_EMIT noteSet();
}

void LinkShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    // Unlike the other slots, this one also consults the server's reply to determine the date.
    _expireDate = expireDateFromReply(reply, value);
    Q_EMIT expireDateSet();
}

void LinkShare::slotLabelSet(const QJsonDocument &, const QVariant &value)
{
    // An unchanged label is not announced.
    if (value.toString() == _label) {
        return;
    }
    _label = value.toString();
    Q_EMIT labelSet();
}

void LinkShare::slotHideDownloadSet(const QJsonDocument &, const QVariant &value)
{
    // An invalid variant would convert to false and switch the setting off, so the old value is
    // kept.
    if (!value.isValid()) {
        return;
    }
    _hideDownload = value.toBool();
    Q_EMIT hideDownloadSet();
}

} // namespace Vyn
