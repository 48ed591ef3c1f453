#pragma once

#include <QPushButton>

namespace Vyn::PopupKit {

/**
 * A push button as popups show it: a rounded bezel with its title, in the regular or the small
 * control size. Clicking it emits clicked().
 */
class Button : public QPushButton
{
    Q_OBJECT
public:
    enum class BezelStyle { Push };
    enum class ControlSize { Regular, Small };

    explicit Button(const QString &title = QString(), QWidget *parent = nullptr);

    void setBezelStyle(BezelStyle style);
    [[nodiscard]] BezelStyle bezelStyle() const { return _bezelStyle; }
    void setControlSize(ControlSize size);
    [[nodiscard]] ControlSize controlSize() const { return _controlSize; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    BezelStyle _bezelStyle = BezelStyle::Push;
    ControlSize _controlSize = ControlSize::Regular;
};

} // namespace Vyn::PopupKit
