// A command line that a later start forwards to the running instance: the text after
// "MSG_PARSEOPTIONS:", its arguments joined by "|".

#include "fuzzapplication.h"
#include "accountsetupcommandlinemanager.h"
#include "commandlineparser.h"
#include "csync/utility.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Vyn::CommandLineParser;
    // Latin-1 maps each byte to one character, so no input is rejected or altered before the
    // split. Empty parts stay: "a||b" gives three arguments, and an empty input gives one empty
    // argument rather than an empty list.
    const QStringList arguments = QString::fromLatin1(Vyn::Fuzz::inputBytes(data, size)).split(QLatin1Char('|'));
    CommandLineParser::Options options;
    CommandLineParser parser(options, CommandLineParser::Origin::Forwarded);
    // The iterator is taken by reference, so the manager can move it past a value that belongs to
    // the option.
    parser.setExtraOptionParser([](const QString &option, QStringList::const_iterator &it, QStringList::const_iterator end, QString *error) {
        return Vyn::AccountSetupCommandLineManager::instance()->parseCommandlineOption(option, it, end, error);
    });
    parser.setVirtualFileHandler([](const QString &) {});
    QString usageError;
    (void)parser.parse(Vyn::Utility::expandCommandLineOptionValues(arguments), &usageError);
    (void)CommandLineParser::redactedArguments(arguments);
    Vyn::AccountSetupCommandLineManager::destroy();
    // No event loop runs between inputs, so objects handed to deleteLater() would pile up; the
    // null receiver covers the pending deletions of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
