// The refresh and notification side of User: polling with a throttle or push, the server
// notification fetch, desktop and call notifications, and notification actions.

#include "user.h"

#include "accountmanager.h"
#include "activity/activitypresenter.h"
#include "activity/notificationhandler.h"
#include "notificationconfirmjob.h"

#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "libsync/pushnotifications.h"
#include "libsync/userstatusconnector.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcUserNotifications, "holvane.gui.activity", QtInfoMsg)

/// Set once a debug incoming call has been raised in this process.
bool debugCallHandled = false;

/// The push capability bits that replace polling.
constexpr int pushActivitiesBit = 2;
// Both bits are required together: a value of 6 contains 2 and 4 and allows push, while 2 or 4
// alone leaves the user on polling.
constexpr int pushNotificationsBit = 4;

/// Marks a notification action job once its answer has been counted, so that a job that reports
/// both a network error and its end is counted once.
constexpr const char answeredProperty[] = "vyn_answered";
// Holds the activity an action was sent for. The reply slots learn from the job which notification
// they are about.
constexpr const char activityProperty[] = "vyn_activity";

} // namespace

// Gates the activity refreshes: they need a connection and a visible surface to show the result
// on. Notifications are fetched without the visibility condition, since they are announced on the
// desktop too.
bool User::isConnectedAndVisible() const
{
    return _accountState && _accountState->isConnected() && ActivityPresenter::instance()
        && ActivityPresenter::instance()->isActivitySurfaceVisible();
}

// Goes past the throttle of slotRefresh and does not touch its time stamp.
void User::slotRefreshImmediately()
{
    if (isConnectedAndVisible())
        slotRefreshActivities();
    slotRefreshNotifications();
}

// The regular refresh. The user status is requested on each call; activities and notifications are
// held back by a time stamp per account state as long as push is not ready.
void User::slotRefresh()
{
    slotRefreshUserStatus();

    if (checkPushNotificationsAreReady()) {
        // Pushes drive the notifications; only the activities are refreshed here, and the next
        // refresh after push went away is not held back.
        if (isConnectedAndVisible())
            slotRefreshActivities();
        _timeSinceLastCheck[_accountState.data()] = -1;
        return;
    }

    // A stamp of -1, also the default for a missing entry, means that there is nothing to wait
    // for. Otherwise more than the throttle time must have passed; exactly that time is still too
    // early.
    const qint64 last = _timeSinceLastCheck.value(_accountState.data(), -1);
    const qint64 elapsed = last < 0 ? -1 : monotonicNow() - last;
    if (last < 0 || elapsed > notificationRefreshThrottleMsecs) {
        // Returns before the stamp is written. An attempt made while offline therefore does not
        // delay the first refresh after the connection is back.
        if (!_accountState || !_accountState->isConnected())
            return;
        if (isConnectedAndVisible())
            slotRefreshActivities();
        slotRefreshNotifications();
        _timeSinceLastCheck[_accountState.data()] = monotonicNow();
    } else {
        qCDebug(lcUserNotifications) << "Do not check as last check is only secs ago: " << elapsed / 1000;
    }
}

void User::slotRefreshActivities()
{
    if (isConnectedAndVisible())
        _activityModel->slotRefreshActivity();
}

void User::slotRefreshActivitiesInitial()
{
    if (isConnectedAndVisible())
        _activityModel->slotRefreshActivityInitial();
}

void User::slotRefreshActivityPreview()
{
    if (!isConnectedAndVisible())
        return;
    // The first preview loads the initial activities, later ones refresh them. A call within the
    // throttle time returns without moving the stamp, so frequent calls cannot push the next
    // refresh further away.
    if (_activityPreviewTime >= 0) {
        if (monotonicNow() - _activityPreviewTime < activityPreviewThrottleMsecs)
            return;
        _activityModel->slotRefreshActivity();
    } else {
        _activityModel->slotRefreshActivityInitial();
    }
    _activityPreviewTime = monotonicNow();
}

void User::slotRefreshUserStatus()
{
    if (!_accountState || !_accountState->isConnected())
        return;
    if (const auto connector = account()->userStatusConnector())
        connector->fetchUserStatus();
}

