#pragma once

#include "usernotificationtypes.h"

#include <QObject>

#include <functional>
#include <memory>

namespace Vyn::Platform {

class UserNotificationCenterDelegate;
class UserNotificationCenterPrivate;

/**
 * The desktop's notification centre: posts notifications to the session's notification server
 * and reports the user's answers to a delegate.
 *
 * The centre is available while a notification server runs on the session bus. Requests are
 * posted at once, one after another in the order given; a request replaces the notification the
 * centre last posted with the same identifier. A category's plain actions become buttons, its
 * text-input action an inline reply field where the server offers one (and is left out where it
 * does not). The body is shown as plain text, also by servers that read markup.
 *
 * Answers for notifications this centre posted reach the delegate on the GUI thread: a click on
 * the notification as the default action, a button as its action, a sent reply as the text-input
 * action with the typed text, and closing by the user as the dismiss action where the category
 * asks for it. Answers for other applications' notifications are ignored.
 */
class UserNotificationCenter : public QObject
{
    Q_OBJECT
public:
    /// The process's centre; made on first use, it lives as long as the application object.
    static UserNotificationCenter *current();
    ~UserNotificationCenter() override;

    /// Whether a notification server runs now. Without one, requests are dropped.
    [[nodiscard]] bool isAvailable() const;

    /// The delegate is not owned; it must outlive its use or be cleared.
    void setDelegate(UserNotificationCenterDelegate *delegate);
    [[nodiscard]] UserNotificationCenterDelegate *delegate() const;

    /// Permission is always granted here; the completion handler is called later, on the GUI
    /// thread, with true and no error text.
    void requestAuthorization(quint32 options, std::function<void(bool granted, const QString &error)> completion);

    /// Replaces the registered categories.
    void setNotificationCategories(const QList<NotificationCategory> &categories);
    [[nodiscard]] QList<NotificationCategory> notificationCategories() const;

    void addNotificationRequest(const NotificationRequest &request);

    /// The bus name of the notification server.
    [[nodiscard]] static QString serviceName();

private:
    explicit UserNotificationCenter(QObject *parent);

    std::unique_ptr<UserNotificationCenterPrivate> d;
    friend class UserNotificationCenterPrivate;
};

} // namespace Vyn::Platform
