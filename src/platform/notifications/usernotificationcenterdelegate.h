#pragma once

#include "usernotificationtypes.h"

#include <functional>

namespace Vyn::Platform {

/**
 * Receives what the notification centre asks and reports. Called on the GUI thread.
 */
class UserNotificationCenterDelegate
{
public:
    virtual ~UserNotificationCenterDelegate() = default;

    /// A notification is about to be shown while the application is active; the completion
    /// handler takes the presentation options (no alert, banner or list: not shown).
    virtual void willPresentNotification(
        const NotificationRequest &request, std::function<void(quint32 presentationOptions)> completionHandler)
        = 0;
    /// The user answered a notification; the completion handler is to be called once handled.
    virtual void didReceiveNotificationResponse(
        const NotificationResponse &response, std::function<void()> completionHandler)
        = 0;
};

} // namespace Vyn::Platform
