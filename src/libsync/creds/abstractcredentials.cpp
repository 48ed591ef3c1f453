/*
 * Holds the base behaviour shared by the credential types: remembering the account, never asking
 * for a retry, and building keychain names.
 */
#include "abstractcredentials.h"

#include "theme.h"

namespace Vyn {

AbstractCredentials::AbstractCredentials(QObject *parent)
    : QObject(parent)
{
}

void AbstractCredentials::setAccount(Account *account)
{
    _account = account;
}

bool AbstractCredentials::retryIfNeeded(AbstractNetworkJob *job)
{
    Q_UNUSED(job)
    return false;
}

QString AbstractCredentials::keychainKey(const QString &url, const QString &user, const QString &accountId, const QString &appName)
{
    QString serverUrl = url;
    // One trailing slash is dropped, so both spellings of a server URL give the same name.
    if (serverUrl.endsWith(QLatin1Char('/')))
        serverUrl.chop(1);
    if (user.isEmpty() || serverUrl.isEmpty())
        return {};

    // User ann, server S/, account 3 and application App give "App/ann:S:3".
    QString key = user + QLatin1Char(':') + serverUrl;
    if (!accountId.isEmpty())
        key += QLatin1Char(':') + accountId;
    if (!appName.isEmpty())
        key = appName + QLatin1Char('/') + key;
    return key;
}

QString AbstractCredentials::keychainServiceName()
{
    return Theme::instance()->appName();
}

} // namespace Vyn
