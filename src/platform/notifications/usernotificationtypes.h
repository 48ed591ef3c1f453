#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace Vyn::Platform {

/// What an application asks permission for (the platform's option bits).
enum NotificationAuthorizationOption : quint32 {
    AuthorizationBadge = 1,
    AuthorizationSound = 2,
    AuthorizationAlert = 4,
    AuthorizationCarPlay = 8,
    AuthorizationCriticalAlert = 16,
    AuthorizationProvidesAppNotificationSettings = 32,
    AuthorizationProvisional = 64,
};

/// How a notification is presented while the application is active (the platform's option bits).
enum NotificationPresentationOption : quint32 {
    PresentationBadge = 1,
    PresentationSound = 2,
    PresentationAlert = 4,
    PresentationList = 8,
    PresentationBanner = 16,
};

/// Options of a category (the platform's option bits).
enum NotificationCategoryOption : quint32 {
    /// Closing the notification by hand is reported as a response with the dismiss action.
    CategoryCustomDismissAction = 1,
};

/// The action identifier of a response to a click on the notification itself.
inline QString notificationDefaultActionIdentifier()
{
    return QStringLiteral("default");
}

/// The action identifier of a response to the user closing a notification (categories with
/// CategoryCustomDismissAction only).
inline QString notificationDismissActionIdentifier()
{
    return QStringLiteral("dismiss");
}

/// A button of a notification, or a text field with its send button.
struct NotificationAction
{
    QString identifier;
    QString title;
    quint32 options = 0;
    bool textInput = false;
    QString textInputButtonTitle;
    QString textInputPlaceholder;

    static NotificationAction plain(const QString &identifier, const QString &title, quint32 options = 0)
    {
        return {identifier, title, options, false, {}, {}};
    }
    static NotificationAction textInputAction(const QString &identifier, const QString &title, quint32 options,
        const QString &buttonTitle, const QString &placeholder)
    {
        return {identifier, title, options, true, buttonTitle, placeholder};
    }
};

/// A kind of notification: the actions every notification of the kind offers.
struct NotificationCategory
{
    QString identifier;
    QList<NotificationAction> actions;
    QStringList intentIdentifiers;
    quint32 options = 0;
};

/// What a notification shows. The body is plain text.
struct NotificationContent
{
    QString title;
    QString body;
    QString categoryIdentifier;
    QVariantMap userInfo;
    /// Plays the notification server's own sound; without it the server is asked for silence.
    bool defaultSound = false;
};

/// A notification to show. A later request with the same identifier takes the place of the
/// earlier one.
struct NotificationRequest
{
    QString identifier;
    NotificationContent content;
};

/// The user's answer to a notification.
struct NotificationResponse
{
    QString requestIdentifier;
    QString categoryIdentifier;
    QString actionIdentifier;
    QVariantMap userInfo;
    /// True for the send button of a text-input action; userText holds what was typed.
    bool isTextInput = false;
    QString userText;
};

} // namespace Vyn::Platform
