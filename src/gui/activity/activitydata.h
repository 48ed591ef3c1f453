#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QMimeType;

namespace Vyn {

class Account;
using AccountPtr = QSharedPointer<Account>;

/// One action offered by an activity row, in the row's display order.
struct ActivityLink
{
    Q_GADGET
    Q_PROPERTY(QString imageSource MEMBER imageSource)
    Q_PROPERTY(QString imageSourceHovered MEMBER imageSourceHovered)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QByteArray verb MEMBER verb)
    Q_PROPERTY(bool primary MEMBER primary)

public:
    /// The verb of the retry link of File Provider quota rows.
    static const QString FileProviderRetryUploadsVerb;
    /// The verb of the retry link of a sync folder whose server is full.
    static const QString RetryAllUploadsVerb;

    /// One element of a server JSON "actions" array.
    [[nodiscard]] static ActivityLink createFomJsonObject(const QJsonObject &obj);

    QString imageSource;
    QString imageSourceHovered;
    QString label;
    /// The action's URL.
    QString link;
    /// An HTTP verb ("GET", "POST", "PUT", "DELETE") or "WEB" / "REPLY".
    QByteArray verb;
    bool primary = false;

    friend bool operator==(const ActivityLink &, const ActivityLink &) = default;
};

/// The chat details of a chat, call or room notification.
struct MurmelNotificationData
{
    Q_GADGET
    Q_PROPERTY(QString conversationToken MEMBER conversationToken)
    Q_PROPERTY(QString messageId MEMBER messageId)
    Q_PROPERTY(QString messageSent MEMBER messageSent)
    Q_PROPERTY(QString userAvatar MEMBER userAvatar)

public:
    QString conversationToken;
    QString messageId;
    /// The text of a reply already sent from this row.
    QString messageSent;
    /// Avatar URL of the chat partner.
    QString userAvatar;

    friend bool operator==(const MurmelNotificationData &, const MurmelNotificationData &) = default;
};

/// A file preview of a server activity.
struct PreviewData
{
    Q_GADGET
    Q_PROPERTY(QString source MEMBER source)
    Q_PROPERTY(QString link MEMBER link)
    Q_PROPERTY(QString mimeType MEMBER mimeType)
    Q_PROPERTY(int fileId MEMBER fileId)
    Q_PROPERTY(QString view MEMBER view)
    Q_PROPERTY(bool isMimeTypeIcon MEMBER isMimeTypeIcon)
    Q_PROPERTY(QString filename MEMBER filename)

public:
    QString source;
    QString link;
    QString mimeType;
    int fileId = 0;
    QString view;
    bool isMimeTypeIcon = false;
    QString filename;

    friend bool operator==(const PreviewData &, const PreviewData &) = default;
};

/// One placeholder value of a rich subject.
struct RichSubjectParameter
{
    Q_GADGET
    Q_PROPERTY(QString type MEMBER type)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(QUrl link MEMBER link)

public:
    QString type;
    QString id;
    QString name;
    QString path;
    QUrl link;

    friend bool operator==(const RichSubjectParameter &, const RichSubjectParameter &) = default;
};

/// Title and subtitle of a recent-activity row of the tray popup.
struct ActivityPreviewText
{
    QString title;
    QString subtitle;
};

/**
 * The record behind every row of an account's activity list: a server activity or notification,
 * a sync result or error, a synchronised item, a local notice, or one of the list's two
 * placeholder rows. A plain value.
 *
 * A row belongs to the account whose id it carries (`accountId`); the display name is only for
 * showing, since two accounts may share one.
 */
class Activity
{
    Q_GADGET
    Q_PROPERTY(Vyn::Activity::Type type MEMBER type)
    Q_PROPERTY(Vyn::MurmelNotificationData murmelNotificationData MEMBER murmelNotificationData)
    Q_PROPERTY(QVariantMap subjectRichParameters MEMBER subjectRichParameters)

public:
    enum Type {
        DummyFetchingActivityType = 0,
        OpenSettingsNotificationType = 1,
        NotificationType = 2,
        SyncResultType = 3,
        SyncFileItemType = 4,
        ActivityType = 5,
        DummyMoreActivitiesAvailableType = 6,
    };
    Q_ENUM(Type)

    /// A rich-subject parameter with the short label the compact views show.
    struct RichSubjectPreviewParameter
    {
        QString key;
        QString type;
        QString label;
    };

    using Identifier = QPair<qlonglong, QString>;