// With push ready there is no timer to start. Otherwise starting a running timer restarts it with
// the new interval, so repeated calls do not add up. An interval of 30000 is logged as 30 seconds.
void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    if (checkPushNotificationsAreReady())
        return;
    qCDebug(lcUserNotifications) << "Starting Notification refresh timer with " << interval.count() / 1000 << " sec interval";
    _notificationCheckTimer.start(interval);
}

// --- push ----------------------------------------------------------------------------------------

bool User::checkPushNotificationsAreReady()
{
    const AccountPtr acc = account();
    if (!acc)
        return false;
    const int bits = acc->capabilities().availablePushNotifications();
    PushNotifications *push = acc->pushNotifications();
    if ((bits & pushActivitiesBit) && (bits & pushNotificationsBit) && push && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    // Unique because this line is reached on each refresh without push. Plain connections would
    // pile up, and the ready slot would then run once for each of them.
    connect(acc.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady, Qt::UniqueConnection);
    return false;
}

void User::slotPushNotificationsReady()
{
    qCInfo(lcUserNotifications) << "Push notifications are ready.";
    // The timer and push would otherwise both trigger notification fetches.
    if (_notificationCheckTimer.isActive())
        _notificationCheckTimer.stop();
    connectPushNotifications();
}

void User::connectPushNotifications()
{
    const AccountPtr acc = account();
    if (!acc)
        return;
    // Unique connections make this method repeatable; it is called again on each refresh while
    // push is ready.
    connect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications, Qt::UniqueConnection);
    // The push object is asked for anew on each call, so a push object that replaced an earlier
    // one is connected as well.
    if (PushNotifications *push = acc->pushNotifications()) {
        connect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification, Qt::UniqueConnection);
        connect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity, Qt::UniqueConnection);
        connect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges, Qt::UniqueConnection);
        connect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges, Qt::UniqueConnection);
    }
}

void User::slotDisconnectPushNotifications()
{
    const AccountPtr acc = account();
    if (acc) {
        disconnect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications);
        if (PushNotifications *push = acc->pushNotifications()) {
            disconnect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification);
            disconnect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity);
            disconnect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges);
            disconnect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges);
        }
    }
    // Falls back to polling. The call checks push once more: when it is not ready, the ready
    // signal is subscribed to and the timer starts, so a later recovery of push ends the polling
    // again.
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

void User::slotReceivedPushNotification(Account *pushedAccount)
{
    // Accounts are compared by id, so a push for another account does not cause a fetch here.
    if (pushedAccount && account() && pushedAccount->id() == account()->id())
        slotRefreshNotifications();
}

void User::slotReceivedPushActivity(Account *pushedAccount)
{
    if (pushedAccount && account() && pushedAccount->id() == account()->id())
        slotRefreshActivities();
}

void User::slotReceivedPushFilesChanges(Account *pushedAccount)
{
    if (!pushedAccount || !account() || pushedAccount->id() != account()->id())
        return;
    // The sync folders follow the same push through the folder manager; the File Provider
    // domain would be told here, through the system's domain manager, which this system lacks.
    qCInfo(lcUserNotifications) << "Received push notification for file changes.";
}

void User::slotReceivedPushFileIdsChanges(Account *pushedAccount, const QList<qint64> &fileIds)
{
    if (!pushedAccount || !account() || pushedAccount->id() != account()->id())
        return;
    qCInfo(lcUserNotifications) << "Received push notification for file id changes, file count:" << fileIds.size();
}

// --- notification fetch --------------------------------------------------------------------------

