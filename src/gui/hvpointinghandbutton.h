#pragma once

#include "platform/popupkit/button.h"

namespace Vyn::Mac {

/// A push button that shows the pointing-hand cursor over its whole bounds.
class HVPointingHandButton : public PopupKit::Button
{
    Q_OBJECT
public:
    explicit HVPointingHandButton(const QString &title = QString(), QWidget *parent = nullptr);
};

} // namespace Vyn::Mac
