/*
 * Runs the QML emoji picker in a real window: the picker is loaded once, and the tests then find
 * its items by object name, set its properties, call its search function and click its cells. The
 * test functions share that one view and run in the order they are declared, so each finds what
 * the one before left behind. Only the search text is reset in between, which is why the check for
 * an empty history has to stand before the test that picks an emoji. The search cases are data
 * rows that compare shortnames in the order in which the picker returns them.
 */
#include "emojimodel.h"
#include "emojitestutil.h"
#include "testregistry.h"

#include <QCoreApplication>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using EmojiTest::shortnames;
using EmojiTest::textOf;
using Vyn::Emoji;
using Vyn::EmojiModel;

namespace {

const QUrl pickerUrl(QStringLiteral("qrc:/qml/src/gui/tray/EmojiPicker.qml"));

// A JavaScript array returned by a QML function can arrive wrapped in a QJSValue, so that is
// unwrapped before the list is taken. Other variants are converted directly; one that holds no
// list, such as the invalid result of a failed call, gives an empty list.
QVariantList toList(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>()) {
        return value.value<QJSValue>().toVariant().toList();
    }
    return value.toList();
}

// Read from the model's own list, so the rows that expect every flag follow its order without
// spelling the names out.
QStringList flagNames()
{
    return shortnames(EmojiModel::flags);
}

} // namespace

