#pragma once

#include "linkshare.h"
#include "share.h"
#include "usergroupshare.h"

#include <QJsonObject>
#include <QList>
#include <QObject>

#include <optional>

class QJsonDocument;

namespace Vyn {

/**
 * One account's door to the server's sharing interface: fetches the shares of a path and those
 * that others granted the user on it, creates public links, secure file drop links and shares
 * with recipients, and turns the server's answers into share records.
 *
 * Every operation sends its own requests and reports through a signal; the manager keeps
 * nothing between requests. Every failure ends in serverError with the server's status code
 * and message; an answer that cannot be read (no share object, more than maxShares shares)
 * is a failure too.
 */
class ShareManager : public QObject
{
    Q_OBJECT
public:
    /// The most shares of one answer taken in; a longer list is reported as an error.
    static constexpr qsizetype maxShares = 10000;

    explicit ShareManager(AccountPtr account, QObject *parent = nullptr);

    /// Answered by sharesFetched.
    void fetchShares(const QString &path);
    /// Answered by sharedWithMeFetched.
    void fetchSharedWithMe(const QString &path);
    /// Answered by linkShareCreated, or linkShareRequiresPassword when the server insists on one.
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    /// A link through which files can only be dropped in; answered as createLinkShare.
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    /**
     * A share with a recipient, answered by shareCreated. On an item that others shared with
     * the user it asks for no more than they granted: the desired permissions limited to the
     * granted ones (the granted ones themselves when all are desired).
     */
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith, SharePermissions permissions,
                     const QString &password = {});
    /// A share with a recipient on an item of an end-to-end-encrypted folder. This client keeps
    /// no encrypted folders' metadata, so the answer is always serverError with a text that
    /// says so (or that no sync folder holds the path).
    void createE2EeShareJob(const QString &path, const ShareePtr &sharee, SharePermissions permissions, const QString &password = {});

    /// The records of a share list answer ("ocs"/"data"), in the server's order; elements that
    /// are no objects are left out.
    [[nodiscard]] QList<SharePtr> parseShares(const QJsonDocument &reply) const;
    [[nodiscard]] SharePtr parseShare(const QJsonObject &data) const;
    [[nodiscard]] QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    [[nodiscard]] QSharedPointer<UserGroupShare> parseUserGroupShare(const QJsonObject &data) const;

Q_SIGNALS:
    void shareCreated(const Vyn::SharePtr &share);
    void linkShareCreated(const QSharedPointer<Vyn::LinkShare> &share);
    void sharesFetched(const QList<Vyn::SharePtr> &shares);
    void sharedWithMeFetched(const QList<Vyn::SharePtr> &shares);
    void serverError(int code, const QString &message);
    /// The server refused a link without password; @p message is its text.
    void linkShareRequiresPassword(const QString &message);

private Q_SLOTS:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);

private:
    OcsShareJob *createJob();
    /// The share list of @p reply, or nothing (after serverError) when it is too long to take in.
    [[nodiscard]] std::optional<QList<SharePtr>> takeShares(const QJsonDocument &reply);
    /// The share object of a creation answer, or nothing (after serverError) when it has none.
    [[nodiscard]] std::optional<QJsonObject> createdShare(const QJsonDocument &reply);

    AccountPtr _account;
};

} // namespace Vyn
