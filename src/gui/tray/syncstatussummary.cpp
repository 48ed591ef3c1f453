#include "syncstatussummary.h"

namespace Vyn {

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
{
}

void SyncStatusSummary::loadForAccount(const AccountStatePtr &accountState)
{
    if (_accountState == accountState)
        return;
    _accountState = accountState;
    Q_EMIT accountStateChanged();
}

} // namespace Vyn
