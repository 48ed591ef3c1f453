#include "davfolderstates.h"

#include "davbackend.h"

#include <QFile>

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace Vyn::Test {

namespace {
// Everything that changes what a folder's ETag is made of: its members' names, sizes, times,
// inodes, and its own times. Reading (IN_ACCESS) changes none of them.
constexpr uint32_t folderStateEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

QString folderStateMember(const QString &folder, const char *name)
{
    const QString member = QFile::decodeName(name);
    return folder.isEmpty() ? member : folder + u'/' + member;
}

bool folderStateIsAtOrBelow(const QString &path, const QString &folder)
{
    return folder.isEmpty() || path == folder || path.startsWith(folder + u'/');
}
} // namespace

DavFolderStates::DavFolderStates() = default;

DavFolderStates::~DavFolderStates()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool DavFolderStates::open()
{
    if (m_fd < 0 && !m_unavailable) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        m_unavailable = m_fd < 0;
    }
    return m_fd >= 0;
}

void DavFolderStates::update()
{
    if (m_fd < 0) {
        return;
    }
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break; // EAGAIN: all taken in
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Changes were lost: nothing kept can be trusted. Start again from nothing.
                dropBelow(QString());
                continue;
            }
            const auto found = m_paths.constFind(event->wd);
            if (found == m_paths.cend()) {
                continue; // a watch given up already
            }
            const QString folder = *found;
            if (event->mask & IN_IGNORED) {
                m_paths.remove(event->wd);
                if (m_watches.value(folder, -1) == event->wd) {
                    m_watches.remove(folder);
                }
                dropUp(folder);
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                dropBelow(folder);
                dropUp(folder);
                continue;
            }
            dropUp(folder);
            if (event->len > 0 && (event->mask & IN_ISDIR)
                && (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) {
                // A folder that came or went: what was known under its name is not it any more.
                dropBelow(folderStateMember(folder, event->name));
            }
        }
    }
}

std::optional<DavFolderStates::State> DavFolderStates::find(const QString &path) const
{
    const auto found = m_states.constFind(path);
    if (found == m_states.cend()) {
        return std::nullopt;
    }
    return *found;
}

bool DavFolderStates::watch(const QString &path, const QString &local)
{
    if (m_watches.contains(path)) {
        return true;
    }
    if (!open()) {
        return false;
    }
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(local).constData(), folderStateEvents);
    if (wd < 0) {
        return false;
    }
    // The same folder under a second name (through a symbolic link): its changes are reported
    // under the first name only, so the second is never kept.
    if (const auto other = m_paths.constFind(wd); other != m_paths.cend() && *other != path) {
        return false;
    }
    m_paths.insert(wd, path);
    m_watches.insert(path, wd);
    return true;
}

void DavFolderStates::keep(const QString &path, const State &state)
{
    if (m_watches.contains(path)) {
        m_states.insert(path, state);
    }
}

void DavFolderStates::dropUp(const QString &path)
{
    for (QString folder = path;; folder = davParentPath(folder)) {
        m_states.remove(folder);
        if (folder.isEmpty()) {
            return;
        }
    }
}

void DavFolderStates::dropBelow(const QString &path)
{
    for (auto it = m_states.begin(); it != m_states.end();) {
        if (folderStateIsAtOrBelow(it.key(), path)) {
            it = m_states.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (folderStateIsAtOrBelow(it.key(), path)) {
            // A folder moved away is still watched where it went: the watch goes.
            ::inotify_rm_watch(m_fd, it.value());
            m_paths.remove(it.value());
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace Vyn::Test
