/*
 * Holds the state of an account wizard in one QObject, which QML reads through properties and
 * drives through invokable methods. User input enters through the public setters and invokables,
 * replies from the server and the sign-in arrive in the private slots, and the results end up in
 * private fields that the getters hand out. QML rereads a property only after its notify signal,
 * so a field that changes without that signal leaves the old value on screen. Some answers, such
 * as canFinish, have no field of their own and are worked out from others, so one change can call
 * for several signals. The local-network test, the folder dialog and the browser are replaceable
 * functions, so the steps can run without real windows.
 */
#pragma once

#include "creds/flow2auth.h"

#include "libsync/accountfwd.h"

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>

#include <functional>

// Used only through pointers in this header, so a forward declaration is enough and files that
// include the wizard do not pull in the network headers for it.
class QNetworkReply;

namespace Vyn {

// These two appear only as pointers or inside a QPointer, so declaring them is enough. Flow2Auth
// needs its full header, because its nested types Result and PollStatus are part of slot
// signatures and a nested type cannot be forward declared.
class AccountState;
class SelectiveSyncDialog;

/**
 * The one object behind the QML account wizard: every piece of wizard state as a property, the
 * account being set up until it is handed to the account manager, and the steps from the server
 * address through the sign-in to the sync options and the completion.
 *
 * Failures are reported through errorText (and localSyncFolderError); the controller shows no
 * message boxes. finished(1) means that an account was added, finished(0) that the wizard ends
 * without one.
 */
class AccountWizardController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Step currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(QString serverUrl READ serverUrl WRITE setServerUrl NOTIFY serverUrlChanged)
    Q_PROPERTY(bool serverUrlEditable READ serverUrlEditable NOTIFY serverUrlEditableChanged)
    Q_PROPERTY(bool overrideServerSelectionRequired READ overrideServerSelectionRequired NOTIFY overrideServerSelectionChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically CONSTANT)
    Q_PROPERTY(QStringList overrideServerNames READ overrideServerNames NOTIFY overrideServerSelectionChanged)
    Q_PROPERTY(int overrideServerIndex READ overrideServerIndex WRITE setOverrideServerIndex NOTIFY overrideServerSelectionChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool authPolling READ authPolling NOTIFY authPollingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QUrl loginUrl READ loginUrl NOTIFY loginUrlChanged)
    Q_PROPERTY(QString authStatusText READ authStatusText NOTIFY authStatusTextChanged)
    Q_PROPERTY(QString userDisplayName READ userDisplayName NOTIFY userDisplayNameChanged)
    Q_PROPERTY(QString serverDisplayName READ serverDisplayName NOTIFY serverDisplayNameChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY avatarUrlChanged)
    Q_PROPERTY(QString syncEverythingDescription READ syncEverythingDescription NOTIFY syncEverythingDescriptionChanged)
    Q_PROPERTY(QString localSyncFolder READ localSyncFolder NOTIFY localSyncFolderChanged)
    Q_PROPERTY(QString localSyncFolderDisplay READ localSyncFolderDisplay NOTIFY localSyncFolderChanged)
    Q_PROPERTY(QString localSyncFolderError READ localSyncFolderError NOTIFY localSyncFolderErrorChanged)
    Q_PROPERTY(QString localSyncFolderFreeSpace READ localSyncFolderFreeSpace NOTIFY localSyncFolderFreeSpaceChanged)
    Q_PROPERTY(bool localSyncFolderRequired READ localSyncFolderRequired NOTIFY localSyncFolderRequiredChanged)
    Q_PROPERTY(int syncMode READ syncMode NOTIFY syncModeChanged)
    Q_PROPERTY(bool canFinish READ canFinish NOTIFY canFinishChanged)
    Q_PROPERTY(bool canUseVirtualFiles READ canUseVirtualFiles CONSTANT)
    Q_PROPERTY(bool isUsingFileProvider READ isUsingFileProvider CONSTANT)
    Q_PROPERTY(bool canUseClassicSync READ canUseClassicSync CONSTANT)
    Q_PROPERTY(bool needsSyncOptions READ needsSyncOptions NOTIFY needsSyncOptionsChanged)
    Q_PROPERTY(bool canSkipFolderConfiguration READ canSkipFolderConfiguration CONSTANT)
    Q_PROPERTY(bool hasAdvancedOptions READ hasAdvancedOptions CONSTANT)
    Q_PROPERTY(bool showLargeFolderConfirmation READ showLargeFolderConfirmation CONSTANT)
    Q_PROPERTY(bool showExternalStorageConfirmation READ showExternalStorageConfirmation CONSTANT)
    Q_PROPERTY(bool askBeforeLargeFolders READ askBeforeLargeFolders NOTIFY askBeforeLargeFoldersChanged)
    Q_PROPERTY(int largeFolderThresholdMb READ largeFolderThresholdMb NOTIFY largeFolderThresholdMbChanged)
    Q_PROPERTY(bool askBeforeExternalStorage READ askBeforeExternalStorage NOTIFY askBeforeExternalStorageChanged)
    Q_PROPERTY(bool proxySettingsAvailable READ proxySettingsAvailable CONSTANT)
    Q_PROPERTY(int proxyMode READ proxyMode WRITE setProxyMode NOTIFY proxySettingsChanged)
    Q_PROPERTY(int manualProxyType READ manualProxyType WRITE setManualProxyType NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyHost READ proxyHost WRITE setProxyHost NOTIFY proxySettingsChanged)
    Q_PROPERTY(int proxyPort READ proxyPort WRITE setProxyPort NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool proxyAuthenticationRequired READ proxyAuthenticationRequired WRITE setProxyAuthenticationRequired NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyUser READ proxyUser WRITE setProxyUser NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString proxyPassword READ proxyPassword WRITE setProxyPassword NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool proxySettingsValid READ proxySettingsValid NOTIFY proxySettingsChanged)
    Q_PROPERTY(bool showProxyLocalhostWarning READ showProxyLocalhostWarning NOTIFY proxySettingsChanged)
    Q_PROPERTY(QString basicAuthUser READ basicAuthUser WRITE setBasicAuthUser NOTIFY basicAuthChanged)
    Q_PROPERTY(QString basicAuthPassword READ basicAuthPassword WRITE setBasicAuthPassword NOTIFY basicAuthChanged)
    Q_PROPERTY(bool basicAuthValid READ basicAuthValid NOTIFY basicAuthChanged)
    Q_PROPERTY(bool publicShareSetup READ publicShareSetup NOTIFY publicShareSetupChanged)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString serverUrlPlaceholder READ serverUrlPlaceholder CONSTANT)
    Q_PROPERTY(QString clientCertificatePath READ clientCertificatePath NOTIFY clientCertificateChanged)
    Q_PROPERTY(QString clientCertificatePassword READ clientCertificatePassword WRITE setClientCertificatePassword NOTIFY clientCertificateChanged)
    Q_PROPERTY(QString clientCertificateError READ clientCertificateError NOTIFY clientCertificateChanged)
    Q_PROPERTY(bool clientCertificateValid READ clientCertificateValid NOTIFY clientCertificateChanged)

