#pragma once

#include <QMetaType>
#include <QString>

namespace Vyn {

/// The sync status of one file or folder, as shown by file-manager badges.
class SyncFileStatus
{
public:
    enum SyncFileStatusTag {
        StatusNone = 0, // no status known (outside a sync folder, not yet discovered)
        StatusSync = 1, // being synchronised
        StatusWarning = 2, // ignored or with a soft error
        StatusUpToDate = 3,
        StatusError = 4,
        StatusExcluded = 5, // excluded from syncing
    };

    SyncFileStatus() = default;
    SyncFileStatus(SyncFileStatusTag tag); // NOLINT: a tag is a status

    void set(SyncFileStatusTag tag) { _tag = tag; }
    [[nodiscard]] SyncFileStatusTag tag() const { return _tag; }
    void setShared(bool shared) { _shared = shared; }
    [[nodiscard]] bool shared() const { return _shared; }

    /// The status word of the socket API: "NOP", "SYNC", "IGNORE", "OK" or "ERROR", with "+SWM"
    /// for shared items that have a status.
    [[nodiscard]] QString toSocketAPIString() const;

    friend bool operator==(const SyncFileStatus &a, const SyncFileStatus &b)
    {
        return a._tag == b._tag && a._shared == b._shared;
    }

private:
    SyncFileStatusTag _tag = StatusNone;
    bool _shared = false;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::SyncFileStatus)
