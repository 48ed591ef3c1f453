#pragma once

#include "frameworkupdater.h"

#include "platform/softwareupdate/softwareupdaterdelegate.h"

namespace Vyn {

/// Answers the framework's questions and turns its reports into the owning updater's state.
class HVFrameworkUpdaterDelegate : public Platform::SoftwareUpdaterDelegate
{
public:
    /// @p owner is not owned; it outlives the delegate.
    explicit HVFrameworkUpdaterDelegate(FrameworkUpdater::FrameworkInterface *owner);

    [[nodiscard]] QString feedURLString() const { return _feedURLString; }
    void setFeedURLString(const QString &url) { _feedURLString = url; }

    /// Checks may run: not skipped and automatic checks on in the settings.
    [[nodiscard]] bool backgroundUpdateChecksAllowed() const;
    void notifyStateChange(int state, const QString &displayStatus);

    // Platform::SoftwareUpdaterDelegate
    bool mayPerformUpdateCheck(Platform::SoftwareUpdateCheck check) override;
    QString updateFeedUrl() const override { return _feedURLString; }
    void didFindValidUpdate(const Platform::SoftwareUpdateItem &item) override;
    void didNotFindUpdate() override;
    void willInstallUpdate(const Platform::SoftwareUpdateItem &item) override;
    void didAbortWithError(const Platform::SoftwareUpdateError &error) override;
    void didFinishLoadingFeed() override;
    void userDidMakeChoice(int choice, const Platform::SoftwareUpdateItem &item) override;
    void willDownloadUpdate(const Platform::SoftwareUpdateItem &item) override;
    void didDownloadUpdate(const Platform::SoftwareUpdateItem &item) override;
    void failedToDownloadUpdate(const Platform::SoftwareUpdateItem &item, const Platform::SoftwareUpdateError &error) override;
    void willExtractUpdate(const Platform::SoftwareUpdateItem &item) override;
    void didExtractUpdate(const Platform::SoftwareUpdateItem &item) override;
    void userDidCancelDownload() override;

private:
    FrameworkUpdater::FrameworkInterface *_owner;
    QString _feedURLString;
};

} // namespace Vyn
