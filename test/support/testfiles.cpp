/*
 * Writes and reads whole files for tests, reporting failure by the return value. Writing and
 * appending share one helper and differ in the open mode.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Vyn::Test {

namespace {

bool write(const QString &path, const QByteArray &content, QIODevice::OpenMode mode, const QDateTime &modified)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // Flushed before the time is set: data still buffered would reach the file later and move its
    // modification time to now.
    if (!file.open(mode) || file.write(content) != content.size() || !file.flush())
        return false;
    if (modified.isValid() && !file.setFileTime(modified, QFileDevice::FileModificationTime))
        return false;
    // Closing can fail too, so the error is looked at afterwards.
    file.close();
    return file.error() == QFileDevice::NoError;
}

} // namespace

bool writeFile(const QString &path, const QByteArray &content, const QDateTime &modified)
{
    return write(path, content, QIODevice::WriteOnly | QIODevice::Truncate, modified);
}

bool appendFile(const QString &path, const QByteArray &content)
{
    return write(path, content, QIODevice::WriteOnly | QIODevice::Append, {});
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace Vyn::Test
