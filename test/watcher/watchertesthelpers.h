#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

namespace WatcherTest {

/// Writes `content` to `path`; returns whether it worked.
inline bool writeFile(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    if (!file.open(mode | QIODevice::WriteOnly)) {
        return false;
    }
    return file.write(content) == content.size();
}

} // namespace WatcherTest
