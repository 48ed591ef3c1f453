/*
 * Opens the links to the File Provider extensions and sends messages over them. Opening leads from
 * domain managers to services to connections to a table keyed by domain identifier, the output of
 * one function being the input of the next. The platform calls underneath answer through
 * completions on other threads; the functions here collect those answers and return plain values,
 * so opening blocks the caller. Of the two ways to send, send() does not wait, while sendAndWait()
 * waits up to replyTimeout() for an answer.
 */
#include "fileproviderxpcutils.h"

#include "fileproviderservice.h"
#include "fileproviderservicedelegate.h"
#include "platform/fileprovider/fileproviderregistry.h"
#include "platform/xpc/fileproviderprotocols.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QSemaphore>

#include <atomic>

namespace Vyn::Mac::FileProviderXPCUtils {

namespace {

Q_LOGGING_CATEGORY(lcFileProviderXPCUtils, "holvane.gui.macos.fileprovider.xpc.utils", QtInfoMsg)

std::atomic<qint64> s_replyTimeoutMs{0};

/// Results of the completions of one stage, which run concurrently on other threads.
template<typename Item>
class StageResults
{
public:
    void append(const Item &item)
    {
        const QMutexLocker locker(&_mutex);
        _items.append(item);
    }
    // Moves the list out and leaves an empty one behind. Call it once the completions have been
    // counted in, as items appended later would be lost to the caller.
    [[nodiscard]] QList<Item> take()
    {
        const QMutexLocker locker(&_mutex);
        return std::exchange(_items, {});
    }

private:
    QMutex _mutex;
    QList<Item> _items;
};

QString fileProviderErrorText(const Platform::FileProviderError &error)
{
    return QStringLiteral("%1 (%2)").arg(error.description).arg(error.code);
}

} // namespace

// A stored value of zero or less stands for the default: 50 gives 50 ms, 0 gives 1000 ms. The
// value is atomic because waits may run on another thread than the one that sets it.
std::chrono::milliseconds replyTimeout()
{
    const qint64 testing = s_replyTimeoutMs.load();
    return std::chrono::milliseconds(testing > 0 ? testing : 1000);
}

void setReplyTimeoutForTesting(std::chrono::milliseconds timeout)
{
    s_replyTimeoutMs.store(timeout.count());
}

// Blocks on a semaphore that is released by the reply or by the proxy's error handler, whichever
// comes first. The result is empty when the link is missing, delivery fails or the time runs out;
// a reply that is an empty array still counts as a reply.
std::optional<QCborArray> sendAndWait(const RemoteService &remote, const QString &selector, const QCborArray &arguments)
{
    if (remote.isNull() || !remote.connection)
        return std::nullopt;
    // Outlives the wait: a reply that comes after it gave up finds its storage and changes nothing
    // the caller still reads.
    struct Wait
    {
        QSemaphore done;
        QMutex mutex;
        std::optional<QCborArray> reply;
    };
    const auto wait = std::make_shared<Wait>();
    // A proxy of its own, whose error handler ends the wait at once when the message cannot be
    // delivered (the extension went away or broke the link).
    const auto proxy = remote.connection->remoteObjectProxyWithErrorHandler([wait](const Platform::XpcError &error) {
        qCWarning(lcFileProviderXPCUtils).noquote() << "Error getting remote object proxy" << error.description;
        // Releases without storing a reply, so the waiting side wakes up and returns an empty
        // optional.
        wait->done.release();
    });
    proxy->send(selector, arguments, [wait](const QCborArray &reply) {
        {
            const QMutexLocker locker(&wait->mutex);
            wait->reply = reply;
        }
        wait->done.release();
    });
    if (!wait->done.tryAcquire(1, static_cast<int>(replyTimeout().count())))
        return std::nullopt; // also when the extension hangs

    // The lock is needed even now: the wake-up may have come from the error handler while a reply
    // is being stored on another thread.
    const QMutexLocker locker(&wait->mutex);
    return wait->reply;
}

// Uses the proxy made by getRemoteServiceObject(), so a delivery error ends up in the log and the
// caller learns nothing of it. A null remote is skipped silently.
void send(const RemoteService &remote, const QString &selector, const QCborArray &arguments)
{
    if (!remote.isNull())
        remote.proxy->send(selector, arguments);
}

Managers getDomainManagers()
{
    auto *registry = Platform::FileProviderRegistry::shared();
    const auto domains = Platform::waitForCompletion<std::optional<QList<Platform::FileProviderDomain>>>(
        [registry](const std::function<void(std::optional<QList<Platform::FileProviderDomain>>)> &done) {
            registry->getDomains([done](const QList<Platform::FileProviderDomain> &domains, const Platform::FileProviderError &error) {
                if (error.isError()) {
                    qCWarning(lcFileProviderXPCUtils).noquote() << "Error getting file provider domains" << fileProviderErrorText(error);
                    done(std::nullopt);
                    return;
                }
                done(domains);
            });
        });
    Managers managers;
    for (const Platform::FileProviderDomain &domain : domains.value_or(QList<Platform::FileProviderDomain>{})) {
        qCInfo(lcFileProviderXPCUtils) << "Found file provider domain" << domain.identifier;
        if (auto manager = registry->managerForDomain(domain))
            managers.append(manager);
        else
            qCWarning(lcFileProviderXPCUtils) << "Could not get manager for domain" << domain.identifier;
    }
    // Also reached when the registry reported an error, which was turned into an empty list above.
    if (managers.isEmpty())
        qCWarning(lcFileProviderXPCUtils) << "No file provider domains found!";
    return managers;
}

// Asks the managers side by side for the client communication service of their root container and
// gathers the answers in order of arrival. Errors, missing services and nameless ones are logged
// and left out, so the result may be shorter than the input.
Services getFileProviderServices(const Managers &managers)
{
    StageResults<QHash<QString, std::shared_ptr<Platform::FileProviderExtensionService>>> results;
    QSemaphore answered;
    for (const auto &manager : managers) {
        manager->getServiceWithName(FileProviderProtocols::clientCommunicationServiceName(), Platform::FileProviderItem::rootContainer,
            [&results, &answered](const std::shared_ptr<Platform::FileProviderExtensionService> &service,
                const Platform::FileProviderError &error) {
                if (error.isError())
                    qCWarning(lcFileProviderXPCUtils).noquote() << "Failed to resolve service for file provider domain: " << fileProviderErrorText(error);
                else if (!service)
                    qCWarning(lcFileProviderXPCUtils) << "Service is nil!";
                else if (service->name().isEmpty())
                    qCWarning(lcFileProviderXPCUtils) << "Service has no name";
                else
                    results.append({{service->name(), service}});
                // Comes after the append and on every path: a missed release would leave the
                // caller waiting, and an early one would let take() run before the item is in.
                answered.release();
            });
    }
    // The completions hold references to these locals, so the function must not return before all
    // have run. Without managers this acquires zero and passes at once.
    answered.acquire(static_cast<int>(managers.size()));
    return results.take();
}

QList<ServiceConnection> connectToFileProviderServices(const Services &services)
{
    StageResults<ServiceConnection> results;
    QSemaphore answered;
    int asked = 0;
    for (const auto &entry : services) {
        for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
            qCInfo(lcFileProviderXPCUtils) << "Got service" << it.key();
            if (it.key() != FileProviderProtocols::clientCommunicationServiceName() || !it.value())
                continue;
            // Counts the services really asked: of three entries with one foreign name, two are
            // asked and the acquire below waits for two.
            ++asked;
            // Carried along with the connection, so that processClientCommunicationConnections()
            // can compare it with what the extension says of itself.
            const QString domainIdentifier = it.value()->domainIdentifier();
            it.value()->getFileProviderConnection([&results, &answered, domainIdentifier](
                                                      const std::shared_ptr<Platform::XpcConnection> &connection,
                                                      const Platform::FileProviderError &error) {
                if (error.isError()) {
                    qCWarning(lcFileProviderXPCUtils).noquote() << "Error getting file provider connection" << fileProviderErrorText(error);
                } else if (!connection) {
                    qCWarning(lcFileProviderXPCUtils) << "Connection is nil";
                } else {
                    qCInfo(lcFileProviderXPCUtils) << "Got file provider connection for domain" << domainIdentifier;
                    results.append({domainIdentifier, connection});
                }
                answered.release();
            });
        }
    }
    answered.acquire(asked);
    return results.take();
}

