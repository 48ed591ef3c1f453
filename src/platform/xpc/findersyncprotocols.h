#pragma once

#include "xpcinterface.h"

namespace Vyn::Mac {

/**
 * The method tables of the file manager bridge, shared by its three executables: the application
 * serves FinderSyncAppProtocol to each extension and pushes FinderSyncProtocol back over the same
 * connection; the broker serves FinderSyncBrokerProtocol to both.
 */
namespace FinderSyncProtocols {
[[nodiscard]] Platform::XpcInterface appProtocol();
[[nodiscard]] Platform::XpcInterface extensionProtocol();
[[nodiscard]] Platform::XpcInterface brokerProtocol();
} // namespace FinderSyncProtocols

} // namespace Vyn::Mac
