#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>

namespace Vyn {

namespace Ui {
struct InfoSettings;
}

/**
 * The "Info" page of the settings window: the branding's about text with the usage documentation
 * and the legal notice, and the updates section with the updater's status, the update channel,
 * automatic checks, "Check Now" and a restart button for a downloaded update.
 */
class InfoSettings : public QWidget
{
    Q_OBJECT
public:
    explicit InfoSettings(QWidget *parent = nullptr);
    ~InfoSettings() override;

    [[nodiscard]] QSize sizeHint() const override;
    void customizeStyle();

public Q_SLOTS:
    void slotStyleChanged();
    void loadUpdateChannelsList();
    /// The display name of one of the four known channels; empty for any other text.
    [[nodiscard]] QString updateChannelToLocalized(const QString &channel) const;
    void setAndCheckNewUpdateChannel(const QString &channel);
    void restoreUpdateChannel();
    void slotShowLegalNotice();
    void slotUpdateInfo();
    void slotUpdateChannelChanged();
    void slotUpdateCheckNow();
    void slotToggleAutoUpdateCheck();
    void slotRestoreUpdateChannel();

private:
    void setAboutText();

    std::unique_ptr<Ui::InfoSettings> _ui;
    QStringList _shownUpdateChannels;
};

} // namespace Vyn
