#pragma once

#include "syncresult.h"

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QUrl>

#include <memory>

namespace Vyn {

class ThemePrivate;

/**
 * The branding of the client: names, version, icons, colours, the default and override server,
 * and the feature switches.
 *
 * One instance per process (instance()), usable before the application object exists and
 * readable from any thread. The switches and the override server can be changed at run time
 * (the account wizard does, and so do tests); later reads see the new values.
 */
class Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)
    Q_PROPERTY(bool systrayUseMonoIcons READ systrayUseMonoIcons NOTIFY systrayUseMonoIconsChanged)
    Q_PROPERTY(QUrl ok READ ok CONSTANT)
    Q_PROPERTY(QUrl sync READ sync CONSTANT)
    Q_PROPERTY(QUrl pause READ pause CONSTANT)
    Q_PROPERTY(QUrl warning READ warning CONSTANT)
    Q_PROPERTY(QUrl error READ error CONSTANT)
    Q_PROPERTY(QUrl offline READ offline CONSTANT)
    Q_PROPERTY(QUrl folderOffline READ folderOffline CONSTANT)
    Q_PROPERTY(QUrl syncStatusOk READ syncStatusOk CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusBusyImageSource READ statusBusyImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QString wizardUrlHint READ wizardUrlHint CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)

public:
    /// Feature switches; each has a getter of the same name, and all can be set with setSwitch().
    enum class Switch {
        MultiAccount,
        SingleSyncFolder,
        MonoIconsAvailable,
        ShowVirtualFilesOption,
        EnforceVirtualFilesSyncFolder,
        DisableVirtualFilesSyncFolder,
        WizardSelectiveSyncDefaultNothing,
        WizardHideFolderSizeLimitCheckbox,
        WizardHideExternalStorageConfirmationCheckbox,
        LinkSharing,
        UserGroupSharing,
        ForbidBadSSL,
        ForceSystemNetworkProxy,
        IsBranded,
        DisplayLegacyImportDialog,
        ForceOverrideServerUrl,
        StartLoginFlowAutomatically,
        VfsEnabled,
        Count
    };
    Q_ENUM(Switch)

    static Theme *instance();
    ~Theme() override;

    // --- Names and version ---
    [[nodiscard]] QString appName() const;
    [[nodiscard]] QString appNameGUI() const;
    [[nodiscard]] QString configFileName() const;
    [[nodiscard]] QString version() const;
    [[nodiscard]] QString versionSuffix() const;
    [[nodiscard]] QString versionSwitchOutput() const;
    [[nodiscard]] QString about() const;
    [[nodiscard]] QString aboutInfo() const;
    [[nodiscard]] QString aboutDetails() const;
    [[nodiscard]] QString helpUrl() const;

    // --- Icons ---
    /// Root of the built-in images, which holds "black", "white" and "colored".
    [[nodiscard]] QString themePrefix() const;
    [[nodiscard]] QIcon applicationIcon() const;
    [[nodiscard]] QIcon folderOfflineIcon(bool sysTray = false) const;
    /// The icon of a sync status; @p sysTray picks the tray's (possibly monochrome) set.
    [[nodiscard]] QIcon syncStateIcon(SyncResult::Status status, bool sysTray = false) const;
    /// The icon of a folder in the given status.
    [[nodiscard]] QIcon folderStateIcon(SyncResult::Status status) const;
    /// The heading text of a sync status.
    [[nodiscard]] QString statusHeaderText(SyncResult::Status status) const;
    [[nodiscard]] QUrl ok() const;
    [[nodiscard]] QUrl sync() const;
    [[nodiscard]] QUrl pause() const;
    [[nodiscard]] QUrl warning() const;
    [[nodiscard]] QUrl error() const;
    [[nodiscard]] QUrl offline() const;
    [[nodiscard]] QUrl folderOffline() const;
    [[nodiscard]] QUrl syncStatusOk() const;
    [[nodiscard]] QUrl statusOnlineImageSource() const;
    [[nodiscard]] QUrl statusAwayImageSource() const;
    [[nodiscard]] QUrl statusBusyImageSource() const;
    [[nodiscard]] QUrl statusDoNotDisturbImageSource() const;
    [[nodiscard]] QUrl statusInvisibleImageSource() const;
    /// The icon at @p path, recoloured for a dark @p palette (light shapes on dark backgrounds).
    [[nodiscard]] static QIcon createColorAwareIcon(const QString &path, const QPalette &palette);
    [[nodiscard]] QIcon createColorAwareIcon(const QString &path) const;
    [[nodiscard]] bool systrayUseMonoIcons() const;
    void setSystrayUseMonoIcons(bool mono);

    // --- Colours ---
    [[nodiscard]] static bool isDarkColor(const QColor &color);
    [[nodiscard]] bool darkMode() const;
    [[nodiscard]] bool isHidpi() const;
    [[nodiscard]] QColor settingsPanelColor(const QPalette &palette) const;
    [[nodiscard]] QColor destructiveActionTextColor() const;
    [[nodiscard]] QColor wizardHeaderBackgroundColor() const;
    /// Gives every link of the rich text @p linkString the colour @p color.
    static void replaceLinkColorString(QString &linkString, const QColor &color);
    /// Gives every link of the rich text @p linkString a colour readable on the current background.
    void replaceLinkColorStringBackgroundAware(QString &linkString) const;

    // --- Switches ---
    [[nodiscard]] bool switchValue(Switch which) const;
    void setSwitch(Switch which, bool value);
    [[nodiscard]] bool multiAccount() const { return switchValue(Switch::MultiAccount); }
    [[nodiscard]] bool singleSyncFolder() const { return switchValue(Switch::SingleSyncFolder); }
    [[nodiscard]] bool monoIconsAvailable() const { return switchValue(Switch::MonoIconsAvailable); }
    [[nodiscard]] bool showVirtualFilesOption() const { return switchValue(Switch::ShowVirtualFilesOption); }
    [[nodiscard]] bool enforceVirtualFilesSyncFolder() const { return switchValue(Switch::EnforceVirtualFilesSyncFolder); }
    [[nodiscard]] bool disableVirtualFilesSyncFolder() const { return switchValue(Switch::DisableVirtualFilesSyncFolder); }
    [[nodiscard]] bool wizardSelectiveSyncDefaultNothing() const { return switchValue(Switch::WizardSelectiveSyncDefaultNothing); }
    [[nodiscard]] bool wizardHideFolderSizeLimitCheckbox() const { return switchValue(Switch::WizardHideFolderSizeLimitCheckbox); }
    [[nodiscard]] bool wizardHideExternalStorageConfirmationCheckbox() const
    {
        return switchValue(Switch::WizardHideExternalStorageConfirmationCheckbox);
    }
    [[nodiscard]] bool linkSharing() const { return switchValue(Switch::LinkSharing); }
    [[nodiscard]] bool userGroupSharing() const { return switchValue(Switch::UserGroupSharing); }
    [[nodiscard]] bool forbidBadSSL() const { return switchValue(Switch::ForbidBadSSL); }
    [[nodiscard]] bool forceSystemNetworkProxy() const { return switchValue(Switch::ForceSystemNetworkProxy); }
    [[nodiscard]] bool isBranded() const { return switchValue(Switch::IsBranded); }
    [[nodiscard]] bool displayLegacyImportDialog() const { return switchValue(Switch::DisplayLegacyImportDialog); }
    [[nodiscard]] bool forceOverrideServerUrl() const { return switchValue(Switch::ForceOverrideServerUrl); }
    [[nodiscard]] bool startLoginFlowAutomatically() const { return switchValue(Switch::StartLoginFlowAutomatically); }
    [[nodiscard]] bool isVfsEnabled() const { return switchValue(Switch::VfsEnabled); }
    void setForceOverrideServerUrl(bool force) { setSwitch(Switch::ForceOverrideServerUrl, force); }
    void setStartLoginFlowAutomatically(bool automatic) { setSwitch(Switch::StartLoginFlowAutomatically, automatic); }
    void setVfsEnabled(bool enabled) { setSwitch(Switch::VfsEnabled, enabled); }

    // --- Servers ---
    /// The server the client is bound to (empty: any); with several servers a JSON array of
    /// objects with "name" and "url".
    [[nodiscard]] QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    /// Whether overrideServerUrl() lists several servers.
    [[nodiscard]] bool multipleOverrideServers() const;
    /// The authentication type every account of the override server uses (empty: not forced).
    [[nodiscard]] QString forceConfigAuthType() const;
    void setForceConfigAuthType(const QString &authType);
    [[nodiscard]] QString defaultServerFolder() const;
    [[nodiscard]] QString defaultClientFolder() const;
    [[nodiscard]] QString wizardUrlHint() const;

public Q_SLOTS:
    /// Re-evaluates the colour scheme after the desktop's palette changed.
    void systemPaletteHasChanged();

Q_SIGNALS:
    void systrayUseMonoIconsChanged(bool mono);
    void darkModeChanged();

private:
    Theme();
    [[nodiscard]] QString stateIconPath(const QString &name, bool sysTray) const;

    std::unique_ptr<ThemePrivate> d;
};

} // namespace Vyn
