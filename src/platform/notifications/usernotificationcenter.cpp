/*
 * Sends notification requests to the session bus's notification server and turns the server's
 * signals back into responses for the delegate. A request passes through a queue with one D-Bus
 * call in flight at a time; the first call to a server asks for its capabilities, which then shape
 * each Notify message. The id in the server's reply ties later action, reply and close signals to
 * the request, and signals with other ids are ignored. Capabilities and ids belong to one bus
 * owner, so they are discarded when the owner changes. Both the queue and the reply handlers rely
 * on the busy flag being cleared after every call.
 */
#include "usernotificationcenter.h"

#include "usernotificationcenterdelegate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

// Debug messages of this category stay off unless the logging rules enable them.
static Q_LOGGING_CATEGORY(lcUserNotificationCenter, "holvane.platform.notifications", QtInfoMsg)

namespace Vyn::Platform {

namespace {

const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");
// The action key and signal with which servers that offer a reply field report the sent text.
const QString inlineReplyActionKey = QStringLiteral("inline-reply");
const QString inlineReplyCapability = QStringLiteral("inline-reply");
const QString bodyMarkupCapability = QStringLiteral("body-markup");
// The only close reason that can lead to a dismiss response; an expired notification, for example,
// is just forgotten.
constexpr uint closedByUser = 2;

} // namespace

// It is a QObject so that D-Bus signals can reach its slots. As Q_OBJECT stands in a source file,
// the moc include at the end of the file is required.
class UserNotificationCenterPrivate : public QObject
{
    Q_OBJECT
public:
    explicit UserNotificationCenterPrivate(UserNotificationCenter *center);

    [[nodiscard]] QDBusConnection bus() const { return QDBusConnection::sessionBus(); }
    [[nodiscard]] std::optional<NotificationCategory> category(const QString &identifier) const;
    void enqueue(const NotificationRequest &request);
    void postNext();
    void queryCapabilities();
    void notify(const NotificationRequest &request);
    void deliver(const NotificationResponse &response);
    void forget(uint id);
    [[nodiscard]] QDBusMessage methodCall(const QString &method) const;

    // The category is copied when the request is sent, so replacing the registered categories
    // later does not change how answers to a visible notification are read.
    struct Posted
    {
        NotificationRequest request;
        std::optional<NotificationCategory> category;
    };

    UserNotificationCenter *q;
    // While this is null, responses are dropped and requests are shown without asking first.
    UserNotificationCenterDelegate *delegate = nullptr;
    QList<NotificationCategory> categories;
    QList<NotificationRequest> queue;
    // True from the sending of GetCapabilities or Notify until its reply handler has run;
    // postNext() does nothing meanwhile.
    bool busy = false;
    // No value means that this server has not been asked yet; an empty list means that it offers
    // nothing or that asking failed.
    std::optional<QStringList> capabilities;
    QHash<QString, uint> idForRequest; // request identifier -> server id
    // Keyed by server id. An entry goes when its notification is closed, is replaced under a new
    // id, or the server changes.
    QHash<uint, Posted> posted;

public Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationReplied(uint id, const QString &text);
    void onNotificationClosed(uint id, uint reason);
    void onServerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

public:
    [[nodiscard]] QString currentOwner() const;
    void useServer(const QString &owner);

