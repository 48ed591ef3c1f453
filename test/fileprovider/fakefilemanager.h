#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace Vyn::Test {

/**
 * The desktop's file manager on the test's private session bus: records the items it is asked to
 * show instead of showing them.
 */
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    /// Takes the file manager's name on the session bus; false when that is not possible.
    [[nodiscard]] bool start()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.isConnected() && bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this, QDBusConnection::ExportAllSlots)
            && bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    ~FakeFileManager() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }

    /// The URIs of every item shown so far, in order.
    QStringList shownItems;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId)
        shownItems.append(uris);
    }
};

} // namespace Vyn::Test
