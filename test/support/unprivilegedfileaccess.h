#pragma once

#include <QString>

#include <sys/types.h>

namespace Vyn::Test {

/**
 * File access of the calling thread as an unprivileged user, for tests of permission denial that
 * run as root (as in CI), where every permission check would pass. While the object lives, the
 * thread's file-system user and group are those of "nobody" (setfsuid), so that permission bits
 * and read-only folders apply to it; other threads, and everything that is not file access, stay
 * as they were. Run as another user it changes nothing: the bits apply anyway.
 *
 *     QTemporaryDir dir(UnprivilegedFileAccess::sharedTemporaryTemplate());
 *     QVERIFY(UnprivilegedFileAccess::openForOthers(dir.path()));
 *     const QString folder = dir.filePath("Sync");
 *     QDir().mkpath(folder);
 *     QVERIFY(UnprivilegedFileAccess::own(folder));      // nobody's, when root
 *     QFile::setPermissions(folder, QFileDevice::WriteOwner);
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
    /// A QTemporaryDir template below /tmp, which every user may enter (unlike the test's own
    /// temporary folder); openForOthers() then opens the folder it makes.
    [[nodiscard]] static QString sharedTemporaryTemplate();
    /// Opens @p path for every user to enter and read (0755).
    [[nodiscard]] static bool openForOthers(const QString &path);

private:
    bool _valid = true;
    bool _switched = false;
};

} // namespace Vyn::Test
