/*
 * Gives a share recipient its label and its theme-coloured icon address. The constructor strips
 * the colour from the icon path; updateIconUrl() later adds the current one, but only once
 * setIsIconColourful(true) was called. The model calls it again when the theme changes and uses
 * its result to tell whether a row needs repainting.
 */
#include "sharee.h"

#include "libsync/theme.h"

namespace Vyn {

namespace {

QString themeIconColour()
{
    return Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black");
}

} // namespace

Sharee::Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl)
    : _shareWith(shareWith)
    , _displayName(displayName)
    , _type(type)
    , _iconUrl(iconUrl)
{
    if (_iconUrl.isEmpty())
        return;
    // The colour is the theme's, not part of the icon's path.
    _iconUrl.remove(QStringLiteral("/black"));
    // Removes the segment wherever it stands: "theme/black/group.svg" becomes "theme/group.svg".
    _iconUrl.remove(QStringLiteral("/white"));
    _iconColour = themeIconColour();
    updateIconUrl();
}

QString Sharee::format() const
{
    // Not translated: the server's own names of the kinds.
    switch (_type) {
    case Group:
        return _displayName + QStringLiteral(" (group)");
    case Email:
        return _displayName + QStringLiteral(" (email)");
    case Federated:
        return _displayName + QStringLiteral(" (remote)");
    case Team:
        return _displayName + QStringLiteral(" (team)");
    case Room:
        return _displayName + QStringLiteral(" (conversation)");
    case Invalid:
    case User:
    case LookupServerSearch:
    case LookupServerSearchResults:
        break;
    }
    // A number without an enumerator, say 9 cast from a server's answer, also ends here and gets
    // the bare name.
    return _displayName;
}

void Sharee::setDisplayName(const QString &displayName)
{
    if (_displayName != displayName)
        _displayName = displayName;
}

void Sharee::setIconUrl(const QString &iconUrl)
{
    if (_iconUrl != iconUrl)
        _iconUrl = iconUrl;
}

void Sharee::setIsIconColourful(bool isIconColourful)
{
    if (_isIconColourful == isIconColourful)
        return;
    _isIconColourful = isIconColourful;
    updateIconUrl();
}

// In dark mode "magnifying-glass.svg" yields an address ending in "magnifying-glass.svg/white". A
// second call under the same theme returns false, as the result is equal.
bool Sharee::updateIconUrl()
{
    if (_iconUrl.isEmpty() || !_isIconColourful)
        return false;
    _iconColour = themeIconColour();
    const QString coloured = QStringLiteral("image://svgimage-custom-color/") + _iconUrl + QLatin1Char('/') + _iconColour;
    if (coloured == _iconUrlColoured)
        return false;
    _iconUrlColoured = coloured;
    return true;
}

// The variants share the objects with the list, so a later setter call shows through both.
QVariantList shareeVariants(const QList<ShareePtr> &sharees)
{
    QVariantList result;
    result.reserve(sharees.size());
    for (const ShareePtr &sharee : sharees)
        result.append(QVariant::fromValue(sharee));
    return result;
}

} // namespace Vyn
