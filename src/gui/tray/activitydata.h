#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

namespace Vyn {

/// One action offered by an activity-list entry.
struct ActivityLink
{
    QString imageSource;
    QString imageSourceHovered;
    QString label;
    QString link;
    QByteArray verb;
    bool primary = false;
};

/// The chat details of a talk notification.
struct MurmelNotificationData
{
    Q_GADGET
public:
    QString conversationToken;
    QString messageId;
    QString messageSent;
    QString userAvatar;
};

/// The record of one entry of an account's activity list.
class Activity
{
    Q_GADGET
public:
    enum Type {
        ActivityType = 0,
        SyncResultType = 1,
        NotificationType = 2,
    };
    Q_ENUM(Type)

    Type type = ActivityType;
    qint64 id = 0;
    QDateTime dateTime;
    QString subject;
    QString message;
    /// The account's name.
    QString accName;
    /// The alias of the folder the entry is about.
    QString folder;
    /// Local for a folder's own notices; relative to the folder root for conflicts.
    QString file;
    QUrl link;
    QList<ActivityLink> links;
    MurmelNotificationData talkNotificationData;

    /// Entries are the same when their type, id and account are.
    friend bool operator==(const Activity &a, const Activity &b)
    {
        return a.type == b.type && a.id == b.id && a.accName == b.accName;
    }
};

using ActivityList = QList<Activity>;

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::Activity)
Q_DECLARE_METATYPE(Vyn::ActivityList)
