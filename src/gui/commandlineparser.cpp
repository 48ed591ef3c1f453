#include "commandlineparser.h"

#include "libsync/configfile.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcCommandLine, "holvane.gui.commandline", QtInfoMsg)

constexpr auto redactedValue = QLatin1StringView("********");

bool isStartOnlyOption(const QString &option)
{
    return option == QLatin1StringView("--confdir") || option == QLatin1StringView("--set-language")
        || option == QLatin1StringView("--overridelocaldir") || option == QLatin1StringView("--overrideserverurl");
}

// Masks the password of every URL in the text, also of a URL nested inside another one
// ("hv://login/server:https://user:password@host"), and the token of an open link
// ("hv://open/...?token=...").
QString redactUrl(const QString &text)
{
    static const QRegularExpression userInfoWithPassword(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\\s]*):[^/?#@\\s]*@"));
    static const QRegularExpression tokenItem(QStringLiteral("([?&]token=)[^&#\\s]*"));
    QString result = text;
    result.replace(userInfoWithPassword, QStringLiteral("\\1:") + redactedValue + QLatin1Char('@'));
    result.replace(tokenItem, QStringLiteral("\\1") + redactedValue);
    return result;
}
// A placeholder the desktop hands over: a path, or a "file:" URL (desktop entries may pass
// either for a local file).
QString localFileOf(const QString &argument)
{
    if (!argument.startsWith(QLatin1StringView("file:")))
        return argument;
    const QUrl url(argument);
    return url.isLocalFile() ? url.toLocalFile() : argument;
}
} // namespace

CommandLineParser::CommandLineParser(Options &options, Origin origin)
    : _options(options)
    , _origin(origin)
{
}

bool CommandLineParser::parse(const QStringList &arguments, QString *usageError)
{
    if (arguments.isEmpty())
        return true;

    auto it = std::next(arguments.cbegin());
    const auto end = arguments.cend();
    for (; it != end; ++it) {
        const QString option = *it;
        if (option == QLatin1StringView("-h") || option == QLatin1StringView("--help")) {
            _options.helpRequested = true;
            break; // nothing after it is looked at
        }

        if (_origin == Origin::Forwarded && isStartOnlyOption(option)) {
            QString ignoredValue;
            (void)takeValue(it, end, &ignoredValue);
            qCInfo(lcCommandLine) << "Ignoring" << option << "in a command line forwarded by another start";
            continue;
        }

        QString error;
        if (parseOne(option, it, end, &error))
            continue;
        if (_origin == Origin::Startup) {
            if (usageError)
                *usageError = error;
            return false;
        }
        qCWarning(lcCommandLine).noquote() << "Ignoring a bad option in a forwarded command line:" << error;
    }
    return true;
}

bool CommandLineParser::parseOne(const QString &option, QStringList::const_iterator &it, QStringList::const_iterator end,
    QString *error)
{
    QString value;
    if (option == QLatin1StringView("-v") || option == QLatin1StringView("--version")) {
        _options.versionRequested = true;
    } else if (option == QLatin1StringView("-q") || option == QLatin1StringView("--quit")) {
        _options.quitRequested = true;
    } else if (option == QLatin1StringView("-l") || option == QLatin1StringView("--logwindow")) {
        _options.showLogWindow = true;
    } else if (option == QLatin1StringView("--logfile")) {
        if (!takeValue(it, end, &value)) {
            *error = QStringLiteral("Log file not specified");
            return false;
        }
        _options.logFile = value;
    } else if (option == QLatin1StringView("--logdir")) {
        if (!takeValue(it, end, &value)) {
            *error = QStringLiteral("Log dir not specified");
            return false;
        }
        _options.logDir = value;
    } else if (option == QLatin1StringView("--logexpire")) {
        if (!takeValue(it, end, &value)) {
            *error = QStringLiteral("Log expiration not specified");
            return false;
        }
        _options.logExpire = value.toInt(); // 0 when not a number or out of range
    } else if (option == QLatin1StringView("--logflush")) {
        _options.logFlush = true;
    } else if (option == QLatin1StringView("--logdebug")) {
        _options.logDebug = true;
    } else if (option == QLatin1StringView("--debug")) {
        _options.logDebug = true;
        _options.debugMode = true;
    } else if (option == QLatin1StringView("--confdir")) {
        if (!takeValue(it, end, &value)) {
            *error = QStringLiteral("Path for confdir not specified");
            return false;
        }
        if (!ConfigFile::setConfDir(value)) {
            *error = QStringLiteral("Invalid path passed to --confdir");
            return false;
        }
    } else if (option == QLatin1StringView("--background")) {
        _options.backgroundMode = true;
    } else if (option == QLatin1StringView("--reverse")) {
        QGuiApplication::setLayoutDirection(QGuiApplication::layoutDirection() == Qt::LeftToRight ? Qt::RightToLeft : Qt::LeftToRight);
    } else if (const QString file = localFileOf(option); file.endsWith(virtualFileSuffix)) {
        if (_virtualFileHandler)
            _virtualFileHandler(file);
    } else if (option.startsWith(QLatin1StringView("hv://"))) {
        _options.url = QUrl(option, QUrl::TolerantMode);
        qCInfo(lcCommandLine).nospace().noquote() << "Command line contains custom URI scheme request: scheme=" << _options.url.scheme()
                                        << " host=" << _options.url.host() << " path=" << redactedText(_options.url.path());
        if (!_options.url.isValid()) {
            _options.url.clear();
            *error = QStringLiteral("The supplied url '%1' is invalid!").arg(option);
            qCInfo(lcCommandLine).noquote() << redactedText(*error);
            return false;
        }
    } else if (option == QLatin1StringView("--set-language")) {
        if (takeValue(it, end, &value))
            _options.language = value;
    } else if (option == QLatin1StringView("--overridelocaldir")) {
        if (!takeValue(it, end, &value)) {
            *error = QStringLiteral("Invalid URL passed to --overridelocaldir");
            return false;
        }
        _options.overrideLocalDir = value;
    } else if (option == QLatin1StringView("--overrideserverurl")) {
        const bool ok = takeValue(it, end, &value)
            && (value.startsWith(QLatin1StringView("http://")) || value.startsWith(QLatin1StringView("https://")))
            && QUrl::fromUserInput(value).isValid();
        if (!ok) {
            *error = QStringLiteral("Invalid URL passed to --overrideserverurl");
            return false;
        }
        _options.overrideServerUrl = value;
    } else if (option == QLatin1StringView("--forcelegacyconfigimport")) {
        _options.forceLegacyConfigImport = true;
    } else {
        QString extraError;
        if (_extraOptionParser && _extraOptionParser(option, it, end, &extraError))
            return true;
        *error = extraError.isEmpty() ? QStringLiteral("Unrecognized option '") + option + QLatin1Char('\'') : extraError;
        return false;
    }
    return true;
}

