#pragma once

#include "share.h"

namespace Vyn {

/// A share with a recipient (a user, group, e-mail address, conversation or federated
/// recipient): a note to the recipient and an expiry date.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate NOTIFY expireDateSet)

public:
    UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
                   const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
                   SharePermissions permissions, ShareePtr shareWith, const QDate &expireDate, const QString &note);

    [[nodiscard]] QString getNote() const { return _note; }
    /// Null when the share does not expire.
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }

public Q_SLOTS:
    /// A failure comes as noteSetError.
    void setNote(const QString &note);
    /// The date it has already is not sent again: expireDateSet comes at once.
    void setExpireDate(const QDate &date);

Q_SIGNALS:
    void noteSet();
    void noteSetError();
    void expireDateSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _note;
    QDate _expireDate;
};

} // namespace Vyn
