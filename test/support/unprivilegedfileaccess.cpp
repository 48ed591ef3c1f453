#include "unprivilegedfileaccess.h"

#include <QFile>

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vyn::Test {

namespace {
const passwd *unprivilegedUser()
{
    return ::getpwnam("nobody");
}
} // namespace

UnprivilegedFileAccess::UnprivilegedFileAccess()
{
    if (::geteuid() != 0)
        return;
    const passwd *user = unprivilegedUser();
    if (!user) {
        _valid = false;
        return;
    }
    // The group first: once the user is not root any more, the group could not be changed.
    ::setfsgid(user->pw_gid);
    ::setfsuid(user->pw_uid);
    // setfsuid() answers with the user it had: asking for an impossible one reads it.
    _valid = uid_t(::setfsuid(uid_t(-1))) == user->pw_uid;
    _switched = true;
}

UnprivilegedFileAccess::~UnprivilegedFileAccess()
{
    if (!_switched)
        return;
    ::setfsuid(0);
    ::setfsgid(0);
}

bool UnprivilegedFileAccess::own(const QString &path)
{
    if (::geteuid() != 0)
        return true;
    const passwd *user = unprivilegedUser();
    return user && ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
}

SharedTemporaryDir::SharedTemporaryDir()
    : QTemporaryDir(QStringLiteral("/tmp/holvane-test-XXXXXX"))
    , _opened(QTemporaryDir::isValid() && ::chmod(QFile::encodeName(path()).constData(), 0755) == 0)
{
}

} // namespace Vyn::Test
