#pragma once

#include "view.h"

namespace Vyn::PopupKit {

/// A horizontal separator line, 1 point high, in the separator colour.
class Separator : public View
{
    Q_OBJECT
public:
    static constexpr int lineHeight = 1;

    explicit Separator(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace Vyn::PopupKit
