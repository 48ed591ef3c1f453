#pragma once

#include <QString>
#include <QTemporaryDir>

namespace Vyn::Test {

/**
 * File access of the calling thread as an unprivileged user, for tests of permission denial that
 * run as root (as in CI), where every permission check would pass. While the object lives, the
 * thread's file-system user and group are those of "nobody" (setfsuid), so that permission bits
 * and read-only folders apply to it; other threads, and everything that is not file access, stay
 * as they were. Run as another user it changes nothing: the bits apply anyway.
 *
 *     SharedTemporaryDir dir;
 *     const QString folder = dir.filePath("Sync");
 *     QDir().mkpath(folder);
 *     QVERIFY(UnprivilegedFileAccess::own(folder));      // nobody's, when root
 *     QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
 *     {
 *         UnprivilegedFileAccess unprivileged;
 *         QVERIFY(unprivileged.isValid());
 *         ... // what the code under test does with the folder
 *     }
 */
class UnprivilegedFileAccess
{
public:
    UnprivilegedFileAccess();
    ~UnprivilegedFileAccess();
    UnprivilegedFileAccess(const UnprivilegedFileAccess &) = delete;
    UnprivilegedFileAccess &operator=(const UnprivilegedFileAccess &) = delete;

    /// False when running as root and the switch was not possible (no user "nobody").
    [[nodiscard]] bool isValid() const { return _valid; }

    /// Gives @p path to the user that file access runs as inside the scope (as root: nobody),
    /// so that its owner's permission bits are the ones that count.
    [[nodiscard]] static bool own(const QString &path);

private:
    bool _valid = true;
    bool _switched = false;
};

/// A temporary folder below /tmp that every user may enter, unlike the test's own temporary
/// folder: what an UnprivilegedFileAccess reaches must lie in one.
class SharedTemporaryDir : public QTemporaryDir
{
public:
    SharedTemporaryDir();
    /// Also false when it could not be opened to others.
    [[nodiscard]] bool isValid() const { return QTemporaryDir::isValid() && _opened; }

private:
    bool _opened = false;
};

} // namespace Vyn::Test
