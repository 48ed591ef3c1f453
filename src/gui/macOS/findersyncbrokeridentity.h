#pragma once

#include <QString>

namespace Vyn::Mac {

/**
 * The names by which the bridge's three programs (the application, the file manager's extension
 * and the broker) find and trust each other, made from two build settings: the developer team
 * identifier and the application's bundle identifier.
 */
namespace FinderSyncBrokerIdentity {
[[nodiscard]] QString teamIdentifier();
[[nodiscard]] QString bundleIdentifier();
/// The team identifier, ".", the bundle identifier.
[[nodiscard]] QString appGroupIdentifier();
/// The broker's service name, also its login item's identifier.
[[nodiscard]] QString brokerServiceName();
/// The requirement a peer must meet, in the code-signing requirement language. On this platform
/// the link checks peers by user and executable instead (Platform::XpcPeerCheck); the text
/// records what the peers of the bridge are.
[[nodiscard]] QString peerRequirement();
} // namespace FinderSyncBrokerIdentity

} // namespace Vyn::Mac
