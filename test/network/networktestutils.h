#pragma once

#include "libsync/account.h"
#include "libsync/creds/httpcredentials.h"
#include "testserver.h"

#include <QObject>
#include <QStringList>

namespace Vyn::Test {

inline const QString testUser = QStringLiteral("alice");
inline const QString testPassword = QStringLiteral("s3cret-pass");

/// An account on the test server that signs in with Basic credentials the server accepts.
inline AccountPtr makeAccount(const TestServer &server, const QString &password = testPassword)
{
    auto account = Account::create();
    account->setUrl(server.baseUrl());
    account->setDavUser(testUser);
    account->setCredentials(new HttpCredentials(testUser, password));
    return account;
}

/// Records the names of signals in the order they arrive.
class SignalOrder : public QObject
{
public:
    QStringList events;
    template <typename Sender, typename Signal>
    void record(Sender *sender, Signal signal, const QString &name)
    {
        connect(sender, signal, this, [this, name] { events.append(name); });
    }
};

} // namespace Vyn::Test
