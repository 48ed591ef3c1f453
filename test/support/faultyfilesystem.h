#pragma once

#include "libsync/localfilesystem.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace Vyn::Test {

/**
 * A local file system that fails where a test says, as a disk would: permission denied on a
 * folder, no space left when a file is written, a folder gone in the middle of a walk, a file
 * changed between two looks (by an action run after a chosen access). Everything else goes to
 * the disk. Hand it to an engine through SyncOptions::setFileSystem().
 *
 * Paths in rules are relative to the root given, "/"-separated: a rule for "a/b" is for that
 * entry only, one for "a/" for everything below the folder a, and one for "*" for every path.
 *
 *     auto disk = QSharedPointer<FaultyFileSystem>::create(f->localPath());
 *     disk->fail(FaultyFileSystem::Operation::Write, QStringLiteral("*"), ENOSPC);
 *     SyncOptions options;
 *     options.setFileSystem(disk);
 *     f->makeEngine(options);
 */
class FaultyFileSystem : public LocalFileSystem
{
public:
    enum class Operation { Stat, List, Open, Write, MakeFolder, Remove, Rename, SetModTime };

    explicit FaultyFileSystem(const QString &root)
        : _root(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'))
    {
    }

    /// From now on, @p operation on @p path fails with the error number @p error (ENOENT, EACCES,
    /// ENOSPC, ...).
    void fail(Operation operation, const QString &path, int error)
    {
        const QMutexLocker lock(&_mutex);
        _rules.append({operation, path, error, {}, 0});
    }

    /// Runs @p action right after the @p nth access (1: the first, counted from now) of @p operation on
    /// @p path: to change the disk between two looks of the engine.
    void after(Operation operation, const QString &path, int nth, std::function<void()> action)
    {
        const QMutexLocker lock(&_mutex);
        _rules.append({operation, path, 0, std::move(action), nth});
    }

    /// Lets everything go to the disk again.
    void heal()
    {
        const QMutexLocker lock(&_mutex);
        _rules.clear();
    }

    /// How often @p operation went to @p path (an exact path) so far, failed or not.
    [[nodiscard]] int accesses(Operation operation, const QString &path) const
    {
        const QMutexLocker lock(&_mutex);
        return _accesses.value(key(operation, path));
    }

    [[nodiscard]] FileSystem::FileStat stat(const QString &path) const override
    {
        FileSystem::FileStat result;
        if (const int error = enter(Operation::Stat, path); error != 0)
            result.error = error;
        else
            result = LocalFileSystem::stat(path);
        leave(Operation::Stat, path);
        return result;
    }

    [[nodiscard]] int list(const QString &folder, std::vector<Entry> &entries) const override
    {
        int error = enter(Operation::List, folder);
        if (error == 0)
            error = LocalFileSystem::list(folder, entries);
        leave(Operation::List, folder);
        // Each entry is examined as it is listed: it fails as stat() would (this is not counted as
        // an access, and runs no action).
        const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        for (Entry &entry : entries) {
            const QString path = prefix + QFile::decodeName(entry.name);
            if (const int statError = failure(Operation::Stat, relative(path)); statError != 0) {
                entry.stat = {};
                entry.stat.error = statError;
            }
        }
        return error;
    }

    [[nodiscard]] std::unique_ptr<QFile> file(const QString &path) const override
    {
        return std::make_unique<File>(this, path);
    }

    [[nodiscard]] bool makeFolders(const QString &path) const override
    {
        return run(Operation::MakeFolder, path, [&] { return LocalFileSystem::makeFolders(path); });
    }

    [[nodiscard]] bool removeFolder(const QString &path) const override
    {
        return run(Operation::Remove, path, [&] { return LocalFileSystem::removeFolder(path); });
    }

    bool remove(const QString &path, QString *errorString = nullptr) const override
    {
        return run(Operation::Remove, path, [&] { return LocalFileSystem::remove(path, errorString); }, errorString);
    }

    [[nodiscard]] bool removeRecursively(const QString &path) const override
    {
        return run(Operation::Remove, path, [&] { return LocalFileSystem::removeRecursively(path); });
    }

    [[nodiscard]] bool moveToTrash(const QString &path) const override
    {
        return run(Operation::Remove, path, [&] { return LocalFileSystem::moveToTrash(path); });
    }

    [[nodiscard]] bool rename(const QString &source, const QString &destination, QString *errorString = nullptr) const override
    {
        return run(Operation::Rename, source, [&] { return LocalFileSystem::rename(source, destination, errorString); },
                   errorString);
    }

    [[nodiscard]] bool renameReplace(const QString &source, const QString &destination,
                                     QString *errorString = nullptr) const override
    {
        return run(Operation::Rename, source,
                   [&] { return LocalFileSystem::renameReplace(source, destination, errorString); }, errorString);
    }

    [[nodiscard]] FileSystem::RenameResult renameUnlessExists(const QString &source, const QString &destination,
                                                              QString *errorString = nullptr) const override
    {
        auto result = FileSystem::RenameResult::Failed;
        run(Operation::Rename, source, [&] {
            result = LocalFileSystem::renameUnlessExists(source, destination, errorString);
            return result == FileSystem::RenameResult::Renamed;
        }, errorString);
        return result;
    }

    bool setModTime(const QString &path, time_t modTime) const override
    {
        return run(Operation::SetModTime, path, [&] { return LocalFileSystem::setModTime(path, modTime); });
    }

private:
    struct Rule
    {
        Operation operation;
        QString path;
        int error; ///< 0 for an action
        std::function<void()> action;
        int nth; ///< of an action: the access it follows
    };

    /// A file whose opening and writing go through the rules.
    class File : public QFile
    {
    public:
        File(const FaultyFileSystem *fileSystem, const QString &path)
            : QFile(path)
            , _fileSystem(fileSystem)
        {
        }

        bool open(OpenMode mode) override
        {
            const int error = _fileSystem->enter(Operation::Open, fileName());
            const bool opened = error == 0 && QFile::open(mode);
            if (error != 0)
                setErrorString(QString::fromLocal8Bit(std::strerror(error)));
            _fileSystem->leave(Operation::Open, fileName());
            return opened;
        }

    protected:
        qint64 writeData(const char *data, qint64 size) override
        {
            const int error = _fileSystem->enter(Operation::Write, fileName());
            const qint64 written = error == 0 ? QFile::writeData(data, size) : -1;
            _fileSystem->leave(Operation::Write, fileName());
            if (error != 0) {
                setErrorString(QString::fromLocal8Bit(std::strerror(error)));
                errno = error; // last: what the writer reads
            }
            return written;
        }

    private:
        const FaultyFileSystem *_fileSystem;
    };

    [[nodiscard]] static QString key(Operation operation, const QString &path)
    {
        return QString::number(int(operation)) + QLatin1Char(':') + path;
    }

    [[nodiscard]] QString relative(const QString &path) const
    {
        QString result = path.startsWith(_root) ? path.mid(_root.size()) : path;
        while (result.endsWith(QLatin1Char('/')))
            result.chop(1);
        return result;
    }

    [[nodiscard]] static bool matches(const QString &rule, const QString &path)
    {
        if (rule == QLatin1String("*"))
            return true;
        return rule.endsWith(QLatin1Char('/')) ? path.startsWith(rule) : path == rule;
    }

    /// Counts the access; the error number it fails with, or 0.
    int enter(Operation operation, const QString &absolutePath) const
    {
        const QString path = relative(absolutePath);
        const QMutexLocker lock(&_mutex);
        ++_accesses[key(operation, path)];
        return failureLocked(operation, path);
    }

    int failure(Operation operation, const QString &path) const
    {
        const QMutexLocker lock(&_mutex);
        return failureLocked(operation, path);
    }

    int failureLocked(Operation operation, const QString &path) const
    {
        for (const Rule &rule : _rules) {
            if (rule.error != 0 && rule.operation == operation && matches(rule.path, path))
                return rule.error;
        }
        return 0;
    }

    /// Runs the actions due after the access, outside the lock (they may go to the disk).
    void leave(Operation operation, const QString &absolutePath) const
    {
        const QString path = relative(absolutePath);
        QList<std::function<void()>> due;
        {
            const QMutexLocker lock(&_mutex);
            for (Rule &rule : _rules) {
                if (rule.action && rule.operation == operation && matches(rule.path, path) && --rule.nth == 0)
                    due.append(rule.action);
            }
        }
        for (const auto &action : due)
            action();
    }

    template<typename Real>
    bool run(Operation operation, const QString &path, Real real, QString *errorString = nullptr) const
    {
        const int error = enter(operation, path);
        const bool done = error == 0 && real();
        if (error != 0 && errorString)
            *errorString = QString::fromLocal8Bit(std::strerror(error));
        leave(operation, path);
        return done;
    }

    QString _root;
    mutable QMutex _mutex;
    mutable QList<Rule> _rules;
    mutable QHash<QString, int> _accesses;
};

} // namespace Vyn::Test
