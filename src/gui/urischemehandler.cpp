/*
 * Turns a link of the application's scheme into a login wizard run or a local-edit request, or
 * refuses it. handleUri() has parseUri() check the link and then acts on the resulting action; the
 * single-account rule is tested in handleUri() because it depends on the accounts present, not on
 * the link. A login server must pass two tests in turn: the form of its URL, then the configured
 * server restriction.
 */
#include "urischemehandler.h"

#include "accountmanager.h"
#include "application.h"
#include "editlocallymanager.h"
#include "systray.h"
#include "wizard/quorralsetupwizard.h"

#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <iterator>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcUriSchemeHandler, "holvane.gui.urischemehandler", QtInfoMsg)

constexpr auto loginPathPrefix = QLatin1StringView("/server:");
} // namespace

UriSchemeHandler::ParsedUri UriSchemeHandler::parseUri(const QUrl &url)
{
    // The action starts as Invalid, so an early return that sets only an error message is a
    // refusal.
    ParsedUri parsed;
    parsed.originalUrl = url;

    if (!url.isValid()) {
        parsed.errorMessage = QStringLiteral("The supplied URL is invalid.");
        return parsed;
    }
    if (url.scheme().toLower() != QLatin1StringView("hv")) {
        parsed.errorMessage = QStringLiteral("The supplied URL does not use the supported scheme.");
        return parsed;
    }

    const QString host = url.host(QUrl::FullyDecoded).toCaseFolded();
    // An open link is recognised by its host alone. The rest is not examined here; handleUri()
    // passes originalUrl on whole.
    if (host == QLatin1StringView("open")) {
        parsed.action = Action::Open;
        return parsed;
    }
    if (host != QLatin1StringView("login")) {
        parsed.errorMessage = QStringLiteral("The supplied URL action is not supported.");
        return parsed;
    }

    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(loginPathPrefix)) {
        parsed.errorMessage = QStringLiteral("The login URL must use the hv://login/server:{server} path.");
        return parsed;
    }
    // The server address is everything in the decoded path after the eight characters of
    // "/server:". path() leaves out the query and fragment, so a "?" or "#" that belongs to the
    // server address must be percent-encoded in the link to get here.
    const QUrl serverUrl(path.mid(loginPathPrefix.size()), QUrl::TolerantMode);
    if (!isValidLoginServerUrl(serverUrl)) {
        parsed.errorMessage = QStringLiteral("The login URL contains an invalid server URL.");
        return parsed;
    }
    if (!isLoginServerAllowed(serverUrl)) {
        parsed.errorMessage = QStringLiteral("The login URL is not allowed by the configured server restriction.");
        return parsed;
    }
    parsed.action = Action::Login;
    parsed.serverUrl = serverUrl;
    return parsed;
}

bool UriSchemeHandler::handleUri(const QUrl &url)
{
    const ParsedUri parsed = parseUri(url);
    switch (parsed.action) {
    case Action::Invalid:
        qCWarning(lcUriSchemeHandler).noquote() << "Could not handle URI scheme request:" << parsed.errorMessage;
        showLinkError(parsed.errorMessage);
        return false;
    case Action::Login:
        if (!AccountManager::instance()->accounts().isEmpty()) {
            qCWarning(lcUriSchemeHandler) << "Rejected login URI scheme request because this client enforces a single account.";
            showLinkError(tr("Adding another account is not allowed in this client."));
            return false;
        }
        QuorralSetupWizard::runWizardForLoginFlow(qobject_cast<Application *>(QCoreApplication::instance()), SLOT(slotQuorralWizardDone(int)),
                                                  parsed.serverUrl);
        return true;
    case Action::Open:
        EditLocallyManager::instance()->handleRequest(parsed.originalUrl);
        return true;
    }
    return false;
}

bool UriSchemeHandler::isValidLoginServerUrl(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host(QUrl::FullyDecoded).isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1StringView("http") || scheme == QLatin1StringView("https");
}

bool UriSchemeHandler::isLoginServerAllowed(const QUrl &serverUrl)
{
    // Both sides are normalised before the comparison, so the case of the host or a trailing slash
    // makes no difference. Paths must still be equal: a listed /cloud does not admit /cloud/sub.
    const auto isListed = [normalized = normalizedServerUrl(serverUrl)](const QString &text) {
        const QList<QUrl> allowed = allowedServerUrls(text);
        return std::any_of(allowed.cbegin(), allowed.cend(), [&normalized](const QUrl &url) { return normalizedServerUrl(url) == normalized; });
    };

    // A non-empty override from ConfigFile decides alone, and the theme is then not consulted. The
    // theme's URL restricts logins only when the theme also forces it; otherwise a server of valid
    // form passes.
    const QString commandLineOverride = ConfigFile().overrideServerUrl();
    if (!commandLineOverride.isEmpty())
        return isListed(commandLineOverride);

    const Theme *theme = Theme::instance();
    const QString brandedOverride = theme->overrideServerUrl();
    if (brandedOverride.isEmpty() || !theme->forceOverrideServerUrl())
        return true;
    return isListed(brandedOverride);
}

QUrl UriSchemeHandler::normalizedServerUrl(const QUrl &url)
{
    QUrl normalized = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash
        | QUrl::NormalizePathSegments);
    normalized.setScheme(normalized.scheme().toCaseFolded());
    normalized.setHost(normalized.host(QUrl::FullyDecoded).toCaseFolded());
    const QString scheme = normalized.scheme();
    // A port of -1 means none is given. Dropping the default port makes https on port 443 equal to
    // https without a port, while https on port 80 keeps its port.
    if ((scheme == QLatin1StringView("http") && normalized.port() == 80) || (scheme == QLatin1StringView("https") && normalized.port() == 443))
        normalized.setPort(-1);
    // StripTrailingSlash leaves a path of just "/" in place, so it is emptied here to equal an
    // address without a path.
    if (normalized.path() == QLatin1StringView("/"))
        normalized.setPath(QString());
    return normalized;
}

QList<QUrl> UriSchemeHandler::allowedServerUrls(const QString &text)
{
    QList<QUrl> candidates;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isArray()) {
        const QJsonArray entries = document.array();
        // An entry that is not an object or has no "url" string gives an empty URL, which the
        // filter below drops. If nothing remains, the list is empty and isLoginServerAllowed()
        // refuses the server.
        for (const QJsonValue &entry : entries)
            candidates.append(QUrl(entry.toObject().value(QLatin1StringView("url")).toString(), QUrl::TolerantMode));
    } else {
        candidates.append(QUrl(text, QUrl::TolerantMode));
    }

    QList<QUrl> allowed;
    std::copy_if(candidates.cbegin(), candidates.cend(), std::back_inserter(allowed), &UriSchemeHandler::isValidLoginServerUrl);
    return allowed;
}

void UriSchemeHandler::showLinkError(const QString &message)
{
    Systray::instance()->showMessage(tr("Could not handle link"), message, QSystemTrayIcon::Warning);
}

} // namespace Vyn
