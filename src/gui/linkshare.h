#pragma once

#include "share.h"

#include <QUrl>

namespace Vyn {

/// A public link to an item: its token and page, and the settings only links have.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString token READ getToken CONSTANT)
    Q_PROPERTY(QString note READ getNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QString label READ getLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicUpload NOTIFY permissionsSet)
    Q_PROPERTY(bool publicCanReadDirectory READ getShowFileListing NOTIFY permissionsSet)

public:
    LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner, const QString &ownerDisplayName,
              const QString &path, const QString &token, SharePermissions permissions, bool isPasswordSet, const QUrl &link,
              const QDate &expireDate, const QString &note, const QString &label, bool hideDownload);

    /// The link's page.
    [[nodiscard]] QUrl getLink() const { return _link; }
    /// The link's page with "/download" appended to its path.
    [[nodiscard]] QUrl getDirectDownloadLink() const;
    /// Whether the link lets files be uploaded (permissions include create).
    [[nodiscard]] bool getPublicUpload() const { return _permissions.testFlag(SharePermissionCreate); }
    /// Whether the link lets a folder be listed (permissions include read).
    [[nodiscard]] bool getShowFileListing() const { return _permissions.testFlag(SharePermissionRead); }
    [[nodiscard]] QString getNote() const { return _note; }
    /// Shown with the link's entry when not empty.
    [[nodiscard]] QString getLabel() const { return _label; }
    [[nodiscard]] bool getHideDownload() const { return _hideDownload; }
    /// Null when the link does not expire.
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }
    [[nodiscard]] QString getToken() const { return _token; }

public Q_SLOTS:
    void setNote(const QString &note);
    /// An invalid date removes the expiry date.
    void setExpireDate(const QDate &expireDate);
    void setLabel(const QString &label);
    void setHideDownload(bool hideDownload);

Q_SIGNALS:
    void expireDateSet();
    void noteSet();
    void labelSet();

private Q_SLOTS:
    void slotNoteSet(const QJsonDocument &reply, const QVariant &value);
    void slotExpireDateSet(const QJsonDocument &reply, const QVariant &value);
    void slotLabelSet(const QJsonDocument &reply, const QVariant &value);
    void slotHideDownloadSet(const QJsonDocument &reply, const QVariant &value);

private:
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _link;
    QString _label;
    bool _hideDownload;
};

} // namespace Vyn
