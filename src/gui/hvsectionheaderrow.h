#pragma once

#include "platform/popupkit/view.h"

namespace Vyn::PopupKit {
class Label;
}

namespace Vyn::Mac {

/// A section title of the tray popup: small semibold secondary text, 24 points high.
class HVSectionHeaderRow : public PopupKit::View
{
    Q_OBJECT
public:
    HVSectionHeaderRow(const QString &title, double width);

protected:
    void layoutSubviews() override;

private:
    PopupKit::Label *_label;
};

} // namespace Vyn::Mac
