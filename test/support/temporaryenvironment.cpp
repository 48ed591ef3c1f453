/*
 * Points the home and XDG variables of the process at folders in one temporary directory and puts
 * the old values back at the end. The constructor makes the folders before it touches a variable,
 * so a failure leaves the environment as it was and the destructor finds nothing to restore. The
 * variables belong to the whole process, so two such objects must end in reverse order of their
 * making.
 */
#include "temporaryenvironment.h"

#include <QDir>

namespace Vyn::Test {

namespace {
struct Variable
{
    const char *name;
    const char *folder;
};

constexpr Variable variables[] = {
    {"HOME", "home"},
    {"XDG_CONFIG_HOME", "config"},
    {"XDG_DATA_HOME", "data"},
    {"XDG_CACHE_HOME", "cache"},
    {"XDG_STATE_HOME", "state"},
};
} // namespace

TemporaryEnvironment::TemporaryEnvironment()
    : m_dir(QDir::tempPath() + QStringLiteral("/holvane-env.XXXXXX"))
{
    if (!m_dir.isValid()) {
        return;
    }
    QDir root(m_dir.path());
    for (const Variable &variable : variables) {
        if (!root.mkpath(QString::fromLatin1(variable.folder))) {
            return;
        }
    }
    if (!root.mkpath(QStringLiteral("confdir"))) {
        return;
    }
    for (const Variable &variable : variables) {
        // qgetenv() gives an empty array for an unset variable as well as an empty one, so whether
        // it was set is kept apart.
        m_saved.append({variable.name, qgetenv(variable.name), qEnvironmentVariableIsSet(variable.name)});
        qputenv(variable.name, QFile::encodeName(root.filePath(QString::fromLatin1(variable.folder))));
    }
    m_valid = true;
}

TemporaryEnvironment::~TemporaryEnvironment()
{
    for (const Saved &saved : m_saved) {
        if (saved.wasSet) {
            qputenv(saved.name.constData(), saved.value);
        } else {
            qunsetenv(saved.name.constData());
        }
    }
}

QString TemporaryEnvironment::homePath() const
{
    return m_dir.filePath(QStringLiteral("home"));
}

QString TemporaryEnvironment::configHome() const
{
    return m_dir.filePath(QStringLiteral("config"));
}

QString TemporaryEnvironment::dataHome() const
{
    return m_dir.filePath(QStringLiteral("data"));
}

QString TemporaryEnvironment::cacheHome() const
{
    return m_dir.filePath(QStringLiteral("cache"));
}

QString TemporaryEnvironment::stateHome() const
{
    return m_dir.filePath(QStringLiteral("state"));
}

QString TemporaryEnvironment::configDir() const
{
    return m_dir.filePath(QStringLiteral("confdir"));
}

} // namespace Vyn::Test