    QString owner; // unique bus name of the server the state below belongs to
};

UserNotificationCenterPrivate::UserNotificationCenterPrivate(UserNotificationCenter *center)
    : q(center)
{
    // Without a bus nothing is subscribed, and currentOwner() then returns an empty name, so
    // requests are dropped before they reach the queue.
    if (!bus().isConnected()) {
        qCInfo(lcUserNotificationCenter) << "No session bus: desktop notifications are not available";
        return;
    }
    const auto service = UserNotificationCenter::serviceName();
    // QDBusConnection takes slots as signature strings, so a slot whose parameters no longer match
    // is noticed only at run time. The types must also fit the signal's arguments: uint and
    // QString here.
    bus().connect(service, notificationsPath, notificationsInterface, QStringLiteral("ActionInvoked"), this,
        SLOT(onActionInvoked(uint, QString)));
    bus().connect(service, notificationsPath, notificationsInterface, QStringLiteral("NotificationReplied"), this,
        SLOT(onNotificationReplied(uint, QString)));
    bus().connect(service, notificationsPath, notificationsInterface, QStringLiteral("NotificationClosed"), this,
        SLOT(onNotificationClosed(uint, uint)));
    // When the server exits, the new owner is reported as empty, which clears the state even if no
    // other server follows.
    auto *watcher = new QDBusServiceWatcher(service, bus(), QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &UserNotificationCenterPrivate::onServerChanged);
}

QDBusMessage UserNotificationCenterPrivate::methodCall(const QString &method) const
{
    auto message = QDBusMessage::createMethodCall(
        UserNotificationCenter::serviceName(), notificationsPath, notificationsInterface, method);
    // Only a server that runs already is used: a server that the bus would start on demand is
    // not started by posting, as the tray's own balloon is used while none runs.
    message.setAutoStartService(false);
    return message;
}

// Returns a copy of the first match. An unknown identifier gives no value, and the notification is
// then posted without buttons and never yields a dismiss response.
std::optional<NotificationCategory> UserNotificationCenterPrivate::category(const QString &identifier) const
{
    for (const auto &candidate : categories) {
        if (candidate.identifier == identifier)
            return candidate;
    }
    return std::nullopt;
}

void UserNotificationCenterPrivate::enqueue(const NotificationRequest &request)
{
    queue.append(request);
    postNext();
}

void UserNotificationCenterPrivate::postNext()
{
    // One call at a time, so that the server id of a request is known before the next request
    // with the same identifier asks to replace it.
    if (busy || queue.isEmpty())
        return;
    // The request stays in the queue while the capabilities are fetched; the reply handler calls
    // postNext() again, which then sends it.
    if (!capabilities) {
        queryCapabilities();
        return;
    }
    // The request leaves the queue before it is sent, so one that fails is logged and not tried
    // again.
    notify(queue.takeFirst());
}

void UserNotificationCenterPrivate::queryCapabilities()
{
    busy = true;
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(methodCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        // The watcher's parent lives as long as the centre, so without this each call would leave
        // a watcher behind.
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError()) {
            qCWarning(lcUserNotificationCenter) << "The notification server did not say what it offers:"
                                                << reply.error().message();
            // An empty list rather than no value: otherwise the following postNext() would ask
            // again, and repeat that for as long as the server keeps failing.
            capabilities = QStringList();
        } else {
            capabilities = reply.value();
            qCDebug(lcUserNotificationCenter) << "Notification server offers" << *capabilities;
        }
        busy = false;
        postNext();
    });
}

// Needs capabilities to hold a value, as it is dereferenced unchecked; postNext() makes sure of
// that.
void UserNotificationCenterPrivate::notify(const NotificationRequest &request)
{
    const NotificationContent &content = request.content;
    const auto requestCategory = category(content.categoryIdentifier);

    QStringList actions;
    QVariantMap hints;
    if (requestCategory) {
        for (const auto &action : requestCategory->actions) {
            if (!action.textInput) {
                // The list is flat, alternating key and label. The key comes back unchanged in
                // ActionInvoked, so a plain action's identifier serves directly as the response's
                // action identifier.
                actions << action.identifier << action.title;
            } else if (capabilities->contains(inlineReplyCapability)) {
                // The reply field is sent under a fixed key, not the action's own identifier;
                // onNotificationReplied() finds the identifier again through the stored category.
                actions << inlineReplyActionKey << action.title;
                hints.insert(QStringLiteral("x-kde-reply-placeholder-text"), action.textInputPlaceholder);
                hints.insert(QStringLiteral("x-kde-reply-submit-button-text"), action.textInputButtonTitle);
            }
        }
        // The default action is what makes a click on the notification itself report back. One
        // action "open" titled "Open" gives "default", "", "open", "Open"; with no actions the
        // list stays empty.
        if (!actions.isEmpty())
            actions = QStringList{notificationDefaultActionIdentifier(), QString()} + actions;
    }
    if (!QGuiApplication::desktopFileName().isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    if (!content.defaultSound)
        hints.insert(QStringLiteral("suppress-sound"), true);

    // A server that reads markup in the body would otherwise take "<", ">" and "&" of
    // server-provided texts as markup.
    const QString body = capabilities->contains(bodyMarkupCapability) ? content.body.toHtmlEscaped() : content.body;
    // Zero tells the server to create a new notification instead of replacing one.
    const uint replacesId = idForRequest.value(request.identifier, 0);
    const QString appName = QGuiApplication::applicationDisplayName().isEmpty()
        ? QCoreApplication::applicationName()
        : QGuiApplication::applicationDisplayName();

    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    // Order and types must match Notify's D-Bus signature, hence the unsigned id and the signed
    // timeout. The empty string is the icon, and -1 leaves the expiry time to the server.
    message << appName << QVariant::fromValue(replacesId) << QString() << content.title << body << actions << hints
            << int(-1);

    busy = true;
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(message), this);
    // The owner is captured by value at sending time, so the handler can tell whether the reply's
    // id still belongs to the current server.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, request, requestCategory, replacesId, server = owner](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<uint> reply = *call;
            if (server != owner) {
                // The server went away meanwhile; its ids mean nothing to the next one.
            } else if (reply.isError()) {
                qCWarning(lcUserNotificationCenter)
                    << "Could not post notification" << request.identifier << reply.error().message();
            } else {
                const uint id = reply.value();
                // If id 5 was to be replaced and the server answers 7, entry 5 is dropped and its
                // late signals are ignored. If it answers 5, the insert below overwrites the old
                // entry.
                if (replacesId != 0 && replacesId != id)
                    posted.remove(replacesId);
                idForRequest.insert(request.identifier, id);
                posted.insert(id, Posted{request, requestCategory});
                qCDebug(lcUserNotificationCenter) << "Posted notification" << request.identifier << "as" << id;
            }
            // Reached on success, on error and after a server change alike; a path that skipped it
            // would stall the queue for good.
            busy = false;
            postNext();
        });
}