RemoteService getRemoteServiceObject(const std::shared_ptr<Platform::XpcConnection> &connection)
{
    if (!connection)
        return {};
    // This handler just logs. Where the outcome matters, sendAndWait() makes a proxy of its own
    // whose handler ends the wait.
    auto proxy = connection->remoteObjectProxyWithErrorHandler([](const Platform::XpcError &error) {
        qCWarning(lcFileProviderXPCUtils).noquote() << "Error getting remote object proxy" << error.description;
    });
    return {connection, proxy};
}

QString getFileProviderDomainIdentifier(const RemoteService &remote)
{
    const auto reply = sendAndWait(remote, QStringLiteral("getFileProviderDomainIdentifierWithCompletionHandler:"));
    if (!reply)
        return {};
    // The reply holds the identifier first and an error second. QCborArray::at() yields an
    // undefined value past the end, and toString() an empty string for a value that is no string,
    // which the caller treats as no identifier.
    const Platform::XpcError error = Platform::XpcError::fromCbor(reply->at(1));
    if (!error.isNull()) {
        qCWarning(lcFileProviderXPCUtils).noquote() << "Error getting domain id from file provider service" << error.description;
        return {};
    }
    return reply->at(0).toString();
}

// Sets up the connections one after another and asks over each which domain it serves. A silent
// extension costs a full reply timeout, so three of them hold the caller up for about three
// seconds. With two accepted connections for one identifier the later one wins.
DomainServices processClientCommunicationConnections(const QList<ServiceConnection> &connections, FileProviderService *service)
{
    DomainServices table;
    for (const ServiceConnection &entry : connections) {
        const auto &connection = entry.connection;
        // Interfaces, exported object and handlers are in place before resume(), since messages
        // can arrive from then on; the question for the identifier needs the connection running.
        connection->setExportedInterface(FileProviderProtocols::appProtocol());
        if (service)
            connection->setExportedObject(service->delegate());
        else
            qCWarning(lcFileProviderXPCUtils) << "FileProviderService is null, cannot set exported object";
        connection->setRemoteObjectInterface(FileProviderProtocols::clientCommunicationProtocol());
        connection->setInterruptionHandler([] { qCInfo(lcFileProviderXPCUtils) << "File provider connection interrupted"; });
        connection->setInvalidationHandler([] { qCInfo(lcFileProviderXPCUtils) << "File provider connection invalidated"; });
        connection->resume();

        const RemoteService remote = getRemoteServiceObject(connection);
        if (remote.isNull()) {
            qCWarning(lcFileProviderXPCUtils) << "Client communication service is nil";
            continue;
        }
        const QString identifier = getFileProviderDomainIdentifier(remote);
        if (identifier.isEmpty()) {
            qCWarning(lcFileProviderXPCUtils) << "Could not retrieve domain id from file provider service";
            continue;
        }
        // The account's password goes over this link: it may only speak for the domain whose
        // service it was reached through.
        if (identifier != entry.domainIdentifier) {
            qCWarning(lcFileProviderXPCUtils) << "File provider service of domain" << entry.domainIdentifier << "claims to serve domain"
                                              << identifier << "- dropping the connection";
            connection->invalidate();
            continue;
        }
        qCInfo(lcFileProviderXPCUtils) << "Got domain id" << identifier << "from file provider service";
        table.insert(identifier, remote);
    }
    return table;
}

} // namespace Vyn::Mac::FileProviderXPCUtils
