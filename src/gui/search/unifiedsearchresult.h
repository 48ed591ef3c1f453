#pragma once

#include <QString>
#include <QUrl>

#include <limits>

namespace Vyn {

/// One row of the unified search: a result of a provider, or the row that loads its next page.
struct UnifiedSearchResult
{
    enum Type : quint8 {
        Default = 0,
        FetchMoreTrigger = 1,
    };

    /// "Default", "FetchMoreTrigger", or empty for any other value.
    [[nodiscard]] static QString typeAsString(Type type);

    QString _title;
    QString _subline;
    QString _providerId;
    QString _providerName;
    bool _isRounded = false;
    qint32 _order = std::numeric_limits<qint32>::max();
    QUrl _resourceUrl;
    QString _darkIcons;
    QString _lightIcons;
    bool _darkIconsIsThumbnail = false;
    bool _lightIconsIsThumbnail = false;
    Type _type = Type::Default;
};

} // namespace Vyn