public:
    // The numbers are written out because QML may compare the step with a plain integer. Adding a
    // step in the middle would shift the meaning of such comparisons, so existing values have to
    // stay as they are.
    enum Step { ServerStep = 0, BrowserAuthStep = 1, BasicAuthStep = 2, SyncOptionsStep = 3, CompletedStep = 4 };
    // Makes the names known to the meta-object system, which the currentStep property relies on
    // because its type is Step and not int.
    Q_ENUM(Step)
    enum SyncMode { SyncEverything = 0, SelectiveSync = 1, VirtualFiles = 2 };
    // The syncMode property and setSyncMode() pass plain integers, so QML and C++ agree only
    // through these values: 0 for everything, 1 for a selection, 2 for virtual files.
    Q_ENUM(SyncMode)

    /// How a failed connection is tested against the system's local-network permission.
    using LocalNetworkCheck = std::function<void(const QUrl &url, QObject *context, std::function<void(bool denied)> callback)>;
    /// How a local folder is chosen: (start directory, automatic prompt) -> the chosen directory or empty.
    using FolderChooser = std::function<QString(const QString &startDirectory, bool initialPrompt)>;
    /// How a login link is opened in the browser.
    using BrowserOpener = std::function<bool(const QUrl &url)>;

    // A given parent owns the controller and deletes it, as is usual for a QObject; without one
    // the creator has to.
    explicit AccountWizardController(QObject *parent = nullptr);
    ~AccountWizardController() override;

    /// The typed address made into a server address: trimmed, "https://" added without a scheme,
    /// a trailing "index.php" and the DAV path (with and without its last "/") cut.
    [[nodiscard]] static QString normalizeServerUrlInput(const QString &input, const QString &davPath);

    [[nodiscard]] Step currentStep() const { return _currentStep; }
    [[nodiscard]] QString serverUrl() const { return _serverUrl; }
    void setServerUrl(const QString &url);
    [[nodiscard]] bool serverUrlEditable() const { return _serverUrlEditable; }
    // Follows from the URL list alone: an empty list means that the address is typed freely, one
    // entry or more means that a choice is offered. The names are not looked at, so names without
    // URLs would not bring up the choice.
    [[nodiscard]] bool overrideServerSelectionRequired() const { return !_overrideServerUrls.isEmpty(); }
    // Its property is CONSTANT, so the answer must stay the same for the lifetime of the object;
    // QML is never told to read it again.
    [[nodiscard]] bool startLoginFlowAutomatically() const;
    [[nodiscard]] QStringList overrideServerNames() const { return _overrideServerNames; }
    // Is -1 while nothing is chosen, so it has to be checked before it is used as a position in
    // the list of names or URLs.
    [[nodiscard]] int overrideServerIndex() const { return _overrideServerIndex; }
    void setOverrideServerIndex(int index);
    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] bool authPolling() const { return _authPolling; }
    [[nodiscard]] QString errorText() const { return _errorText; }
    [[nodiscard]] QUrl loginUrl() const { return _loginUrl; }
    [[nodiscard]] QString authStatusText() const { return _authStatusText; }
    [[nodiscard]] QString userDisplayName() const { return _userDisplayName; }
    [[nodiscard]] QString serverDisplayName() const { return _serverDisplayName; }
    [[nodiscard]] QString avatarUrl() const { return _avatarUrl; }
    [[nodiscard]] QString syncEverythingDescription() const;
    [[nodiscard]] QString localSyncFolder() const { return _localSyncFolder; }
    // Shares its notify signal with localSyncFolder. If the display text came to depend on
    // anything else, a change of that other value would have to emit localSyncFolderChanged too.
    [[nodiscard]] QString localSyncFolderDisplay() const;
    [[nodiscard]] QString localSyncFolderError() const { return _localSyncFolderError; }
    [[nodiscard]] QString localSyncFolderFreeSpace() const { return _localSyncFolderFreeSpace; }
    /// Every mode needs a local folder but File Provider's virtual files; the virtual files of
    /// the suffix plug-in are placeholders in a local folder.
    [[nodiscard]] bool localSyncFolderRequired() const { return _syncMode != VirtualFiles || !isUsingFileProvider(); }
    // Converts the enum to int so that QML gets the same kind of value that it passes to
    // setSyncMode().
    [[nodiscard]] int syncMode() const { return _syncMode; }
    // Two ways lead to true: the mode needs no local folder, or the chosen folder has passed
    // validation. At the start the mode is SyncEverything and the folder is not valid, which gives
    // !true || false, so the wizard cannot finish. With VirtualFiles on File Provider it is
    // !false, and an invalid folder no longer matters. A change of either the mode or the validity
    // therefore calls for canFinishChanged.
    [[nodiscard]] bool canFinish() const { return !localSyncFolderRequired() || _localSyncFolderValid; }
    [[nodiscard]] bool canUseVirtualFiles() const;
    // Has to stay constant while the wizard lives. localSyncFolderRequired() and, through it,
    // canFinish() build on the answer, and neither would be announced again if it changed.
    [[nodiscard]] bool isUsingFileProvider() const;
    [[nodiscard]] bool canUseClassicSync() const;
    [[nodiscard]] bool needsSyncOptions() const { return _needsSyncOptions; }
    [[nodiscard]] bool canSkipFolderConfiguration() const { return true; }
    // Can be a CONSTANT property only because both parts are; if one of them became variable, this
    // one would need a notify signal as well.
    [[nodiscard]] bool hasAdvancedOptions() const { return showLargeFolderConfirmation() || showExternalStorageConfirmation(); }
    [[nodiscard]] bool showLargeFolderConfirmation() const;
    [[nodiscard]] bool showExternalStorageConfirmation() const;
    [[nodiscard]] bool askBeforeLargeFolders() const { return _askBeforeLargeFolders; }
    [[nodiscard]] int largeFolderThresholdMb() const { return _largeFolderThresholdMb; }
    [[nodiscard]] bool askBeforeExternalStorage() const { return _askBeforeExternalStorage; }
    [[nodiscard]] bool proxySettingsAvailable() const { return true; }
    [[nodiscard]] int proxyMode() const;
    void setProxyMode(int mode);
    // Gives 1 for SOCKS5 and 0 for every other type, including NoProxy, which is the initial
    // value. A result of 0 therefore does not show that a manual proxy is in use; proxyMode() has
    // to be read for that.
    [[nodiscard]] int manualProxyType() const { return _proxyType == QNetworkProxy::Socks5Proxy ? 1 : 0; }
    void setManualProxyType(int type);
    [[nodiscard]] QString proxyHost() const { return _proxyHost; }
    void setProxyHost(const QString &host);
    [[nodiscard]] int proxyPort() const { return _proxyPort; }
    // Takes an int, as QML supplies it, while the field is a quint16. Only 0 to 65535 fits:
    // converting 70000 directly would leave 70000 - 65536 = 4464.
    void setProxyPort(int port);
    // The stored number runs against intuition: 0 means that a login is required. The field starts
    // at 1, so the default answer is false.
    [[nodiscard]] bool proxyAuthenticationRequired() const { return _proxyAuthentication == 0; }
    void setProxyAuthenticationRequired(bool required);
    [[nodiscard]] QString proxyUser() const { return _proxyUser; }
    void setProxyUser(const QString &user);
    [[nodiscard]] QString proxyPassword() const { return _proxyPassword; }
    void setProxyPassword(const QString &password);
    [[nodiscard]] bool proxySettingsValid() const;
    [[nodiscard]] bool showProxyLocalhostWarning() const;
    [[nodiscard]] QString basicAuthUser() const { return _basicAuthUser; }
    void setBasicAuthUser(const QString &user);
    [[nodiscard]] QString basicAuthPassword() const { return _basicAuthPassword; }
    void setBasicAuthPassword(const QString &password);
    // Only the user name counts, so an empty password is accepted as valid input and left for the
    // server to judge.
    [[nodiscard]] bool basicAuthValid() const { return !_basicAuthUser.isEmpty(); }
    [[nodiscard]] bool publicShareSetup() const { return _publicShareSetup; }
    [[nodiscard]] QString appName() const;
    [[nodiscard]] QString serverUrlPlaceholder() const;
    [[nodiscard]] QString clientCertificatePath() const { return _clientCertificatePath; }
    [[nodiscard]] QString clientCertificatePassword() const { return _clientCertificatePassword; }
    void setClientCertificatePassword(const QString &password);
    [[nodiscard]] QString clientCertificateError() const { return _clientCertificateError; }
    // Tells that a file path is present, not that the file could be opened with the password. An
    // empty path makes it false again.
    [[nodiscard]] bool clientCertificateValid() const { return !_clientCertificatePath.isEmpty(); }

    /// The account being set up (null before the first server check).
    [[nodiscard]] AccountPtr account() const { return _account; }
    /// Takes a login link's server address; false when it matches none of the branded servers.
    [[nodiscard]] bool setServerUrlForLoginFlow(const QUrl &url);

    // Seams for tests and for the process tests' scripted runs.
    void setLocalNetworkCheck(LocalNetworkCheck check) { _localNetworkCheck = std::move(check); }
    // The chooser hands back its result directly, so the caller waits until it returns. An empty
    // string stands for no choice.
    void setFolderChooser(FolderChooser chooser) { _folderChooser = std::move(chooser); }
    void setBrowserOpener(BrowserOpener opener) { _browserOpener = std::move(opener); }
    /// The longest wait of the redirect probe (2000 ms by default).
    void setRedirectProbeTimeout(int msec) { _redirectProbeTimeoutMs = msec; }
    /// The time-outs of the server check for "https" and other addresses (30000 and 10000 ms).
    void setServerCheckTimeouts(int httpsMsec, int otherMsec)
    {
        // Only stores the values in milliseconds and touches no running timer, so they should be
        // set before a server check is started.
        _httpsCheckTimeoutMs = httpsMsec;
        _otherCheckTimeoutMs = otherMsec;
    }

    // The invokables from here on are the calls QML makes for user actions. Those without a return
    // value show their effect through properties and signals, so QML should bind to these and not
    // expect a result when the call returns.
    Q_INVOKABLE void submitServerUrl();
    Q_INVOKABLE void openSignup();
    Q_INVOKABLE void openSelfHostedServerGuide();
    Q_INVOKABLE void chooseClientCertificate();
    // Unlike its neighbours it returns a bool, so the calling dialog can react to the outcome at
    // once.
    Q_INVOKABLE bool submitClientCertificate();
    Q_INVOKABLE void clearClientCertificateInput();
    // Has no parameter, so the address to retry must come from the controller's own state and not
    // from the dialog that makes the call.
    Q_INVOKABLE void retrySecureConnectionWithoutTls();
    Q_INVOKABLE void useClientCertificateForSecureConnection();
    Q_INVOKABLE void submitBasicAuth();
    Q_INVOKABLE void openBrowserLogin();
    Q_INVOKABLE void copyLoginLink();
    Q_INVOKABLE void pollNow();
    Q_INVOKABLE void openProxySettings();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void skipFolderConfiguration();
    // The syncMode property has no WRITE part, so QML must call this method; assigning to the
    // property fails. The same holds for the three setters of the advanced options below.
    Q_INVOKABLE void setSyncMode(int mode);
    Q_INVOKABLE void chooseLocalSyncFolder();
    Q_INVOKABLE void openSelectiveSync();
    Q_INVOKABLE void openAdvancedOptions();
    Q_INVOKABLE void setAskBeforeLargeFolders(bool ask);
    Q_INVOKABLE void setLargeFolderThresholdMb(int mb);
    Q_INVOKABLE void setAskBeforeExternalStorage(bool ask);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void goBack();

