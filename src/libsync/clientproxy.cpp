/*
 * Carries proxy settings between the configuration and Qt's network layer. One path reads
 * ConfigFile and sets the process-wide proxy, another copies values from a QSettings into
 * ConfigFile, and a third removes those keys again. Separately, the system's proxy for a URL is
 * looked up on a pool thread and handed to a receiver through the main thread. Nothing is kept
 * here between calls: the shared state is the configuration and Qt's application proxy.
 */
#include "clientproxy.h"

#include "configfile.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcClientProxy, "holvane.sync.clientproxy", QtInfoMsg)

// The method name of a member given as "1name(Type)" or "name(Type)".
QByteArray methodName(const char *member)
{
    // "1found(QNetworkProxy)" loses its leading digit, then everything from the parenthesis on,
    // leaving "found": QMetaObject::invokeMethod() takes the bare name, not the text that SLOT()
    // makes.
    QByteArray name(member);
    if (!name.isEmpty() && name.at(0) >= '0' && name.at(0) <= '9') {
        name.remove(0, 1);
    }
    const qsizetype parenthesis = name.indexOf('(');
    return parenthesis >= 0 ? name.left(parenthesis) : name;
}
} // namespace

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

bool ClientProxy::isUsingSystemDefault()
{
    // In the configuration, DefaultProxy stands for "use the system's proxy".
    return ConfigFile().proxyType() == QNetworkProxy::DefaultProxy;
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *receiver, const char *member)
{
    if (!receiver || !member) {
        return;
    }
    // The call to the receiver is queued if it lives in another thread, and a queued argument
    // needs a registered type.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const QPointer<QObject> target(receiver);
    // The task outlives this call, so it holds its own copy of the name instead of the caller's
    // pointer.
    const QByteArray name = methodName(member);
    // The system lookup can block, so it runs on a pool thread.
    QThreadPool::globalInstance()->start([url, target, name] {
        const auto proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
        // The system lists proxies in order of preference; only the first is passed on.
        QNetworkProxy proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
        // The receiver gets a concrete answer: DefaultProxy would only point back to the
        // application's setting.
        if (proxy.type() == QNetworkProxy::DefaultProxy) {
            proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        }
        // Back on the GUI thread, where the receiver's lifetime can be checked safely.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [target, name, proxy] {
            if (target) {
                QMetaObject::invokeMethod(target.data(), name.constData(), Qt::AutoConnection, Q_ARG(QNetworkProxy, proxy));
            }
        }, Qt::QueuedConnection);
    });
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    QString scheme;
    switch (proxy.type()) {
    case QNetworkProxy::NoProxy:
        return QStringLiteral("no proxy");
    case QNetworkProxy::DefaultProxy:
        return QStringLiteral("system proxy");
    case QNetworkProxy::Socks5Proxy:
        scheme = QStringLiteral("socks5");
        break;
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
        scheme = QStringLiteral("http");
        break;
    case QNetworkProxy::FtpCachingProxy:
        scheme = QStringLiteral("ftp");
        break;
    }
    const QString user = proxy.user().isEmpty() ? QString() : proxy.user() + QLatin1Char('@');
    return QStringLiteral("%1://%2%3:%4").arg(scheme, user, proxy.hostName()).arg(proxy.port());
}

void ClientProxy::setupQtProxyFromConfig()
{
    const ConfigFile config;
    const auto type = config.proxyType();
    switch (type) {
    case QNetworkProxy::NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        break;
    case QNetworkProxy::DefaultProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use the preferred system proxy";
        // No application proxy is set here: Qt asks the system for each query.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy: {
        QNetworkProxy proxy(type, config.proxyHostName(), quint16(config.proxyPort()));
        if (config.proxyNeedsAuth()) {
            // The password is asked for (and kept in the keychain) when the proxy demands it.
            proxy.setUser(config.proxyUser());
        }
        qCInfo(lcClientProxy) << "Set proxy configuration to" << printQNetworkProxy(proxy);
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(proxy);
        break;
    }
    default:
        // The caching proxy types end here too; Qt's current proxy setting stays as it was.
        qCWarning(lcClientProxy) << "Unsupported proxy type" << int(type) << "in the configuration";
        break;
    }
}

void ClientProxy::saveProxyConfigurationFromSettings(const QSettings &settings)
{
    // A missing type counts as the system proxy.
    const auto type = QNetworkProxy::ProxyType(settings.value(ConfigKeys::proxyType, int(QNetworkProxy::DefaultProxy)).toInt());
    ConfigFile().setProxyType(type, settings.value(ConfigKeys::proxyHost).toString(),
        settings.value(ConfigKeys::proxyPort, 0).toInt(), settings.value(ConfigKeys::proxyNeedsAuth, false).toBool(),
        settings.value(ConfigKeys::proxyUser).toString());
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    auto settings = ConfigFile::settingsWithGroup(QString());
    // The same five keys that saveProxyConfigurationFromSettings() reads; keep both in step.
    for (const auto key : {ConfigKeys::proxyType, ConfigKeys::proxyHost, ConfigKeys::proxyPort, ConfigKeys::proxyNeedsAuth,
             ConfigKeys::proxyUser}) {
        settings->remove(key);
    }
    // Writes the removal out now instead of at some later point in the event loop.
    settings->sync();
}

} // namespace Vyn