QString CommandLineParser::helpText(const QString &appName, const QString &version)
{
    return appName + QStringLiteral(" version ") + version + QLatin1Char('\n')
        + QStringLiteral("File synchronisation desktop utility.\n\n"
        "Options:\n"
        "  --help, -h                 : show this help screen.\n"
        "  --version, -v              : show version information.\n"
        "  -q --quit                  : quit the running instance\n"
        "  --logwindow, -l            : open a window to show log output.\n"
        "  --logfile <filename>       : write log output to file <filename>.\n"
        "  --logdir <name>            : write each sync log output in a new file\n"
        "                               in folder <name>.\n"
        "  --logexpire <hours>        : removes logs older than <hours> hours.\n"
        "                               (to be used with --logdir)\n"
        "  --logflush                 : flush the log file after every write.\n"
        "  --logdebug                 : also output debug-level messages in the log.\n"
        "  --confdir <dirname>        : Use the given configuration folder.\n"
        "  --background               : launch the application in the background.\n"
        "  --overrideserverurl        : specify a server URL to use for the force override to be used in the account setup wizard.\n"
        "  --overridelocaldir         : specify a local dir to be used in the account setup wizard.\n"
        "  --userid                   : userId (username as on the server) to pass when creating an account via command-line.\n"
        "  --apppassword              : appPassword to pass when creating an account via command-line.\n"
        "  --set-language <lang>      : specify a language to use for the client, regardless of the OS language.\n"
        "  --localdirpath             : (optional) path where to create a local sync folder when creating an account via command-line.\n"
        "  --isvfsenabled             : whether to set a VFS or non-VFS folder (1 for 'yes' or 0 for 'no') when creating an account via command-line.\n"
        "  --remotedirpath            : (optional) path to a remote subfolder when creating an account via command-line.\n"
        "  --serverurl                : a server URL to use when creating an account via command-line.\n"
        "  --forcelegacyconfigimport  : forcefully import account configurations from legacy clients (if available).\n"
        "  --reverse            : use a reverse layout direction.\n");
}

QString CommandLineParser::redactedText(const QString &text)
{
    return redactUrl(text);
}

QStringList CommandLineParser::redactedArguments(const QStringList &arguments)
{
    QStringList result;
    result.reserve(arguments.size());
    bool nextIsSecret = false;
    for (const QString &argument : arguments) {
        if (nextIsSecret && !argument.startsWith(QLatin1StringView("--"))) {
            result.append(redactedValue);
            nextIsSecret = false;
            continue;
        }
        nextIsSecret = false;
        if (argument == QLatin1StringView("--apppassword")) {
            nextIsSecret = true;
            result.append(argument);
        } else if (argument.startsWith(QLatin1StringView("--apppassword="))) {
            result.append(QLatin1StringView("--apppassword=") + redactedValue);
        } else {
            result.append(redactUrl(argument));
        }
    }
    return result;
}

bool CommandLineParser::takeValue(QStringList::const_iterator &it, QStringList::const_iterator end, QString *value)
{
    const auto next = std::next(it);
    if (next == end || next->startsWith(QLatin1StringView("--")))
        return false;
    it = next;
    *value = *it;
    return true;
}

} // namespace Vyn