    Type type = DummyFetchingActivityType;
    qint64 id = 0;
    QString activityKind;
    int objectId = 0;
    MurmelNotificationData murmelNotificationData;
    QString objectType;
    QString objectName;
    QString subject;
    QString richSubjectTemplate;
    /// Placeholder key to RichSubjectParameter, ordered by key.
    QVariantMap subjectRichParameters;
    QString richSubjectText;
    QString message;
    QString folderAlias;
    QString filePath;
    /// For a synchronised rename or move ("file_renamed"): the item's new path, relative to the
    /// sync folder like filePath, which keeps the old one.
    QString renameTarget;
    QUrl link;
    QDateTime dateTime;
    qint64 expiryMsecs = -1;
    QString accountDisplayName;
    /// The id of the account the row belongs to (Account::id).
    QString accountId;
    QString icon;
    bool isCurrentUserFileActivity = false;
    QList<PreviewData> previews;
    /// A SyncFileItem::Status value; 0 and 13 mean no problem.
    int syncItemStatus = 0;
    /// A SyncResult::Status value.
    int syncRunStatus = 0;
    QList<ActivityLink> links;
    bool shouldNotify = true;

    /// (id, account id): a key for the row.
    [[nodiscard]] Identifier ident() const { return {id, accountId}; }

    /// One element of a server activity page or notification list, for that account.
    [[nodiscard]] static Activity fromActivityJson(const QJsonObject &json, const AccountPtr &account);
    /// Server-relative path of the server's file-type icon for a MIME type.
    [[nodiscard]] static QString relativeServerFileTypeIconPath(const QMimeType &mimeType);
    /// Resolves a server link against the account URL: a link without host takes the account's
    /// scheme and host, one without port the account's port. Empty when the text does not parse.
    [[nodiscard]] static QUrl resolveLink(const QString &text, const QUrl &accountUrl);

    // Presentation helpers for the compact views.
    [[nodiscard]] bool isSyncIssue() const;
    [[nodiscard]] bool isRecentActivityPreviewCandidate() const;
    [[nodiscard]] bool isNotificationPreviewCandidate() const;
    [[nodiscard]] bool isDismissableActivity() const;
    /// The links the row offers as actions, with their positions in `links`; examines the links
    /// up to and including position maxCount (all of them for a negative maxCount).
    [[nodiscard]] QList<QPair<int, ActivityLink>> activityActionMetadata(int maxCount) const;
    [[nodiscard]] static QVariantMap notificationPreviewAction(const QString &label, const QString &actionType, int actionIndex, const QByteArray &verb);
    [[nodiscard]] QVariantList notificationPreviewActions() const;
    [[nodiscard]] QString activitySubjectText() const;
    [[nodiscard]] QString compactNotificationTitle() const;
    [[nodiscard]] QString subjectWithoutRichParameter(const QString &key) const;
    [[nodiscard]] static QString normalizedPreviewText(const QString &text);
    [[nodiscard]] static QString compactPathLabel(const QString &path);
    [[nodiscard]] static QString richSubjectParameterLabel(const RichSubjectParameter &parameter);
    [[nodiscard]] static QList<RichSubjectPreviewParameter> richSubjectPreviewParameters(const QVariantMap &parameters);
    [[nodiscard]] static RichSubjectPreviewParameter firstRichSubjectPreviewParameterByType(
        const QList<RichSubjectPreviewParameter> &parameters, const QStringList &types);
    [[nodiscard]] RichSubjectPreviewParameter firstRichSubjectPreviewObjectParameter() const;
    [[nodiscard]] ActivityPreviewText recentActivityPreviewText() const;
    [[nodiscard]] QString recentActivitySystemIconName() const;
};

/// Rows are the same when their type, id and account are; nothing else is compared.
bool operator==(const Activity &a, const Activity &b);
inline bool operator!=(const Activity &a, const Activity &b) { return !(a == b); }
/// Newest first: a is "less" when it happened later than b.
bool operator<(const Activity &a, const Activity &b);
bool operator>(const Activity &a, const Activity &b);

using ActivityList = QList<Activity>;

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::Activity)
Q_DECLARE_METATYPE(Vyn::ActivityList)
Q_DECLARE_METATYPE(Vyn::ActivityLink)
Q_DECLARE_METATYPE(Vyn::MurmelNotificationData)
Q_DECLARE_METATYPE(Vyn::PreviewData)
Q_DECLARE_METATYPE(Vyn::RichSubjectParameter)