void User::slotRefreshNotifications()
{
    // When the environment variable is not set, the flag stays false and the variable is looked at
    // again on the next refresh.
    if (!debugCallHandled) {
        const bool debugCall = qEnvironmentVariableIsSet("HOLVANE_DEBUG_CALL_NOTIFICATION");
        const AccountPtr acc = account();
        if (debugCall && acc) {
            Activity call;
            // A negative number made from the clock, so it does not coincide with a positive
            // notification id, and calls raised at different milliseconds differ.
            call.id = -QDateTime::currentMSecsSinceEpoch();
            call.objectType = QStringLiteral("call");
            call.subject = QStringLiteral("Alex would like to have a quick call with you.");
            call.shouldNotify = true;
            call.dateTime = QDateTime::currentDateTime();
            call.accountDisplayName = acc->displayName();
            call.accountId = acc->id();
            call.murmelNotificationData.conversationToken = QStringLiteral("debug-call");
            const QString avatar = qEnvironmentVariable("HOLVANE_DEBUG_CALL_NOTIFICATION_AVATAR_URL");
            // An address given through the environment wins. Otherwise it is built from the
            // account: the server's address, "/index.php/avatar/", the user and "/128", so user
            // "u1" gives a path ending in "/index.php/avatar/u1/128".
            if (!avatar.isEmpty())
                call.murmelNotificationData.userAvatar = avatar;
            else if (!acc->url().isEmpty() && !acc->davUser().isEmpty())
                call.murmelNotificationData.userAvatar =
                    acc->url().toString() + QStringLiteral("/index.php/avatar/") + acc->davUser() + QStringLiteral("/128");
            ActivityLink answer;
            answer.label = QObject::tr("Answer");
            // "WEB" is not among the verbs that slotSendNotificationRequest accepts, so this link
            // cannot be sent as a server request.
            answer.verb = QByteArrayLiteral("WEB");
            answer.link = acc->url().toString();
            answer.primary = true;
            call.links.append(answer);
            if (ActivityPresenter *presenter = ActivityPresenter::instance())
                presenter->createCallDialog(call, _accountState);
        }
        debugCallHandled = debugCall;
    }

    // While an action waits for its reply, no new list is fetched. Such a list could still contain
    // the notification that the action is about to remove.
    if (_notificationRequestsRunning != 0) {
        qCWarning(lcUserNotifications) << "Notification request counter not zero.";
        return;
    }
    if (_isNotificationFetchRunning) {
        qCDebug(lcUserNotifications) << "Notification fetch is already running.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_accountState.data());
    // Connected before the fetch starts, so that no result is missed.
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    // The return value tells whether a fetch is under way. A false result leaves the next refresh
    // free to try again; a true one blocks further fetches until slotNotificationFetchFinished.
    _isNotificationFetchRunning = handler->startFetchNotifications();
}

void User::slotNotificationFetchFinished()
{
    _isNotificationFetchRunning = false;
}

// Takes a freshly fetched list: rows that are out of date go first, then the entries still to be
// announced are collected. One is shown with its own text, several as a single summary, so a long
// list does not flood the desktop.
void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    _activityModel->removeOutdatedNotifications(list);

    ActivityList toNotify;
    for (const Activity &activity : list) {
        if (!activity.shouldNotify) {
            qCDebug(lcUserNotifications) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
            continue;
        }
        // The same notification comes back with each fetch for as long as the server lists it. The
        // remembered ids keep it from being announced on each of them.
        if (_notifiedNotifications.contains(activity.id)) {
            qCInfo(lcUserNotifications) << "Ignoring already notified activity with id=" << activity.id
                               << " objectType=" << activity.objectType;
            continue;
        }
        toNotify.append(activity);
    }

    if (toNotify.size() == 1) {
        // A chat message gets its own kind of notification when it is the sole new entry. Among
        // several it is part of the summary.
        if (toNotify.first().objectType == QLatin1StringView("chat"))
            showDesktopMurmelNotification(toNotify.first());
        else
            showDesktopNotification(toNotify.first());
    } else if (toNotify.size() > 1) {
        showDesktopNotification(toNotify);
    }
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    const ConfigFile cfg;
    // One reason is enough to stay silent: do not disturb, server notifications switched off, call
    // notifications switched off, or desktop notifications not allowed for this account.
    if (status() == UserStatus::OnlineStatus::DoNotDisturb || !cfg.optionalServerNotifications()
        || !cfg.showCallNotifications() || !isDesktopNotificationsAllowed()) {
        return;
    }
    ActivityPresenter *presenter = ActivityPresenter::instance();
    if (!presenter)
        return;
    for (const Activity &activity : list) {
        if (activity.shouldNotify) {
            presenter->createCallDialog(activity, _accountState);
        } else {
            qCDebug(lcUserNotifications) << "No notification should be sent for activity with id=" << activity.id
                                << " objectType=" << activity.objectType;
        }
    }
}

// --- desktop notifications -----------------------------------------------------------------------

