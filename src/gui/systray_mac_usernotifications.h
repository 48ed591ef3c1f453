#pragma once

#include "accountstatefwd.h"
#include "platform/notifications/usernotificationtypes.h"

#include <QString>
#include <QUrl>

namespace Vyn {

/// What checkNotificationAuth asks permission for.
enum class MacNotificationAuthorizationOptions {
    /// Alerts and sounds.
    Default = 0,
    /// Alerts, sounds and quiet delivery before the user decided.
    Provisional = 1,
};

/// Makes the process's notification delegate answer the desktop's notification centre; once per process.
void setUserNotificationCenterDelegate();
/// Asks the notification centre for permission to notify.
void checkNotificationAuth(MacNotificationAuthorizationOptions authOptions = MacNotificationAuthorizationOptions::Default);
/// Registers the three notification categories (plain, update with a download button, chat
/// message with a reply field), replacing any registered before.
void registerNotificationCategories(const QString &localisedDownloadString);
/// Whether the desktop has a notification centre to post to.
[[nodiscard]] bool canOsXSendUserNotification();
/// New content with a title, a body and the default sound.
[[nodiscard]] Platform::NotificationContent basicNotificationContent(const QString &title, const QString &body);

/// Posts a plain notification; it replaces the plain notification posted before.
void sendOsXUserNotification(const QString &title, const QString &message);
/// Posts an update notification whose click or download button opens @p webUrl.
void sendOsXUpdateNotification(const QString &title, const QString &message, const QUrl &webUrl);
/// Posts a chat-message notification with a reply field that answers message @p replyTo of
/// conversation @p token through the account; a plain notification without an account.
void sendOsXMurmelNotification(const QString &title, const QString &message, const QString &token,
    const QString &replyTo, const AccountStatePtr &accountState);

} // namespace Vyn
