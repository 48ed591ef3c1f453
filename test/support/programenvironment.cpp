/*
 * Builds the environment for a program under test by copying this process's variables and
 * overriding those that would lead it to the user's own files, runtime directory or display.
 */
#include "programenvironment.h"

#include <QDir>
#include <QFile>

namespace Vyn::Test {

QString programRuntimeDirectory(const QString &home)
{
    return home + QStringLiteral("/.runtime");
}

QProcessEnvironment programEnvironment(const QString &home, ProgramLog log)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    // The runtime directory holds the single-instance socket: one per home, so that programs of
    // different tests never find each other.
    const QString runtime = programRuntimeDirectory(home);
    // Creates missing parents too, including the home itself, and has to come before
    // setPermissions, which needs an existing directory.
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Later rules win: the first line silences debug output in every category, the second turns on
    // info for the holvane categories.
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               log == ProgramLog::Quiet ? QStringLiteral("*=false") : QStringLiteral("*.debug=false\nholvane.*.info=true"));
    return env;
}

} // namespace Vyn::Test
