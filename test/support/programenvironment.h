#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace Vyn::Test {

enum class ProgramLog {
    Quiet, ///< no log lines at all
    Info,  ///< the program's own info lines and above, no debug lines
};

/// The environment for starting the built program from a test: this process's environment with HOME
/// and the XDG directories below @p home (the runtime directory made, private), the offscreen
/// platform and the given log level.
QProcessEnvironment programEnvironment(const QString &home, ProgramLog log = ProgramLog::Info);

/// The runtime directory of programEnvironment(@p home).
QString programRuntimeDirectory(const QString &home);

} // namespace Vyn::Test
