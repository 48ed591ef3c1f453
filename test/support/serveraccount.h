#pragma once

// Header only, like testaccount.h: it needs the client's sync library.

#include "testaccount.h"
#include "testserver.h"

namespace Vyn::Test {

/**
 * The local test server, asking for Basic credentials, and an account that signs in to it with
 * them: the start of most tests that talk to a server.
 *
 *     void init() { m_fixture = std::make_unique<ServerAccount>(); QVERIFY(m_fixture->start()); }
 *     ... m_fixture->server.setRoute(...); ... new SomeJob(m_fixture->account, ...) ...
 */
class ServerAccount
{
public:
    explicit ServerAccount(Login login = {})
        : login(std::move(login))
    {
    }

    /// Starts the server (plain HTTP on 127.0.0.1) asking for login, and makes the account for it.
    /// False when the server cannot listen; there is no account then.
    [[nodiscard]] bool start()
    {
        if (!server.listen())
            return false;
        server.setBasicAuth(login.user, login.password);
        account = makeAccount(server.baseUrl(), login);
        return true;
    }

    const Login login;
    TestServer server;
    AccountPtr account;
};

} // namespace Vyn::Test
