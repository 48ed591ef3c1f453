/*
 * Pins down the emoji catalogue as it stands in memory after load, reading the static lists and
 * categories without changing them. Some tests compare fixed sizes, rows and names; others walk
 * through the lists and check rules such as unique texts, tone order or the letters behind a flag.
 * Rows count from 1 and go through emojiAt(), while loops over a list count from 0. Adding,
 * removing or moving an emoji therefore touches several tables at once: sizes, the total, the code
 * point counts and the row numbers.
 */
#include "emojicategoriesmodel.h"
#include "emojimodel.h"
#include "emojitestutil.h"
#include "testregistry.h"

#include <QMetaType>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

using EmojiTest::codePoints;
using EmojiTest::lists;
using EmojiTest::textOf;
using Vyn::Emoji;
using Vyn::EmojiModel;

namespace {

// Rows count from 1, so row 1 is index 0 and the list's size is its last row. Row 0 is out of
// range.
Emoji emojiAt(const QVariantList &list, int row)
{
    return list.at(row - 1).value<Emoji>();
}

// The 26 code points stand for A to Z in order: U+1F1E6 is A and U+1F1FF is Z.
bool isRegionalIndicator(uint cp)
{
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// Indexed by tone - 1. Each suffix brings its own closing colon, so it is put after a name whose
// colon has been cut off: ":bath" + "_tone1:".
const QStringList toneSuffixes = {
    QStringLiteral("_tone1:"), QStringLiteral("_tone2:"), QStringLiteral("_tone3:"),
    QStringLiteral("_tone4:"), QStringLiteral("_tone5:"),
};

} // namespace

// The static catalogue as it stands after load: the nine categories and the eight lists.
class TestEmojiCatalogue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void metatypeRegisteredAtLoad()
    {
        // Nothing in this program has named the type yet: the lists' construction did it.
        const auto type = QMetaType::fromName("Vyn::Emoji");
        // The lookup by name finds registered types only, so it comes before the line that
        // mentions Emoji as a type.
        QVERIFY(type.isValid());
        QCOMPARE(type, QMetaType::fromType<Emoji>());
    }

    void categories()
    {
        const auto &categories = Vyn::EmojiCategoriesModel::categories;
        QCOMPARE(categories.size(), size_t(9));
        // No spare room: the vector was made at its final size. One grown by doubling from a
        // single element would have a capacity of 16 for nine entries.
        QCOMPARE(categories.capacity(), size_t(9));
        // The order is part of the check. An icon need not come from its category's own list:
        // 1F681 for activity is :helicopter: and 1F3C1 for flags is :checkered_flag:, both in the
        // travel list.
        const QList<QPair<QString, QString>> expected = {
            {textOf("231B FE0F"), "history"}, {textOf("1F60F"), "people"},
            {textOf("1F332"), "nature"},      {textOf("1F35B"), "food"},
            {textOf("1F681"), "activity"},    {textOf("1F685"), "travel"},
            {textOf("1F4A1"), "objects"},     {textOf("1F523"), "symbols"},
            {textOf("1F3C1"), "flags"},
        };
        for (size_t i = 0; i < categories.size(); ++i) {
            QCOMPARE(categories[i].emoji, expected[int(i)].first);
            QCOMPARE(categories[i].label, expected[int(i)].second);
        }
        // The history icon keeps its variation selector: U+231B and U+FE0F take three UTF-8 bytes
        // each, six together. The lists hold the same hourglass without it.
        QCOMPARE(categories[0].emoji.toUtf8().size(), 6);
    }

