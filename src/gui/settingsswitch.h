#pragma once

#include <QAbstractButton>

namespace Vyn {

/**
 * The painted on/off toggle that the settings pages use in place of a check box: a rounded
 * track with a round knob, 30 × 16 pixels, checkable like any button.
 */
class SettingsSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget *parent = nullptr);
    ~SettingsSwitch() override;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    /// The track's rectangle for a widget of @p size: 30 × 16, centred.
    [[nodiscard]] static QRectF trackRect(const QSizeF &size);
    /// The knob's 10 × 10 rectangle inside @p track for the checked state.
    [[nodiscard]] static QRectF knobRect(const QRectF &track, bool checked);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace Vyn
