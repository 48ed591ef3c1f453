#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Vyn {

class IgnoreListEditor;

namespace Ui {
struct AdvancedSettings;
}

/**
 * The advanced page of the settings window: the confirmation limit for new large folders and what
 * happens to existing folders that grow past it, the confirmation for external storages, moving
 * removed files to the trash and the server poll interval. It opens the ignore-list editor and
 * writes the debug archive. Every change is stored the moment its control changes.
 */
class AdvancedSettings : public QWidget
{
    Q_OBJECT
public:
    explicit AdvancedSettings(QWidget *parent = nullptr);
    ~AdvancedSettings() override;

    [[nodiscard]] QSize sizeHint() const override;
    void customizeStyle();

public Q_SLOTS:
    void slotStyleChanged();
    void saveMiscSettings();
    void slotShowInExplorerNavigationPane(bool show);
    void slotIgnoreFilesEditor();
    void slotCreateDebugArchive();
    void loadMiscSettings();
    void slotRemotePollIntervalChanged(int seconds);
    void updatePollIntervalVisibility();

private:
    std::unique_ptr<Ui::AdvancedSettings> _ui;
    QPointer<IgnoreListEditor> _lastIgnoreListEditor;
    bool _loadingSettings = false;
};

} // namespace Vyn
