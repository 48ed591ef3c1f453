#pragma once

#include "folderfixture.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace Vyn::Test {

/// The canonical form of an existing path, as folders report theirs.
inline QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace Vyn::Test
