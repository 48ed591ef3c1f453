#pragma once

#include "accountstate.h"

#include <QWidget>

#include <memory>

namespace Vyn {

namespace Ui {
struct AccountSettings;
}

/**
 * The page of one account in the settings window: shortcuts to the account's activities, search,
 * online status and assistant windows, the account's sync folders and its connection status.
 *
 * This page shows the folders without their tree, progress or folder actions, and offers no
 * network settings or account actions yet.
 */
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(AccountState *accountState MEMBER _accountState)
public:
    explicit AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] AccountState *accountState() const { return _accountState; }

public Q_SLOTS:
    void slotStyleChanged();
    void slotAccountStateChanged();
    void slotFoldersChanged();

Q_SIGNALS:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(Vyn::AccountState *account);
    void showUserStatus(Vyn::AccountState *account);
    void showAssistant(Vyn::AccountState *account);
    void showSearch(Vyn::AccountState *account);

private:
    void customizeStyle();

    std::unique_ptr<Ui::AccountSettings> _ui;
    AccountState *_accountState = nullptr;
};

} // namespace Vyn
