#pragma once

#include "accountmanager.h"
#include "commandlineparser.h"
#include "libsync/clientproxy.h"
#include "folder.h"
#include "macOS/findersyncxpc.h"
#include "macOS/singleinstancemanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace Vyn {

class FolderMan;
class QuorralGui;
class Theme;
namespace Mac {
class FinderSyncService;
} // namespace Mac

/**
 * The application object: runs the start-up of the primary instance, forwards the command line
 * of a later start to the running one, and answers links and file-open requests.
 *
 * The constructor does the whole start-up in a fixed order: identity, command line, the early
 * exits (help, version, quit, not the primary instance), the configuration directory, logging,
 * translations, the configuration migration, command-line overrides, accounts and folders, and
 * finally the GUI.
 */
class Application : public QApplication
{
    Q_OBJECT
    /// How the socket API, below this class, reaches the file manager bridge for its pushes.
    Q_PROPERTY(Vyn::Mac::FinderSyncXPC *finderSyncXPC READ finderSyncXPC)
public:
    Application(int &argc, char **argv);
    ~Application() override;

    [[nodiscard]] QuorralGui *gui() const;
    /// The file manager bridge's endpoint, once start-up made it; never makes one.
    [[nodiscard]] Mac::FinderSyncXPC *finderSyncXPC() const { return _finderSyncXPC; }

    /// True when another instance is the primary one; this process then only forwards its command line.
    [[nodiscard]] bool isRunning() const;
    /// True when this start could not tell whether another instance runs (the single-instance
    /// socket could not be made); it then sets nothing up.
    [[nodiscard]] bool singleInstanceFailed() const { return _singleInstanceManager.failed(); }
    /// Says on standard error and in a message box why the program does not start.
    void reportSingleInstanceFailure();
    /// Sends a second-instance message (Latin-1) to the primary instance.
    [[nodiscard]] bool sendMessage(const QString &message);

    [[nodiscard]] bool backgroundMode() const { return _options.backgroundMode; }
    [[nodiscard]] bool debugMode() const { return _options.debugMode; }
    [[nodiscard]] bool giveHelp() const { return _options.helpRequested; }
    [[nodiscard]] bool versionOnly() const { return _options.versionRequested; }
    void setHelp() { _options.helpRequested = true; }

    /// Prints the help to standard output.
    void showHelp();
    /// Prints the version to standard output.
    void showVersion();
    /// Prints a usage error and the help pointer to standard error and ends the process with code 1.
    [[noreturn]] static void showHint(const QString &hint);

    void showMainDialog();

    /// Hands a custom-scheme ("hv://") link to the link handler; true when it was taken.
    bool handleUriSchemeRequest(const QUrl &url);

    /// What openVirtualFile() does: asks the sync folder that holds the placeholder @p filename to
    /// download the file, and opens the file once that folder's next sync has run.
    static void openVirtualFileOfSyncFolder(const QString &filename);

    /// How long after start a request to show the main dialog is ignored (it then most likely
    /// comes from a session restore racing the autostart). Ten seconds unless changed.
    static void setShowMainDialogGracePeriod(std::chrono::milliseconds period);
    [[nodiscard]] static bool ignoresShowMainDialogAfter(std::chrono::milliseconds runningFor);

    /// Where the catalogues are looked for: translationPathFor() the program's folder.
    [[nodiscard]] static QString translationPath();
    /// "../share/holvane/translations" from @p programDir: the catalogues' place in the build tree
    /// as below an install prefix.
    [[nodiscard]] static QString translationPathFor(const QString &programDir);

    /// What the empty-account check does on a tick.
    enum class EmptyAccountCheck {
        KeepWaiting, ///< an account exists: nothing to do
        SkipOnce, ///< a login link is being handled: skip this tick only
        StartWizard, ///< no account: open the settings, which starts the wizard, and stop checking
    };
    [[nodiscard]] static EmptyAccountCheck emptyAccountCheck(bool hasAccounts, bool handlingLoginUri);

    /// The interval of the empty-account check; 62 seconds unless changed before start-up.
    static void setEmptyAccountCheckInterval(std::chrono::milliseconds interval);
    /// The pause before the one retry of an account restore that failed; 5 seconds unless changed.
    static void setAccountRestoreRetryDelay(std::chrono::seconds delay);

    /// "- name" per account, in list order, joined with line ends.
    [[nodiscard]] static QString accountUserList(const QList<AccountStatePtr> &accounts);

public Q_SLOTS:
    void tryTrayAgain();
    void slotAccountStateAdded(Vyn::AccountState *accountState);
    void slotAccountStateRemoved(Vyn::AccountState *accountState);
    void slotCheckConnection();
    void slotQuorralWizardDone(int result);
    void slotSystemOnlineConfigurationChanged();
    void slotCleanup();
    void slotCrash();
    void slotGuiIsShowingSettings();
    void slotParseMessage(const QByteArray &msg);
    void slotActivateRequestedMessage(const QStringList &arguments, const QString &workingDirectory);
    void openVirtualFile(const QString &filename);

Q_SIGNALS:
    void isShowingSettingsDialog();
    void systemPaletteChanged();

protected:
    bool event(QEvent *event) override;

private:
    void parseOptions(const QStringList &arguments, CommandLineParser::Origin origin);
    void showMainDialogRemoteCommand();
    void parseOptionsRemoteCommand(const QStringList &arguments);
    void handleUriFromOptions();

    void setupConfigFile();
    static void moveConfigDirectory(const QString &oldDirectory);
    void setupLogging();
    void setupTranslations();
    [[nodiscard]] bool configVersionMigration();
    void applyOverrides();
    void checkVirtualFilesPlugins();
    void setupAccountsAndFolders();
    [[nodiscard]] AccountManager::AccountsRestoreResult restoreLegacyAccount();
    void setupGui();
    /// Lets the domains' extensions be started and speak over the link.
    void setupFileProviderExtensions();
    void setupFinderSync();
    /// Registers the root of every folder of @p folders that can sync with the bridge's
    /// extensions, and returns the roots.
    QSet<QString> registerFinderSyncPaths(const Folder::Map &folders);

    // Declared in the order in which start-up needs them.
    QPointer<QuorralGui> _gui;
    SingleInstanceManager _singleInstanceManager;
    Theme *_theme = nullptr;
    QElapsedTimer _startTime;
    CommandLineParser::Options _options;
    bool _handlingLoginUri = false;
    ClientProxy _proxy;
    QTimer _checkConnectionTimer;
    QPointer<FolderMan> _folderManager;
    bool _accountsSetUp = false; ///< the destructor shuts them down
    QPointer<Mac::FinderSyncService> _finderSyncService;
    QPointer<Mac::FinderSyncXPC> _finderSyncXPC;
    QSet<QString> _finderSyncPaths; ///< the folder roots registered with the extensions
};

} // namespace Vyn