Q_SIGNALS:
    void currentStepChanged();
    void serverUrlChanged();
    void serverUrlEditableChanged();
    // Covers three properties: whether a choice is required, the names and the index. One emission
    // after all of them are consistent is enough.
    void overrideServerSelectionChanged();
    void busyChanged();
    void authPollingChanged();
    void errorTextChanged();
    void loginUrlChanged();
    void authStatusTextChanged();
    void userDisplayNameChanged();
    void serverDisplayNameChanged();
    void avatarUrlChanged();
    void syncEverythingDescriptionChanged();
    void localSyncFolderChanged();
    void localSyncFolderErrorChanged();
    void localSyncFolderFreeSpaceChanged();
    // The answer depends on the sync mode, so a mode change can alter it without any change to the
    // folder.
    void localSyncFolderRequiredChanged();
    void syncModeChanged();
    // Due after a change of the folder's validity and also after a mode change, since canFinish()
    // combines both.
    void canFinishChanged();
    void needsSyncOptionsChanged();
    void askBeforeLargeFoldersChanged();
    void largeFolderThresholdMbChanged();
    void askBeforeExternalStorageChanged();
    // Serves the whole proxy group, including proxySettingsValid and showProxyLocalhostWarning. A
    // new host therefore makes QML read both of these again without signals of their own.
    void proxySettingsChanged();
    void basicAuthChanged();
    void publicShareSetupChanged();
    // Covers path, password, error and validity together, so a new error text reaches QML only if
    // this signal follows it.
    void clientCertificateChanged();

    void finished(int result);
    void advancedOptionsRequested();
    void proxySettingsRequested();
    void clientCertificateDialogRequested();
    // Passes just the host and a flag to the user interface. The follow-up calls
    // retrySecureConnectionWithoutTls() and useClientCertificateForSecureConnection() take no
    // arguments, so whatever they need must still be held by the controller when the user answers.
    void secureConnectionFailed(const QString &host, bool retryHttpOnly);

