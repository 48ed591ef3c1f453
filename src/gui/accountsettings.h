#pragma once

#include "accountstatefwd.h"
#include "folderstatusmodel.h"
#include "userinfo.h"
#include "csync/pinstate.h"
#include "libsync/accountfwd.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QFrame;
class QPushButton;
class QTreeView;

// The meta-object code registers Vyn::AccountState types, for which it needs the whole class.
Q_MOC_INCLUDE("accountstate.h")

namespace Vyn {

class Folder;
class FolderStatusDelegate;

namespace Ui {
struct AccountSettings;
}

/**
 * The page of one account in the settings window: shortcuts to the account's windows, the tree
 * of its sync folders with their status and the actions on them, the selective-sync bar and the
 * big-folder notice, the end-to-end-encryption panel, the connection status with its network
 * settings, and logging out or removing the account.
 */
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(Vyn::AccountState *accountState MEMBER _accountState)
public:
    explicit AccountSettings(AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] FolderStatusModel *model() const { return _model; }
    [[nodiscard]] QString quotaText() const { return _quotaText; }

Q_SIGNALS:
    void folderChanged();
    void openFolderAlias(const QString &alias);
    void showIssuesList(Vyn::AccountState *account);
    void showUserStatus(Vyn::AccountState *account);
    void showAssistant(Vyn::AccountState *account);
    void showSearch(Vyn::AccountState *account);
    void styleChanged();

public Q_SLOTS:
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotAccountStateChanged();
    void slotStyleChanged();
    void slotHideSelectiveSyncWidget();

    // Folder actions on the tree's current row.
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotEditCurrentLocalIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void doExpand();
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotRemoveCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotEnableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(Vyn::PinState state);
    void slotSetSubFolderAvailability(Vyn::Folder *folder, const QString &path, Vyn::PinState state);
    void slotAddFolder();
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotFixSandboxBookmark(Vyn::Folder *folder);
    void slotCustomContextMenuRequested(const QPoint &pos);
    void slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &pos);
    void slotFolderListClicked(const QModelIndex &indx);
    void openIgnoredFilesDialog(const QString &absFolderPath);

    // Selective sync and block lists.
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void refreshSelectiveSyncStatus();
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();

    // End-to-end encryption.
    void slotMarkSubfolderEncrypted(const Vyn::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotE2eEncryptionGenerateKeys();
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionCertificateNeedMigration();
    void slotEncryptFolderFinished(int status);

protected Q_SLOTS:
    void slotRemoveAccount();
    void slotToggleSignInState();
    void slotLinkActivated(const QString &link);

private Q_SLOTS:
    void showConnectionLabel(const QString &message, QStringList errors = QStringList());
    void showConnectionSettingsDialog();
    void customizeStyle();
    void updateSyncFoldersPanelVisibility();
    void updateAccountShortcutVisibility();
    void slotResetFileProviderDomain();

public:
    [[nodiscard]] QString selectedFolderAlias() const;
    [[nodiscard]] bool canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo *folderInfo);
    void folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
                                               const QStringList &foldersToRemoveFromBlacklist);
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
                                              const QStringList &foldersToRemoveFromBlacklist) const;

    // Encryption panel.
    void setupE2eEncryption();
    void setupE2eEncryptionMessage();
    void checkClientSideEncryptionState();
    void refreshE2eEncryptionMessage();
    void migrateCertificateForAccount(const AccountPtr &account);
    void forgetEncryptionOnDeviceForAccount(const AccountPtr &account) const;
    void forgetE2eEncryption();
    void displayMnemonic(const QString &mnemonic);
    QAction *addActionToEncryptionMessage(const QString &actionTitle, const QString &actionId);
    void removeActionFromEncryptionMessage(const QString &actionId);
    void updateEncryptionMessageActions();
    void setEncryptionMessageIcon(const QIcon &icon);
    void setEncryptionPanelVisible(bool visible);

protected:
    bool event(QEvent *e) override;

private:
    void updateAccountShortcutIcons();
    /// Runs @p switchVfs now, or after the folder's running sync has stopped.
    void runVfsSwitch(Folder *folder, const std::function<void()> &switchVfs);
    [[nodiscard]] QTreeView *folderList() const;

    std::unique_ptr<Ui::AccountSettings> _ui;
    FolderStatusModel *_model = nullptr;
    AccountState *_accountState = nullptr;
    UserInfo _userInfo;
    bool _e2eSetupDone = false;
    QFrame *_encryptionPanel = nullptr;
    QHash<QString, QMetaObject::Connection> _pendingTerminations;
    QHash<QAction *, QPushButton *> _encryptionMessageButtons;
    QString _quotaText;
    FolderStatusDelegate *_delegate = nullptr;
};

/// Shows the pointing hand over the clickable parts of a sync folder's row.
class MouseCursorChanger : public QObject
{
    Q_OBJECT
public:
    MouseCursorChanger(QTreeView *folderList, FolderStatusModel *model, QObject *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeView *_folderList;
    FolderStatusModel *_model;
};

/// Asks before a folder is end-to-end encrypted; @p onAccept runs when the user agrees.
void showEnableE2eeWarningDialog(const std::function<void()> &onAccept);
void showEnableE2eeWithVirtualFilesWarningDialog(const std::function<void()> &onAccept);

} // namespace Vyn
