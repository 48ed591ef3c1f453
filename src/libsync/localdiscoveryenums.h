#pragma once

#include <QObject>

namespace Vyn {

namespace LocalDiscoveryEnums {
Q_NAMESPACE

/// How the next sync finds local changes.
enum class LocalDiscoveryStyle {
    FilesystemOnly = 0, ///< read the whole local tree
    DatabaseAndFilesystem = 1, ///< trust the journal except for the listed paths
};
Q_ENUM_NS(LocalDiscoveryStyle)
} // namespace LocalDiscoveryEnums

} // namespace Vyn