void UserNotificationCenterPrivate::deliver(const NotificationResponse &response)
{
    qCDebug(lcUserNotificationCenter) << "Response" << response.actionIdentifier << "to" << response.requestIdentifier;
    if (!delegate)
        return;
    // Nothing here waits for the delegate to finish, so its completion handler does nothing.
    delegate->didReceiveNotificationResponse(response, [] { });
}

void UserNotificationCenterPrivate::forget(uint id)
{
    const auto it = posted.constFind(id);
    if (it == posted.constEnd())
        return;
    const QString identifier = it->request.identifier;
    // The identifier is released only if it still maps to this id, so a newer notification under
    // the same identifier can still be replaced.
    if (idForRequest.value(identifier) == id)
        idForRequest.remove(identifier);
    posted.erase(it);
}

void UserNotificationCenterPrivate::onActionInvoked(uint id, const QString &actionKey)
{
    // An unknown id belongs to another application or to a notification already forgotten. A known
    // entry is kept here; it is removed when the close signal arrives.
    const auto it = posted.constFind(id);
    if (it == posted.constEnd())
        return;
    // The reply text of a reply field comes with NotificationReplied.
    if (actionKey == inlineReplyActionKey)
        return;
    NotificationResponse response;
    response.requestIdentifier = it->request.identifier;
    response.categoryIdentifier = it->request.content.categoryIdentifier;
    response.userInfo = it->request.content.userInfo;
    response.actionIdentifier = actionKey;
    deliver(response);
}

void UserNotificationCenterPrivate::onNotificationReplied(uint id, const QString &text)
{
    const auto it = posted.constFind(id);
    if (it == posted.constEnd() || !it->category)
        return;
    // The signal carries only an id and the text, so the category's first text-input action is
    // taken as the one answered.
    for (const auto &action : it->category->actions) {
        if (!action.textInput)
            continue;
        NotificationResponse response;
        response.requestIdentifier = it->request.identifier;
        response.categoryIdentifier = it->request.content.categoryIdentifier;
        response.userInfo = it->request.content.userInfo;
        response.actionIdentifier = action.identifier;
        response.isTextInput = true;
        response.userText = text;
        deliver(response);
        return;
    }
}

void UserNotificationCenterPrivate::onNotificationClosed(uint id, uint reason)
{
    const auto it = posted.constFind(id);
    if (it == posted.constEnd())
        return;
    // Copied because forget() erases the entry that the iterator points to.
    const Posted closed = *it;
    // Done before the delegate is told: if it posts again under the same identifier, the request
    // gets a new notification instead of asking to replace the closed one.
    forget(id);
    if (reason == closedByUser && closed.category && (closed.category->options & CategoryCustomDismissAction)) {
        NotificationResponse response;
        response.requestIdentifier = closed.request.identifier;
        response.categoryIdentifier = closed.request.content.categoryIdentifier;
        response.userInfo = closed.request.content.userInfo;
        response.actionIdentifier = notificationDismissActionIdentifier();
        deliver(response);
    }
}

