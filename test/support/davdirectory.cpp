#include "davdirectory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

namespace Vyn::Test {

namespace {
qint64 inodeOf(const QString &local)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(local).constData(), &info) == 0 ? qint64(info.st_ino) : 0;
}

// Adds the state of a file or folder and of everything below it to the hash; returns the size.
qint64 hashTree(const QFileInfo &info, QCryptographicHash &hash)
{
    hash.addData(QFile::encodeName(info.fileName()));
    hash.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    hash.addData(QByteArray::number(inodeOf(info.absoluteFilePath())));
    if (!info.isDir()) {
        hash.addData(QByteArray::number(info.size()));
        return info.size();
    }
    qint64 size = 0;
    const QFileInfoList entries =
        QDir(info.absoluteFilePath()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &child : entries) {
        size += hashTree(child, hash);
    }
    return size;
}
} // namespace

DavDirectory::DavDirectory(const QString &rootPath)
    : m_root(QDir(rootPath).canonicalPath())
{
}

QString DavDirectory::localPath(const QString &path) const
{
    if (m_root.isEmpty()) {
        return {};
    }
    const QString local = QDir::cleanPath(m_root + u'/' + path);
    const auto inside = [this](const QString &candidate) {
        return candidate == m_root || candidate.startsWith(m_root + u'/');
    };
    if (!inside(local)) {
        return {};
    }
    // Symbolic links must not lead out of the served directory either.
    const QFileInfo info(local);
    const QString resolved = info.exists() ? info.canonicalFilePath()
                                           : QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!resolved.isEmpty() && !inside(resolved)) {
        return {};
    }
    return local;
}

DavEntry DavDirectory::makeEntry(const QString &path, const QString &local) const
{
    const QFileInfo info(local);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    DavEntry entry;
    entry.path = path;
    entry.isCollection = info.isDir();
    entry.size = hashTree(info, hash);
    entry.lastModified = info.lastModified().toUTC();
    entry.etag = hash.result().toHex().left(20);
    entry.fileId = inodeOf(local);
    entry.instanceFileId = QByteArray::number(entry.fileId).rightJustified(8, '0') + "ocholvane";
    entry.permissions = entry.isCollection ? QStringLiteral("RGDNVCK") : QStringLiteral("RGDNVW");
    return entry;
}

std::optional<DavEntry> DavDirectory::entry(const QString &path) const
{
    const QString local = localPath(path);
    if (local.isEmpty() || !QFileInfo::exists(local)) {
        return std::nullopt;
    }
    return makeEntry(path, local);
}

QList<DavEntry> DavDirectory::children(const QString &path) const
{
    const QString local = localPath(path);
    QList<DavEntry> result;
    if (local.isEmpty()) {
        return result;
    }
    const QStringList names =
        QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString childPath = path.isEmpty() ? name : path + u'/' + name;
        result.append(makeEntry(childPath, local + u'/' + name));
    }
    return result;
}

std::optional<QByteArray> DavDirectory::read(const QString &path) const
{
    QFile file(localPath(path));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

bool DavDirectory::write(const QString &path, const QByteArray &data, const QDateTime &modified)
{
    const QString local = localPath(path);
    if (local.isEmpty() || local == m_root) {
        return false;
    }
    QSaveFile file(local);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        return false;
    }
    if (modified.isValid()) {
        QFile written(local);
        if (written.open(QIODevice::ReadWrite)) {
            written.setFileTime(modified, QFileDevice::FileModificationTime);
        }
    }
    return true;
}

bool DavDirectory::makeCollection(const QString &path)
{
    const QString local = localPath(path);
    return !local.isEmpty() && local != m_root && QDir().mkdir(local);
}

bool DavDirectory::move(const QString &from, const QString &to)
{
    const QString source = localPath(from);
    const QString target = localPath(to);
    if (source.isEmpty() || target.isEmpty() || source == m_root || target.startsWith(source + u'/')) {
        return false;
    }
    return QFile::rename(source, target) || QDir().rename(source, target);
}

bool DavDirectory::remove(const QString &path)
{
    const QString local = localPath(path);
    if (local.isEmpty() || local == m_root) {
        return false;
    }
    const QFileInfo info(local);
    return info.isDir() ? QDir(local).removeRecursively() : QFile::remove(local);
}

} // namespace Vyn::Test
