#pragma once

#include <QMetaType>
#include <QObject>

namespace Vyn {

/**
 * Pin states and availability of items in a folder with virtual files.
 *
 * The numbers are stored in the journal and passed around by the program; keep them.
 */
namespace PinStateEnums {
Q_NAMESPACE

/// Whether an item should be kept on disk or only on the server.
enum class PinState {
    Inherited = 0, ///< take the state of the parent; the root is AlwaysLocal
    AlwaysLocal = 1, ///< hydrate and keep the item on disk
    OnlineOnly = 2, ///< dehydrate the item; keep only the placeholder
    Unspecified = 3, ///< leave the item as it is
    Excluded = 4, ///< the item is excluded from the sync
};
Q_ENUM_NS(PinState)

/// A summary of the hydration state of an item and everything below it.
enum class VfsItemAvailability {
    AlwaysLocal = 0, ///< pinned to stay local, everything is local
    AllHydrated = 1, ///< everything is local, without a pin
    Mixed = 2, ///< some items are virtual
    AllDehydrated = 3, ///< nothing is local
    OnlineOnly = 4, ///< pinned online only, nothing is local
};
Q_ENUM_NS(VfsItemAvailability)
} // namespace PinStateEnums

using PinState = PinStateEnums::PinState;
using VfsItemAvailability = PinStateEnums::VfsItemAvailability;

} // namespace Vyn
