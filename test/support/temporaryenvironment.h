#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

namespace Vyn::Test {

/**
 * A temporary HOME, XDG directories (config, data, cache, state) and a configuration directory
 * (for "--confdir") for one test; the previous environment comes back on destruction.
 *
 *     void TestFoo::init() { m_env = std::make_unique<TemporaryEnvironment>(); }
 *     ... QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) now lies below m_env->path()
 */
class TemporaryEnvironment
{
public:
    TemporaryEnvironment();
    ~TemporaryEnvironment();
    TemporaryEnvironment(const TemporaryEnvironment &) = delete;
    TemporaryEnvironment &operator=(const TemporaryEnvironment &) = delete;

    /// False when the temporary directory could not be made (the environment is then unchanged).
    bool isValid() const { return m_valid; }
    /// The root of all the directories below.
    QString path() const { return m_dir.path(); }
    QString homePath() const;       ///< HOME
    QString configHome() const;     ///< XDG_CONFIG_HOME
    QString dataHome() const;       ///< XDG_DATA_HOME
    QString cacheHome() const;      ///< XDG_CACHE_HOME
    QString stateHome() const;      ///< XDG_STATE_HOME
    QString configDir() const;      ///< an empty directory to pass as --confdir
    /// A path below path().
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    /// Variable name, previous value, whether it was set.
    struct Saved
    {
        QByteArray name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

} // namespace Vyn::Test
