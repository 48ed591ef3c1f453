/*
 * Posts desktop notifications of three kinds (plain, update, chat message) and acts on what the
 * user does with them. Each send function fills a content with a category and, where an answer
 * needs it, string data in userInfo; post() hands it to the notification centre. The answer comes
 * back to NotificationCenterDelegate, which picks the handling by category and action and reads
 * the same userInfo keys. Buttons and answers therefore need the categories registered and the
 * delegate set beforehand.
 */
#include "systray_mac_usernotifications.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "activity/murmelreply.h"
#include "guiutility.h"
#include "libsync/account.h"
#include "platform/notifications/usernotificationcenter.h"
#include "platform/notifications/usernotificationcenterdelegate.h"
#include "systray.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace Vyn {

static Q_LOGGING_CATEGORY(lcMacSystrayUserNotifications, "holvane.gui.macsystrayusernotifications", QtInfoMsg)

namespace {

// Category and action names tie three places together: registration, posting and the delegate's
// comparisons. A name that differs in one of them leaves a notification without its buttons or its
// answer without effect.
const QString generalCategory = QStringLiteral("GENERAL");
const QString updateCategory = QStringLiteral("UPDATE");
const QString murmelCategory = QStringLiteral("MURMEL_MESSAGE");
const QString downloadAction = QStringLiteral("DOWNLOAD_ACTION");
const QString murmelReplyAction = QStringLiteral("MURMEL_REPLY_ACTION");
// One fixed identifier per kind: a new update notification takes the place of the earlier update
// notification but leaves a chat message standing.
const QString userNotificationIdentifier = QStringLiteral("HVUserNotification");
const QString updateNotificationIdentifier = QStringLiteral("HVUpdateNotification");
const QString murmelNotificationIdentifier = QStringLiteral("HVMurmelMessageNotification");

constexpr quint32 defaultAuthorization = Platform::AuthorizationAlert | Platform::AuthorizationSound;
constexpr quint32 provisionalAuthorization = defaultAuthorization | Platform::AuthorizationProvisional;

// Completion callback of the authorization requests made here. It only logs: the outcome is stored
// nowhere and holds back no notification.
void authorizationCompleted(bool granted, const QString &error)
{
    if (granted) {
        qCDebug(lcMacSystrayUserNotifications)
            << "Authorization for notifications has been granted, can display notifications.";
        return;
    }
    qCDebug(lcMacSystrayUserNotifications) << "Authorization for notifications not granted.";
    if (!error.isEmpty())
        qCWarning(lcMacSystrayUserNotifications) << "Error from notification center: " << error;
}

// The account a chat notification was posted for, by the account's id: ids are unique, while
// two accounts may show the same name.
AccountStatePtr accountWithId(const QString &accountId)
{
    // Keeps an empty id, as from a notification without an account entry, from matching an account
    // whose own id is empty.
    if (accountId.isEmpty())
        return {};
    const auto accounts = AccountManager::instance()->accounts();
    for (const auto &accountState : accounts) {
        if (accountState && accountState->account() && accountState->account()->id() == accountId)
            return accountState;
    }
    return {};
}

// Sends the text typed into a chat notification to the conversation it came from, using the token,
// account id and message id that sendOsXMurmelNotification() stored. A check that fails logs and
// returns, and the delegate still completes the response.
void sendMurmelReply(const Platform::NotificationResponse &response)
{
    if (!response.isTextInput) {
        qCWarning(lcMacSystrayUserNotifications) << "Invalid notification response or content."
                                                 << "Can't send murmel reply.";
        return;
    }
    const QString reply = response.userText;
    const QString token = response.userInfo.value(QStringLiteral("token")).toString();
    const QString accountId = response.userInfo.value(QStringLiteral("account")).toString();
    const QString replyTo = response.userInfo.value(QStringLiteral("replyTo")).toString();

    // Trimming serves the test only: a reply of blanks is dropped, while " ok " is sent with its
    // spaces.
    if (reply.trimmed().isEmpty()) {
        qCInfo(lcMacSystrayUserNotifications) << "Empty reply, nothing to send."
                                              << "Can't send murmel reply.";
        return;
    }
    const AccountStatePtr accountState = accountWithId(accountId);
    if (!accountState) {
        qCWarning(lcMacSystrayUserNotifications) << "Could not find account matching" << accountId
                                                 << "Can't send murmel reply.";
        return;
    }

    qCDebug(lcMacSystrayUserNotifications) << "Sending murmel reply from macOS notification.";
    qCDebug(lcMacSystrayUserNotifications) << "Reply is:" << reply;
    qCDebug(lcMacSystrayUserNotifications) << "Replying to:" << replyTo;
    qCDebug(lcMacSystrayUserNotifications) << "Token:" << token;
    qCDebug(lcMacSystrayUserNotifications) << "Account:" << accountId;
    auto *murmelReply = new MurmelReply(accountState.data(), Systray::instance());
    murmelReply->sendReplyMessage(token, reply, replyTo);
}

/// Answers the notification centre: notifications show while the application is active, and
/// the user's answers open the update page or send a chat reply.
class NotificationCenterDelegate : public Platform::UserNotificationCenterDelegate
{
public:
    void willPresentNotification(const Platform::NotificationRequest &request,
        std::function<void(quint32 presentationOptions)> completionHandler) override
    {
        Q_UNUSED(request)
        completionHandler(Platform::PresentationBanner | Platform::PresentationSound);
    }

