#pragma once

// Header only: it needs the client's GUI library, which the fixture library itself does not link.

#include "accountstate.h"

namespace Vyn::Test {

/// An account state that never checks its connection on its own: its state is what the test
/// reports to it (slotConnectionValidatorResult) or sets (setState).
class ScriptedAccountState : public AccountState
{
public:
    using AccountState::AccountState;
    using AccountState::setState;

    void checkConnectivity() override { }
};

} // namespace Vyn::Test
