/*
 * Maps each update channel to one lower-case word and back, so the words in both methods have to
 * be changed together.
 */
#include "updatechannel.h"

namespace Vyn {

UpdateChannel UpdateChannel::fromString(const QString &text)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("enterprise")) {
        return Enterprise;
    }
    if (word == QLatin1String("stable")) {
        return Stable;
    }
    if (word == QLatin1String("beta")) {
        return Beta;
    }
    if (word == QLatin1String("daily")) {
        return Daily;
    }
    // Takes in "invalid" too, which no comparison above names, so that the last word of toString()
    // also reads back as its channel.
    return Invalid;
}

QString UpdateChannel::toString() const
{
    switch (_name) {
    case Name::Enterprise:
        return QStringLiteral("enterprise");
    case Name::Stable:
        return QStringLiteral("stable");
    case Name::Beta:
        return QStringLiteral("beta");
    case Name::Daily:
        return QStringLiteral("daily");
    case Name::Invalid:
        break;
    }
    return QStringLiteral("invalid");
}

} // namespace Vyn
