/*
 * Runs the desktop client from one QApplication object, whose constructor works through phases:
 * command line, configuration and logging, accounts and folders, then the GUI. Help, version, a
 * quit request and a second start leave it early, so the later state stays unset, and the slots
 * and the destructor test for that. The parsed options stay in _options, which the later phases
 * read and which a message from another process changes through the same parser. Once the event
 * loop runs, account changes, links, timers and network changes arrive here and are passed to the
 * account manager, the folder manager or the GUI. When the program quits, slotCleanup saves the
 * accounts and unloads the folders, and the destructor then shuts the accounts down.
 */
#include "application.h"

#include "accountmanager.h"
#include "accountsetupcommandlinemanager.h"
#include "accountstate.h"
#include "configmigration.h"
#include "creds/reauthprompt.h"
#include "folder.h"
#include "folderetagpoller.h"
#include "folderman.h"
#include "macOS/fileprovider.h"
#include "macOS/fileproviderdomainmanager.h"
#include "macOS/fileproviderutils.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "macOS/findersyncbrokeridentity.h"
#include "macOS/findersyncbrokerregistrar.h"
#include "macOS/findersyncservice.h"
#include "macOS/findersyncxpc.h"
#include "platform/fileprovider/fileproviderregistry.h"
#include "platform/xpc/xpcpeercheck.h"
#include "quorralgui.h"
#include "startuplog.h"
#include "systray.h"
#include "socketapi/socketapi.h"
#include "updater/updaterscheduler.h"
#include "urischemehandler.h"
#include "libsync/account.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/abstractnetworkjob.h"
#include "libsync/configfile.h"
#include "libsync/logger.h"
#include "libsync/theme.h"
#include "wizard/browserreauthwindow.h"
#include "wizard/quorralsetupwizard.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileOpenEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkInformation>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Vyn {

// Messages from info level up are on by default; the qCDebug lines below show only once a logging
// rule enables them for this category.
Q_LOGGING_CATEGORY(lcApplication, "holvane.gui.application", QtInfoMsg)

