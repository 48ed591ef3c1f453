/*
 * Gives the emoji tests a table of the built-in lists by name and conversions between text and
 * code points.
 */
#include "emojitestutil.h"

#include "emojimodel.h"

namespace EmojiTest {

const QList<ListRef> &lists()
{
    // The entries point at the model's own lists and copy nothing, so a test can recognise a list
    // by its address.
    static const QList<ListRef> all = {
        {"people", &Vyn::EmojiModel::people},
        {"nature", &Vyn::EmojiModel::nature},
        {"food", &Vyn::EmojiModel::food},
        {"activity", &Vyn::EmojiModel::activity},
        {"travel", &Vyn::EmojiModel::travel},
        {"objects", &Vyn::EmojiModel::objects},
        {"symbols", &Vyn::EmojiModel::symbols},
        {"flags", &Vyn::EmojiModel::flags},
    };
    return all;
}

const QVariantList *listByName(const QString &name)
{
    for (const auto &ref : lists()) {
        if (name == QLatin1String(ref.name)) {
            return ref.list;
        }
    }
    return nullptr;
}

QString textOf(const QString &codePoints)
{
    QString text;
    const auto parts = codePoints.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (auto part : parts) {
        if (part.startsWith(QLatin1String("U+"))) {
            part = part.mid(2);
        }
        bool ok = false;
        // Base 16 without a prefix: "A9" gives 0xA9. A part that is no hex number trips the
        // assertion in debug builds.
        const char32_t value = part.toUInt(&ok, 16);
        Q_ASSERT(ok);
        // A code point above U+FFFF, such as 1F441, becomes two UTF-16 units here.
        text += QString::fromUcs4(&value, 1);
    }
    return text;
}

QList<uint> codePoints(const QString &text)
{
    return text.toUcs4();
}

QStringList shortnames(const QVariantList &emojis)
{
    QStringList names;
    names.reserve(emojis.size());
    for (const auto &entry : emojis) {
        names.append(entry.value<Vyn::Emoji>().shortname);
    }
    return names;
}

} // namespace EmojiTest
