/*
 * Compares the offered version with the running one and sets only the resulting state; the base
 * class does the fetching, the signals and the status text.
 */
#include "passiveupdatenotifier.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcPassiveUpdateNotifier, "holvane.gui.updater", QtInfoMsg)
} // namespace

namespace Vyn {

PassiveUpdateNotifier::PassiveUpdateNotifier(const QUrl &url)
    : QUUpdater(url)
{
}

void PassiveUpdateNotifier::versionInfoArrived(const UpdateInfo &info)
{
    const qint64 currentVersion = Helper::currentVersionToInt();
    const qint64 offeredVersion = Helper::stringVersionToInt(info.version());

    // An empty version means nothing is offered, and an equal one is not newer, so both end as
    // UpToDate.
    if (!info.version().isEmpty() && currentVersion < offeredVersion) {
        qCInfo(lcPassiveUpdateNotifier) << "Client is on older version. We will update!";
        setDownloadState(UpdateOnlyAvailableThroughSystem);
    } else {
        qCInfo(lcPassiveUpdateNotifier) << "Client is on latest version!";
        setDownloadState(UpToDate);
    }
}

} // namespace Vyn
