/*
 * Sends the item to a D-Bus file manager service as a file URL, and falls back to the desktop's
 * URL handler with the parent folder when the session bus, the service or the send fails.
 */
#include "workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

namespace Vyn::Platform::Workspace {

namespace {
Q_LOGGING_CATEGORY(lcWorkspace, "holvane.platform.workspace", QtInfoMsg)

constexpr auto fileManagerService = "org.freedesktop.FileManager1";
constexpr auto fileManagerPath = "/org/freedesktop/FileManager1";
} // namespace

void revealInFileManager(const QString &localPath)
{
    const QString service = QString::fromLatin1(fileManagerService);
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    // A service that is not running still counts when the bus can activate it, since the call
    // itself then starts it.
    if (names && (names->isServiceRegistered(service) || names->activatableServiceNames().value().contains(service))) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(fileManagerPath), service,
            QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(localPath).toString()} << QString();
        // True only means the message was queued, so an error answer from the service does not
        // lead to the fallback.
        if (bus.send(call))
            return;
    }
    qCInfo(lcWorkspace) << "No file manager selects items, opening the folder of" << localPath;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(localPath).absolutePath()));
}

} // namespace Vyn::Platform::Workspace
