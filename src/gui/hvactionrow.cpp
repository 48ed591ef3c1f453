/*
 * Builds a menu row from optional parts and runs its callbacks on hover and click. The shorter
 * constructors all end in the last one, which creates the views, fixes the row's size and sets a
 * tooltip when a text is likely cut off. Which parts exist is decided there, and layoutSubviews
 * places whatever it finds. The enabled flag gates the highlight, the hover action and the click
 * alike.
 */
#include "hvactionrow.h"

#include "traypopupviewutils.h"

#include "platform/popupkit/font.h"
#include "platform/popupkit/imageview.h"
#include "platform/popupkit/label.h"

#include <cmath>

namespace Vyn::Mac {

namespace {

// The constructor's estimate of the text width and layoutSubviews both use these values. Changing
// the arithmetic in one place alone would make the tooltip test disagree with the real layout.
constexpr int actionRowInset = 14;
constexpr int actionRowIconSize = 18;
constexpr int actionRowIconGap = 8;
constexpr int actionRowChevronWidth = 8;
constexpr int actionRowChevronHeight = 13;
constexpr int chevronGap = 8;
constexpr int plainHeight = 26;
constexpr int dateHeight = 52;
constexpr int dateAndSubtitleHeight = 58;
constexpr int containerMargin = 4;

} // namespace

HVActionRow::HVActionRow(const QString &title, Action action)
    : HVActionRow(title, 300, true, std::move(action))
{
}

HVActionRow::HVActionRow(const QString &title, double width, bool enabled, Action action)
    : HVActionRow(title, PopupKit::Image(), width, enabled, std::move(action), HoverAction())
{
}

HVActionRow::HVActionRow(const QString &title, double width, bool enabled, Action action, HoverAction hoverAction)
    : HVActionRow(title, PopupKit::Image(), width, enabled, std::move(action), std::move(hoverAction), false)
{
}

HVActionRow::HVActionRow(const QString &title, const PopupKit::Image &icon, double width, bool enabled, Action action)
    : HVActionRow(title, icon, width, enabled, std::move(action), HoverAction())
{
}

HVActionRow::HVActionRow(const QString &title, const PopupKit::Image &icon, double width, bool enabled, Action action,
    HoverAction hoverAction)
    : HVActionRow(title, icon, width, enabled, std::move(action), std::move(hoverAction), false)
{
}

HVActionRow::HVActionRow(const QString &title, const PopupKit::Image &icon, double width, bool enabled, Action action,
    HoverAction hoverAction, bool showsSubmenuIndicator)
    : HVActionRow(title, icon, QString(), QString(), width, enabled, std::move(action), std::move(hoverAction),
          showsSubmenuIndicator)
{
}

// The single text after the icon is the date here, not a subtitle; the overloads with two texts
// take the subtitle first.
HVActionRow::HVActionRow(const QString &title, const PopupKit::Image &icon, const QString &dateTime, double width,
    bool enabled, Action action, HoverAction hoverAction)
    : HVActionRow(title, icon, QString(), dateTime, width, enabled, std::move(action), std::move(hoverAction), false)
{
}

HVActionRow::HVActionRow(const QString &title, const PopupKit::Image &icon, const QString &dateTime, double width,
    bool enabled, Action action, HoverAction hoverAction, bool showsSubmenuIndicator)
    : HVActionRow(title, icon, QString(), dateTime, width, enabled, std::move(action), std::move(hoverAction),
          showsSubmenuIndicator)
{
}

HVActionRow::HVActionRow(const QString &title, const PopupKit::Image &icon, const QString &subtitle,
    const QString &dateTime, double width, bool enabled, Action action, HoverAction hoverAction)
    : HVActionRow(title, icon, subtitle, dateTime, width, enabled, std::move(action), std::move(hoverAction), false)
{
}

HVActionRow::HVActionRow(const QString &title, const PopupKit::Image &icon, const QString &subtitle,
    const QString &dateTime, double width, bool enabled, Action action, HoverAction hoverAction,
    bool showsSubmenuIndicator)
    : _action(std::move(action))
    , _hoverAction(std::move(hoverAction))
    , _actionEnabled(enabled)
{
    setTakesClicks(true);

    // Created before the other children, so Qt stacks it beneath them and the texts stay readable
    // on top of the highlight.
    _hoverView = new PopupKit::View(this);
    _hoverView->setObjectName(QStringLiteral("highlight"));
    _hoverView->setBackgroundColor(TrayPopupViewUtils::hoverColor());
    _hoverView->setCornerRadius(5);
    _hoverView->setAttribute(Qt::WA_TransparentForMouseEvents);
    _hoverView->hide();

    const bool hasDateLine = !dateTime.isEmpty();
    // A subtitle counts only together with a date. With a subtitle and an empty date the row is a
    // plain one, 26 high, and the subtitle appears nowhere.
    const bool hasSubtitle = hasDateLine && !subtitle.isEmpty();
    const PopupKit::Color textColor
        = enabled ? PopupKit::Color::labelColor() : PopupKit::Color::tertiaryLabelColor();
    const PopupKit::Color secondaryColor
        = enabled ? PopupKit::Color::secondaryLabelColor() : PopupKit::Color::tertiaryLabelColor();

    // The container exists exactly when there is a date, and layoutSubviews relies on that: with a
    // container it uses _dateLabel without a check.
    if (hasDateLine) {
        _container = new PopupKit::View(this);
        _container->setObjectName(QStringLiteral("container"));
    }

    _label = makeLabel(title, QStringLiteral("title"), hasDateLine ? _container : this);
    _label->setFont(PopupKit::systemFont(13, hasDateLine ? PopupKit::FontWeight::Semibold : PopupKit::FontWeight::Regular));
    _label->setTextColor(textColor);
    // Without a subtitle the title may wrap into a second line; with one it keeps to a single line
    // and ends in an ellipsis.
    if (hasDateLine && !hasSubtitle) {
        _label->setLineBreakMode(PopupKit::Label::LineBreakMode::WordWrapping);
        _label->setMaximumNumberOfLines(2);
    } else {
        _label->setLineBreakMode(PopupKit::Label::LineBreakMode::TruncatingTail);
        _label->setMaximumNumberOfLines(1);
    }

    if (hasSubtitle) {
        _subtitleLabel = makeLabel(subtitle, QStringLiteral("subtitle"), _container);
        _subtitleLabel->setFont(PopupKit::systemFont(13));
        _subtitleLabel->setTextColor(secondaryColor);
    }
    if (hasDateLine) {
        _dateLabel = makeLabel(dateTime, QStringLiteral("dateTime"), _container);
        _dateLabel->setFont(PopupKit::systemFont(11));
        _dateLabel->setTextColor(secondaryColor);
        _dateLabel->setAlignment(Qt::AlignLeft);
    }

    // The height follows from which texts exist, not from their measured size: 26 without a date,
    // 52 with one, 58 with date and subtitle.
    const int height = !hasDateLine ? plainHeight : (hasSubtitle ? dateAndSubtitleHeight : dateHeight);
    setFixedSize(int(std::lround(width)), height);

    if (showsSubmenuIndicator) {
        _chevronView = new PopupKit::ImageView(this);
        _chevronView->setObjectName(QStringLiteral("chevron"));
        _chevronView->setImage(PopupKit::Image::systemSymbol(QStringLiteral("chevron.right"))
                                   .withSymbolConfiguration({11, PopupKit::FontWeight::Medium}));
        _chevronView->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
        _chevronView->setContentTintColor(
            enabled ? PopupKit::Color::tertiaryLabelColor() : PopupKit::Color::quaternaryLabelColor());
    }

    // A null icon creates no view, so the text starts at the left inset, and later setIcon calls
    // have no effect on this row.
    if (!icon.isNull()) {
        _iconView = new PopupKit::ImageView(this);
        _iconView->setObjectName(QStringLiteral("icon"));
        _iconView->setImage(icon);
        _iconView->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
    }

    // A text that does not fit shows in full as the tooltip of the whole row.
    double available = width - 2 * actionRowInset;
    if (_iconView)
        available -= actionRowIconSize + actionRowIconGap;
    if (_chevronView)
        available -= actionRowChevronWidth + chevronGap;
    const bool clips = TrayPopupViewUtils::labelLikelyClipsText(_label, title, available)
        || (_subtitleLabel && TrayPopupViewUtils::labelLikelyClipsText(_subtitleLabel, subtitle, available))
        || (_dateLabel && TrayPopupViewUtils::labelLikelyClipsText(_dateLabel, dateTime, available));
    if (clips) {
        QList<QWidget *> views{this, _label};
        // These three are null in a plain row, so they are checked before they join the list.
        for (QWidget *view : {static_cast<QWidget *>(_container), static_cast<QWidget *>(_subtitleLabel),
                 static_cast<QWidget *>(_dateLabel)}) {
            if (view)
                views.append(view);
        }
        TrayPopupViewUtils::setSharedToolTip(
            TrayPopupViewUtils::menuRowToolTipText(title, hasSubtitle ? subtitle : QString(), dateTime), views);
    }

    layoutIfNeeded();
}

PopupKit::Label *HVActionRow::makeLabel(const QString &text, const QString &name, QWidget *parent) const
{
    auto *label = new PopupKit::Label(text, parent);
    label->setObjectName(name);
    return label;
}

void HVActionRow::setIcon(const PopupKit::Image &icon)
{
    // Replaces an icon but cannot add or remove one: a null image leaves the present icon in
    // place.
    if (icon.isNull() || !_iconView)
        return;
    if (_iconTintedToLabelColor) {
        // The template copy lets the tint colour stand in for the image's own colours; the other
        // branch clears the tint.
        _iconView->setImage(icon.templateCopy());
        _iconView->setContentTintColor(PopupKit::Color::labelColor());
    } else {
        _iconView->setImage(icon);
        _iconView->setContentTintColor(std::nullopt);
    }
}

void HVActionRow::setIconTintedToLabelColor(bool tinted)
{
    _iconTintedToLabelColor = tinted;
    // The present image goes through setIcon again so that the new setting takes effect at once.
    if (_iconView && !_iconView->image().isNull())
        setIcon(_iconView->image());
}

void HVActionRow::setPersistentHighlight(bool persistentHighlight)
{
    _persistentHighlight = persistentHighlight;
    updateHoverHighlight();
}

void HVActionRow::updateHoverHighlight()
{
    // A disabled row stays without highlight even when it is marked as persistent.
    _hoverView->setVisible(_actionEnabled && (_mouseInside || _persistentHighlight));
}

bool HVActionRow::isHighlighted() const
{
    return !_hoverView->isHidden();
}

void HVActionRow::layoutSubviews()
{
    const int w = width();
    const int h = height();
    _hoverView->setGeometry(rect().adjusted(5, 0, -5, 0));

    int textLeft = actionRowInset;
    int textRight = w - actionRowInset;
    if (_iconView) {
        // Centred vertically: in a row 26 high the icon gets y = (26 - 18) / 2 = 4.
        _iconView->setGeometry(actionRowInset, (h - actionRowIconSize) / 2, actionRowIconSize, actionRowIconSize);
        textLeft = actionRowInset + actionRowIconSize + actionRowIconGap;
    }
    if (_chevronView) {
        // Works inwards from the right edge: at width 340 the chevron starts at 318 and the text
        // ends at 310. With an icon the text starts at 40, which leaves 270.
        const int chevronX = w - actionRowInset - actionRowChevronWidth;
        _chevronView->setGeometry(chevronX, (h - actionRowChevronHeight) / 2, actionRowChevronWidth, actionRowChevronHeight);
        textRight = chevronX - chevronGap;
    }
    // A row narrower than its insets would give a negative width, so it stops at 0.
    const int textWidth = std::max(0, textRight - textLeft);

    // In a plain row the title is a direct child, so it is placed in row coordinates and centred
    // by its measured height.
    if (!_container) {
        const int titleHeight = _label->textHeightForWidth(textWidth);
        _label->setGeometry(textLeft, (h - titleHeight) / 2, textWidth, titleHeight);
        return;
    }

    const int titleHeight = _label->textHeightForWidth(textWidth);
    const int subtitleHeight = _subtitleLabel ? _subtitleLabel->textHeightForWidth(textWidth) : 0;
    const int dateLineHeight = _dateLabel->textHeightForWidth(textWidth);
    // The texts get at most the row height less 4 above and below, 44 of 52 or 50 of 58. If they
    // need 30 in a row of 52, the container starts at 11; if they need more than 44, it starts at
    // 4 and the end of the last text is cut off.
    const int containerHeight
        = std::min(titleHeight + subtitleHeight + dateLineHeight, std::max(0, h - 2 * containerMargin));
    const int containerTop = std::max(containerMargin, (h - containerHeight) / 2);
    _container->setGeometry(textLeft, containerTop, textWidth, containerHeight);
    // From here positions are relative to the container, so x and y start at 0.
    int y = 0;
    _label->setGeometry(0, y, textWidth, titleHeight);
    y += titleHeight;
    if (_subtitleLabel) {
        _subtitleLabel->setGeometry(0, y, textWidth, subtitleHeight);
        y += subtitleHeight;
    }
    _dateLabel->setGeometry(0, y, textWidth, dateLineHeight);
}

void HVActionRow::mouseEntered()
{
    _mouseInside = true;
    updateHoverHighlight();
    // Several constructors pass an empty hover action, and calling an empty std::function throws,
    // hence the test. The highlight is updated first, so the action finds the row already marked
    // as hovered.
    if (_actionEnabled && _hoverAction)
        _hoverAction(this);
}

void HVActionRow::mouseExited()
{
    _mouseInside = false;
    updateHoverHighlight();
}

void HVActionRow::mouseUp()
{
    // A disabled row still receives the click but ignores it.
    if (_actionEnabled && _action)
        _action();
}

} // namespace Vyn::Mac