// The QML emoji picker: it loads, shows the categories and the chosen category's emoji,
// searches the catalogue and records what the user picks.
class TestEmojiPicker : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QQuickView> _view;
    // Not owned: this is the view's root object, usable from initTestCase() until the view is
    // reset.
    QQuickItem *_picker = nullptr;

    // Calls the picker's QML function by name, with QVariant for argument and result, as untyped
    // QML functions expose them. If the call fails the caller gets an empty list, just as for a
    // search without matches; the warning in the log tells the two apart.
    QVariantList search(const QString &text)
    {
        QVariant result;
        const bool invoked = QMetaObject::invokeMethod(_picker, "search", Q_RETURN_ARG(QVariant, result),
                                                       Q_ARG(QVariant, text));
        if (!invoked) {
            qWarning("the picker has no search function");
        }
        return toList(result);
    }

    // Searches by objectName at any depth below the picker and gives null when no item has that
    // name.
    QQuickItem *child(const char *name) const
    {
        return _picker->findChild<QQuickItem *>(QLatin1String(name));
    }

    // The view returns null for an index whose delegate does not exist at the moment, which can be
    // the case for cells scrolled out of sight, so callers check the result or ask for the first
    // cells.
    static QQuickItem *itemAt(QQuickItem *view, int index)
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
        return item;
    }

    // Mouse events take window coordinates, so the item's centre is mapped to the scene first. An
    // item of 40 by 40 whose corner is at (80, 0) is clicked at (100, 20).
    void click(QQuickItem *item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(_view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSettings derives its storage place from these two names, so they are set before the
        // first QSettings object is made.
        QCoreApplication::setOrganizationName(QStringLiteral("Holvane Emoji Test"));
        QCoreApplication::setApplicationName(QStringLiteral("testemoji"));
        // Drops what an earlier run may have stored in this group, since the first test expects to
        // start without a history.
        QSettings().remove(QStringLiteral("Editor"));
        // Has to come before setSource(): the QML import is resolved while the picker loads.
        qmlRegisterType<Vyn::EmojiModel>("com.holvane.desktopclient", 1, 0, "EmojiModel");

        _view = std::make_unique<QQuickView>();
        _view->setResizeMode(QQuickView::SizeRootObjectToView);
        _view->resize(360, 400);
        _view->setSource(pickerUrl);
        // The QML errors are joined into the failure message, one to a line, because the status
        // alone would not tell why the picker did not load.
        QVERIFY2(_view->status() == QQuickView::Ready, qPrintable([this] {
                     QStringList messages;
                     for (const auto &error : _view->errors()) {
                         messages.append(error.toString());
                     }
                     return messages.join(QLatin1Char('\n'));
                 }()));
        _picker = _view->rootObject();
        QVERIFY(_picker);
        _view->show();
        // The tests click and ask for visible items, so none starts before the window is on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(_view.get()));
    }

    void cleanupTestCase()
    {
        _view.reset();
    }

    // Runs before every test function and every data row, so no search text is carried over. The
    // history and the selected category stay as they are.
    void init()
    {
        _picker->setProperty("searchText", QString());
    }

    void emptyHistoryShowsPlaceholder()
    {
        auto *field = child("emojiSearchField");
        QVERIFY(field);
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Search emoji"));
        auto *grid = child("emojiGridView");
        auto *placeholder = child("emojiPlaceholder");
        QCOMPARE(grid->property("count").toInt(), 0);
        QVERIFY(placeholder->isVisible());
        QCOMPARE(placeholder->property("text").toString(), QStringLiteral("No recent emojis"));
        QVERIFY(child("emojiCategoryView")->isVisible());
        // Entry 0 is the history and entry 1 the people list; pickFromCategory() relies on these
        // positions.
        QCOMPARE(child("emojiCategoryView")->property("count").toInt(), 9);
    }

    // The Parts' search examples: the matches within `scope` (a list name, or the whole
    // catalogue), in walking order.
    void search_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QStringList>("expected");
        // An empty scope compares the whole result. A list name keeps only the matches from that
        // list, so the row need not name those found elsewhere.
        const QString all;
        QTest::newRow("symbols") << "symbols" << all << QStringList{":symbols:"};
        QTest::newRow("symbol") << "symbol" << all << QStringList{":baby_symbol:", ":om_symbol:", ":symbols:"};
        QTest::newRow("SOS") << "SOS" << "symbols" << QStringList{":sos:"};
        QTest::newRow("secret") << "secret" << all << QStringList{":secret:"};
        // The digits match here because they are part of the shortname. The next row shows that a
        // hexadecimal code point which is in no name finds nothing.
        QTest::newRow("6708") << "6708" << all << QStringList{":u6708:"};
        QTest::newRow("code point is no name") << "1f237" << all << QStringList{};
        QTest::newRow("scorpio") << "scorpio" << all << QStringList{":scorpion:"};
        QTest::newRow("keycap") << "keycap" << all << QStringList{":keycap_ten:"};
        QTest::newRow("asterisk") << "asterisk" << all << QStringList{":eight_spoked_asterisk:", ":asterisk:"};
        QTest::newRow("circle") << "circle" << all
                                << QStringList{":white_circle:", ":black_circle:", ":red_circle:", ":blue_circle:"};
        QTest::newRow("number sign") << "#" << all << QStringList{":hash:"};
        QTest::newRow("hash") << "hash" << all << QStringList{":hash:"};
        QTest::newRow("keycap mark") << textOf("20E3") << all
                                     << QStringList{":hash:", ":asterisk:", ":zero:", ":one:", ":two:", ":three:",
                                                    ":four:", ":five:", ":six:", ":seven:", ":eight:", ":nine:"};
        // The variation selector FE0F counts as part of the needle and is not stripped: 20E3 alone
        // finds the keycaps, while the sequence with the selector finds nothing. The other rows
        // with a selector expect the same.
        QTest::newRow("keycap with selector") << textOf("23 FE0F 20E3") << all << QStringList{};
        QTest::newRow("copyright with selector") << textOf("A9 FE0F") << all << QStringList{};
        QTest::newRow("copyright") << textOf("A9") << all << QStringList{":copyright:"};
        // A joined emoji is also found by one of its parts, here the bubble inside the eye in a
        // speech bubble.
        QTest::newRow("speech bubble") << textOf("1F5E8") << all
                                       << QStringList{":eye_in_speech_bubble:", ":speech_left:"};
        QTest::newRow("eye") << textOf("1F441") << all << QStringList{":eye:", ":eye_in_speech_bubble:"};
        QTest::newRow("ball") << "ball" << "activity"
                              << QStringList{":basketball_player:", ":basketball_player_tone1:",
                                             ":basketball_player_tone2:", ":basketball_player_tone3:",
                                             ":basketball_player_tone4:", ":basketball_player_tone5:",
                                             ":handball:", ":handball_tone1:", ":handball_tone2:",
                                             ":handball_tone3:", ":handball_tone4:", ":handball_tone5:",
                                             ":baseball:", ":basketball:", ":volleyball:", ":football:",
                                             ":rugby_football:", ":8ball:"};
        QTest::newRow("ski") << "ski" << "activity" << QStringList{":skier:", ":ski:"};
        QTest::newRow("swimmer text") << textOf("1F3CA") << all
                                      << QStringList{":swimmer:", ":swimmer_tone1:", ":swimmer_tone2:",
                                                     ":swimmer_tone3:", ":swimmer_tone4:", ":swimmer_tone5:"};
        QTest::newRow("train") << "TRAIN" << all
                               << QStringList{":bullettrain_side:", ":bullettrain_front:", ":train2:", ":train:"};
        QTest::newRow("rail") << "rail" << all
                              << QStringList{":railway_car:", ":light_rail:", ":monorail:", ":mountain_railway:",
                                             ":railway_track:", ":suspension_railway:"};
        QTest::newRow("airplane") << textOf("2708") << all << QStringList{":airplane:"};
        QTest::newRow("airplane with selector") << textOf("2708 FE0F") << all << QStringList{};
        QTest::newRow("rainbow text") << textOf("1F308") << all << QStringList{":rainbow:", ":rainbow_flag:"};
        QTest::newRow("rainbow") << "rainbow" << all << QStringList{":rainbow:", ":rainbow_flag:"};
        QTest::newRow("mail") << "mail" << all
                              << QStringList{":e-mail:", ":mailbox:", ":mailbox_closed:", ":mailbox_with_mail:",
                                             ":mailbox_with_no_mail:"};
        QTest::newRow("e-mail") << "e-mail" << all << QStringList{":e-mail:"};
        // The hyphen is matched literally: "mail" and "e-mail" find :e-mail:, but "email" does
        // not.
        QTest::newRow("email") << "email" << all << QStringList{};
        QTest::newRow("pencil") << "pencil" << "objects" << QStringList{":pencil2:", ":pencil:"};
        QTest::newRow("lock") << "lock" << "objects"
                              << QStringList{":alarm_clock:", ":clock:", ":lock:", ":unlock:", ":lock_with_ink_pen:",
                                             ":closed_lock_with_key:"};
        QTest::newRow("white flag text") << textOf("1F3F3") << all << QStringList{":flag_white:", ":rainbow_flag:"};
        QTest::newRow("joined rainbow flag") << textOf("1F3F3 FE0F 200D 1F308") << all << QStringList{};
        QTest::newRow("envelope") << textOf("2709") << all << QStringList{":envelope:"};
        QTest::newRow("envelope with selector") << textOf("2709 FE0F") << all << QStringList{};
        QTest::newRow("hourglass label") << textOf("231B FE0F") << all << QStringList{};
        QTest::newRow("hourglass") << textOf("231B") << all << QStringList{":hourglass:"};
        QTest::newRow("flag_u") << "flag_u" << all
                                << QStringList{":flag_ua:", ":flag_ug:", ":flag_um:", ":flag_us:", ":flag_uy:",
                                               ":flag_uz:"};
        QTest::newRow("us flag") << textOf("1F1FA 1F1F8") << all << QStringList{":flag_us:"};

        // Seven names that contain "flag" without being in the flag list; the search reaches them
        // before that list.
        const QStringList flagsFirst = {":checkered_flag:", ":flags:", ":triangular_flag_on_post:", ":crossed_flags:",
                                        ":flag_black:", ":flag_white:", ":rainbow_flag:"};
        QTest::newRow("flag") << "flag" << all << flagsFirst + flagNames();
        QTest::newRow("Flag") << "Flag" << all << flagsFirst + flagNames();

        QStringList withU;
        for (const auto &name : flagNames()) {
            // In ":flag_us:" the two country letters stand at positions 6 and 7. A flag's text is
            // made of the matching regional indicators, so the indicator for U finds :flag_au: as
            // well as :flag_us:, but not :flag_de:.
            if (name.mid(6, 2).contains(QLatin1Char('u'))) {
                withU.append(name);
            }
        }
        QTest::newRow("regional indicator u") << textOf("1F1FA") << all << withU;
    }

    // Filters the result by scope but keeps its order, so a row checks the sequence as well as the
    // names. A scope must be a name that listByName() knows, because its result is dereferenced.
    void search()
    {
        QFETCH(QString, needle);
        QFETCH(QString, scope);
        QFETCH(QStringList, expected);
        const QVariantList found = search(needle);
        QStringList names;
        const QStringList inScope = scope.isEmpty() ? QStringList() : shortnames(*EmojiTest::listByName(scope));
        for (const auto &entry : found) {
            // Checked first, because value<Emoji>() on another type would yield a default Emoji
            // and show up only as a wrong name.
            QCOMPARE(entry.metaType(), QMetaType::fromType<Emoji>());
            const QString name = entry.value<Emoji>().shortname;
            if (scope.isEmpty() || inScope.contains(name)) {
                names.append(name);
            }
        }
        QCOMPARE(names, expected);
    }

    // Fixed counts back up the rows that are computed from the flag list, which would shrink along
    // with it if flags went missing. The 264 matches are the seven names in flagsFirst and 257
    // from the flag list.
    void regionalIndicatorCount()
    {
        const QStringList names = shortnames(search(textOf("1F1FA")));
        QCOMPARE(names.size(), 16);
        QCOMPARE(names.first(), QStringLiteral(":flag_au:"));
        QCOMPARE(names.last(), QStringLiteral(":flag_vu:"));
        QCOMPARE(search(QStringLiteral("flag")).size(), 264);
    }

    // Sets the property that init() clears instead of typing into the field. The bindings follow
    // at once, so the counts are read without waiting.
    void searchDrivesTheGrid()
    {
        auto *grid = child("emojiGridView");
        auto *placeholder = child("emojiPlaceholder");
        _picker->setProperty("searchText", QStringLiteral("train"));
        QCOMPARE(grid->property("count").toInt(), 4);
        QVERIFY(!child("emojiCategoryView")->isVisible());
        QVERIFY(!placeholder->isVisible());

        _picker->setProperty("searchText", QStringLiteral("email"));
        QCOMPARE(grid->property("count").toInt(), 0);
        QVERIFY(placeholder->isVisible());
        QCOMPARE(placeholder->property("text").toString(), QStringLiteral("No emojis found"));

        _picker->setProperty("searchText", QString());
        QVERIFY(child("emojiCategoryView")->isVisible());
    }

    // Clicking a category shows its list; clicking an emoji emits chosen and records it.
    void pickFromCategory()
    {
        auto *header = child("emojiCategoryView");
        auto *grid = child("emojiGridView");
        QQuickItem *peopleButton = itemAt(header, 1);
        QVERIFY(peopleButton);
        click(peopleButton);
        QTRY_COMPARE(grid->property("count").toInt(), 207);

        // The string form of the signal is needed because chosen belongs to the QML root and has
        // no C++ member to point to. The spy must exist before the click.
        QSignalSpy chosen(_picker, SIGNAL(chosen(QString)));
        QQuickItem *cell = itemAt(grid, 0);
        QVERIFY(cell);
        click(cell);
        QTRY_COMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), textOf("1F600"));

        // A second, separate model sees the pick, so the history is not held by the picker's own
        // instance alone. A size of 1 also shows that the earlier searches recorded nothing.
        EmojiModel model;
        const QVariantList history = model.history();
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().value<Emoji>().shortname, QStringLiteral(":grinning:"));

        // Back to the history: it now shows the emoji just used.
        click(itemAt(header, 0));
        QTRY_COMPARE(grid->property("count").toInt(), 1);
    }
};

VYN_TEST_CLASS(TestEmojiPicker)
#include "testemojipicker.moc"
