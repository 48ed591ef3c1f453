/*
 * Pushes paths, statuses, texts and menu entries to the connected extensions, and keeps the broker
 * supplied with the endpoint of the listener they connect to. startListener() comes first: it
 * creates the anonymous listener, whose ListenerState sets up accepted connections and stores them
 * in two tables, and then publishes the endpoint. Publishing runs in numbered attempts; a timer
 * leads from an attempt that failed or got no answer to advanceSelfHeal(), which retries,
 * registers or restarts the broker. One mutex guards the tables and the published flag; broker
 * callbacks reach the remaining state through calls queued to this object's thread.
 */
#include "findersyncxpc.h"

#include "findersyncbrokeridentity.h"
#include "findersyncbrokerregistrar.h"
#include "findersyncservice.h"

#include "libsync/theme.h"
#include "platform/xpc/findersyncprotocols.h"
#include "platform/xpc/xpclistener.h"
#include "platform/xpc/xpcremoteproxy.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <atomic>

namespace Vyn::Mac {

static Q_LOGGING_CATEGORY(lcFinderSyncXPC, "holvane.gui.macos.findersync.xpc", QtInfoMsg)

/// What the listener's delegate knows: where accepted proxies go, whose delegate answers the
/// extensions, and how many connections were stored so far.
struct FinderSyncXPC::ListenerState
{
    std::atomic<FinderSyncXPC *> finderSyncXPC = nullptr;
    std::atomic<FinderSyncService *> service = nullptr;
    quint64 connectionCounter = 0; // only on the listener's thread

