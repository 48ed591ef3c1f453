#pragma once

// Header only: it needs the client's GUI library, which the fixture library itself does not link.

#include "accountstate.h"

namespace Vyn::Test {

/// An account state that never checks its connection on its own: its state is what the test
/// reports to it (slotConnectionValidatorResult) or sets (setState).
class ScriptedAccountState : public AccountState
{
public:
    using Ptr = QExplicitlySharedDataPointer<ScriptedAccountState>;

    using AccountState::AccountState;
    using AccountState::setState;

    /// A new account state for @p account that is connected from the start, without a connection
    /// check; the pointer (or an AccountStatePtr made from it) keeps it.
    ///
    ///     _state = ScriptedAccountState::connected(_fixture->account);
    [[nodiscard]] static Ptr connected(const AccountPtr &account)
    {
        Ptr state(new ScriptedAccountState(account));
        state->setState(AccountState::Connected);
        return state;
    }

    void checkConnectivity() override { }
};

} // namespace Vyn::Test
