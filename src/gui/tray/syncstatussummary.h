#pragma once

#include "accountstate.h"

#include <QObject>

namespace Vyn {

/**
 * The sync state of one account as the header of its activities window shows it.
 */
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Vyn::AccountState *accountState READ accountStateObject NOTIFY accountStateChanged)

public:
    explicit SyncStatusSummary(QObject *parent = nullptr);

    /// Binds the summary to the account and loads its state; may be called again to reload.
    void loadForAccount(const AccountStatePtr &accountState);

    [[nodiscard]] AccountStatePtr accountState() const { return _accountState; }

Q_SIGNALS:
    void accountStateChanged();

private:
    [[nodiscard]] AccountState *accountStateObject() const { return _accountState.data(); }

    AccountStatePtr _accountState;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::SyncStatusSummary *)
