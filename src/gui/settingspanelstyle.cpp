/*
 * Gives settings panels their geometry by walking the widget tree below a root and setting fixed
 * sizes on what it finds inside group boxes: layouts first, then separator frames, spin boxes and
 * switches. It keeps no state, so running it again on the same tree gives the same result.
 */
#include "settingspanelstyle.h"
#include "settingsswitch.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QSpinBox>

namespace Vyn {

namespace {

// Horizontal layouts are the rows and get the margins; vertical ones just stack them and get none.
// A grid or form layout matches neither cast and keeps its values.
void tunePanelLayout(QLayout *layout)
{
    if (!layout)
        return;
    if (qobject_cast<QHBoxLayout *>(layout)) {
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
    } else if (qobject_cast<QVBoxLayout *>(layout)) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
}

} // namespace

void SettingsPanelStyle::apply(QWidget *root)
{
    if (!root)
        return;
    const auto groupBoxes = root->findChildren<QGroupBox *>();
    for (QGroupBox *groupBox : groupBoxes) {
        QLayout *ownLayout = groupBox->layout();
        tunePanelLayout(ownLayout);
        const auto layouts = groupBox->findChildren<QLayout *>();
        for (QLayout *layout : layouts) {
            if (layout != ownLayout)
                tunePanelLayout(layout);
        }
        const auto frames = groupBox->findChildren<QFrame *>();
        for (QFrame *frame : frames) {
            // QLabel derives from QFrame too, so the name's ending is what keeps labels from being
            // squeezed to one pixel.
            if (!frame->objectName().endsWith(QLatin1String("Separator")))
                continue;
            frame->setFrameShape(QFrame::NoFrame);
            frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            frame->setFixedHeight(1);
        }
        const auto spinBoxes = groupBox->findChildren<QSpinBox *>();
        for (QSpinBox *spinBox : spinBoxes) {
            spinBox->setMinimumHeight(20);
            spinBox->setMaximumHeight(20);
            spinBox->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        }
        const auto switches = groupBox->findChildren<SettingsSwitch *>();
        for (SettingsSwitch *settingsSwitch : switches) {
            settingsSwitch->setFixedSize(settingsSwitch->sizeHint());
        }
    }
}

} // namespace Vyn
