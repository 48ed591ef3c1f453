/*
 * Turns a sync status into the word sent over the socket API. The tag picks the word, and the
 * shared flag adds a suffix where the status allows one: a shared StatusUpToDate gives "OK+SWM", a
 * shared StatusExcluded stays "IGNORE".
 */
#include "syncfilestatus.h"

namespace Vyn {

SyncFileStatus::SyncFileStatus(SyncFileStatusTag tag)
    : _tag(tag)
{
}

QString SyncFileStatus::toSocketAPIString() const
{
    QString word;
    bool canBeShared = true;
    switch (_tag) {
    case StatusNone:
        word = QStringLiteral("NOP");
        canBeShared = false;
        break;
    case StatusSync:
        word = QStringLiteral("SYNC");
        break;
    case StatusWarning:
    case StatusExcluded:
        // Both show the warning badge.
        word = QStringLiteral("IGNORE");
        canBeShared = false;
        break;
    case StatusUpToDate:
        word = QStringLiteral("OK");
        break;
    case StatusError:
        word = QStringLiteral("ERROR");
        break;
    }
    if (canBeShared && _shared) {
        word += QStringLiteral("+SWM");
    }
    return word;
}

} // namespace Vyn
