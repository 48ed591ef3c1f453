#pragma once

// Header only: these helpers use the client's sync library, which the fixture library itself does
// not link. Include them from test programs that link it.

#include "libsync/account.h"
#include "libsync/creds/httpcredentials.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace Vyn::Test {

/// A user and password: what the test server asks for (TestServer::setBasicAuth) and what an
/// account signs in with.
struct Login
{
    QString user = QStringLiteral("admin");
    QString password = QStringLiteral("secret");
};

/// A local URL where nothing listens, for accounts that must never reach a server.
inline QUrl unreachableUrl()
{
    return QUrl(QStringLiteral("http://127.0.0.1:1"));
}

/**
 * A new account for @p url. With a @p login it signs in with Basic credentials as that user, who
 * is also its WebDAV user; without one it has neither, for tests that give it their own.
 *
 *     auto account = makeAccount(server.baseUrl(), Login{QStringLiteral("alice"), QStringLiteral("pw")});
 */
inline AccountPtr makeAccount(const QUrl &url = unreachableUrl(), const std::optional<Login> &login = std::nullopt)
{
    auto account = Account::create();
    account->setUrl(url);
    if (login) {
        account->setDavUser(login->user);
        account->setCredentials(new HttpCredentials(login->user, login->password));
    }
    return account;
}

} // namespace Vyn::Test
