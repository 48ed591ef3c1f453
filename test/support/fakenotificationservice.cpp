/*
 * Stands in for the desktop's notification server on the session bus. start() opens a private
 * connection, exports the Adaptor and takes the service name; stop() undoes this. Calls from
 * clients arrive in the Adaptor's slots, which write them into the lists and counters of the
 * service, where a test reads them. The emit methods go the other way and send signals over the
 * same connection, but only between start() and stop().
 */
#include "fakenotificationservice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace Vyn::Test {

namespace {
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
// Gives each instance a connection name of its own. connectToBus() returns the existing connection
// for a name in use, so two instances sharing one would also share its shutdown.
int connectionCounter = 0;
} // namespace

// The object that is exported, kept apart from the service so that only these slots appear on the
// bus. Their names and parameter types form the D-Bus methods, so renaming a slot breaks clients.
class FakeNotificationService::Adaptor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Adaptor(FakeNotificationService *service)
        : _service(service)
    {
    }

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        ++_service->_capabilityQueries;
        return _service->_capabilities;
    }

    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        bool known = false;
        for (const auto &call : std::as_const(_service->_notifyCalls))
            known = known || call.id == replacesId;
        // The first Notify with replacesId 0 gets 1; one replacing 1 gets 1 again and uses up no
        // id; one replacing an unknown 7 gets 2. Closed ids still count as known, because recorded
        // calls are not removed.
        const uint id = (replacesId != 0 && known) ? replacesId : _service->_nextId++;
        _service->_notifyCalls.append(
            NotifyCall{appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
        // Emitted after the call is recorded, so a slot connected to it already finds the call in
        // notifyCalls().
        Q_EMIT _service->notified(id);
        return id;
    }

    void CloseNotification(uint id)
    {
        _service->_closeCalls.append(id);
        // In the desktop notification specification, reason 3 means closed by a call to
        // CloseNotification. Unknown ids are recorded and signalled too.
        _service->emitNotificationClosed(id, 3);
    }

    // The return value and the reference parameters together form the reply, in the order name,
    // vendor, version, specification version.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("holvane-tests");
        version = QStringLiteral("1.0");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fakenotificationservice");
    }

private:
    FakeNotificationService *_service;
};

FakeNotificationService::FakeNotificationService(QObject *parent)
    : QObject(parent)
    , _adaptor(std::make_unique<Adaptor>(this))
    , _connectionName(QStringLiteral("fakenotificationservice-%1").arg(++connectionCounter))
{
}

FakeNotificationService::~FakeNotificationService()
{
    stop();
}

bool FakeNotificationService::start(const QStringList &capabilities)
{
    _capabilities = capabilities;
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, _connectionName);
    if (!bus.isConnected())
        return false;
    // The object is exported before the name is taken, so a client that sees the name appear finds
    // the object behind it. Each failure undoes the steps before it.
    if (!bus.registerObject(objectPath, _adaptor.get(), QDBusConnection::ExportAllSlots)) {
        QDBusConnection::disconnectFromBus(_connectionName);
        return false;
    }
    if (!bus.registerService(serviceName)) {
        bus.unregisterObject(objectPath);
        QDBusConnection::disconnectFromBus(_connectionName);
        return false;
    }
    _running = true;
    return true;
}

void FakeNotificationService::stop()
{
    if (!_running)
        return;
    // Makes a second stop() do nothing, such as the destructor's after an explicit one. The
    // records stay readable.
    _running = false;
    QDBusConnection bus(_connectionName);
    bus.unregisterService(serviceName);
    bus.unregisterObject(objectPath);
    QDBusConnection::disconnectFromBus(_connectionName);
}

bool FakeNotificationService::isRunning() const
{
    return _running;
}

QList<FakeNotificationService::NotifyCall> FakeNotificationService::notifyCalls() const
{
    return _notifyCalls;
}

QList<uint> FakeNotificationService::closeCalls() const
{
    return _closeCalls;
}

int FakeNotificationService::capabilityQueries() const
{
    return _capabilityQueries;
}

void FakeNotificationService::emitActionInvoked(uint id, const QString &actionKey)
{
    if (!_running)
        return;
    auto signal = QDBusMessage::createSignal(objectPath, interfaceName, QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    QDBusConnection(_connectionName).send(signal);
}

void FakeNotificationService::emitNotificationReplied(uint id, const QString &text)
{
    if (!_running)
        return;
    auto signal = QDBusMessage::createSignal(objectPath, interfaceName, QStringLiteral("NotificationReplied"));
    // The order and types of the streamed values form the signal's signature, here "us"; the id
    // must stay a uint for clients to match it.
    signal << id << text;
    QDBusConnection(_connectionName).send(signal);
}

void FakeNotificationService::emitNotificationClosed(uint id, uint reason)
{
    if (!_running)
        return;
    auto signal = QDBusMessage::createSignal(objectPath, interfaceName, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    QDBusConnection(_connectionName).send(signal);
}

} // namespace Vyn::Test

#include "fakenotificationservice.moc"