namespace {

// These three are variables, not constants, because the setters below and an environment variable
// can change them. A plain second start within this first period, 10 seconds by default, is
// ignored.
std::chrono::milliseconds showMainDialogGracePeriod{10000};
// Copied into the timer once, in setupGui; with the default the check repeats every 62 seconds.
std::chrono::milliseconds emptyAccountCheckInterval{62000};
// The pause between the two attempts of restoreLegacyAccount to read the accounts.
std::chrono::seconds accountRestoreRetryDelay{5};

// An empty result means that no language is forced; setupTranslations then goes through the
// languages of the system.
QString enforcedLanguage()
{
    return ConfigFile().language();
}

// Writes UTF-8 whatever the locale is, while the error texts of this class go to stderr in the
// local encoding. The length is counted in bytes after the conversion, as one character can take
// several.
void writeToStdout(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
    , _theme(Theme::instance())
{
    // The clock starts before all other work because showMainDialogRemoteCommand measures its
    // grace period from here; started later, it would stretch that period.
    _startTime.start();

    // Phase A: identity and command line, in every process.
    setOrganizationDomain(Mac::FinderSyncBrokerIdentity::bundleIdentifier());
    // The desktop file name is the bundle identifier, a dot and the lower-case name: an identifier
    // "a.b" gives "a.b.holvane".
    setDesktopFileName(Mac::FinderSyncBrokerIdentity::bundleIdentifier() + QLatin1Char('.') + QStringLiteral("Holvane").toLower());
    setApplicationName(_theme->appName());
    // Window titles end with it; an untitled window shows it alone.
    setApplicationDisplayName(_theme->appNameGUI());
    setWindowIcon(_theme->applicationIcon());

    // A usage error ends the process in here, before any held log line is printed.
    parseOptions(arguments(), CommandLineParser::Origin::Startup);

    // Tested before the single-instance check, so both switches act the same whether or not
    // another instance runs. The held log lines are dropped so that they do not mix with the
    // requested output.
    if (_options.helpRequested || _options.versionRequested) {
        StartupLog::discard();
        return;
    }
    StartupLog::release();
    if (_options.quitRequested) {
        // No event loop runs during construction, and a quit() called now would be lost; the zero
        // timer delivers it as soon as the loop starts.
        QTimer::singleShot(0, this, &QCoreApplication::quit);
        return;
    }
    // A second start stops here, before it touches the configuration, the log files or the
    // accounts that the primary instance is using. isRunning() then tells the caller why.
    if (!_singleInstanceManager.isPrimaryInstance())
        return;

    // Phase B: the primary instance prepares its configuration, logging and translations.
    if (ConfigFile().exists())
        setupConfigFile();
    else
        ConfigMigration::moveConfigDirectory(ConfigMigration::legacyDirectory());

    // Needs the configuration in its final place, as the log settings are read from it, and comes
    // before the translations so that a missing catalog is reported in the log file.
    setupLogging();
    setupTranslations();

    // Kept in a variable because the answer is needed again further down. A set-up from the
    // command line skips the version migration, which can ask a question in a dialog, and the
    // status item.
    const bool accountSetupFromCommandLine = AccountSetupCommandLineManager::instance()->isCommandLineParsed();
    if (!accountSetupFromCommandLine && !configVersionMigration())
        qCWarning(lcApplication) << "Config version migration was not possible.";

    // Can end the process with exit code 0, so it comes before any account or folder is loaded.
    applyOverrides();
    // Zero means that no timeout has been set yet; a value that is already there wins over the
    // configured one.
    if (AbstractNetworkJob::httpTimeout == 0)
        AbstractNetworkJob::httpTimeout = ConfigFile().timeout();
    checkVirtualFilesPlugins();

    _theme->setSystrayUseMonoIcons(ConfigFile().monoIcons());
    connect(this, &Application::systemPaletteChanged, _theme, &Theme::systemPaletteHasChanged);
    // A message from a later start can arrive before phase D has made the GUI, which is why its
    // handlers test _gui before they use it.
    connect(&_singleInstanceManager, &SingleInstanceManager::messageReceived, this, &Application::slotParseMessage);

    // The status item first: it shows that the program runs while accounts and folders are set up.
    if (!accountSetupFromCommandLine) {
        Systray::instance()->setIcon(_theme->folderOfflineIcon(true));
        Systray::instance()->showStatusItemNow();
    }

    // Phase C: accounts and folders, then an account set up from the command line.
    qCInfo(lcApplication) << "Setting up accounts and folders";
    setupAccountsAndFolders();
    if (accountSetupFromCommandLine) {
        if (!AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine())
            qCWarning(lcApplication) << "setup of the account had some issues and could not be completed";
        // The quit flag is reused to leave out the GUI phase: a set-up from the command line ends
        // without a window, whether it succeeded or not.
        _options.quitRequested = true;
    }
    // Dropped on both paths, with or without a set-up; a command line forwarded later asks for the
    // instance again.
    AccountSetupCommandLineManager::destroy();
    if (_options.quitRequested)
        return;

    // Phase D: the GUI.
    qCInfo(lcApplication) << "Setting up the GUI";
    setupGui();
}

Application::~Application()
{
    // The endpoint's listener refers to the request service until the endpoint is gone.
    delete _finderSyncXPC;
    delete _finderSyncService;
    // Help, the version, a quit and a later start set up no accounts: nothing to shut down, and
    // nothing to say about it after what they printed.
    if (!_accountsSetUp)
        return;
    // slotCleanup is connected in setupGui, so a run that ended before the GUI phase, such as a
    // set-up from the command line, unloads its folders here. The folders go before the accounts
    // are shut down.
    if (_folderManager)
        _folderManager->unloadAndDeleteAllFolders();
    // Removing the accounts at shutdown must not start the account wizard.
    disconnect(AccountManager::instance(), &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    AccountManager::instance()->shutdown();
    qCInfo(lcApplication) << "Accounts shut down";
    // The factory captures this object, so it must be gone before the object is.
    ReAuthPrompt::setFactory({});
}

QuorralGui *Application::gui() const
{
    return _gui;
}

// There are three states, not two: primary, second start, and a check that failed. This is true
// for the second alone, so a caller that gets false must still rule out a failure before it goes
// on.
bool Application::isRunning() const
{
    return !_singleInstanceManager.isPrimaryInstance() && !_singleInstanceManager.failed();
}

void Application::reportSingleInstanceFailure()
{
    // Two instances would sync the same folders at once: better not to start than to guess.
    const QString text = tr("%1 cannot tell whether it is already running, so it does not start.").arg(_theme->appNameGUI());
    const QString reason = _singleInstanceManager.errorString();
    // Goes to stderr before the message box, which blocks until it is closed, so that a terminal
    // shows the reason at once.
    std::fputs(QString(text + QLatin1Char(' ') + reason + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    QMessageBox::critical(nullptr, tr("%1 cannot start").arg(_theme->appNameGUI()), text + QStringLiteral("\n\n") + reason);
}

// The Latin-1 encoding pairs with the decoding in slotParseMessage; the two must change together.
bool Application::sendMessage(const QString &message)
{
    return _singleInstanceManager.sendMessage(message.toLatin1(), 1000);
}

void Application::showHelp()
{
    setHelp();
    writeToStdout(CommandLineParser::helpText(_theme->appName(), _theme->version()));
}

void Application::showVersion()
{
    writeToStdout(_theme->versionSwitchOutput());
}

// Does not return: the process ends with exit code 1. parseOptions relies on this after a usage
// error and has no error path of its own.
void Application::showHint(const QString &hint)
{
    static const QString binaryName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    std::fputs(hint.toLocal8Bit().constData(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::fputs(QStringLiteral("Try '%1 --help' for more information\n").arg(binaryName).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::exit(1);
}

// Does nothing until setupGui has made the GUI, and so in a process that left the constructor
// early as well.
void Application::showMainDialog()
{
    if (_gui)
        _gui->slotOpenMainDialog();
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << QSystemTrayIcon::isSystemTrayAvailable();
    if (_gui)
        _gui->hideAndShowTray();
}

// Repeats the GUI's signal as one of the application itself. The re-login windows connect to this
// one, as their factory is installed before the GUI exists.
void Application::slotGuiIsShowingSettings()
{
    Q_EMIT isShowingSettingsDialog();
}

// --- Command line and second-instance messages ---

void Application::parseOptions(const QStringList &arguments, CommandLineParser::Origin origin)
{
    // The parser fills _options in place at startup and again for each forwarded command line, so
    // what the rest of the class reads is the state after the latest parse.
    CommandLineParser parser(_options, origin);
    // Options that belong to the account set-up are passed on to its manager. The iterator comes
    // by reference, so the manager can step over the values that follow an option.
    parser.setExtraOptionParser([](const QString &option, QStringList::const_iterator &it, QStringList::const_iterator end, QString *error) {
        return AccountSetupCommandLineManager::instance()->parseCommandlineOption(option, it, end, error);
    });
    parser.setVirtualFileHandler([this](const QString &fileName) {
        // At startup the parser runs before the folders are set up, and a file could not be
        // matched to its folder yet. The zero timer puts the opening off until the event loop
        // runs.
        QTimer::singleShot(0, this, [this, fileName] { openVirtualFile(fileName); });
    });
    QString usageError;
    if (!parser.parse(Utility::expandCommandLineOptionValues(arguments), &usageError))
        showHint(usageError);
    // Must be set before setupAccountsAndFolders, which leaves out the import notice when the
    // import was forced. Here the flag is switched on but not off again.
    if (_options.forceLegacyConfigImport)
        AccountManager::instance()->setForceLegacyImport(true);
}

void Application::setShowMainDialogGracePeriod(std::chrono::milliseconds period)
{
    showMainDialogGracePeriod = period;
}

// The comparison is strict: with the default of 10000 ms a request after 9999 ms is ignored, and
// one after exactly 10000 ms is carried out.
bool Application::ignoresShowMainDialogAfter(std::chrono::milliseconds runningFor)
{
    return runningFor < showMainDialogGracePeriod;
}

// Understands two kinds of message and drops others silently. "MSG_PARSEOPTIONS:a|b" loses its
// 17-character prefix and becomes the list "a", "b". As '|' is the separator, an argument must not
// contain one.
void Application::slotParseMessage(const QByteArray &msg)
{
    static constexpr auto parseOptionsPrefix = QLatin1StringView("MSG_PARSEOPTIONS:");
    const QString message = QString::fromLatin1(msg);
    if (message.startsWith(parseOptionsPrefix)) {
        parseOptionsRemoteCommand(message.mid(parseOptionsPrefix.size()).split(QLatin1Char('|')));
    } else if (message.startsWith(QLatin1StringView("MSG_SHOWMAINDIALOG"))) {
        showMainDialogRemoteCommand();
    }
}

// A list with one entry holds just the program name, so it counts as a plain second start. The
// arguments come as a list here and need no splitting, unlike those in slotParseMessage.
void Application::slotActivateRequestedMessage(const QStringList &arguments, const QString &workingDirectory)
{
    Q_UNUSED(workingDirectory)
    if (arguments.size() == 1)
        showMainDialogRemoteCommand();
    else
        parseOptionsRemoteCommand(arguments);
}

void Application::showMainDialogRemoteCommand()
{
    const auto runningFor = std::chrono::milliseconds(_startTime.elapsed());
    qCInfo(lcApplication) << "Running for" << runningFor.count() / 1000.0 << "sec";
    // Session restore and autostart can both launch the program at login; the second launch must
    // not push a window in front of the user.
    if (ignoresShowMainDialogAfter(runningFor)) {
        qCWarning(lcApplication) << "Ignoring MSG_SHOWMAINDIALOG, possibly double-invocation of client via session restore and auto start";
        return;
    }
    if (!_gui)
        return;
    // Without an account the main dialog would have nothing to show, so the account wizard opens
    // instead.
    if (!AccountManager::instance()->accounts().isEmpty())
        _gui->slotOpenMainDialog();
    else
        _gui->slotNewAccountWizard();
}

void Application::parseOptionsRemoteCommand(const QStringList &arguments)
{
    // _options outlives the startup parse. Were this flag left set, each later message would
    // toggle the log window again, even without the option.
    _options.showLogWindow = false;
    parseOptions(arguments, CommandLineParser::Origin::Forwarded);
    // Run again so that log options from the forwarded command line take effect in the running
    // process.
    setupLogging();
    if (_options.showLogWindow && _gui)
        _gui->slotToggleLogBrowser();
    // quit() returns to the caller, so the link and the account set-up below are still dealt with
    // before the event loop ends.
    if (_options.quitRequested)
        QCoreApplication::quit();
    handleUriFromOptions();
    if (AccountSetupCommandLineManager::instance()->isCommandLineParsed()) {
        if (!AccountSetupCommandLineManager::instance()->setupAccountFromCommandLine())
            qCWarning(lcApplication) << "setup of the account had some issues and could not be completed";
    }
    // Without this the account data of one forwarded command line would still be there when the
    // next one is parsed.
    AccountSetupCommandLineManager::destroy();
}

// Called from setupGui for a link given at startup and after each forwarded command line. An
// invalid URL, which includes an empty one, means that nothing is pending.
void Application::handleUriFromOptions()
{
    if (!_options.url.isValid()) {
        qCDebug(lcApplication) << "No pending custom URI scheme request from command line options.";
        return;
    }
    const QUrl url = _options.url;
    // Cleared before the link is handled, from a copy, so that a later forwarded command line
    // without a link does not open this one again.
    _options.url.clear();
    handleUriSchemeRequest(url);
}

// --- Links and file-open events ---

bool Application::event(QEvent *event)
{
    // Both events handled here are still passed on to QApplication at the end, which needs the
    // palette change for its own work.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        qCInfo(lcApplication) << "application palette changed";
        Q_EMIT systemPaletteChanged();
    } else if (event->type() == QEvent::FileOpen) {
        const auto *openEvent = static_cast<QFileOpenEvent *>(event);
        qCDebug(lcApplication) << "Received a QFileOpenEvent";
        // The file is tested before the URL because an event for a local file carries both; the
        // other way round, a path would be treated as a custom link.
        if (!openEvent->file().isEmpty()) {
            const QString fileName = openEvent->file();
            qCDebug(lcApplication) << "QFileOpenEvent" << fileName;
            QTimer::singleShot(0, this, [this, fileName] { openVirtualFile(fileName); });
        } else if (const QUrl url = openEvent->url(); !url.isEmpty() && url.isValid()) {
            // The query is left out of the log and the path goes through redactedText, as a link
            // can carry login data.
            qCInfo(lcApplication).nospace().noquote() << "QFileOpenEvent contains custom URI scheme request: scheme=" << url.scheme()
                                            << " host=" << url.host() << " path=" << CommandLineParser::redactedText(url.path());
            handleUriSchemeRequest(url);
        } else {
            // A bad request from outside must not end the running application.
            qCWarning(lcApplication).noquote()
                << QStringLiteral("The supplied url for local file editing '%1' is invalid!").arg(CommandLineParser::redactedText(url.toString()));
        }
    }
    return QApplication::event(event);
}

// A login link that arrives while there are no accounts needs special care: the periodic check
// would see an empty list and open the settings over the running login. Other links pass straight
// through to the handler, and the timer is left alone.
bool Application::handleUriSchemeRequest(const QUrl &url)
{
    qCInfo(lcApplication).nospace().noquote() << "Custom URI scheme request: scheme=" << url.scheme() << " host=" << url.host()
                                    << " path=" << CommandLineParser::redactedText(url.path());
    const bool firstLogin = UriSchemeHandler::parseUri(url).action == UriSchemeHandler::Action::Login
        && AccountManager::instance()->accounts().isEmpty();
    // Read before the timer is stopped. After a failed login link the timer is started again only
    // if it was running; otherwise a check that had already ended would come back to life.
    const bool checkWasActive = _checkConnectionTimer.isActive();
    if (firstLogin) {
        // The empty-account check must not open the settings while the login runs.
        _handlingLoginUri = true;
        // Stopping the timer does not cancel the single check that setupGui has already queued.
        // That one finds the flag set and skips once, which is why both the flag and the stop are
        // needed.
        _checkConnectionTimer.stop();
    }

    const bool handled = UriSchemeHandler::handleUri(url);

    // After success the flag stays set until slotCheckConnection uses it up, and the timer stays
    // stopped.
    if (firstLogin && !handled) {
        _handlingLoginUri = false;
        if (checkWasActive)
            _checkConnectionTimer.start();
    }
    return handled;
}

void Application::openVirtualFile(const QString &filename)
{
    openVirtualFileOfSyncFolder(filename);
}

// Opens a placeholder file by having its folder download the real one first. Returns with just a
// log line if the name lacks the suffix or the path lies in no sync folder.
void Application::openVirtualFileOfSyncFolder(const QString &filename)
{
    if (!filename.endsWith(CommandLineParser::virtualFileSuffix)) {
        qCWarning(lcApplication) << "Can only handle files ending in" << CommandLineParser::virtualFileSuffix << ", not" << filename;
        return;
    }
    Folder *folder = FolderMan::instance()->folderForPath(filename);
    if (!folder) {
        qCWarning(lcApplication) << "Can't find sync folder for" << filename;
        return;
    }

    // The extra 1 removes the slash after the folder: "/home/me/Sync" has 13 characters, so
    // "/home/me/Sync/docs/a" is cut at 14 and gives "docs/a".
    const QString relativePath = QDir::cleanPath(filename).mid(folder->cleanPath().size() + 1);
    folder->implicitlyHydrateFile(relativePath);

    // Once the sync that downloads it has run, the real file is opened.
    const QString plainName = filename.chopped(CommandLineParser::virtualFileSuffix.size());
    // The lambda has to disconnect itself, but its connection is known only after connect()
    // returns. The shared pointer is captured first and filled afterwards, and it lives as long as
    // the lambda needs it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(folder, &Folder::syncFinished, folder, [connection, plainName] {
        // Makes the slot run once; without it, each later sync of this folder would open the file
        // again. If the download failed, the real file does not exist and nothing is opened.
        QObject::disconnect(*connection);
        if (QFile::exists(plainName))
            QDesktopServices::openUrl(QUrl::fromLocalFile(plainName));
    });
}

// --- Configuration, logging and translations ---

void Application::setupConfigFile()
{
    // Reached when a configuration file already exists; without one the constructor passes the
    // legacy directory instead.
    ConfigMigration::moveConfigDirectory(ConfigMigration::applicationDataDirectory());
}

// Runs at startup and again after each forwarded command line. Where both give a value, the
// command line wins over the configuration.
void Application::setupLogging()
{
    const ConfigFile config;
    Logger *logger = Logger::instance();
    logger->setLogFile(_options.logFile);
    // A log file and a log directory exclude each other: the directory is set only if no file was
    // named, first from the command line, then from the configuration.
    if (_options.logFile.isEmpty())
        logger->setLogDir(_options.logDir.isEmpty() ? config.logDir() : _options.logDir);
    // Zero or a negative number on the command line counts as not given, and the configured value
    // applies.
    logger->setLogExpire(_options.logExpire > 0 ? _options.logExpire : config.logExpire());
    // Flush and debug are joined with "or": the command line can switch them on, but it cannot
    // switch off what the configuration has on.
    logger->setLogFlush(_options.logFlush || config.logFlush());
    logger->setLogDebug(_options.logDebug || config.logDebug());
    // The temporary directory is the last resort, for when neither a file nor a directory has been
    // set above and the configuration asks for automatic logging.
    if (!logger->isLoggingToFile() && config.automaticLogDir())
        logger->setupTemporaryFolderLogDir();

    // Comes after the target is settled, since the new files are started there. Permanent
    // deletions get a log of their own beside the main one.
    logger->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
    logger->enterNextLogFile(QStringLiteral("permanent_delete.log"), Logger::PermanentDeleteLog);

    qCInfo(lcApplication) << "##################" << _theme->appName() << "locale:" << QLocale::system().name()
                          << "ui_lang:" << property("ui_lang") << "version:" << _theme->version()
                          << "os:" << Utility::platformName() << "platform:" << QGuiApplication::platformName();
    // These are the arguments this process was started with, even when a forwarded command line
    // led here; they are redacted before they are written.
    qCInfo(lcApplication) << "Arguments:" << CommandLineParser::redactedArguments(QCoreApplication::arguments());
}

QString Application::translationPath()
{
    return translationPathFor(QCoreApplication::applicationDirPath());
}

// Takes the directory as a parameter so that the result does not depend on where the program runs:
// "/usr/bin" gives "/usr/share/holvane/translations", as cleanPath resolves the "..".
QString Application::translationPathFor(const QString &programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/../share/holvane/translations"));
}

// Picks one language by its client catalog, then loads the Qt and keychain catalogs for the same
// language. The translators belong to local smart pointers until they are installed, so an early
// return frees them.
void Application::setupTranslations()
{
    auto clientTranslator = std::make_unique<QTranslator>();
    auto qtTranslator = std::make_unique<QTranslator>();
    auto keychainTranslator = std::make_unique<QTranslator>();

    const QString trPath = translationPath();
    if (!QFileInfo(trPath).isDir()) {
        qCWarning(lcApplication) << trPath << "folder containing translations is missing. Impossible to load translations";
        return;
    }

    qCInfo(lcApplication) << "System UI languages are:" << QLocale::system().uiLanguages();

    QString language = enforcedLanguage();
    // QTranslator::load also tries shorter names: for "client_de_AT" it falls back to "client_de".
    // A regional language can therefore succeed with the general catalog.
    const auto tryClient = [&](const QString &candidate) {
        const QString name = QStringLiteral("client_") + candidate;
        qCDebug(lcApplication) << "trying to load" << candidate << "in" << name << "from" << trPath;
        return clientTranslator->load(name, trPath);
    };
    // A forced language is tried alone. If its catalog is missing, the languages of the system are
    // not tried in its place.
    if (!language.isEmpty()) {
        (void)tryClient(language);
    } else {
        const QStringList uiLanguages = QLocale::system().uiLanguages();
        for (QString candidate : uiLanguages) {
            // The system reports "de-AT" while the catalogs use "de_AT". The list is in the user's
            // order of preference, so the first hit ends the search.
            candidate.replace(QLatin1Char('-'), QLatin1Char('_'));
            if (tryClient(candidate)) {
                language = candidate;
                break;
            }
        }
    }
    qCInfo(lcApplication) << "selected application language:" << language;

    // The texts in the source are English, so an English choice is accepted even if no catalog was
    // loaded for it.
    if (!clientTranslator->isEmpty() || language.startsWith(QLatin1StringView("en"))) {
        qCInfo(lcApplication) << "Using" << language << "translation";
        setProperty("ui_lang", language);

        const QString qtPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        const QString qtName = QStringLiteral("qt_") + language;
        const QString qtBaseName = QStringLiteral("qtbase_") + language;
        // Tries four places in turn and stops at the first that loads: the "qt_" name in Qt's
        // directory and then in the program's own, then the "qtbase_" name in the same two.
        // Failing all of them costs only Qt's own texts, so it is a debug message.
        if (!qtTranslator->load(qtName, qtPath) && !qtTranslator->load(qtName, trPath) && !qtTranslator->load(qtBaseName, qtPath)
            && !qtTranslator->load(qtBaseName, trPath)) {
            qCDebug(lcApplication) << "impossible to load Qt translation catalog" << qtBaseName;
        }
        const QString keychainName = QStringLiteral("qtkeychain_") + language;
        if (!keychainTranslator->load(keychainName, qtPath) && !keychainTranslator->load(keychainName, trPath))
            qCDebug(lcApplication) << "impossible to load QtKeychain translation catalog" << keychainName;

        // Empty translators are skipped and freed with their smart pointers. A loaded one passes
        // to the application as its parent, since it must exist for as long as it is installed.
        for (auto *translator : {&clientTranslator, &qtTranslator, &keychainTranslator}) {
            if ((*translator)->isEmpty())
                continue;
            QTranslator *installed = translator->release();
            installed->setParent(this);
            // Qt asks the translator installed last first, so the order of the list above also
            // sets which catalog wins if two hold the same text.
            installTranslator(installed);
        }
    } else {
        qCWarning(lcApplication) << "translation catalog failed to load";
        qCDebug(lcApplication) << "folder content" << QDir(trPath).entryList().join(QStringLiteral(", "));
    }

    // Covers the case where no language was accepted, and keeps a value set earlier.
    if (!property("ui_lang").isValid())
        setProperty("ui_lang", QStringLiteral("C"));
}

// The callback is the question that the migration may ask; its answer decides whether the
// migration goes on. With a refusal the quit is queued, as the event loop is not running yet.
bool Application::configVersionMigration()
{
    const bool migrated = ConfigMigration::migrateVersion([](const QString &text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Tessvel"), text, QMessageBox::NoButton);
        box.addButton(tr("Quit"), QMessageBox::AcceptRole);
        QPushButton *continueButton = box.addButton(tr("Continue"), QMessageBox::DestructiveRole);
        box.exec();
        // Anything but the Continue button, including closing the box, counts as a refusal.
        return box.clickedButton() == continueButton;
    });
    if (!migrated)
        QTimer::singleShot(0, this, &QCoreApplication::quit);
    return migrated;
}

// A start with one of the three override options stores the values and ends; it does not go on to
// run the client. All of them are handled before the exit, so several can be given at once.
void Application::applyOverrides()
{
    const ConfigFile config;
    bool overridden = false;
    if (!_options.overrideServerUrl.isEmpty()) {
        config.setOverrideServerUrl(_options.overrideServerUrl);
        overridden = true;
    }
    if (!_options.overrideLocalDir.isEmpty()) {
        config.setOverrideLocalDir(_options.overrideLocalDir);
        overridden = true;
    }
    if (!_options.language.isEmpty()) {
        config.setLanguage(_options.language);
        overridden = true;
    }
    // Does not count as an override: the process must live on to set up the account with this
    // setting.
    if (AccountSetupCommandLineManager::instance()->isCommandLineParsed())
        config.setVfsEnabled(AccountSetupCommandLineManager::instance()->isVfsEnabled());
    if (overridden)
        std::exit(0);
}

// Writes to the log and changes no setting.
void Application::checkVirtualFilesPlugins()
{
    if (_theme->showVirtualFilesOption() && bestAvailableVfsMode() == Vfs::Off)
        qCWarning(lcApplication) << "Theme wants to show vfs mode, but no vfs plugins are available";
    if (isVfsPluginAvailable(Vfs::WindowsCfApi))
        qCInfo(lcApplication) << "VFS windows plugin is available";
    if (isVfsPluginAvailable(Vfs::WithSuffix))
        qCInfo(lcApplication) << "VFS suffix plugin is available";
}

// --- Accounts, folders and the GUI ---

void Application::setEmptyAccountCheckInterval(std::chrono::milliseconds interval)
{
    // Has to be called before setupGui, which copies the value into the timer; a running timer
    // does not notice the change.
    emptyAccountCheckInterval = interval;
}

void Application::setAccountRestoreRetryDelay(std::chrono::seconds delay)
{
    // Used by the next restoreLegacyAccount, unless the environment variable read there replaces
    // it.
    accountRestoreRetryDelay = delay;
}

// Decides from its two arguments alone and changes nothing, so the caller has to act on the
// answer; for SkipOnce that includes clearing the login flag. An existing account outweighs a
// login in progress.
Application::EmptyAccountCheck Application::emptyAccountCheck(bool hasAccounts, bool handlingLoginUri)
{
    if (hasAccounts)
        return EmptyAccountCheck::KeepWaiting;
    if (handlingLoginUri)
        return EmptyAccountCheck::SkipOnce;
    return EmptyAccountCheck::StartWizard;
}

// Two accounts a and b give "- a", a line break and "- b", with no break at the end; an empty list
// gives an empty string.
QString Application::accountUserList(const QList<AccountStatePtr> &accounts)
{
    QStringList lines;
    lines.reserve(accounts.size());
    for (const AccountStatePtr &accountState : accounts)
        lines.append(QStringLiteral("- ") + accountState->account()->prettyName());
    return lines.join(QLatin1Char('\n'));
}

void Application::setupAccountsAndFolders()
{
    // Set before any work, so that the destructor also shuts down a set-up that stops halfway.
    _accountsSetUp = true;
    // An app password the server rejects is renewed in the browser re-login window, which comes
    // back in front whenever the settings window opens.
    ReAuthPrompt::setFactory([this](Account *account, QObject *parent) -> ReAuthPrompt * {
        auto *window = new BrowserReAuthWindow(account, parent);
        connect(this, &Application::isShowingSettingsDialog, window, &BrowserReAuthWindow::slotShowSettingsDialog);
        return window;
    });

    _folderManager = FolderMan::instance();
    // The file-manager integration hears of every folder from the start; the manager owns it.
    if (!_folderManager->socketApi())
        new SocketApi(_folderManager);

    const ConfigFile config;
    // The phase is written as the work advances: 2 before the accounts are read, 3 once they are
    // there, 4 when there are none to go on with.
    config.setMigrationPhase(2);
    const auto result = restoreLegacyAccount();
    // Leaves before any folder is set up and before sync is enabled; slotQuorralWizardDone enables
    // it when the wizard ends.
    if (result == AccountManager::AccountsRestoreFailure || result == AccountManager::AccountsNotFound) {
        qCWarning(lcApplication) << "Migration result: " << result;
        qCDebug(lcApplication) << "is migration disabled?" << 0;
        qCWarning(lcApplication) << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        config.setMigrationPhase(4);
        return;
    }

    config.setMigrationPhase(3);
    // The folders are set up after the accounts have been restored, and sync is enabled only once
    // they are in place.
    const int foldersListSize = FolderMan::instance()->setupFolders();
    FolderMan::instance()->setSyncEnabled(true);
    const auto accounts = AccountManager::instance()->accounts();
    const QString userList = accountUserList(accounts);

    // The notice needs all four conditions: accounts from a legacy version, a theme that wants the
    // dialog, at least one account, and no forced import, because whoever forced it already knows.
    if (result == AccountManager::AccountsRestoreSuccessFromLegacyVersion && _theme->displayLegacyImportDialog() && !accounts.isEmpty()
        && !AccountManager::instance()->forceLegacyImport()) {
        // One has a text of its own because the plural form would read wrongly: one account and
        // three folders give "1 account" and "3 folders".
        const QString accountsText = accounts.size() == 1
            ? tr("1 account")
            : tr("%1 accounts", "number of accounts imported").arg(accounts.size());
        const QString foldersText = foldersListSize == 1
            ? tr("1 folder")
            : tr("%1 folders", "number of folders imported").arg(foldersListSize);
        auto *notice = new QMessageBox(QMessageBox::Information, tr("Legacy import"),
            tr("Imported %1 and %2 from a legacy desktop client.\n%3", "number of accounts and folders imported. list of users.")
                .arg(accountsText, foldersText, userList),
            QMessageBox::NoButton);
        // Account names are part of the text, and plain format keeps characters in them from being
        // read as markup.
        notice->setTextFormat(Qt::PlainText);
        // Nothing here keeps the pointer, so the box deletes itself when closed. open() returns at
        // once, and startup goes on behind it.
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setWindowModality(Qt::NonModal);
        notice->open();
    }

    qCWarning(lcApplication) << "Account(s) setup result:" << result;
    qCWarning(lcApplication) << foldersListSize << "folder(s) migrated";
    qCWarning(lcApplication).noquote() << accounts.size() << "account(s) migrated:" << userList;
}

AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    // With an override server URL in the configuration, accounts of a legacy client are not
    // imported.
    const bool legacyImportAllowed = ConfigFile().overrideServerUrl().isEmpty();
    auto result = AccountManager::instance()->restore(legacyImportAllowed);
    // Only a failed read is worth a second attempt. Finding no accounts is a valid answer and is
    // returned at once.
    if (result != AccountManager::AccountsRestoreFailure)
        return result;

    // The process tests shorten the pause through the environment.
    bool delayOverridden = false;
    // The flag stays false if the variable is unset or not a number, and the delay is then kept. A
    // negative number is ignored, while 0 is accepted and means no pause.
    const int delayOverride = qEnvironmentVariableIntValue("HOLVANE_TEST_ACCOUNT_RESTORE_RETRY_DELAY", &delayOverridden);
    if (delayOverridden && delayOverride >= 0)
        accountRestoreRetryDelay = std::chrono::seconds(delayOverride);
    qCWarning(lcApplication) << "Could not read the account settings, trying again in" << accountRestoreRetryDelay.count() << "s";
    // Blocks the thread; at startup no event loop is running yet that this could hold up.
    Utility::sleep(int(accountRestoreRetryDelay.count()));
    result = AccountManager::instance()->restore(legacyImportAllowed);
    if (result != AccountManager::AccountsRestoreFailure)
        return result;

    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    QMessageBox::critical(nullptr, tr("Error accessing the configuration file"),
        tr("There was an error while accessing the configuration file at %1. Please make sure the file can be accessed by your system account.")
            .arg(ConfigFile::configFile()),
        QMessageBox::Ok);
    // The quit waits for the event loop, so the caller still gets the failure and treats it as
    // having no accounts.
    QTimer::singleShot(0, this, &QCoreApplication::quit);
    return AccountManager::AccountsRestoreFailure;
}

// Reached in two ways: directly from setupGui for the accounts restored before the signal was
// connected, and by the signal for those added later.
void Application::slotAccountStateAdded(AccountState *accountState)
{
    const AccountPtr account = accountState->account();
    if (_gui) {
        connect(accountState, &AccountState::stateChanged, _gui.data(), &QuorralGui::slotComputeOverallSyncStatus);
        connect(account.data(), &Account::serverVersionChanged, _gui.data(), &QuorralGui::slotTrayMessageIfServerUnsupported);
        connect(accountState, &AccountState::termsOfServiceChanged, _gui.data(), &QuorralGui::slotNeedToAcceptTermsOfService);
    }
    if (_folderManager) {
        connect(accountState, &AccountState::stateChanged, _folderManager.data(), &FolderMan::slotAccountStateChanged);
        connect(account.data(), &Account::serverVersionChanged, _folderManager.data(), &FolderMan::slotServerVersionChanged);
    }
    // serverVersionChanged reports later changes only, so the version known now is checked here as
    // well.
    if (_gui)
        _gui->slotTrayMessageIfServerUnsupported(account);
}

void Application::slotAccountStateRemoved(AccountState *accountState)
{
    const AccountPtr account = accountState->account();
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui.data(), &QuorralGui::slotComputeOverallSyncStatus);
        disconnect(account.data(), &Account::serverVersionChanged, _gui.data(), &QuorralGui::slotTrayMessageIfServerUnsupported);
    }
    if (_folderManager) {
        disconnect(accountState, &AccountState::stateChanged, _folderManager.data(), &FolderMan::slotAccountStateChanged);
        disconnect(account.data(), &Account::serverVersionChanged, _folderManager.data(), &FolderMan::slotServerVersionChanged);
    }

    // Relies on the manager having taken the account off its list by the time the signal arrives;
    // otherwise the list would still hold one entry.
    if (_gui && AccountManager::instance()->accounts().isEmpty()) {
        // The last account is gone: the account wizard takes over.
        qCInfo(lcApplication) << "The last account was removed, starting the account wizard";
        // The slot is named as text, so a renamed slotQuorralWizardDone would still compile and
        // fail only at run time.
        QuorralSetupWizard::runWizard(this, SLOT(slotQuorralWizardDone(int)), nullptr, false);
    }
}

void Application::slotCheckConnection()
{
    switch (emptyAccountCheck(!AccountManager::instance()->accounts().isEmpty(), _handlingLoginUri)) {
    case EmptyAccountCheck::KeepWaiting:
        return;
    case EmptyAccountCheck::SkipOnce:
        qCInfo(lcApplication) << "Suppressing empty-account check after handling login URI.";
        // The flag covers one check; left set, it would suppress the empty-account check for good.
        _handlingLoginUri = false;
        return;
    case EmptyAccountCheck::StartWizard:
        qCInfo(lcApplication) << "No account configured, opening the settings";
        if (_gui)
            _gui->slotOpenSettingsDialog();
        // The settings open once and not again at each tick. slotQuorralWizardDone starts the
        // timer again after a successful set-up.
        _checkConnectionTimer.stop();
        return;
    }
}

void Application::slotQuorralWizardDone(int result)
{
    // Comes before the test of the result, so sync is enabled after a cancelled wizard too.
    // Everything below is for result 1 alone.
    FolderMan::instance()->setSyncEnabled(true);
    if (result != 1)
        return;
    _checkConnectionTimer.start();
    // Checks at once, as the first tick of the restarted timer is a full interval away.
    slotCheckConnection();
    Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
    Systray::instance()->showTrayPopup(Systray::WindowPosition::Default);
}

void Application::slotSystemOnlineConfigurationChanged()
{
    const auto *information = QNetworkInformation::instance();
    // There is no instance if no network backend could be loaded.
    if (!information)
        return;
    const auto reachability = information->reachability();
    // Only the site and online states count as a usable network. Unknown, disconnected and
    // local-only states are not passed on to the accounts.
    if (reachability != QNetworkInformation::Reachability::Site && reachability != QNetworkInformation::Reachability::Online)
        return;
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &accountState : accounts)
        accountState->systemOnlineConfigurationChanged();
}

// Connected to aboutToQuit in setupGui. The accounts are saved before anything is taken down, and
// the GUI goes last.
void Application::slotCleanup()
{
    qCInfo(lcApplication) << "Saving the accounts";
    AccountManager::instance()->save(true);
    qCInfo(lcApplication) << "Unloading the folders";
    FolderMan::instance()->unloadAndDeleteAllFolders();
    if (_gui) {
        _gui->slotShutdown();
        _gui->deleteLater();
    }
}

void Application::slotCrash()
{
    Utility::crash();
}

void Application::setupGui()
{
    // The program lives in the tray, so closing its last window must not end it.
    setQuitOnLastWindowClosed(false);
    _gui = new QuorralGui(this);
    connect(_theme, &Theme::systrayUseMonoIconsChanged, _gui.data(), &QuorralGui::slotComputeOverallSyncStatus);
    if (_options.showLogWindow)
        _gui->slotToggleLogBrowser();
    _proxy.setupQtProxyFromConfig();

    auto *accountManager = AccountManager::instance();
    connect(accountManager, &AccountManager::accountAdded, this, &Application::slotAccountStateAdded);
    connect(accountManager, &AccountManager::accountRemoved, this, &Application::slotAccountStateRemoved);
    // These accounts were restored before accountAdded was connected and would be missed without
    // the loop.
    const auto accounts = accountManager->accounts();
    for (const AccountStatePtr &accountState : accounts)
        slotAccountStateAdded(accountState.data());

    if (SocketApi *socketApi = FolderMan::instance()->socketApi()) {
        // A command whose window this build lacks stays unconnected: the socket API then tells
        // the file manager that it is not available instead of doing nothing.
        if (Systray::hasWindow(Systray::FileManagerWindow::FileDetails)) {
            connect(socketApi, &SocketApi::shareCommandReceived, _gui.data(), &QuorralGui::slotShowShareDialog);
            connect(socketApi, &SocketApi::fileActivityCommandReceived, _gui.data(), &QuorralGui::slotShowFileActivityDialog);
        }
        if (Systray::hasWindow(Systray::FileManagerWindow::GovernanceLabels))
            connect(socketApi, &SocketApi::governanceLabelsCommandReceived, _gui.data(), &QuorralGui::slotShowGovernanceLabelsDialog);
        if (Systray::hasWindow(Systray::FileManagerWindow::FileActions))
            connect(socketApi, &SocketApi::fileActionsCommandReceived, _gui.data(), &QuorralGui::slotShowFileActionsDialog);
        connect(socketApi, &SocketApi::resolveConflictCommandReceived, _gui.data(), &QuorralGui::slotResolveConflict);
        connect(socketApi, &SocketApi::moveItemCommandReceived, _gui.data(), &QuorralGui::slotMoveItem);
        // The file manager's extension finds the program on this socket; without it there are
        // no badges, which the log says.
        if (!socketApi->listen())
            qCWarning(lcApplication).noquote() << "The file manager integration is off:" << socketApi->errorString();
    }

    connect(&_checkConnectionTimer, &QTimer::timeout, this, &Application::slotCheckConnection);
    _checkConnectionTimer.setInterval(emptyAccountCheckInterval);
    _checkConnectionTimer.start();
    // Makes the first check as soon as the event loop runs. It is queued and not called, so
    // handleUriFromOptions below can first mark a login link.
    QTimer::singleShot(0, this, &Application::slotCheckConnection);

    // Linux has no network-information backend loaded by default; without one no change is seen.
    QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    // Stays null without a usable backend; the program then runs on without hearing of network
    // changes.
    if (auto *information = QNetworkInformation::instance())
        connect(information, &QNetworkInformation::reachabilityChanged, this, &Application::slotSystemOnlineConfigurationChanged);

    auto *updaterScheduler = new UpdaterScheduler(this);
    connect(updaterScheduler, &UpdaterScheduler::updaterAnnouncement, _gui.data(), &QuorralGui::slotShowTrayUpdateMessage);
    // The scheduler asks for a restart, but the folder manager carries it out.
    connect(updaterScheduler, &UpdaterScheduler::requestRestart, _folderManager.data(), &FolderMan::slotScheduleAppRestart);

    connect(this, &QCoreApplication::aboutToQuit, this, &Application::slotCleanup);
    connect(_gui, &QuorralGui::isShowingSettingsDialog, this, &Application::slotGuiIsShowingSettings);
    _gui->createTray();
    // The link has been waiting in _options since the command line was parsed, because handling it
    // may need the GUI.
    handleUriFromOptions();

    // Folders that lost access to their local path wait for the user to grant it again.
    const auto &folders = FolderMan::instance()->map();
    // One such folder is enough to open the settings. The timer puts that off until startup has
    // finished.
    if (std::any_of(folders.cbegin(), folders.cend(), [](const Folder *folder) { return folder->needsSandboxBookmark(); }))
        QTimer::singleShot(0, _gui.data(), &QuorralGui::slotShowSettingsForSandboxReapproval);

    // The File Provider singletons exist on every system; the link to the extensions only where
    // the system offers File Provider domains.
    Mac::FileProvider::instance();
    if (_folderManager) {
        // The remote change poll also probes the roots of the File Provider accounts.
        auto *domainManager = Mac::FileProvider::instance()->domainManager();
        // Both hooks keep the bare pointer, so the domain manager must exist for as long as the
        // folder manager may poll.
        _folderManager->setFileProviderPollHooks({
            [domainManager](const Account &account) { return domainManager->domainForAccount(&account).has_value(); },
            [domainManager](const Account &account) { domainManager->signalEnumeratorChanged(&account); },
        });
    }
    // The settings controller connects to the extensions as it is made: they must be known first.
    if (Mac::FileProvider::available())
        setupFileProviderExtensions();
    auto *fileProviderSettings = Mac::FileProviderSettingsController::instance();
    if (Mac::FileProvider::available()) {
        Mac::FileProvider::instance()->configureXPC();
        // Queued so that it runs after the connection has been configured and this method has
        // returned.
        QTimer::singleShot(0, fileProviderSettings, &Mac::FileProviderSettingsController::performStartupReconciliation);
    }

    setupFinderSync();
}

void Application::setupFileProviderExtensions()
{
    // Each domain's extension is the program beside this one, started when its domain's service is
    // first asked for; only it may speak for a domain (it is given the account's password).
    const QString extension = QDir(applicationDirPath()).filePath(QStringLiteral("holvane-fileprovider-extension"));
    // Allowed before the registry learns the program, so that no extension can be started and call
    // in while it is still unknown here.
    Platform::XpcPeerCheck::allowExecutable(extension);
    // The state directory goes along as an argument, so that the extension uses the same one as
    // this program.
    Platform::FileProviderRegistry::shared()->setExtensionProgram(extension,
        {QStringLiteral("--state-directory"), Mac::FileProviderUtils::fileProviderDomainsSupportDirectory().path()});
}

void Application::setupFinderSync()
{
    delete _finderSyncService;
    _finderSyncService = new Mac::FinderSyncService(this);
    _finderSyncService->setSocketApi(_folderManager ? _folderManager->socketApi() : nullptr);

    // The bridge's peers: the broker beside this program and the file manager that hosts the extension.
    Platform::XpcPeerCheck::allowExecutable(QDir(applicationDirPath()).filePath(QStringLiteral("holvane-findersync-broker")));
    Platform::XpcPeerCheck::allowExecutable(QStringLiteral("/usr/bin/nautilus"));

    using Registrar = Mac::FinderSyncBrokerRegistrar;
    // Logged before ensureRegistered can change it, so the log shows the state that was found.
    qCInfo(lcApplication).noquote() << "FinderSync broker login item is" << Registrar::describe(Registrar::status());
    // No result stops the set-up. The listener below starts in each case, since the broker may
    // become available or be approved later.
    switch (Registrar::ensureRegistered()) {
    case Registrar::Status::NotRegistered:
    case Registrar::Status::NotFound:
        qCWarning(lcApplication) << "FinderSync broker login item is not available yet; the endpoint publish will retry";
        break;
    case Registrar::Status::RequiresApproval:
        qCWarning(lcApplication) << "FinderSync broker login item needs approval in System Settings; Finder badges and the context menu will "
                                    "not work until then";
        break;
    case Registrar::Status::Enabled:
        break;
    }

    _finderSyncXPC = new Mac::FinderSyncXPC(this);
    if (!_finderSyncXPC->startListener(_finderSyncService))
        qCCritical(lcApplication) << "Could not start the FinderSync listener; Finder badges and the context menu will not work";
    // A newly connected extension does not know the folders yet, so all of them are registered
    // again and the record is replaced.
    connect(_finderSyncXPC, &Mac::FinderSyncXPC::extensionConnected, this, [this] {
        qCDebug(lcApplication) << "FinderSync extension connected, registering paths...";
        _finderSyncPaths = registerFinderSyncPaths(FolderMan::instance()->map());
    });
    connect(_finderSyncXPC, &Mac::FinderSyncXPC::brokerReachableChanged, this, [](bool reachable) {
        if (reachable)
            qCInfo(lcApplication) << "FinderSync broker is reachable; the extension can connect";
        else
            qCCritical(lcApplication) << "FinderSync broker is not reachable; Finder badges and the context menu will not work until it is";
    });
    if (_folderManager) {
        // Registers the new list first and then removes what is no longer in it. With /a and /b on
        // record and a new list of /b and /c, it registers /b and /c and unregisters /a.
        connect(_folderManager, &FolderMan::folderListChanged, this, [this](const Folder::Map &folders) {
            qCDebug(lcApplication) << "Folder list changed, updating FinderSync extension paths...";
            const QSet<QString> registered = registerFinderSyncPaths(folders);
            for (const QString &path : std::as_const(_finderSyncPaths)) {
                if (!registered.contains(path))
                    _finderSyncXPC->unregisterPath(path);
            }
            // Replaced only now, as the loop above still needs the old record.
            _finderSyncPaths = registered;
        });
    }
    qCInfo(lcApplication) << "FinderSync XPC initialized";
}

// Returns the paths in exactly the form in which they were registered; the comparison with the
// earlier record depends on that.
QSet<QString> Application::registerFinderSyncPaths(const Folder::Map &folders)
{
    QSet<QString> registered;
    for (Folder *folder : folders) {
        // A folder that cannot sync is missing from the result too, so the next list change also
        // unregisters a path it had before.
        if (!folder->canSync())
            continue;
        QString path = folder->path();
        // "/home/me/Sync/" and "/home/me/Sync" must count as the same path, or the set would treat
        // one folder as two.
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        registered.insert(path);
        _finderSyncXPC->registerPath(path);
    }
    return registered;
}

} // namespace Vyn
