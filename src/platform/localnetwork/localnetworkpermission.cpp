/*
 * Answers whether a failed request counts as a refused local-network permission and delivers the
 * answer through the context's event loop. A check asks the shared decision, if a test has set
 * one, on the caller's own thread, then hands the result to deliver(), which queues the callback.
 * With no decision set the answer is false.
 */
#include "localnetworkpermission.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcLocalNetworkPermission, "holvane.gui.localnetworkpermission", QtInfoMsg)

    LocalNetworkPermission::Decision &decisionOverride()
    {
        static LocalNetworkPermission::Decision decision;
        return decision;
    }

    void deliver(QObject *context, LocalNetworkPermission::Callback callback, bool denied)
    {
        if (!context || !callback) {
            return;
        }
        QPointer<QObject> guard(context);
        // The connection is queued even when the caller is already on the context's thread, so the
        // callback cannot run before checkDeniedForConnection() has returned.
        QMetaObject::invokeMethod(
            context,
            [guard, callback = std::move(callback), denied] {
                if (guard) {
                    callback(denied);
                }
            },
            Qt::QueuedConnection);
    }
}

void LocalNetworkPermission::checkDeniedForConnection(const QUrl &url, QObject *context, Callback callback)
{
    const QString host = url.host(QUrl::FullyEncoded);
    // A URL without a host, such as a plain file URL, is answered with false and never reaches the
    // decision.
    if (!context || host.isEmpty()) {
        deliver(context, std::move(callback), false);
        return;
    }

    // Linux has no per-application permission for the local network: a failure is always an
    // ordinary network failure unless a test says otherwise.
    bool denied = false;
    if (const auto &decision = decisionOverride()) {
        denied = decision(url);
    }
    qCDebug(lcLocalNetworkPermission) << "Local network check for" << host << "port" << probePort(url) << "denied:" << denied;
    deliver(context, std::move(callback), denied);
}

QString LocalNetworkPermission::deniedError()
{
    return QCoreApplication::translate("LocalNetworkPermission",
                                       "Local Network access is disabled. Enable it in System Settings → Privacy & Security → Local Network.");
}

int LocalNetworkPermission::probePort(const QUrl &url)
{
    // An https URL with port 8443 gives 8443; without a port it gives 443.
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

void LocalNetworkPermission::setDecisionForTesting(Decision decision)
{
    decisionOverride() = std::move(decision);
}

} // namespace Vyn
