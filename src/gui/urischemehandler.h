#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QUrl>

namespace Vyn {

/**
 * Links of the application's own "hv" scheme.
 *
 * "hv://login/server:{server}" starts an account set-up for that server; "hv://open/..." opens a
 * server file locally. The handler only recognises and checks a link and hands it on; it keeps
 * no state. A refused link is logged and shown as a tray message.
 */
class UriSchemeHandler
{
    Q_DECLARE_TR_FUNCTIONS(UriSchemeHandler)
public:
    enum class Action {
        Invalid = 0,
        Open = 1,
        Login = 2,
    };

    struct ParsedUri
    {
        Action action = Action::Invalid;
        QUrl originalUrl; ///< the link as received
        QUrl serverUrl; ///< the server of a login link
        QString errorMessage; ///< why the link was refused
    };

    /// Recognises and checks @p url; no side effects.
    [[nodiscard]] static ParsedUri parseUri(const QUrl &url);

    /// Hands @p url on: true when it was handed on, false when it was refused here.
    static bool handleUri(const QUrl &url);

private:
    [[nodiscard]] static bool isValidLoginServerUrl(const QUrl &url);
    [[nodiscard]] static bool isLoginServerAllowed(const QUrl &serverUrl);
    [[nodiscard]] static QUrl normalizedServerUrl(const QUrl &url);
    [[nodiscard]] static QList<QUrl> allowedServerUrls(const QString &text);
    static void showLinkError(const QString &message);
};

} // namespace Vyn
