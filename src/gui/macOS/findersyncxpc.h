#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;

namespace Vyn::Platform {
class XpcConnection;
class XpcListener;
class XpcRemoteProxy;
} // namespace Vyn::Platform

namespace Vyn::Mac {

class FinderSyncService;

/**
 * The application's end of the file manager bridge. It listens on an anonymous endpoint for the
 * extensions, exports the request service's delegate to each, keeps each connection's proxy under
 * a connection id and fans the socket API's pushes out to all of them. It publishes its endpoint
 * to the broker, from which the extensions fetch it, and keeps that publication alive: failed or
 * unanswered attempts are retried twice, then the broker's login item is examined and, as the
 * last resort, restarted once.
 */
class FinderSyncXPC : public QObject
{
    Q_OBJECT
public:
    enum SelfHealStep : qint32 { RetryPublish = 0, CheckLoginItem = 1, RestartBroker = 2, GaveUp = 3 };
    enum class BrokerRestartReason { VersionMismatch = 0, PublishFailing = 1 };

    explicit FinderSyncXPC(QObject *parent = nullptr);
    ~FinderSyncXPC() override;

    /// Starts the listener for @p service's delegate and publishes the endpoint; always true.
    bool startListener(FinderSyncService *service);
    [[nodiscard]] bool hasActiveConnections() const;
    [[nodiscard]] QList<std::shared_ptr<Platform::XpcRemoteProxy>> currentProxies() const;

    void publishEndpointToBroker();
    void releaseBrokerConnection();
    [[nodiscard]] bool isEndpointPublished() const;
    void setEndpointPublished(bool published);
    void resetSelfHeal();
    void scheduleNextPublishAttempt(int intervalMs);
    void advanceSelfHeal();
    void handlePublishFailure(quint64 generation, const QString &reason);
    void requestBrokerRestart(BrokerRestartReason reason, const QString &version);

    [[nodiscard]] SelfHealStep selfHealStep() const { return _selfHealStep; }
    /// The answer time-out and the failure delay of the publication (15000 and 2000 ms).
    void setPublishIntervals(int answerTimeoutMs, int failureDelayMs);
    /// The build's version, which the broker must have.
    [[nodiscard]] static QString applicationVersion();

Q_SIGNALS:
    void extensionConnected();
    void brokerReachableChanged(bool reachable);

public Q_SLOTS:
    void registerPath(const QString &path);
    void unregisterPath(const QString &path);
    void updateViewAtPath(const QString &path);
    void setStatusResult(const QString &status, const QString &path);
    void setLocalizedString(const QString &key, const QString &value);
    void resetMenuItems();
    void addMenuItem(const QString &command, const QString &flags, const QString &text);
    void menuItemsComplete();
    void storeExtensionProxy(const QString &connectionId, void *proxy, void *connection);
    void removeExtensionProxy(void *connection);

private:
    struct ListenerState;

    /// Sends @p selector with @p arguments to every connected extension.
    void push(const QString &selector, const QList<QString> &arguments);

    std::unique_ptr<Platform::XpcListener> _listener;
    std::shared_ptr<Platform::XpcConnection> _brokerConnection;
    bool _endpointPublished = false;
    QTimer *_publishRetryTimer = nullptr;
    quint64 _publishGeneration = 0;
    SelfHealStep _selfHealStep = RetryPublish;
    qint32 _publishRetriesLeft = 2;
    bool _brokerRestartInFlight = false;
    bool _brokerRestartAttempted = false;
    QString _restartedBrokerVersion;
    std::shared_ptr<ListenerState> _listenerDelegate;
    QHash<QString, std::shared_ptr<Platform::XpcRemoteProxy>> _extensionProxies;
    QHash<Platform::XpcConnection *, std::pair<QString, std::shared_ptr<Platform::XpcConnection>>> _connectionIds;
    mutable QMutex _proxiesMutex;

    int _answerTimeoutMs = 15000;
    int _failureDelayMs = 2000;
};

} // namespace Vyn::Mac
