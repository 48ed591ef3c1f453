#pragma once

#include "discoveryphase.h"
#include "syncfileitemfwd.h"

#include <QCoreApplication>
#include <QSet>
#include <QString>

namespace Vyn {

/**
 * Holds a run's items to what the server permits (the permissions of the server entries; an
 * entry without known permissions permits everything), before anything is sent:
 * - nothing new goes into a server folder that does not let the user add files (or folders):
 *   the item is an error and the local file stays as it is; where it was to replace an entry of
 *   the other type, the server's entry and all it holds stay as they are too;
 * - a file or folder the user may not delete that was removed locally is restored from the
 *   server (a folder with everything in it; a folder above a restored file is kept);
 * - a local change to a file the user may not write is kept as a conflict copy, and the
 *   server's version is restored in its place;
 * - a file replaced locally by a folder, or a folder by a file, where the user may not delete
 *   the server's entry or anything in it: the local entry is kept as a conflict copy, and the
 *   server's entry is restored with all it holds.
 * Restored files end with the status Restoration.
 */
class SyncPermissionCheck
{
    Q_DECLARE_TR_FUNCTIONS(SyncPermissionCheck)

public:
    /// Rewrites @p items (propagation order in and out); returns the files that are restored.
    static QSet<QString> apply(SyncFileItemVector &items, const DiscoveredTree &remote);
};

} // namespace Vyn
