#pragma once

#include <QExplicitlySharedDataPointer>

namespace Vyn {

class AccountState;

/// An account's state is shared by everything that shows or syncs the account. Copying or
/// releasing the pointer needs the whole class: a class that holds one declares its destructor
/// (and whatever copies the pointer) in its source file, which includes accountstate.h.
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

} // namespace Vyn
