#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace Vyn {

/**
 * The application's command line: the option state and the rules that fill it.
 *
 * A command line is parsed once at start and again for every command line that a later start
 * forwards to the running instance. A forwarded command line never ends the running instance:
 * its bad options are logged and skipped, and the options that only make sense at start
 * (configuration folder, overrides, language) are ignored.
 */
class CommandLineParser
{
public:
    /// What the parsed options ask for. Everything starts off, empty or 0.
    struct Options
    {
        bool helpRequested = false;
        bool versionRequested = false;
        bool quitRequested = false;
        bool showLogWindow = false;
        QString logFile;
        QString logDir;
        int logExpire = 0; // hours; below 1 means the configured value
        bool logFlush = false;
        bool logDebug = false;
        bool debugMode = false;
        bool backgroundMode = false;
        QString overrideServerUrl;
        QString overrideLocalDir;
        QString language;
        QUrl url; // an "hv://" link
        bool forceLegacyConfigImport = false;
    };

    enum class Origin {
        Startup, // this process's own command line
        Forwarded, // a command line a later start handed to the running instance
    };

    /// Takes an option the parser does not know (the account set-up options). It may consume the
    /// option's value by advancing @p it; true when the option was taken. On false it may fill
    /// @p error with its own usage error.
    using ExtraOptionParser = std::function<bool(const QString &option, QStringList::const_iterator &it,
        QStringList::const_iterator end, QString *error)>;
    /// Called for a virtual file named on the command line; it is opened once the event loop runs.
    using VirtualFileHandler = std::function<void(const QString &fileName)>;

    static constexpr QLatin1StringView virtualFileSuffix{".Tessvel_virtual"};

    CommandLineParser(Options &options, Origin origin);

    void setExtraOptionParser(ExtraOptionParser parser) { _extraOptionParser = std::move(parser); }
    void setVirtualFileHandler(VirtualFileHandler handler) { _virtualFileHandler = std::move(handler); }

    /**
     * Parses @p arguments (the program path first, options and values as separate elements).
     * At start the first usage error stops parsing: false, and @p usageError holds the text.
     * A forwarded command line logs each usage error, skips that option and returns true.
     */
    [[nodiscard]] bool parse(const QStringList &arguments, QString *usageError);

    /// The text of --help.
    [[nodiscard]] static QString helpText(const QString &appName, const QString &version);

    /// The argument list fit for a log: the app password and passwords inside URLs are masked.
    [[nodiscard]] static QStringList redactedArguments(const QStringList &arguments);
    /// @p text fit for a log: passwords inside URLs are masked.
    [[nodiscard]] static QString redactedText(const QString &text);

    /// The value of the option at @p it: the next element, unless there is none or it is an option
    /// itself ("--..."; a value beginning with a single "-" is taken). @p it moves onto a taken value.
    [[nodiscard]] static bool takeValue(QStringList::const_iterator &it, QStringList::const_iterator end, QString *value);

private:
    [[nodiscard]] bool parseOne(const QString &option, QStringList::const_iterator &it, QStringList::const_iterator end,
        QString *error);

    Options &_options;
    Origin _origin;
    ExtraOptionParser _extraOptionParser;
    VirtualFileHandler _virtualFileHandler;
};

} // namespace Vyn