void User::checkNotifiedNotifications()
{
    // The ids are forgotten together, not one by one, once the time since the last stamped
    // announcement exceeds the limit. Without a stamp nothing expires.
    if (_notifiedNotificationsTime >= 0 && monotonicNow() - _notifiedNotificationsTime > notifiedNotificationsMemoryMsecs)
        _notifiedNotifications.clear();
}

// Not a pure query: the memory is allowed to expire first, so an id shown long ago can count as
// new again.
bool User::notificationAlreadyShown(qint64 id)
{
    checkNotifiedNotifications();
    return _notifiedNotifications.contains(id);
}

// The common gate of the desktop notifications below. The callers remember the id after passing
// it, since asking alone marks nothing as shown.
bool User::canShowNotification(qint64 id)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed() && !notificationAlreadyShown(id);
}

void User::showDesktopNotification(const QString &title, const QString &message, qint64 notificationId)
{
    if (!canShowNotification(notificationId))
        return;
    _notifiedNotifications.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    _notifiedNotificationsTime = monotonicNow();
}

void User::showDesktopNotification(const Activity &activity)
{
    // The notification's own text, then, among several accounts, whose it is.
    QStringList lines;
    if (!activity.message.isEmpty())
        lines.append(activity.message);
    // With a single account the name would add nothing. With two, the text becomes the message
    // and, on the next line, the account's display name.
    if (AccountManager::instance()->accounts().size() != 1)
        lines.append(activity.accountDisplayName);
    // Happens before the gate: a notification that offers actions enters the activity list even
    // when its desktop message is suppressed or was shown before.
    if (!activity.links.isEmpty())
        _activityModel->addNotificationToActivityList(activity);
    if (!canShowNotification(activity.id))
        return;
    _notifiedNotifications.insert(activity.id);
    Logger::instance()->postGuiLog(activity.subject, lines.join(QLatin1Char('\n')));
    _notifiedNotificationsTime = monotonicNow();
}

// Makes the body of a summary, one line per notification, and lists at most three. Five entries
// give three lines and "and 2 more"; exactly three give no closing line. The account name comes
// from the first entry, so the list is expected to belong to one account.
QString User::notificationListText(const ActivityList &activityList, bool withAccountName)
{
    constexpr qsizetype listed = 3;
    QStringList lines;
    if (withAccountName && !activityList.isEmpty())
        lines.append(activityList.first().accountDisplayName);
    for (qsizetype i = 0; i < std::min(listed, activityList.size()); ++i) {
        const Activity &activity = activityList.at(i);
        // An entry without a message is listed by its subject alone, which avoids a dangling
        // colon.
        lines.append(activity.message.isEmpty() ? activity.subject
                                                : tr("%1: %2", "a notification's title and text").arg(activity.subject, activity.message));
    }
    if (activityList.size() > listed)
        lines.append(tr("and %n more", nullptr, int(activityList.size() - listed)));
    return lines.join(QLatin1Char('\n'));
}

void User::showDesktopNotification(const ActivityList &activityList)
{
    const QString title = tr("%n notification(s)", nullptr, int(activityList.size()));
    // The seed 0 makes the hash repeatable for the same title. The value is widened to 64 bits
    // before the sign changes, because the negated smallest 32-bit number would not fit into 32
    // bits.
    const qint64 id = -qint64(qint32(qHash(title, 0)));
    // Returning here leaves the single ids unremembered, so the same notifications can be
    // announced by a later fetch once they are allowed.
    if (!canShowNotification(id))
        return;
    // What is announced, not only how many.
    const QString message = notificationListText(activityList, AccountManager::instance()->accounts().size() >= 2);
    Logger::instance()->postGuiLog(title, message);
    for (const Activity &activity : activityList) {
        _notifiedNotifications.insert(activity.id);
        _activityModel->addNotificationToActivityList(activity);
    }
}

void User::slotCredentialsRejected()
{
    // Repeated rejections would otherwise bring up the same message again and again. While the
    // flag is set they stay silent.
    if (_loginNeededNotified)
        return;
    _loginNeededNotified = true;
    Logger::instance()->postGuiLog(tr("%1 needs to log in again").arg(name()),
        tr("The server did not accept the account's login. Nothing is synchronised until you log in again."));
}

