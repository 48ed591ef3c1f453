#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace Vyn::Test {

/**
 * A desktop notification server for tests: owns "org.freedesktop.Notifications" on the session
 * bus through a connection of its own, records every call and sends the server's signals on
 * request.
 *
 *     FakeNotificationService server;
 *     QVERIFY(server.start({"actions", "body", "inline-reply"}));
 *     ... post a notification ...
 *     QTRY_COMPARE(server.notifyCalls().size(), 1);
 *     server.emitNotificationReplied(server.notifyCalls().first().id, "Hello");
 *
 * Ids start at 1; a Notify that replaces a known id keeps it.
 */
class FakeNotificationService : public QObject
{
    Q_OBJECT
public:
    struct NotifyCall
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions; ///< key, label, key, label, ...
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; ///< the id answered
    };

    explicit FakeNotificationService(QObject *parent = nullptr);
    ~FakeNotificationService() override;

    /// Takes the name with the given capabilities; false when another server owns it.
    [[nodiscard]] bool start(const QStringList &capabilities = {QStringLiteral("actions"), QStringLiteral("body")});
    /// Gives the name up; later signals are not sent.
    void stop();
    [[nodiscard]] bool isRunning() const;

    [[nodiscard]] QList<NotifyCall> notifyCalls() const;
    [[nodiscard]] QList<uint> closeCalls() const;
    [[nodiscard]] int capabilityQueries() const;

    void emitActionInvoked(uint id, const QString &actionKey);
    void emitNotificationReplied(uint id, const QString &text);
    void emitNotificationClosed(uint id, uint reason);

Q_SIGNALS:
    void notified(uint id);

private:
    class Adaptor;
    friend class Adaptor;
    std::unique_ptr<Adaptor> _adaptor;
    QString _connectionName;
    QStringList _capabilities;
    QList<NotifyCall> _notifyCalls;
    QList<uint> _closeCalls;
    int _capabilityQueries = 0;
    uint _nextId = 1;
    bool _running = false;
};

} // namespace Vyn::Test
