/*
 * Switches a row's highlight and passes hover and clicks on to a delegate. The pointer state and
 * the persistent mark are kept apart, and updateHoverHighlight shows the highlight while either is
 * set, so leaving a marked row does not clear it.
 */
#include "hvaccountrow.h"

#include "hvaccountrowdelegate.h"
#include "traypopupviewutils.h"

namespace Vyn::Mac {

namespace {

// The highlight: the hover colour of the appearance at the time the row is made.
PopupKit::View *makeHighlightView(QWidget *row)
{
    auto *highlight = new PopupKit::View(row);
    highlight->setObjectName(QStringLiteral("highlight"));
    highlight->setBackgroundColor(TrayPopupViewUtils::hoverColor());
    highlight->setCornerRadius(5);
    // The highlight covers most of the row and would otherwise receive the mouse events meant for
    // it.
    highlight->setAttribute(Qt::WA_TransparentForMouseEvents);
    highlight->hide();
    return highlight;
}

} // namespace

HVAccountRow::HVAccountRow(QWidget *parent)
    : HVHoverView(parent)
    , _hoverView(makeHighlightView(this))
{
    setTakesClicks(true);
}

void HVAccountRow::setPersistentHighlight(bool persistentHighlight)
{
    _persistentHighlight = persistentHighlight;
    updateHoverHighlight();
}

void HVAccountRow::updateHoverHighlight()
{
    _hoverView->setVisible(_mouseInside || _persistentHighlight);
}

bool HVAccountRow::isHighlighted() const
{
    // isHidden reads the highlight's own flag; isVisible would also be false while the window is
    // not shown.
    return !_hoverView->isHidden();
}

void HVAccountRow::layoutSubviews()
{
    _hoverView->setGeometry(rect().adjusted(5, 4, -5, -4));
}

void HVAccountRow::mouseEntered()
{
    _mouseInside = true;
    updateHoverHighlight();
    if (_popupDelegate)
        _popupDelegate->onAccountRowHovered(this);
}

void HVAccountRow::mouseExited()
{
    _mouseInside = false;
    updateHoverHighlight();
}

void HVAccountRow::mouseUp()
{
    if (_popupDelegate)
        _popupDelegate->onAccountRowClicked(_userIndex);
}

} // namespace Vyn::Mac
