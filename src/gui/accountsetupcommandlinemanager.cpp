/*
 * Gathers account set-up values while the command line is read option by option, then hands them
 * to a set-up job. The caller feeds each option to parseCommandlineOption(), which fills the
 * members; setupAccountFromCommandLine() belongs after the last option, since it checks the
 * collected values, starts the job and clears them. The single instance is created on first use
 * and carries the values between these two steps.
 */
#include "accountsetupcommandlinemanager.h"

#include "accountsetupfromcommandlinejob.h"
#include "commandlineparser.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcAccountSetupCommandLineManager, "holvane.gui.accountsetupcommandlinemanager", QtInfoMsg)
} // namespace

// A QPointer turns null by itself when the object is deleted elsewhere, so instance() then creates
// a new one instead of returning a dangling pointer.
QPointer<AccountSetupCommandLineManager> AccountSetupCommandLineManager::_instance;

AccountSetupCommandLineManager::AccountSetupCommandLineManager(QObject *parent)
    : QObject(parent)
{
}

AccountSetupCommandLineManager *AccountSetupCommandLineManager::instance()
{
    if (!_instance)
        _instance = new AccountSetupCommandLineManager;
    return _instance;
}

void AccountSetupCommandLineManager::destroy()
{
    if (_instance)
        _instance->deleteLater();
    // deleteLater() leaves the object alive until the event loop gets to it; clearing the pointer
    // at once lets the next instance() start with a new, empty object.
    _instance.clear();
}

bool AccountSetupCommandLineManager::parseCommandlineOption(const QString &option, QStringList::const_iterator &it,
    QStringList::const_iterator end, QString *errorMessage)
{
    QString value;
    // Shared by the branches below: when no value follows, the member keeps what it had.
    // errorMessage may be null.
    const auto take = [&](QLatin1StringView missingText) {
        if (CommandLineParser::takeValue(it, end, &value))
            return true;
        if (errorMessage)
            *errorMessage = missingText;
        return false;
    };

    if (option == QLatin1StringView("--userid")) {
        if (!take(QLatin1StringView("userid not specified")))
            return false;
        _userId = value;
    } else if (option == QLatin1StringView("--apppassword")) {
        if (!take(QLatin1StringView("apppassword not specified")))
            return false;
        _appPassword = value;
    } else if (option == QLatin1StringView("--serverurl")) {
        if (!take(QLatin1StringView("serverurl not specified")))
            return false;
        _serverUrl = QUrl(value);
    } else if (option == QLatin1StringView("--localdirpath")) {
        if (!take(QLatin1StringView("basedir not specified")))
            return false;
        _localDirPath = value;
    } else if (option == QLatin1StringView("--remotedirpath")) {
        if (!take(QLatin1StringView("remotedir not specified")))
            return false;
        _remoteDirPath = value;
    } else if (option == QLatin1StringView("--isvfsenabled")) {
        if (!take(QLatin1StringView("isvfsenabled not specified")))
            return false;
        _isVfsEnabled = value.toInt() != 0; // no integer reads as 0
    } else {
        return false;
    }
    return true;
}

bool AccountSetupCommandLineManager::isCommandLineParsed() const
{
    // The app password is not required: without one the job stores the account without asking the
    // server first.
    return !_userId.isEmpty() && _serverUrl.isValid();
}

bool AccountSetupCommandLineManager::setupAccountFromCommandLine()
{
    bool started = false;
    if (isCommandLineParsed()) {
        qCInfo(lcAccountSetupCommandLineManager).noquote()
            << QStringLiteral("Command line has been parsed and account setup parameters have been found. Attempting setup a new account %1...")
                   .arg(_userId);
        auto *job = new AccountSetupFromCommandLineJob(_appPassword, _userId, _serverUrl, _localDirPath, _isVfsEnabled, _remoteDirPath);
        // True means that the first step passed; the outcome of the later steps comes from the job
        // itself.
        started = job->handleAccountSetupFromCommandLine();
    } else {
        qCInfo(lcAccountSetupCommandLineManager) << "No account setup parameters have been found, or they are invalid. Proceed with normal startup...";
    }
    // The job received its values through the constructor, so clearing them here does not affect
    // it. A second call finds no user id and starts nothing.
    reset();
    return started;
}

void AccountSetupCommandLineManager::reset()
{
    _appPassword.clear();
    _userId.clear();
    _serverUrl.clear();
    _remoteDirPath.clear();
    _localDirPath.clear();
    _isVfsEnabled = false;
}

} // namespace Vyn