    void didReceiveNotificationResponse(
        const Platform::NotificationResponse &response, std::function<void()> completionHandler) override
    {
        qCDebug(lcMacSystrayUserNotifications) << "Received notification with category identifier:"
                                               << response.categoryIdentifier << "and action identifier"
                                               << response.actionIdentifier;
        if (response.categoryIdentifier == updateCategory) {
            // A click on the notification itself arrives as the default action and counts like the
            // download button; other actions, such as dismissing, open nothing.
            if (response.actionIdentifier == downloadAction
                || response.actionIdentifier == Platform::notificationDefaultActionIdentifier()) {
                qCDebug(lcMacSystrayUserNotifications) << "Opening update download url in browser.";
                static_cast<void>(Utility::openBrowser(QUrl(response.userInfo.value(QStringLiteral("webUrl")).toString())));
            }
        } else if (response.categoryIdentifier == murmelCategory && response.actionIdentifier == murmelReplyAction) {
            sendMurmelReply(response);
        }
        // Runs whatever the branches above did, because the notification centre waits for it to
        // learn that the response has been handled.
        completionHandler();
    }
};

// Common last step of the three send functions. The notification is handed over at once, without
// waiting for the authorization answer, which reaches only the log.
void post(const QString &identifier, const Platform::NotificationContent &content)
{
    auto *center = Platform::UserNotificationCenter::current();
    center->requestAuthorization(provisionalAuthorization, authorizationCompleted);
    center->addNotificationRequest(Platform::NotificationRequest{identifier, content});
}

} // namespace

void setUserNotificationCenterDelegate()
{
    // The pointer is static, so a second call finds it set and leaves the first delegate in place.
    static NotificationCenterDelegate *delegate = nullptr;
    if (delegate)
        return;
    // Lives until the process ends, as the centre may report at any time.
    delegate = new NotificationCenterDelegate;
    Platform::UserNotificationCenter::current()->setDelegate(delegate);
}

// Asks ahead of any notification, with or without the provisional bit; post() asks again with it
// each time.
void checkNotificationAuth(MacNotificationAuthorizationOptions authOptions)
{
    const quint32 options = authOptions == MacNotificationAuthorizationOptions::Provisional
        ? provisionalAuthorization
        : defaultAuthorization;
    Platform::UserNotificationCenter::current()->requestAuthorization(options, authorizationCompleted);
}

// Passes all three in one call, since a call replaces the whole set. The download label comes
// translated from the caller, while the reply texts are translated here, at the time of the call.
void registerNotificationCategories(const QString &localisedDownloadString)
{
    Platform::NotificationCategory general{generalCategory, {}, {}, Platform::CategoryCustomDismissAction};
    Platform::NotificationCategory update{
        updateCategory, {Platform::NotificationAction::plain(downloadAction, localisedDownloadString)}, {}, 0};
    Platform::NotificationCategory murmel{murmelCategory,
        {Platform::NotificationAction::textInputAction(murmelReplyAction, QCoreApplication::translate("QObject", "Reply"),
            0, QCoreApplication::translate("QObject", "Reply"),
            QCoreApplication::translate("QObject", "Send a Holvane Murmel reply"))},
        {}, 0};
    Platform::UserNotificationCenter::current()->setNotificationCategories({general, update, murmel});
}

bool canOsXSendUserNotification()
{
    return Platform::UserNotificationCenter::current()->isAvailable();
}

Platform::NotificationContent basicNotificationContent(const QString &title, const QString &body)
{
    Platform::NotificationContent content;
    content.title = title;
    content.body = body;
    content.defaultSound = true;
    return content;
}

void sendOsXUserNotification(const QString &title, const QString &message)
{
    auto content = basicNotificationContent(title, message);
    content.categoryIdentifier = generalCategory;
    post(userNotificationIdentifier, content);
}

void sendOsXUpdateNotification(const QString &title, const QString &message, const QUrl &webUrl)
{
    auto content = basicNotificationContent(title, message);
    content.categoryIdentifier = updateCategory;
    // The address travels as a fully encoded string and is parsed back into a QUrl in the
    // delegate, so a space stays %20 on the way.
    content.userInfo.insert(QStringLiteral("webUrl"), webUrl.toString(QUrl::FullyEncoded));
    post(updateNotificationIdentifier, content);
}

void sendOsXMurmelNotification(const QString &title, const QString &message, const QString &token,
    const QString &replyTo, const AccountStatePtr &accountState)
{
    // Without an account no reply could be sent, so the message goes out in the plain category,
    // which has no reply field.
    if (!accountState || !accountState->account()) {
        sendOsXUserNotification(title, message);
        return;
    }
    auto content = basicNotificationContent(title, message);
    content.categoryIdentifier = murmelCategory;
    content.userInfo.insert(QStringLiteral("account"), accountState->account()->id());
    content.userInfo.insert(QStringLiteral("token"), token);
    content.userInfo.insert(QStringLiteral("replyTo"), replyTo);
    post(murmelNotificationIdentifier, content);
}

} // namespace Vyn
