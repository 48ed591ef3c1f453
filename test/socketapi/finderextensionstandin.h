#pragma once

#include "platform/xpc/findersyncprotocols.h"
#include "platform/xpc/xpcconnection.h"
#include "platform/xpc/xpcremoteproxy.h"

#include <QCborArray>
#include <QMutex>
#include <QStringList>
#include <QTest>

#include <memory>

namespace Vyn::Test {

/**
 * The file manager's extension as the bridge sees it: it asks the broker for the application's
 * endpoint, connects to it, and records what the application pushes. Requests wait for their
 * reply (or the proxy's error) on the calling thread's event loop.
 */
class FinderExtensionStandIn
{
public:
    /// Fetches the endpoint from the broker @p brokerServiceName and connects; false when the
    /// broker has none or does not answer.
    bool connectThroughBroker(const QString &brokerServiceName)
    {
        auto broker = Platform::XpcConnection::toService(brokerServiceName);
        broker->setRemoteObjectInterface(Mac::FinderSyncProtocols::brokerProtocol());
        broker->resume();
        const QCborArray fetched = call(broker, QStringLiteral("fetchAppEndpointWithReply:"), {});
        broker->invalidate();
        const auto endpoint = Platform::XpcEndpoint::fromCbor(fetched.at(0));
        if (!endpoint.isValid())
            return false;
        _connection = Platform::XpcConnection::toEndpoint(endpoint);
        _connection->setRemoteObjectInterface(Mac::FinderSyncProtocols::appProtocol());
        _connection->setExportedInterface(Mac::FinderSyncProtocols::extensionProtocol());
        _connection->setExportedObject(_recorder);
        _connection->resume();
        return call(_connection, QStringLiteral("performHandshakeWithReply:"), {}).isEmpty() && _connection->isValid();
    }

    /// Sends a request to the application and waits for its reply; empty after an error.
    QCborArray request(const QString &selector, const QCborArray &arguments) { return call(_connection, selector, arguments); }

    /// The pushes received so far, as "selector argument argument ...".
    QStringList pushes() const { return _recorder->pushes(); }
    void disconnect() { _connection->invalidate(); }

private:
    struct Recorder : Platform::XpcExportedObject
    {
        void handleMessage(const QString &selector, const QCborArray &arguments, const Platform::XpcReplyBlock &) override
        {
            QStringList entry{selector};
            for (const QCborValue &argument : arguments)
                entry.append(argument.toString());
            QMutexLocker lock(&mutex);
            received.append(entry.join(QLatin1Char(' ')));
        }
        QStringList pushes() const
        {
            QMutexLocker lock(&mutex);
            return received;
        }
        mutable QMutex mutex;
        QStringList received;
    };

    static QCborArray call(const std::shared_ptr<Platform::XpcConnection> &connection, const QString &selector, const QCborArray &arguments)
    {
        struct Outcome
        {
            QMutex mutex;
            bool done = false;
            QCborArray reply;
        };
        auto outcome = std::make_shared<Outcome>();
        const auto finish = [outcome](const QCborArray &reply) {
            QMutexLocker lock(&outcome->mutex);
            outcome->done = true;
            outcome->reply = reply;
        };
        connection->remoteObjectProxyWithErrorHandler([finish](const Platform::XpcError &) { finish({}); })->send(selector, arguments, finish);
        // The link always ends a call with its reply or an error; the bound only keeps a broken
        // build from hanging, far beyond what a loaded machine needs.
        (void)QTest::qWaitFor([outcome] {
            QMutexLocker lock(&outcome->mutex);
            return outcome->done;
        }, 60000);
        QMutexLocker lock(&outcome->mutex);
        return outcome->reply;
    }

    std::shared_ptr<Platform::XpcConnection> _connection;
    std::shared_ptr<Recorder> _recorder = std::make_shared<Recorder>();
};

} // namespace Vyn::Test
