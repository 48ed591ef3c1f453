#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QUrl>

class QSettings;

namespace Vyn {

/// Applies the configured proxy to Qt's networking and looks up the system's proxy.
class ClientProxy : public QObject
{
    Q_OBJECT

public:
    explicit ClientProxy(QObject *parent = nullptr);

    /// Whether the application's proxy follows the system's settings.
    [[nodiscard]] static bool isUsingSystemDefault();
    /// Finds the system proxy for @p url off the GUI thread, then calls @p member of @p receiver
    /// on its thread with the proxy found (NoProxy when the system sets none). @p member names a
    /// slot or invokable taking a QNetworkProxy, in Qt's string form (with or without the code
    /// digit that SLOT() puts in front).
    static void lookupSystemProxyAsync(const QUrl &url, QObject *receiver, const char *member);
    /// A log text for @p proxy (never its password).
    [[nodiscard]] static QString printQNetworkProxy(const QNetworkProxy &proxy);

public Q_SLOTS:
    void setupQtProxyFromConfig();
    /// Stores the proxy configuration held by @p settings as the client-wide one.
    void saveProxyConfigurationFromSettings(const QSettings &settings);
    /// Removes the client-wide proxy configuration once the accounts carry their own.
    void cleanupGlobalNetworkConfiguration();
};

} // namespace Vyn
