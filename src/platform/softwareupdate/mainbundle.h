#pragma once

#include <QString>

namespace Vyn::Platform {

/// Path of the application as one relocatable unit: the AppImage file when run from one,
/// otherwise the folder that holds the executable.
QString mainBundlePath();

} // namespace Vyn::Platform
