#pragma once

#include "ocsjob.h"

#include <QDate>
#include <QMap>
#include <QVariant>

namespace Vyn {

/**
 * The share requests of the server's sharing interface ("ocs/v2.php/apps/files_sharing/api/v1/
 * shares"): listing, creating, changing and deleting shares.
 *
 * Each operation sets the request up and starts the job, so one job carries one request. The
 * answer comes as shareJobFinished with the value that was set (a change operation's new
 * value, read back by the share records), a failure as ocsError.
 */
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    /// "ocs/v2.php/apps/files_sharing/api/v1/shares"
    static const QString _pathForSharesRequest;

    explicit OcsShareJob(const AccountPtr &account);

    /// The shares of @p path, also those others made on it; a 404 answer counts as none.
    void getShares(const QString &path, const QMap<QString, QString> &params = {});
    /// The shares that others granted the user on @p path.
    void getSharedWithMe(const QString &path);
    /// A public link; empty name and password are left out. A 403 answer (a password is
    /// required) reaches shareJobFinished.
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    /// A public link through which files can only be dropped in (permissions 4).
    void createSecureFileDropLinkShare(const QString &path, const QString &name, const QString &password);
    /// A share with a recipient of @p shareType (a Share::ShareType value).
    void createShare(const QString &path, int shareType, const QString &shareWith, uint permissions, const QString &password = {});
    void deleteShare(const QString &shareId);
    /// An invalid date removes the expiry date.
    void setExpireDate(const QString &shareId, const QDate &date);
    /// An empty password removes it.
    void setPassword(const QString &shareId, const QString &password);
    void setNote(const QString &shareId, const QString &note);
    void setPermissions(const QString &shareId, uint permissions);
    void setLabel(const QString &shareId, const QString &label);
    void setHideDownload(const QString &shareId, bool hideDownload);

Q_SIGNALS:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);

private:
    void createLink(const QString &path, const QString &name, const QString &password, const QString &permissions);
    /// A PUT of one parameter to the share @p shareId; @p value comes back with the answer.
    void updateShare(const QString &shareId, const QString &name, const QString &text, const QVariant &value);

    QVariant _value;
};

} // namespace Vyn