// Has a condition of its own on top of the common gate: the setting for chat notifications.
void User::showDesktopMurmelNotification(const Activity &activity)
{
    if (!canShowNotification(activity.id) || !ConfigFile().showChatNotifications())
        return;
    _notifiedNotifications.insert(activity.id);
    // With a message id the presenter gets the conversation token and the message id along with
    // the text, and the activity joins the list. Without one, a plain desktop message has to do.
    if (!activity.murmelNotificationData.messageId.isEmpty()) {
        _activityModel->addNotificationToActivityList(activity);
        if (ActivityPresenter *presenter = ActivityPresenter::instance()) {
            presenter->showMurmelMessage(activity.subject, activity.message,
                activity.murmelNotificationData.conversationToken, activity.murmelNotificationData.messageId, _accountState);
        }
    } else {
        Logger::instance()->postGuiLog(activity.subject, activity.message);
    }
    _notifiedNotificationsTime = monotonicNow();
}

// --- notification actions ------------------------------------------------------------------------

void User::slotSendNotificationRequest(const QString &accountId, const QString &link, const QByteArray &verb,
    const Activity &activity)
{
    qCInfo(lcUserNotifications) << "Server Notification Request " << verb << link << "on account" << accountId;
    // The comparison is exact and case-sensitive: "POST" passes, "post" does not.
    static const QList<QByteArray> acceptedVerbs{"GET", "PUT", "POST", "DELETE"};
    if (!acceptedVerbs.contains(verb)) {
        qCWarning(lcUserNotifications) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    // The row's account is the one with its id: two accounts may share a display name.
    const AccountStatePtr target = AccountManager::instance()->accountById(accountId);
    if (!target || !target->account())
        return;

    const QUrl url(link, QUrl::TolerantMode);
    if (!url.isValid()) {
        qCWarning(lcUserNotifications) << "Notification Links: Invalid link for" << verb;
        return;
    }

    // Parented to the user: a request still waiting for its reply goes away with the user.
    auto *job = new NotificationConfirmJob(target->account(), this);
    job->setLinkAndVerb(url, verb);
    // The activity travels with the job, because several actions can be under way at once and the
    // reply signals do not carry it.
    job->setProperty(activityProperty, QVariant::fromValue(activity));
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    job->start();
    // Holds back the notification fetch until slotEndNotificationRequest lowers the count again.
    ++_notificationRequestsRunning;
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    // The job is known through sender(), so this works as a slot of a job's signal. A direct call
    // without a sender returns here.
    auto *job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job || job->property(answeredProperty).toBool())
        return;
    // Without a reply, or without an HTTP status as when the connection failed, the code is 0 and
    // is treated as a failure.
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    slotEndNotificationRequest(code);
    qCWarning(lcUserNotifications) << "Server notify job failed with code " << code;
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    auto *job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job || job->property(answeredProperty).toBool())
        return;
    slotEndNotificationRequest(replyCode);
    qCInfo(lcUserNotifications) << "Server Notification reply code" << replyCode << reply;
}

// The common end of both outcomes. It is called from within their slots, so sender() is still the
// job here and in slotNotificationRequestFinished.
void User::slotEndNotificationRequest(int replyCode)
{
    if (QObject *job = sender())
        job->setProperty(answeredProperty, true);
    // Brings the count from 1 to 0 and keeps it at 0 if it is there already. A negative count
    // would block the notification fetch just as a positive one does.
    _notificationRequestsRunning = std::max(0, _notificationRequestsRunning - 1);
    slotNotificationRequestFinished(replyCode);
}

void User::slotNotificationRequestFinished(int statusCode)
{
    const QObject *job = sender();
    // Without a job, or for a job that carries no activity, the value is invalid and no row is
    // removed.
    const QVariant activity = job ? job->property(activityProperty) : QVariant();
    // These three codes remove the row. With other codes, 0 for a missing answer included, the
    // notification stays in the list and the action can be tried again.
    if (statusCode == 100 || statusCode == 200 || statusCode == 202) {
        qCWarning(lcUserNotifications) << "Notification Request to Server succeeded, rebuilding list.";
        // The row is found by its identity: rows may have moved since the request was sent.
        if (activity.isValid())
            _activityModel->removeActivityFromActivityList(activity.value<Activity>());
    } else {
        qCWarning(lcUserNotifications) << "Notification Request to Server failed, leave notification visible.";
    }
}

} // namespace Vyn