void UserNotificationCenterPrivate::onServerChanged(
    const QString &service, const QString &oldOwner, const QString &newOwner)
{
    Q_UNUSED(service)
    Q_UNUSED(oldOwner)
    useServer(newOwner);
}

// Asks the bus daemon and waits for the answer. An error reply, as when nobody owns the name,
// becomes an empty string, which callers read as no server.
QString UserNotificationCenterPrivate::currentOwner() const
{
    const QDBusConnection connection = bus();
    if (!connection.isConnected() || !connection.interface())
        return {};
    const QDBusReply<QString> reply = connection.interface()->serviceOwner(UserNotificationCenter::serviceName());
    return reply.isValid() ? reply.value() : QString();
}

// Called both by the watcher and before each request, so a repeated owner must be a no-op or live
// ids would be lost. The queue is kept: waiting requests go to whichever server is there at their
// turn.
void UserNotificationCenterPrivate::useServer(const QString &newOwner)
{
    if (newOwner == owner)
        return;
    // Another server knows nothing of the earlier one's notifications and may offer other things.
    owner = newOwner;
    capabilities.reset();
    idForRequest.clear();
    posted.clear();
}

UserNotificationCenter::UserNotificationCenter(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<UserNotificationCenterPrivate>(this))
{
}

// Defined here because unique_ptr needs the complete private class to delete it.
UserNotificationCenter::~UserNotificationCenter() = default;

UserNotificationCenter *UserNotificationCenter::current()
{
    // The application object owns the centre and deletes it; the QPointer then turns null instead
    // of dangling.
    static QPointer<UserNotificationCenter> center;
    if (!center)
        center = new UserNotificationCenter(QCoreApplication::instance());
    return center;
}

QString UserNotificationCenter::serviceName()
{
    return QStringLiteral("org.freedesktop.Notifications");
}

bool UserNotificationCenter::isAvailable() const
{
    return !d->currentOwner().isEmpty();
}

void UserNotificationCenter::setDelegate(UserNotificationCenterDelegate *delegate)
{
    d->delegate = delegate;
}

UserNotificationCenterDelegate *UserNotificationCenter::delegate() const
{
    return d->delegate;
}

void UserNotificationCenter::requestAuthorization(
    quint32 options, std::function<void(bool granted, const QString &error)> completion)
{
    Q_UNUSED(options)
    if (!completion)
        return;
    // The zero timer lets the caller finish before the handler runs. With the centre as context,
    // the call is dropped if the centre is destroyed first.
    QTimer::singleShot(0, this, [completion = std::move(completion)] { completion(true, QString()); });
}

void UserNotificationCenter::setNotificationCategories(const QList<NotificationCategory> &categories)
{
    // Categories are looked up when a request is sent, so requests still in the queue already use
    // the new ones.
    d->categories = categories;
}

QList<NotificationCategory> UserNotificationCenter::notificationCategories() const
{
    return d->categories;
}

void UserNotificationCenter::addNotificationRequest(const NotificationRequest &request)
{
    const QString owner = d->currentOwner();
    if (owner.isEmpty()) {
        qCInfo(lcUserNotificationCenter) << "No notification server runs; notification" << request.identifier
                                         << "is not shown";
        return;
    }
    // The watcher reports only changes, so a server that was running before the centre existed is
    // first recorded here.
    d->useServer(owner);
    if (d->delegate && QGuiApplication::applicationState() == Qt::ApplicationActive) {
        // Only an answer given at once counts; without one the notification is shown.
        auto answer = std::make_shared<std::optional<quint32>>();
        // The answer is shared because the delegate may keep the handler and call it after this
        // function has returned.
        d->delegate->willPresentNotification(request, [answer](quint32 presentationOptions) {
            if (!answer->has_value())
                *answer = presentationOptions;
        });
        const std::optional<quint32> options = *answer;
        *answer = 0; // later answers change nothing
        const quint32 shown = PresentationAlert | PresentationBanner | PresentationList;
        // The mask is 4 + 16 + 8 = 28. Sound alone (2) gives 0 and the request is dropped; a
        // banner (16) passes, and so does no answer.
        if (options && !(*options & shown)) {
            qCDebug(lcUserNotificationCenter) << "Notification" << request.identifier << "not presented";
            return;
        }
    }
    d->enqueue(request);
}

} // namespace Vyn::Platform

#include "usernotificationcenter.moc"
