#pragma once

#include <QSharedPointer>

namespace Vyn {

class Account;

/// An account is shared by everything that works for it; see Account::create().
using AccountPtr = QSharedPointer<Account>;

} // namespace Vyn