    void sizes_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("lastText");
        // The sizes add up to the 1421 that total() and uniqueAcrossCatalogue() expect, so a
        // changed size has to be carried over there.
        QTest::newRow("people") << "people" << 207 << ":grinning:" << "1F600" << ":briefcase:" << "1F4BC";
        QTest::newRow("nature") << "nature" << 160 << ":see_no_evil:" << "1F648" << ":bamboo:" << "1F38D";
        QTest::newRow("food") << "food" << 85 << ":grapes:" << "1F347" << ":spoon:" << "1F944";
        QTest::newRow("activity") << "activity" << 139 << ":space_invader:" << "1F47E" << ":bow_and_arrow:" << "1F3F9";
        QTest::newRow("travel") << "travel" << 118 << ":race_car:" << "1F3CE" << ":checkered_flag:" << "1F3C1";
        QTest::newRow("objects") << "objects" << 180 << ":skull_crossbones:" << "2620" << ":rainbow_flag:" << "1F3F3 1F308";
        QTest::newRow("symbols") << "symbols" << 275 << ":eye_in_speech_bubble:" << "1F441 1F5E8" << ":blue_circle:" << "1F535";
        QTest::newRow("flags") << "flags" << 257 << ":flag_ac:" << "1F1E6 1F1E8" << ":flag_zw:" << "1F1FF 1F1FC";
    }

    void sizes()
    {
        QFETCH(QString, list);
        QFETCH(int, size);
        const QVariantList *emojis = EmojiTest::listByName(list);
        QVERIFY(emojis);
        QCOMPARE(emojis->size(), size);
        // Each list is allocated at exactly its length, so appending an element without reserving
        // for it would show up here.
        QCOMPARE(emojis->capacity(), size);
        // QTEST compares with the column of that name in the current data row, which saves a
        // QFETCH.
        QTEST(emojiAt(*emojis, 1).shortname, "first");
        QFETCH(QString, firstText);
        QCOMPARE(emojiAt(*emojis, 1).unicode, textOf(firstText));
        QTEST(emojiAt(*emojis, size).shortname, "last");
        QFETCH(QString, lastText);
        QCOMPARE(emojiAt(*emojis, size).unicode, textOf(lastText));
    }

    void total()
    {
        qsizetype total = 0;
        for (const auto &ref : lists()) {
            total += ref.list->size();
        }
        QCOMPARE(total, 1421);
    }

    // Every element of every list: a variant holding a built-in Emoji whose text is a clean
    // sequence of code points, and whose shortname is well formed.
    void elementForm()
    {
        // The hyphen is needed for names such as :e-mail: and :fleur-de-lis:, the digits for
        // :8ball: and the tone names.
        static const QRegularExpression shortnamePattern(QStringLiteral("^:[a-z0-9_-]+:$"));
        for (const auto &ref : lists()) {
            for (int i = 0; i < ref.list->size(); ++i) {
                const QVariant &element = ref.list->at(i);
                const QString where = QStringLiteral("%1 row %2").arg(QLatin1String(ref.name)).arg(i + 1);
                // Compares the stored type itself. value<Emoji>() alone would hide a wrong one, as
                // it returns a default Emoji when the variant cannot be converted.
                QVERIFY2(element.metaType() == QMetaType::fromType<Emoji>(), qPrintable(where));
                const auto emoji = element.value<Emoji>();
                QVERIFY2(!emoji.isCustom, qPrintable(where));
                QVERIFY2(!emoji.unicode.isEmpty(), qPrintable(where));
                QVERIFY2(!emoji.unicode.startsWith(QLatin1String("image://")), qPrintable(where));
                // Texts are held without variation selector and, by the next check, without
                // zero-width joiner. That is why :rainbow_flag: is just 1F3F3 1F308.
                QVERIFY2(!emoji.unicode.contains(QChar(0xFE0F)), qPrintable(where));
                QVERIFY2(!emoji.unicode.contains(QChar(0x200D)), qPrintable(where));
                // Rules out half a surrogate pair, which a text cut in the wrong place would leave
                // behind.
                QVERIFY2(emoji.unicode.isValidUtf16(), qPrintable(where));
                QVERIFY2(shortnamePattern.match(emoji.shortname).hasMatch(), qPrintable(where + emoji.shortname));
                for (const uint cp : codePoints(emoji.unicode)) {
                    QVERIFY2(cp < 0xE0020 || cp > 0xE007F, qPrintable(where)); // no tag characters
                }
            }
        }
    }

    void uniqueAcrossCatalogue()
    {
        QSet<QString> texts;
        QSet<QString> names;
        for (const auto &ref : lists()) {
            for (const auto &element : *ref.list) {
                const auto emoji = element.value<Emoji>();
                // Both checks come before the inserts, so the message names the second holder of a
                // text or name, whichever list it is in.
                QVERIFY2(!texts.contains(emoji.unicode), qPrintable(emoji.shortname));
                QVERIFY2(!names.contains(emoji.shortname), qPrintable(emoji.shortname));
                texts.insert(emoji.unicode);
                names.insert(emoji.shortname);
            }
        }
        QCOMPARE(texts.size(), 1421);
    }

    void codePointCounts_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("oneCodePoint");
        QTest::addColumn<int>("twoCodePoints");
        QTest::newRow("people") << "people" << 207 << 0;
        QTest::newRow("nature") << "nature" << 160 << 0;
        QTest::newRow("food") << "food" << 85 << 0;
        // 69 + 70 makes the 139 rows of the list; the 70 are the tone rows, 14 families of five.
        QTest::newRow("activity") << "activity" << 69 << 70;
        QTest::newRow("travel") << "travel" << 118 << 0;
        QTest::newRow("objects") << "objects" << 179 << 1;
        // The 13 pairs are the twelve keycaps and :eye_in_speech_bubble:.
        QTest::newRow("symbols") << "symbols" << 262 << 13;
        QTest::newRow("flags") << "flags" << 0 << 257;
    }

    void codePointCounts()
    {
        QFETCH(QString, list);
        QFETCH(int, oneCodePoint);
        QFETCH(int, twoCodePoints);
        int one = 0;
        int two = 0;
        for (const auto &element : *EmojiTest::listByName(list)) {
            const auto count = codePoints(element.value<Emoji>().unicode).size();
            QVERIFY(count == 1 || count == 2);
            (count == 1 ? one : two) += 1;
        }
        QCOMPARE(one, oneCodePoint);
        QCOMPARE(two, twoCodePoints);
    }

    // Characters below U+2C00 in the people, nature and food lists, all held bare.
    void basicPlaneCharacters_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("plane1");
        // The characters listed and the plane1 column together make the list's size: 8 + 199 = 207
        // here, 14 + 146 = 160 for nature and 1 + 84 = 85 for food.
        QTest::newRow("people") << "people" << "261D 2639 263A 26D1 270A 270B 270C 270D" << 199;
        QTest::newRow("nature") << "nature" << "2600 2601 2602 2603 2604 2614 2618 26A1 26C4 26C5 26C8 2728 2744 2B50" << 146;
        QTest::newRow("food") << "food" << "2615" << 84;
    }

    void basicPlaneCharacters()
    {
        QFETCH(QString, list);
        QFETCH(QString, expected);
        QList<uint> below;
        int plane1 = 0;
        for (const auto &element : *EmojiTest::listByName(list)) {
            // Looking at the first code point is enough, since codePointCounts() shows that these
            // three lists hold one per text.
            const uint cp = codePoints(element.value<Emoji>().unicode).first();
            if (cp < 0x2C00) {
                below.append(cp);
            } else {
                // Nothing may lie between U+2C00 and U+1F300, so an emoji from that gap fails here
                // instead of being counted on either side.
                QVERIFY(cp >= 0x1F300 && cp <= 0x1F9FF);
                ++plane1;
            }
        }
        // The lists are in display order, not code order: in people, 263A is row 18 and 2639 row
        // 48. The expected string is written in rising order.
        std::sort(below.begin(), below.end());
        QCOMPARE(below, codePoints(textOf(expected)));
        QTEST(plane1, "plane1");
    }

    void tellingRows_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortname");
        // Builds the data row's name out of list, row and shortname, so a failure says at once
        // which emoji has moved or changed.
        const auto add = [](const char *list, int row, const char *text, const char *shortname) {
            QTest::addRow("%s %d %s", list, row, shortname) << list << row << text << shortname;
        };
        add("people", 18, "263A", ":relaxed:");
        add("people", 26, "1F60F", ":smirk:");
        // The 2 in a shortname marks a different character, not a variant: :frowning2: is 2639,
        // while :frowning: in the next row is 1F626. Several pairs below are there for the same
        // reason.
        add("people", 48, "2639", ":frowning2:");
        add("people", 56, "1F626", ":frowning:");
        add("people", 145, "261D", ":point_up:");
        add("people", 146, "1F446", ":point_up_2:");
        add("people", 149, "270C", ":v:");
        add("people", 155, "270B", ":raised_hand:");
        add("people", 159, "270A", ":fist:");
        add("people", 166, "270D", ":writing_hand:");
        add("people", 176, "1F441", ":eye:");
        add("people", 203, "26D1", ":helmet_with_cross:");
        add("nature", 9, "1F436", ":dog:");
        add("nature", 10, "1F415", ":dog2:");
        add("nature", 15, "1F408", ":cat2:");
        add("nature", 70, "1F433", ":whale:");
        add("nature", 71, "1F40B", ":whale2:");
        add("nature", 101, "1F332", ":evergreen_tree:");
        add("nature", 107, "2618", ":shamrock:");
        add("nature", 132, "2B50", ":star:");
        add("nature", 133, "1F31F", ":star2:");
        add("nature", 146, "2602", ":umbrella2:");
        add("nature", 147, "2614", ":umbrella:");
        add("nature", 150, "2603", ":snowman2:");
        add("nature", 151, "26C4", ":snowman:");
        add("nature", 158, "2728", ":sparkles:");
        add("food", 49, "1F35B", ":curry:");
        // :icecream: and :ice_cream: differ by an underscore and are two characters, two rows
        // apart.
        add("food", 58, "1F366", ":icecream:");
        add("food", 60, "1F368", ":ice_cream:");
        add("food", 72, "2615", ":coffee:");
        add("food", 81, "1F942", ":champagne_glass:");
        add("food", 83, "1F37D", ":fork_knife_plate:");
        add("food", 84, "1F374", ":fork_and_knife:");
        add("activity", 4, "1F3C7", ":horse_racing:");
        add("activity", 10, "26F7", ":skier:");
        add("activity", 31, "26F9", ":basketball_player:");
        add("activity", 36, "26F9 1F3FF", ":basketball_player_tone5:");
        add("activity", 89, "1F6C0", ":bath:");
        add("activity", 104, "26BD", ":soccer:");
        add("activity", 111, "1F3B1", ":8ball:");
        add("activity", 126, "1F3BF", ":ski:");
        add("travel", 58, "1F685", ":bullettrain_front:");
        add("travel", 59, "1F686", ":train2:");
        add("travel", 66, "1F68B", ":train:");
        add("travel", 86, "1F68F", ":busstop:");
        add("travel", 102, "2708", ":airplane:");
        add("travel", 107, "1F681", ":helicopter:");
        add("travel", 114, "1F308", ":rainbow:");
        add("objects", 21, "231B", ":hourglass:");
        add("objects", 34, "1F38F", ":flags:");
        add("objects", 76, "1F4A1", ":bulb:");
        add("objects", 104, "1F4E7", ":e-mail:");
        add("objects", 116, "270F", ":pencil2:");
        add("objects", 122, "1F4DD", ":pencil:");
        add("objects", 179, "1F3F3", ":flag_white:");
        add("symbols", 3, "2764", ":heart:");
        add("symbols", 22, "1F5E8", ":speech_left:");
        // The clock faces start with twelve, and one o'clock follows two rows later. clockFaces()
        // builds its row formula on this.
        add("symbols", 29, "1F55B", ":clock12:");
        add("symbols", 30, "1F567", ":clock1230:");
        add("symbols", 31, "1F550", ":clock1:");
        add("symbols", 52, "1F566", ":clock1130:");
        add("symbols", 55, "2665", ":hearts:");
        add("symbols", 94, "1F6B1", ":non-potable_water:");
        add("symbols", 140, "264F", ":scorpius:");
        add("symbols", 172, "269C", ":fleur-de-lis:");
        add("symbols", 198, "A9", ":copyright:");
        add("symbols", 199, "AE", ":registered:");
        // Ten is a character of its own and has no U+20E3, so keycaps() does not count it.
        add("symbols", 213, "1F51F", ":keycap_ten:");
        add("symbols", 218, "1F523", ":symbols:");
        add("symbols", 239, "1F237", ":u6708:");
        add("flags", 240, "1F1FA 1F1F8", ":flag_us:");
    }

    void tellingRows()
    {
        QFETCH(QString, list);
        QFETCH(int, row);
        QFETCH(QString, text);
        QFETCH(QString, shortname);
        const auto emoji = emojiAt(*EmojiTest::listByName(list), row);
        QCOMPARE(emoji.shortname, shortname);
        QCOMPARE(emoji.unicode, textOf(text));
        QVERIFY(!emoji.isCustom);
    }

    // The only texts of two UTF-8 bytes are the copyright and registered signs.
    void utf8Lengths()
    {
        QStringList twoBytes;
        for (const auto &ref : lists()) {
            for (const auto &element : *ref.list) {
                const auto emoji = element.value<Emoji>();
                // UTF-8 takes two bytes for U+0080 to U+07FF, which covers A9 and AE. A keycap
                // takes four: one for its character and three for the mark.
                if (emoji.unicode.toUtf8().size() == 2) {
                    twoBytes.append(emoji.shortname);
                }
            }
        }
        QCOMPARE(twoBytes, QStringList({":copyright:", ":registered:"}));
        QCOMPARE(emojiAt(EmojiModel::symbols, 1).unicode.toUtf8().size(), 8);
        // :rainbow_flag: is two code points above U+FFFF, each a surrogate pair, which makes four
        // UTF-16 units.
        QCOMPARE(emojiAt(EmojiModel::objects, 180).unicode.size(), 4);
    }

    // Tone rows follow their base row at once, tone 1 to tone 5, and are the base text followed
    // by the skin-tone modifier; only the activity list has them.
    void toneRows()
    {
        int families = 0;
        int toneRows = 0;
        for (const auto &ref : lists()) {
            const QVariantList &list = *ref.list;
            for (int i = 0; i < list.size(); ++i) {
                const auto emoji = list.at(i).value<Emoji>();
                const auto cps = codePoints(emoji.unicode);
                const bool hasModifier = cps.size() == 2 && cps.last() >= 0x1F3FB && cps.last() <= 0x1F3FF;
                const bool hasToneName = emoji.shortname.contains(QLatin1String("_tone"));
                // Works in both directions: a modifier without a tone name fails, and so does a
                // tone name without a modifier.
                QCOMPARE(hasModifier, hasToneName);
                if (!hasToneName) {
                    continue;
                }
                QCOMPARE(QLatin1String(ref.name), QLatin1String("activity"));
                ++toneRows;
                // U+1F3FB is tone 1 and U+1F3FF tone 5: the difference of 4, plus 1, gives 5.
                const int tone = int(cps.last() - 0x1F3FB) + 1;
                QVERIFY(emoji.shortname.endsWith(toneSuffixes.at(tone - 1)));
                // Tone n stands n rows below its base. For :basketball_player_tone5: in row 36, i
                // is 35, and 35 - 5 = 30 is the index of row 31, the base. A row out of order
                // would lead to the wrong base and fail below.
                const auto base = list.at(i - tone).value<Emoji>();
                QCOMPARE(base.unicode + textOf(QString::number(cps.last(), 16)), emoji.unicode);
                QCOMPARE(base.shortname.chopped(1) + toneSuffixes.at(tone - 1), emoji.shortname);
                // Each family is counted once, at its first tone; 14 families of five give the 70
                // rows.
                if (tone == 1) {
                    ++families;
                }
            }
        }
        QCOMPARE(families, 14);
        QCOMPARE(toneRows, 70);
    }

    void toneFamilies()
    {
        const QStringList expected = {":horse_racing:", ":surfer:", ":rowboat:", ":swimmer:",
                                      ":basketball_player:", ":lifter:", ":bicyclist:",
                                      ":mountain_bicyclist:", ":cartwheel:", ":wrestlers:",
                                      ":water_polo:", ":handball:", ":juggling:", ":bath:"};
        // A family fills six rows, the base and five tones, so neighbouring families are 6 apart.
        // The larger gaps, as from 4 to 13, hold rows without tones.
        const QList<int> rows = {4, 13, 19, 25, 31, 37, 43, 49, 55, 61, 67, 73, 79, 89};
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(emojiAt(EmojiModel::activity, rows[i]).shortname, expected[i]);
            QCOMPARE(emojiAt(EmojiModel::activity, rows[i] + 5).shortname,
                     QString(expected[i]).chopped(1) + QStringLiteral("_tone5:"));
        }
    }

    // Each flag's text is the two regional indicators of its shortname's letters, in strictly
    // rising order, and no other list holds a regional indicator.
    void flagLetterRule()
    {
        // Starts empty, which sorts before any letters, so the first flag passes the order check.
        QString previous;
        QSet<QChar> firstLetters;
        for (const auto &element : EmojiModel::flags) {
            const auto emoji = element.value<Emoji>();
            // ":flag_" has six characters, then come two letters and the closing colon. The
            // letters therefore start at index 6.
            QCOMPARE(emoji.shortname.size(), 9);
            QVERIFY(emoji.shortname.startsWith(QLatin1String(":flag_")));
            const QString letters = emoji.shortname.mid(6, 2);
            for (const QChar c : letters) {
                QVERIFY(c >= QLatin1Char('a') && c <= QLatin1Char('z'));
            }
            // For :flag_ac: the offsets are 0 and 2, which gives 1F1E6 and 1F1E8.
            const QList<uint> expected = {0x1F1E6u + (letters[0].unicode() - 'a'),
                                          0x1F1E6u + (letters[1].unicode() - 'a')};
            QCOMPARE(codePoints(emoji.unicode), expected);
            QCOMPARE(emoji.unicode.size(), 4);
            QCOMPARE(emoji.unicode.toUtf8().size(), 8);
            // Strictly greater, so a repeated code fails as well as one out of order.
            QVERIFY2(letters > previous, qPrintable(emoji.shortname));
            previous = letters;
            firstLetters.insert(letters[0]);
        }
        QCOMPARE(firstLetters.size(), 26);

        for (const auto &ref : lists()) {
            // Comparing addresses works because lists() points at the model's static lists.
            if (ref.list == &EmojiModel::flags) {
                continue;
            }
            for (const auto &element : *ref.list) {
                for (const uint cp : codePoints(element.value<Emoji>().unicode)) {
                    QVERIFY(!isRegionalIndicator(cp));
                }
            }
        }
    }

    void flagExtras()
    {
        const QStringList names = EmojiTest::shortnames(EmojiModel::flags);
        // ISO 3166 does not assign these codes to countries, so a list built from the country
        // codes alone would lack them.
        for (const char *name : {":flag_ac:", ":flag_cp:", ":flag_dg:", ":flag_ea:", ":flag_eu:",
                                 ":flag_ic:", ":flag_ta:", ":flag_xk:"}) {
            QVERIFY2(names.contains(QLatin1String(name)), name);
        }
        QVERIFY(!names.contains(QLatin1String(":flag_black:")));
    }

    // The twelve keycaps are the only texts with U+20E3: their character directly followed
    // by the keycap mark.
    void keycaps()
    {
        QStringList found;
        for (const auto &ref : lists()) {
            for (const auto &element : *ref.list) {
                const auto emoji = element.value<Emoji>();
                if (emoji.unicode.contains(QChar(0x20E3))) {
                    QCOMPARE(QLatin1String(ref.name), QLatin1String("symbols"));
                    // Two UTF-16 units leave no room for a variation selector between the
                    // character and the mark.
                    QCOMPARE(emoji.unicode.size(), 2);
                    QCOMPARE(emoji.unicode.at(1), QChar(0x20E3));
                    QCOMPARE(emoji.unicode.toUtf8().size(), 4);
                    found.append(emoji.shortname);
                }
            }
        }
        // Compares the order too: hash and asterisk come first, then zero to nine, in rows 201 to
        // 212.
        QCOMPARE(found, QStringList({":hash:", ":asterisk:", ":zero:", ":one:", ":two:", ":three:",
                                     ":four:", ":five:", ":six:", ":seven:", ":eight:", ":nine:"}));
        QCOMPARE(emojiAt(EmojiModel::symbols, 201).unicode, QStringLiteral("#\u20E3"));
        QCOMPARE(emojiAt(EmojiModel::symbols, 202).unicode, QStringLiteral("*\u20E3"));
        QCOMPARE(emojiAt(EmojiModel::symbols, 204).unicode, QStringLiteral("1\u20E3"));
    }

    void clockFaces()
    {
        for (int h = 1; h <= 12; ++h) {
            // Twelve leads the clocks at row 29, and hour h follows at 29 + 2h: 31 for one
            // o'clock, 51 for eleven. Without the special case twelve would land on row 53. The
            // half hour is the row after.
            const int wholeRow = h == 12 ? 29 : 29 + 2 * h;
            const auto whole = emojiAt(EmojiModel::symbols, wholeRow);
            const auto half = emojiAt(EmojiModel::symbols, wholeRow + 1);
            QCOMPARE(whole.shortname, QStringLiteral(":clock%1:").arg(h));
            QCOMPARE(half.shortname, QStringLiteral(":clock%1%2:").arg(h).arg(30));
            // Code points run from one to twelve, unlike the rows: 1F550 + 11 = 1F55B for twelve,
            // and 1F55C + 11 = 1F567 for half past.
            QCOMPARE(codePoints(whole.unicode), QList<uint>{0x1F550u + uint(h) - 1});
            QCOMPARE(codePoints(half.unicode), QList<uint>{0x1F55Cu + uint(h) - 1});
        }
    }

    // The nature list's eleven names with a 2 appended name other characters than their
    // partners without it.
    void digitTwoPairs()
    {
        int pairs = 0;
        const QStringList names = EmojiTest::shortnames(EmojiModel::nature);
        for (int i = 0; i < names.size(); ++i) {
            if (!names[i].endsWith(QLatin1String("2:"))) {
                continue;
            }
            // ":dog2:" loses its last two characters and gets the colon back, which gives ":dog:".
            // A name without a partner yields -1 and stops at the next check, before it is used as
            // an index.
            const int partner = names.indexOf(names[i].chopped(2) + QLatin1Char(':'));
            QVERIFY2(partner >= 0, qPrintable(names[i]));
            QVERIFY(EmojiModel::nature.at(partner).value<Emoji>().unicode
                    != EmojiModel::nature.at(i).value<Emoji>().unicode);
            ++pairs;
        }
        QCOMPARE(pairs, 11);
        for (const auto &name : EmojiTest::shortnames(EmojiModel::food)) {
            QVERIFY(!name.endsWith(QLatin1String("2:")));
        }
    }

    void readersShareTheLists()
    {
        EmojiModel model;
        const QVariantList first = model.property("people").toList();
        const QVariantList second = model.property("people").toList();
        // QVariantList shares its data between copies until one is changed. Equal addresses show
        // that reading the property twice copied no elements; constData() is used because data()
        // could detach the list.
        QCOMPARE(first.constData(), EmojiModel::people.constData());
        QCOMPARE(second.constData(), first.constData());
    }
};

// The class has Q_OBJECT and is defined in this .cpp, so its moc code is included after it.
VYN_TEST_CLASS(TestEmojiCatalogue)
#include "testemojicatalogue.moc"
