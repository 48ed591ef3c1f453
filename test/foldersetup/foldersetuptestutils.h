#pragma once

#include "../folders/folderstestutils.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace Vyn::Test {

/// The canonical form of an existing path, as folders report theirs.
inline QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

/// Creates a file with some content, and its folders.
inline bool writeFile(const QString &path, const QByteArray &content = QByteArrayLiteral("data"))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace Vyn::Test
