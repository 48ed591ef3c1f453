#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace Vyn::Test {

/**
 * The ETag and size of each folder of a served directory, kept between requests as a server
 * keeps them in its database, so that listing a folder does not walk everything below its
 * subfolders.
 *
 * Changes are seen through inotify, whether the server made them or something else wrote to the
 * directory: when anything in a folder changes (a file written or cut short, its times or mode
 * set, an entry made, removed or renamed), the states of that folder and of every folder above
 * it go, to be worked out again when next asked for. update() takes in what the kernel queued so
 * far, so that a change made before a request came is always seen by it.
 *
 * A folder is kept only while it and every folder below it are watched. Not seen, as by a server
 * that does not scan its storage: writes through shared memory maps, and changes made through a
 * hard link from outside the served directory. Without inotify (no instance or watch left),
 * nothing is kept and every state is worked out when asked for.
 *
 *     states.update();
 *     if (const auto kept = states.find(path)) ...
 *     states.watch(path, local); // before reading the folder
 *     states.keep(path, state);
 */
class DavFolderStates
{
public:
    struct State
    {
        QByteArray etag;
        qint64 size = 0;
    };

    DavFolderStates();
    ~DavFolderStates();
    DavFolderStates(const DavFolderStates &) = delete;
    DavFolderStates &operator=(const DavFolderStates &) = delete;

    /// Takes in the changes reported so far.
    void update();
    [[nodiscard]] std::optional<State> find(const QString &path) const;
    /// Watches folder `path` (at `local`); called before the folder is read, so that any change
    /// after the reading is reported. False when it cannot be watched (it is then not kept).
    bool watch(const QString &path, const QString &local);
    /// Keeps the state of a watched folder worked out after watch().
    void keep(const QString &path, const State &state);

private:
    bool open();
    /// Drops the states of `path` and of every folder above it.
    void dropUp(const QString &path);
    /// Drops the states and watches of `path` and of everything below it.
    void dropBelow(const QString &path);

    int m_fd = -1;
    bool m_unavailable = false; ///< inotify could not be had: nothing is kept
    QHash<int, QString> m_paths;    ///< watch -> folder
    QHash<QString, int> m_watches;  ///< folder -> watch
    QHash<QString, State> m_states; ///< folder -> kept state
};

} // namespace Vyn::Test
