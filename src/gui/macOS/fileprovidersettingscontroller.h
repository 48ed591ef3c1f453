#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Vyn {
class AccountState;
class UserInfo;
}

namespace Vyn::Mac {

/**
 * The one place that switches between classic sync folders and File Provider domains: the
 * application-wide mode, the per-account switch, the reset of an account's domain, and the
 * start-up migration and reconciliation (MacImplementation).
 *
 * Long operations run one at a time on the global thread pool; the account registry, the saving
 * of identifiers and the XPC client are reached from there by hops to the main thread. While one
 * runs, isOperationInProgress() is true and operationMessage() says what it does; a request
 * made meanwhile is refused, never queued.
 */
class FileProviderSettingsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOperationInProgress READ isOperationInProgress NOTIFY operationInProgressChanged)
    Q_PROPERTY(QString operationMessage READ operationMessage NOTIFY operationMessageChanged)

public:
    /// The result of one account's switch.
    enum class VfsAccountsAction {
        NoAction = 0, ///< nothing was done
        Changed = 1, ///< the account's domain was created or removed and its identifier stored
        Failed = 2, ///< no domain could be created
    };
    Q_ENUM(VfsAccountsAction)

    /// The singleton; the first call creates it without a parent and runs the start-up migration.
    static FileProviderSettingsController *instance();
    ~FileProviderSettingsController() override;

    /// The application-wide File Provider mode, read from the settings file at each call.
    [[nodiscard]] bool fileProviderModeEnabled() const;
    [[nodiscard]] bool isOperationInProgress() const { return _operationInProgress; }
    [[nodiscard]] QString operationMessage() const { return _operationMessage; }

    /// Keys (user id at host with port) of the accounts that have a domain identifier, in the
    /// account manager's order.
    [[nodiscard]] QStringList vfsEnabledAccounts() const;
    /// Whether the account with this key is served by a File Provider domain.
    [[nodiscard]] bool vfsEnabledForAccount(const QString &userIdAtHost) const;
    /// The account's stored domain identifier; empty (with a warning) for an unknown key.
    [[nodiscard]] QString fileProviderDomainIdentifierForAccount(const QString &userIdAtHost) const;

    /// Creates or removes the account's domain in the background.
    void setVfsEnabledForAccount(const QString &userIdAtHost, bool enabled);
    /// Switches every account in the background; enabling removes the classic sync folders when
    /// no account failed, and tells the user which ones did.
    void applyFileProviderModeToAllAccounts(bool enabled);
    /// Removes every classic sync folder connection; the local files stay on disk.
    void removeAllClassicSyncFolders();
    /// Begins (true) or ends (false, the message is then emptied) an operation.
    void setOperationInProgress(bool inProgress, const QString &message);

    /// Asks the user to choose when both File Provider and classic sync folders are configured,
    /// otherwise makes the accounts' domains match the mode. Nothing where File Provider is
    /// unavailable or while an operation runs.
    void performStartupReconciliation();
    /// The choice between File Provider and classic sync folders; one at a time.
    void showReconciliationDialog();

public Q_SLOTS:
    /// Stores the mode and applies it to every account (after the user confirmed it). Asking for
    /// the stored value only emits fileProviderModeEnabledChanged.
    void setFileProviderModeEnabled(bool enabled);
    /// Removes the account's domain and creates a new one; only while the mode is on.
    void resetVfsForAccount(const QString &userIdAtHost);

Q_SIGNALS:
    void operationInProgressChanged();
    void operationMessageChanged();
    void vfsEnabledForAccountChanged(const QString &userIdAtHost);
    /// The mode was set, also to the value it had.
    void fileProviderModeEnabledChanged(bool enabled);
    /// Applying the mode to every account has ended (after its message box was closed);
    /// @p failedAccounts are the keys of the accounts that got no domain.
    void fileProviderModeApplyFinished(bool enabled, const QStringList &failedAccounts);

private:
    class MacImplementation;

    explicit FileProviderSettingsController(QObject *parent = nullptr);

    /// Runs @p work on the global thread pool and @p done with its result on this thread.
    template<typename Result>
    void runInBackground(std::function<Result()> work, std::function<void(const Result &)> done);
    void addUserInfoPoller(AccountState *accountState);
    void slotAccountAdded(AccountState *accountState);

    static FileProviderSettingsController *_instance;
    std::unique_ptr<MacImplementation> _implementation;
    QHash<QString, UserInfo *> _userInfos;
    bool _operationInProgress = false;
    bool _reconciliationDialogOpen = false;
    QString _operationMessage;
};

} // namespace Vyn::Mac
