/*
 * Builds the emoji value and streams it as two strings, whose order must stay the same in both
 * operators.
 */
#include "emoji.h"

#include <QDataStream>

#include <utility>

namespace Vyn {

Emoji::Emoji(QString unicode, QString shortname, bool isCustom)
    : unicode(std::move(unicode))
    , shortname(std::move(shortname))
    , isCustom(isCustom)
{
}

QDataStream &operator<<(QDataStream &out, const Emoji &emoji)
{
    out << emoji.unicode << emoji.shortname;
    return out;
}

QDataStream &operator>>(QDataStream &in, Emoji &emoji)
{
    in >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(QLatin1String("image://"), Qt::CaseSensitive);
    return in;
}

} // namespace Vyn
