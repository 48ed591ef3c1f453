#pragma once

#include <QWidget>

#include <memory>

namespace Vyn {

namespace Ui {
struct GeneralSettings;
}

/**
 * The general page of the settings window: launch at login, monochrome tray icons, the
 * application-wide File Provider mode and the notification switches. Every change is stored the
 * moment its control changes.
 */
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    [[nodiscard]] QSize sizeHint() const override;
    void customizeStyle();

public Q_SLOTS:
    void slotStyleChanged();
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotToggleQuotaWarningNotifications(bool enable);
    void slotFileProviderSwitchClicked(bool checked);
    void loadMiscSettings();

private:
    void confirmEnableFileProviderMode();
    void confirmDisableFileProviderMode();
    void setNotificationRowsEnabled(bool enabled);

    std::unique_ptr<Ui::GeneralSettings> _ui;
    bool _loadingSettings = false;
};

} // namespace Vyn
