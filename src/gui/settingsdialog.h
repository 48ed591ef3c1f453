#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>

class QAction;
class QActionGroup;
class QToolBar;
class QStackedWidget;

namespace Vyn {

class Account;
class AccountState;

/**
 * The settings window: a vertical navigation bar with one entry per account, "Add account",
 * "General", "Advanced" and "Info", and a stack with the page of each entry. It follows the account
 * list while it is open and restyles itself and every page when the palette, the style or the
 * theme changes.
 *
 * What it asks of the hub goes out as signals, which the hub connects when it creates the window.
 */
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QWidget *currentPage READ currentPage NOTIFY currentPageChanged)
public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    [[nodiscard]] QWidget *currentPage() const;

    /// The text of an account's entry: its name over its server's host (and port), each elided to
    /// @p maxWidth pixels when that is positive.
    [[nodiscard]] static QString accountEntryIconText(const Account *account, int maxWidth);

public Q_SLOTS:
    void showFirstPage();
    void showAccount(Vyn::AccountState *accountState);
    void setInitialAccount(Vyn::AccountState *accountState);
    void showIssuesList(Vyn::AccountState *accountState);
    void showUserStatus(Vyn::AccountState *accountState);
    void showAssistant(Vyn::AccountState *accountState);
    void showSearch(Vyn::AccountState *accountState);
    void slotSwitchPage(QAction *action);
    void slotAccountAvatarChanged();
    void slotAccountDisplayNameChanged();

Q_SIGNALS:
    void styleChanged();
    void onActivate();
    void currentPageChanged();
    /// F12 or Ctrl+L: show or hide the log window.
    void toggleLogBrowser();
    /// An account page changed one of its folders.
    void folderChanged();
    /// An account page asks to open the local folder of @p alias.
    void openFolderAlias(const QString &alias);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void accept() override;
    void reject() override;

private Q_SLOTS:
    void accountAdded(Vyn::AccountState *accountState);
    void accountRemoved(Vyn::AccountState *accountState);

private:
    void setupUi();
    void customizeStyle();
    void addSettingsPage(const QString &iconPath, const QString &title, QWidget *page, bool followsAccounts);
    QAction *createColorAwareAction(const QString &iconPath, const QString &text);
    QAction *createActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath);
    void updateAddAccountActionVisibility();
    void updateAccountAvatar(const Account *account);
    [[nodiscard]] int userIndexForAccount(AccountState *accountState) const;
    [[nodiscard]] int accountEntryWidth() const;
    void styleTitleBar();

    QActionGroup *_actionGroup = nullptr;
    QHash<QAction *, QWidget *> _actionGroupWidgets;
    QHash<const Account *, QAction *> _actionForAccount;
    QToolBar *_toolBar = nullptr;
    QStackedWidget *_pageStack = nullptr;
    QAction *_addAccountAction = nullptr;
    QAction *_accountActionsAnchor = nullptr;
    bool _styleUpdateInProgress = false;
    AccountState *_accountToShowFirst = nullptr;
};

} // namespace Vyn
