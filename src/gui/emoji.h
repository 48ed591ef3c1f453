#pragma once

#include <QMetaType>
#include <QString>

class QDataStream;

namespace Vyn {

/**
 * One emoji of the picker: its text, its shortname and whether it is a custom (image) emoji.
 *
 * A plain value, readable and writable from QML. The used-emoji history stores it through the
 * data-stream operators below, which write the text and the shortname only; the custom flag is
 * derived again on reading.
 */
class Emoji
{
    Q_GADGET
    Q_PROPERTY(QString unicode MEMBER unicode)
    Q_PROPERTY(QString shortname MEMBER shortname)
    Q_PROPERTY(bool isCustom MEMBER isCustom)

public:
    Emoji() = default;
    Emoji(QString unicode, QString shortname, bool isCustom = false);

    /// The emoji's text of one or more code points; for a custom emoji an "image://" URL.
    QString unicode;
    /// The emoji's name between colons, such as ":grinning:".
    QString shortname;
    bool isCustom = false;
};

QDataStream &operator<<(QDataStream &out, const Emoji &emoji);
QDataStream &operator>>(QDataStream &in, Emoji &emoji);

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::Emoji)