private Q_SLOTS:
    void slotSystemProxyLookupDone(const QNetworkProxy &proxy);
    void slotFindServer();
    void slotFindServerBehindRedirect();
    void slotFoundServer(const QUrl &url, const QJsonObject &info);
    void slotNoServerFound(QNetworkReply *reply);
    // Receives only the address, unlike slotNoServerFound(), so a time-out has to be handled
    // without any reply to read an error or status from.
    void slotNoServerFoundTimeout(const QUrl &url);
    void slotDetermineAuthType();
    // The argument types carry their namespace because moc records them as written. String-based
    // connections compare this text, and a shortened Flow2Auth::Result would not match a fully
    // qualified signal.
    void slotFlow2AuthResult(Vyn::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotFlow2StatusChanged(Vyn::Flow2Auth::PollStatus status, int secondsLeft);
    void slotAuthError(QNetworkReply *reply);
    void slotRemoteFolderExists(QNetworkReply *reply);
    void slotCreateRemoteFolderFinished(QNetworkReply *reply);

private:
    void initialiseAccount();
    void initialiseOverrideServerChoices();
    void ensureAccount();
    // The setters from here down to setServerUrlEditable() are private and their properties have
    // no WRITE part, so QML can watch these values but cannot, for example, jump to another step.
    void setCurrentStep(Step step);
    void setBusy(bool busy);
    void setAuthPolling(bool polling);
    void setErrorText(const QString &text);
    void setLoginUrl(const QUrl &url);
    void setAuthStatusText(const QString &text);
    void setUserDisplayName(const QString &name);
    void setServerDisplayName(const QString &name);
    void setAvatarUrl(const QString &url);
    void setPublicShareSetup(bool publicShare);
    void setServerUrlEditable(bool editable);

    // server step
    void startServerCheck(const QUrl &url);
    void startCheckServerJob(bool afterRedirectProbe);
    void handleFailedServerConnection(const QUrl &url, bool retryHttpOnly);
    // Being const, it can only give an opinion on the reply; acting on it is left to the caller.
    [[nodiscard]] bool checkDowngradeAdvised(QNetworkReply *reply) const;
    void handleSecureConnectionFailure(QNetworkReply *reply, bool retryHttpOnly);
    /// Whether the account may move from its current URL to @p target: never from https to
    /// http, never to another host.
    [[nodiscard]] bool isSafeAccountUrlChange(const QUrl &target) const;

    // sign-in step
    void startFlow2Auth();
    void discardFlow2Auth();
    // User and app password have the same form as in slotFlow2AuthResult(). All three parameters
    // are strings, so the compiler does not notice swapped arguments; the order is address, user,
    // password.
    void connectToAuthenticatedAccount(const QString &serverUrl, const QString &user, const QString &appPassword);
    void fetchUserRecord(const QString &serverUrlAfterBrowserLogin);
    void fetchUserAvatar();
    void testQuorralConnect();
    void completeAuthentication();

    // sync options
    void initialiseLocalSyncFolder();
    void fetchRootFolderSize();
    void setLocalSyncFolder(const QString &path, bool confirmed);
    void validateLocalSyncFolder();
    void promptForInitialLocalSyncFolderIfNeeded();
    void runInitialLocalSyncFolderPrompt();
    // Being const, it can change neither the stored folder nor _localSyncFolderDialogOpen. The
    // caller has to keep that flag and pass the returned directory on.
    [[nodiscard]] QString openLocalSyncFolderDialog(bool initialPrompt) const;
    // Sizes are qint64 here and in requiredLocalSpace(), because an int ends at 2147483647, which
    // is just under 2 GiB when counting bytes.
    [[nodiscard]] qint64 availableLocalSpace() const;
    [[nodiscard]] qint64 requiredLocalSpace() const;
    [[nodiscard]] QUrl localFolderServerUrl() const;
    void setNeedsSyncOptions(bool needs);
    void setSyncEverythingDescription(const QString &text);

    // completion
    [[nodiscard]] bool ensureLocalSyncFolder();
    void startRemoteFolderCheck();
    void createRemoteFolder();
    void completeRemoteFolderCheck();
    // Its result is what createSyncFolder() takes as its argument, so the account has to be
    // applied before the first sync folder can be created.
    AccountState *applyAccountChanges();
    [[nodiscard]] bool createSyncFolder(AccountState *accountState);
    void clearOneShotOverrides();

public:
    /// The remote folder as the existence check takes it: DAV path and folder joined by one "/".
    [[nodiscard]] QString sanitizedRemoteFolderEntityPath() const;
    /// The server folder the first sync folder maps to.
    [[nodiscard]] QString remoteFolder() const { return _remoteFolder; }
    // Stores the text unchanged and emits nothing, as the remote folder is not a property. Slashes
    // need no care here, because sanitizedRemoteFolderEntityPath() joins the parts with exactly
    // one.
    void setRemoteFolder(const QString &folder) { _remoteFolder = folder; }
    [[nodiscard]] QStringList selectiveSyncBlockList() const { return _selectiveSyncBlockList; }

private:
    AccountPtr _account;
    // These three functions have no initial value here and calling an empty std::function throws
    // std::bad_function_call, so each must be filled before the step that uses it.
    LocalNetworkCheck _localNetworkCheck;
    FolderChooser _folderChooser;
    BrowserOpener _browserOpener;
    // A QPointer turns null when its object is deleted, so sign-in and dialog objects may go away
    // on their own without leaving a dangling pointer. It does not own them, and it has to be
    // tested before each use.
    QPointer<Flow2Auth> _flow2Auth;
    QPointer<SelectiveSyncDialog> _selectiveSyncDialog;
    Step _currentStep = ServerStep;
    QString _serverUrl;
    bool _serverUrlEditable = true;
    QStringList _overrideServerNames;
    // An entry belongs to the name at the same position, since a single index selects from both
    // lists. They must be filled and cleared together.
    QStringList _overrideServerUrls;
    int _overrideServerIndex = -1;
    bool _busy = false;
    bool _authPolling = false;
    QString _errorText;
    QUrl _loginUrl;
    QString _authStatusText;
    QString _userDisplayName;
    QString _serverDisplayName;
    QString _avatarUrl;
    QString _syncEverythingDescription;
    QString _localSyncFolder;
    QString _localSyncFolderError;
    QString _localSyncFolderFreeSpace;
    // Starts as false, so a mode that needs a folder cannot be finished until one has been
    // validated.
    bool _localSyncFolderValid = false;
    bool _localSyncFolderConfirmed = false;
    bool _localSyncFolderFromOverride = false;
    bool _initialLocalSyncFolderPrompted = false;
    bool _localSyncFolderDialogOpen = false;
    SyncMode _syncMode = SyncEverything;
    bool _needsSyncOptions = false;
    bool _askBeforeLargeFolders = true;
    int _largeFolderThresholdMb = 500;
    bool _askBeforeExternalStorage = true;
    // Both sizes start at -1, which no real size can be. This keeps a size that is not known yet
    // apart from an empty folder with size 0, so check for a negative value before calculating
    // with them.
    qint64 _rootFolderSize = -1;
    qint64 _selectiveSyncEstimatedSize = -1;
    QString _remoteFolder;
    QStringList _selectiveSyncBlockList;
    QString _proxyUser;
    QString _proxyPassword;
    QString _proxyHost;
    quint16 _proxyPort = 8080;
    // 0 stands for a required login and any other value for none; see
    // proxyAuthenticationRequired(). Do not treat it as a bool, since that would turn the meaning
    // round.
    int _proxyAuthentication = 1;
    QNetworkProxy::ProxyType _proxyType = QNetworkProxy::NoProxy;
    QString _basicAuthUser;
    QString _basicAuthPassword;
    bool _publicShareSetup = false;
    // The bundle and the passphrase are kept as raw bytes and have no getter, while the path and
    // password strings below back the properties that QML sees. Clearing one pair does not clear
    // the other.
    QByteArray _clientCertificateBundle;
    QByteArray _clientCertificatePassphrase;
    QString _clientCertificatePath;
    QString _clientCertificatePassword;
    QString _clientCertificateError;
    // Key and certificate are null objects until something is loaded into them, so isNull() tells
    // whether a client certificate is at hand.
    QSslKey _clientKey;
    QSslCertificate _clientCertificate;
    QList<QSslCertificate> _caCertificates;
    QUrl _pendingSecureUrl;
    // The three time limits are in milliseconds: 2 seconds for the redirect probe, 30 for an https
    // check and 10 for other addresses.
    int _redirectProbeTimeoutMs = 2000;
    int _httpsCheckTimeoutMs = 30000;
    int _otherCheckTimeoutMs = 10000;
};

} // namespace Vyn
