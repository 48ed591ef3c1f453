#pragma once

// Header only, like testaccount.h: it needs the client's sync library.

#include "libsync/configfile.h"

#include <QTemporaryDir>

#include <optional>

namespace Vyn::Test {

/**
 * A temporary directory of a test's own whose sub-directory "conf" is the client's configuration
 * directory (ConfigFile::setConfDir); the rest is the test's, for the folders and files it makes.
 * Each start() makes a fresh one, the last one goes with reset() or the object.
 *
 *     TemporaryConfigDir m_dir;
 *     void initTestCase() { QVERIFY(m_dir.start()); }   // one for the test class
 *     void init() { QVERIFY(m_dir.start()); }           // or a fresh one for each test
 */
class TemporaryConfigDir
{
public:
    /// Makes a fresh directory and points ConfigFile at its "conf"; false when that fails.
    [[nodiscard]] bool start()
    {
        m_dir.reset();
        m_dir.emplace();
        return m_dir->isValid() && ConfigFile::setConfDir(confDir());
    }

    /// Removes the directory with everything in it.
    void reset() { m_dir.reset(); }

    /// The directory; a test that gives it to a fixture taking a QTemporaryDir uses this.
    [[nodiscard]] const QTemporaryDir &dir() const { return *m_dir; }
    [[nodiscard]] QString path() const { return m_dir->path(); }
    [[nodiscard]] QString filePath(const QString &relativePath) const { return m_dir->filePath(relativePath); }
    /// The configuration directory, below path().
    [[nodiscard]] QString confDir() const { return filePath(QStringLiteral("conf")); }

private:
    std::optional<QTemporaryDir> m_dir;
};

} // namespace Vyn::Test
