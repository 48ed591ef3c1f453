#pragma once

#include "softwareupdatetypes.h"

namespace Vyn::Platform {

/**
 * What the software updater asks of the application and what it reports back. Every call
 * arrives on the GUI thread. The reports have empty defaults.
 */
class SoftwareUpdaterDelegate
{
public:
    virtual ~SoftwareUpdaterDelegate() = default;

    /// Asked before every check, whatever started it.
    virtual bool mayPerformUpdateCheck(SoftwareUpdateCheck check) = 0;
    /// Asked whenever the updater needs the feed.
    virtual QString updateFeedUrl() const = 0;

    virtual void didFinishLoadingFeed() { }
    virtual void didFindValidUpdate(const SoftwareUpdateItem &item) { Q_UNUSED(item) }
    virtual void didNotFindUpdate() { }
    virtual void didAbortWithError(const SoftwareUpdateError &error) { Q_UNUSED(error) }
    /// @p choice is a SoftwareUpdateChoice value; other values may come from newer updaters.
    virtual void userDidMakeChoice(int choice, const SoftwareUpdateItem &item) { Q_UNUSED(choice) Q_UNUSED(item) }
    virtual void willDownloadUpdate(const SoftwareUpdateItem &item) { Q_UNUSED(item) }
    virtual void didDownloadUpdate(const SoftwareUpdateItem &item) { Q_UNUSED(item) }
    virtual void failedToDownloadUpdate(const SoftwareUpdateItem &item, const SoftwareUpdateError &error)
    {
        Q_UNUSED(item)
        Q_UNUSED(error)
    }
    virtual void willExtractUpdate(const SoftwareUpdateItem &item) { Q_UNUSED(item) }
    virtual void didExtractUpdate(const SoftwareUpdateItem &item) { Q_UNUSED(item) }
    virtual void willInstallUpdate(const SoftwareUpdateItem &item) { Q_UNUSED(item) }
    virtual void userDidCancelDownload() { }
};

} // namespace Vyn::Platform