    // self is the shared owner of this object, handed in so that the connection's invalidation
    // handler can keep the state alive after the listener and the endpoint have let go of it.
    bool shouldAcceptNewConnection(const std::shared_ptr<ListenerState> &self, const std::shared_ptr<Platform::XpcConnection> &connection)
    {
        qCInfo(lcFinderSyncXPC) << "FinderSync extension attempting to connect via XPC";
        FinderSyncService *currentService = service.load();
        if (!currentService) {
            qCWarning(lcFinderSyncXPC) << "No FinderSyncService available, rejecting connection";
            return false;
        }
        // The interfaces, the exported object and the handlers are set before resume(), so the
        // first message or failure after it finds them in place.
        connection->setExportedInterface(FinderSyncProtocols::appProtocol());
        connection->setExportedObject(currentService->delegate());
        connection->setRemoteObjectInterface(FinderSyncProtocols::extensionProtocol());
        // The handler must not keep its own connection alive.
        std::weak_ptr<Platform::XpcConnection> weakConnection = connection;
        // An interrupted connection is not used again: it is invalidated here, and taking it out
        // of the endpoint's tables is left to the invalidation handler below.
        connection->setInterruptionHandler([weakConnection] {
            qCWarning(lcFinderSyncXPC) << "FinderSync XPC connection interrupted";
            if (const auto interrupted = weakConnection.lock())
                interrupted->invalidate();
        });
        connection->setInvalidationHandler([self, weakConnection] {
            qCInfo(lcFinderSyncXPC) << "FinderSync XPC connection invalidated";
            // A connection that is gone already was released with the endpoint's tables.
            if (FinderSyncXPC *endpoint = self->finderSyncXPC.load())
                endpoint->removeExtensionProxy(weakConnection.lock() ? new std::shared_ptr<Platform::XpcConnection>(weakConnection.lock()) : nullptr);
        });
        connection->resume();
        qCDebug(lcFinderSyncXPC) << "FinderSync XPC connection resumed";
        auto proxy = connection->remoteObjectProxyWithErrorHandler([](const Platform::XpcError &error) {
            qCWarning(lcFinderSyncXPC).noquote() << "Error getting remote FinderSync proxy:" << error.description;
        });
        // Counted on this thread alone, so IDs run FinderSyncConnection_1, FinderSyncConnection_2
        // and so on and are not reused while this state lives. The two shared pointers are passed
        // as heap copies, which storeExtensionProxy() takes over and frees.
        if (FinderSyncXPC *endpoint = finderSyncXPC.load(); proxy && endpoint) {
            const QString connectionId = QStringLiteral("FinderSyncConnection_%1").arg(++connectionCounter);
            qCInfo(lcFinderSyncXPC) << "Storing FinderSync extension proxy with ID:" << connectionId;
            endpoint->storeExtensionProxy(connectionId, new std::shared_ptr<Platform::XpcRemoteProxy>(proxy),
                new std::shared_ptr<Platform::XpcConnection>(connection));
        }
        qCInfo(lcFinderSyncXPC) << "FinderSync XPC connection accepted and configured";
        return true;
    }
};

FinderSyncXPC::FinderSyncXPC(QObject *parent)
    : QObject(parent)
{
    qCInfo(lcFinderSyncXPC) << "FinderSyncXPC initializing";
}

FinderSyncXPC::~FinderSyncXPC()
{
    qCInfo(lcFinderSyncXPC) << "FinderSyncXPC destroying";
    // Comes first, so that connection handlers that start from here on find no endpoint; the state
    // itself can live on in them.
    if (_listenerDelegate)
        _listenerDelegate->finderSyncXPC = nullptr;
    // The tables are emptied under the lock, but their contents are released at the end of the
    // destructor, so no connection is torn down while the mutex is held.
    QHash<QString, std::shared_ptr<Platform::XpcRemoteProxy>> proxies;
    QHash<Platform::XpcConnection *, std::pair<QString, std::shared_ptr<Platform::XpcConnection>>> connections;
    {
        QMutexLocker lock(&_proxiesMutex);
        proxies.swap(_extensionProxies);
        connections.swap(_connectionIds);
    }
    releaseBrokerConnection();
    if (_listener)
        _listener->invalidate();
    _listener.reset();
    _listenerDelegate.reset();
}

QString FinderSyncXPC::applicationVersion()
{
    return Theme::instance()->version();
}

void FinderSyncXPC::setPublishIntervals(int answerTimeoutMs, int failureDelayMs)
{
    _answerTimeoutMs = answerTimeoutMs;
    _failureDelayMs = failureDelayMs;
}

bool FinderSyncXPC::startListener(FinderSyncService *service)
{
    qCInfo(lcFinderSyncXPC) << "Starting FinderSync XPC listener";
    _listener = Platform::XpcListener::anonymous();
    _listenerDelegate = std::make_shared<ListenerState>();
    _listenerDelegate->finderSyncXPC = this;
    _listenerDelegate->service = service;
    _listener->setDelegate([state = _listenerDelegate](const std::shared_ptr<Platform::XpcConnection> &connection) {
        return state->shouldAcceptNewConnection(state, connection);
    });
    // The peer requirement stands as the link's peer check: same user, executable on the allow-list.
    if (!_listener->resume())
        qCWarning(lcFinderSyncXPC) << "The FinderSync listener has no socket; extensions cannot connect";
    qCInfo(lcFinderSyncXPC) << "Anonymous FinderSync listener created; publishing endpoint to broker"
                            << FinderSyncBrokerIdentity::brokerServiceName();
    publishEndpointToBroker();
    return true;
}

bool FinderSyncXPC::hasActiveConnections() const
{
    QMutexLocker lock(&_proxiesMutex);
    return !_extensionProxies.isEmpty();
}

QList<std::shared_ptr<Platform::XpcRemoteProxy>> FinderSyncXPC::currentProxies() const
{
    QMutexLocker lock(&_proxiesMutex);
    return _extensionProxies.values();
}

void FinderSyncXPC::storeExtensionProxy(const QString &connectionId, void *proxy, void *connection)
{
    // Both arguments point to heap-allocated shared pointers of exactly these types, and ownership
    // passes to this function; the unique pointers free them on return.
    std::unique_ptr<std::shared_ptr<Platform::XpcRemoteProxy>> ownedProxy(static_cast<std::shared_ptr<Platform::XpcRemoteProxy> *>(proxy));
    std::unique_ptr<std::shared_ptr<Platform::XpcConnection>> ownedConnection(static_cast<std::shared_ptr<Platform::XpcConnection> *>(connection));
    {
        QMutexLocker lock(&_proxiesMutex);
        _extensionProxies.insert(connectionId, *ownedProxy);
        // The second table leads from the connection's address back to its ID, as an ending
        // connection knows no ID. It also holds the connection, so the address stays unique while
        // the entry exists.
        _connectionIds.insert(ownedConnection->get(), {connectionId, *ownedConnection});
        qCDebug(lcFinderSyncXPC) << "Stored extension proxy with ID:" << connectionId << "Total connections:" << _extensionProxies.size();
    }
    // Queued and outside the lock: this runs on the listener's thread, and extensionConnected is
    // to reach this object's thread, where it can use the tables at once.
    QMetaObject::invokeMethod(this, &FinderSyncXPC::extensionConnected, Qt::QueuedConnection);
}

void FinderSyncXPC::removeExtensionProxy(void *connection)
{
    std::unique_ptr<std::shared_ptr<Platform::XpcConnection>> handedIn(static_cast<std::shared_ptr<Platform::XpcConnection> *>(connection));
    std::shared_ptr<Platform::XpcRemoteProxy> releasedProxy; // released after the lock
    std::shared_ptr<Platform::XpcConnection> releasedConnection;
    QMutexLocker lock(&_proxiesMutex);
    const auto found = handedIn ? _connectionIds.find(handedIn->get()) : _connectionIds.end();
    if (found == _connectionIds.end()) {
        qCWarning(lcFinderSyncXPC) << "Connection not found in reverse mapping, cannot remove proxy";
        return;
    }
    const QString connectionId = found->first;
    qCInfo(lcFinderSyncXPC) << "Removing extension proxy with ID:" << connectionId;
    // The entries leave both tables under the same lock, so that an ID in one table keeps its
    // partner in the other.
    releasedProxy = _extensionProxies.take(connectionId);
    releasedConnection = found->second;
    _connectionIds.erase(found);
    qCDebug(lcFinderSyncXPC) << "Removed extension proxy. Remaining connections:" << _extensionProxies.size();
}

void FinderSyncXPC::push(const QString &selector, const QList<QString> &arguments)
{
    // Sends to a copy of the list, so the mutex is not held while messages go out. Without
    // connected extensions the loop does nothing, and nothing is kept for those that connect
    // later.
    const auto proxies = currentProxies();
    QCborArray message;
    for (const QString &argument : arguments)
        message.append(argument);
    for (const auto &proxy : proxies)
        proxy->send(selector, message);
}

void FinderSyncXPC::registerPath(const QString &path)
{
    if (const auto count = currentProxies().size())
        qCDebug(lcFinderSyncXPC) << "Registering path with" << count << "FinderSync extensions:" << path;
    else
        qCDebug(lcFinderSyncXPC) << "No FinderSync extensions connected, cannot register path:" << path;
    push(QStringLiteral("registerPath:"), {path});
}

void FinderSyncXPC::unregisterPath(const QString &path)
{
    if (const auto count = currentProxies().size())
        qCDebug(lcFinderSyncXPC) << "Unregistering path with" << count << "FinderSync extensions:" << path;
    else
        qCDebug(lcFinderSyncXPC) << "No FinderSync extensions connected, cannot unregister path:" << path;
    push(QStringLiteral("unregisterPath:"), {path});
}

void FinderSyncXPC::updateViewAtPath(const QString &path)
{
    push(QStringLiteral("updateViewAtPath:"), {path});
}

void FinderSyncXPC::setStatusResult(const QString &status, const QString &path)
{
    push(QStringLiteral("setStatusResult:forPath:"), {status, path});
}

void FinderSyncXPC::setLocalizedString(const QString &key, const QString &value)
{
    if (!hasActiveConnections())
        qCDebug(lcFinderSyncXPC) << "No FinderSync extensions connected, cannot set localized string";
    // The value comes first, as the selector names it: the key K with the text V is sent as [V,
    // K].
    push(QStringLiteral("setLocalizedString:forKey:"), {value, key});
}

void FinderSyncXPC::resetMenuItems()
{
    push(QStringLiteral("resetMenuItems"), {});
}

void FinderSyncXPC::addMenuItem(const QString &command, const QString &flags, const QString &text)
{
    push(QStringLiteral("addMenuItemWithCommand:flags:text:"), {command, flags, text});
}

void FinderSyncXPC::menuItemsComplete()
{
    push(QStringLiteral("menuItemsComplete"), {});
}

// ---------------------------------------------------------------------------------------------
// Publication and self-heal

void FinderSyncXPC::publishEndpointToBroker()
{
    if (!_listener || !_listener->endpoint().isValid()) {
        qCWarning(lcFinderSyncXPC) << "No listener to publish; not contacting the broker";
        return;
    }
    // The old connection goes first, with its handlers cleared, so giving it up does not count as
    // a failure of the new attempt.
    releaseBrokerConnection();
    auto connection = Platform::XpcConnection::toService(FinderSyncBrokerIdentity::brokerServiceName());
    connection->setRemoteObjectInterface(FinderSyncProtocols::brokerProtocol());
    // Numbers the attempt. Callbacks carry their own number, so when attempt 5 is under way, a
    // late failure or acceptance of attempt 4 is ignored.
    const quint64 generation = ++_publishGeneration;
    const QPointer<FinderSyncXPC> self(this);
    // Broker callbacks may come on another thread; the queued call moves them to this object's
    // thread, where the self-heal state is used without a lock.
    const auto fail = [self, generation](const QString &reason) {
        QMetaObject::invokeMethod(self, [self, generation, reason] {
            if (self)
                self->handlePublishFailure(generation, reason);
        }, Qt::QueuedConnection);
    };
    connection->setInterruptionHandler([fail] { fail(QStringLiteral("broker connection interrupted")); });
    connection->setInvalidationHandler([fail] { fail(QStringLiteral("broker connection invalidated")); });
    connection->resume();
    _brokerConnection = connection;
    const auto proxy = connection->remoteObjectProxyWithErrorHandler([fail](const Platform::XpcError &error) { fail(error.description); });
    proxy->send(QStringLiteral("publishAppEndpoint:reply:"), {_listener->endpoint().toCbor()}, [self, generation](const QCborArray &reply) {
        qCInfo(lcFinderSyncXPC) << "Broker accepted our endpoint, generation" << reply.at(0).toInteger();
        QMetaObject::invokeMethod(self, [self, generation] {
            if (self && generation == self->_publishGeneration)
                self->setEndpointPublished(true);
        }, Qt::QueuedConnection);
    });
    // Covers a broker that never answers at all; a reported failure restarts the same timer with
    // the failure delay, and an acceptance stops it.
    scheduleNextPublishAttempt(_answerTimeoutMs);
    // Asked separately from the publishing: a broker of another version may accept the endpoint
    // and is restarted all the same, within the limits of requestBrokerRestart().
    proxy->send(QStringLiteral("brokerVersionWithReply:"), {}, [self](const QCborArray &reply) {
        const QString version = reply.at(0).toString();
        if (version == applicationVersion()) {
            qCDebug(lcFinderSyncXPC) << "Broker version matches ours:" << version;
            return;
        }
        qCInfo(lcFinderSyncXPC) << "Broker is running version" << version << "but we are" << applicationVersion() << "- restarting it";
        QMetaObject::invokeMethod(self, [self, version] {
            if (self)
                self->requestBrokerRestart(BrokerRestartReason::VersionMismatch, version);
        }, Qt::QueuedConnection);
    });
}

void FinderSyncXPC::releaseBrokerConnection()
{
    if (!_brokerConnection)
        return;
    // Cleared before invalidate(), or dropping the connection on purpose would be reported as a
    // publish failure.
    _brokerConnection->setInterruptionHandler({});
    _brokerConnection->setInvalidationHandler({});
    _brokerConnection->invalidate();
    _brokerConnection.reset();
}

bool FinderSyncXPC::isEndpointPublished() const
{
    QMutexLocker lock(&_proxiesMutex);
    return _endpointPublished;
}

void FinderSyncXPC::setEndpointPublished(bool published)
{
    // An accepted endpoint ends the self-heal: a pending step is cancelled, and a later round
    // starts again with full retries and a fresh restart budget.
    if (published) {
        if (_publishRetryTimer)
            _publishRetryTimer->stop();
        resetSelfHeal();
    }
    bool changed = false;
    {
        QMutexLocker lock(&_proxiesMutex);
        changed = _endpointPublished != published;
        _endpointPublished = published;
    }
    // Emitted after unlocking, since a directly connected slot may call isEndpointPublished(),
    // which locks the same mutex, and only on a real change.
    if (changed)
        Q_EMIT brokerReachableChanged(published);
}

void FinderSyncXPC::resetSelfHeal()
{
    _selfHealStep = RetryPublish;
    _publishRetriesLeft = 2;
    _brokerRestartAttempted = false;
}

void FinderSyncXPC::scheduleNextPublishAttempt(int intervalMs)
{
    if (isEndpointPublished())
        return;
    if (!_publishRetryTimer) {
        _publishRetryTimer = new QTimer(this);
        _publishRetryTimer->setSingleShot(true);
        connect(_publishRetryTimer, &QTimer::timeout, this, &FinderSyncXPC::advanceSelfHeal);
    }
    // One single-shot timer serves all attempts: an interruption followed by an invalidation
    // restarts it, and the two cost one step of the self-heal.
    _publishRetryTimer->start(intervalMs);
}

void FinderSyncXPC::handlePublishFailure(quint64 generation, const QString &reason)
{
    if (generation != _publishGeneration) {
        qCDebug(lcFinderSyncXPC) << "Ignoring failure from superseded publish attempt:" << reason;
        return;
    }
    if (isEndpointPublished()) {
        qCDebug(lcFinderSyncXPC) << "Ignoring stale broker failure while published:" << reason;
        return;
    }
    setEndpointPublished(false);
    qCWarning(lcFinderSyncXPC) << "Could not publish our endpoint to the FinderSync broker:" << reason;
    scheduleNextPublishAttempt(_failureDelayMs);
}

// Takes one step per timeout, from cheap to drastic: publish again, look at the login item,
// restart the broker, give up. Starting from the values of resetSelfHeal(), with an enabled item
// and a broker that never answers, the first publish is followed by two retries. The third timeout
// restarts the broker, and if the item is enabled again, the fourth publish is the last, as the
// step is GaveUp by then.
void FinderSyncXPC::advanceSelfHeal()
{
    if (isEndpointPublished())
        return;
    switch (_selfHealStep) {
    case RetryPublish:
        if (_publishRetriesLeft > 0) {
            --_publishRetriesLeft;
            qCInfo(lcFinderSyncXPC) << "Retrying the endpoint publish;" << _publishRetriesLeft << "attempt(s) left before touching the login item";
            publishEndpointToBroker();
            return;
        }
        _selfHealStep = CheckLoginItem;
        [[fallthrough]];
    case CheckLoginItem: {
        const auto status = FinderSyncBrokerRegistrar::status();
        qCInfo(lcFinderSyncXPC).noquote() << "Endpoint publish keeps failing; login item is" << FinderSyncBrokerRegistrar::describe(status);
        if (status == FinderSyncBrokerRegistrar::Status::Enabled) {
            // Set before the request, whose publish starts the timer again; that timeout must end
            // here and not ask for another restart.
            _selfHealStep = GaveUp;
            requestBrokerRestart(BrokerRestartReason::PublishFailing, {});
        } else if (status == FinderSyncBrokerRegistrar::Status::RequiresApproval) {
            qCCritical(lcFinderSyncXPC) << "FinderSync integration is switched off in System Settings; badges and the context menu will not work "
                                           "until it is enabled there";
            _selfHealStep = GaveUp;
        } else {
            const auto registered = FinderSyncBrokerRegistrar::ensureRegistered();
            // Set before publishing, so if the newly registered broker does not answer either, the
            // next timeout restarts it.
            _selfHealStep = RestartBroker;
            if (registered == FinderSyncBrokerRegistrar::Status::NotFound) {
                qCCritical(lcFinderSyncXPC) << "The FinderSync login item cannot be resolved, so it will never register; this is a packaging "
                                               "fault, not something the app can recover from";
                _selfHealStep = GaveUp;
            } else if (registered == FinderSyncBrokerRegistrar::Status::Enabled) {
                publishEndpointToBroker();
            } else {
                _selfHealStep = GaveUp;
                requestBrokerRestart(BrokerRestartReason::PublishFailing, {});
            }
        }
        return;
    }
    case RestartBroker:
        _selfHealStep = GaveUp;
        requestBrokerRestart(BrokerRestartReason::PublishFailing, {});
        return;
    case GaveUp:
        return;
    }
}

void FinderSyncXPC::requestBrokerRestart(BrokerRestartReason reason, const QString &version)
{
    if (_brokerRestartInFlight) {
        qCDebug(lcFinderSyncXPC) << "Broker restart already in flight; ignoring duplicate request";
        return;
    }
    if (reason == BrokerRestartReason::VersionMismatch) {
        // A restart that succeeds leads to a publish, and an accepted publish renews the restart
        // budget; without this test, a broker that comes back with the same version would be
        // restarted without end.
        if (version == _restartedBrokerVersion) {
            qCWarning(lcFinderSyncXPC) << "Already restarted the broker for version" << version << "and it came back the same; leaving it alone";
            return;
        }
        if (_brokerRestartAttempted) {
            qCWarning(lcFinderSyncXPC) << "Broker restart budget already spent this session; not restarting the login item again";
            return;
        }
        _restartedBrokerVersion = version;
    } else if (_brokerRestartAttempted) {
        qCWarning(lcFinderSyncXPC) << "Broker restart budget already spent this session; not restarting the login item again";
        return;
    }
    // Both flags are set before the call because reregisterAsync() runs the callback at once for
    // an item switched off; set afterwards, the in-flight flag would stay true and block later
    // requests.
    _brokerRestartInFlight = true;
    _brokerRestartAttempted = true;
    FinderSyncBrokerRegistrar::reregisterAsync([self = QPointer<FinderSyncXPC>(this)](FinderSyncBrokerRegistrar::Status status) {
        if (!self)
            return;
        self->_brokerRestartInFlight = false;
        if (status == FinderSyncBrokerRegistrar::Status::Enabled) {
            // Marks the endpoint as unpublished first, because scheduleNextPublishAttempt() starts
            // no timer while it counts as published, and the restarted broker has to be given the
            // endpoint anew.
            self->setEndpointPublished(false);
            self->publishEndpointToBroker();
            return;
        }
        qCWarning(lcFinderSyncXPC).noquote() << "Broker login item is" << FinderSyncBrokerRegistrar::describe(status)
                                             << "after restarting; not publishing again";
    });
}

} // namespace Vyn::Mac
