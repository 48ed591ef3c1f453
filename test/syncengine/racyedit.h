#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

namespace Vyn::Test {

/// How lstat() sees the file at @p path now.
inline struct stat racyStatus(const QString &path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

/// Sets the file's modification time to the nanosecond.
inline bool racySetModificationTime(const QString &path, struct timespec time)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

/// Overwrites the file in place (same inode) with content of the same size.
inline bool racyOverwrite(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.size() == content.size() && file.write(content) == content.size();
}

/**
 * Edits the file as a second save within the clock tick of the first would: new content of the
 * same size, in place, with the modification time it had. Nothing lstat() tells changes.
 */
inline bool racyEdit(const QString &path, const QByteArray &content)
{
    const struct stat before = racyStatus(path);
    return racyOverwrite(path, content) && racySetModificationTime(path, before.st_mtim);
}

} // namespace Vyn::Test
