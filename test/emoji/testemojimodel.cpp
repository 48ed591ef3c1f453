/*
 * Checks how an emoji is streamed, what the fixed category list returns, and how the emoji model
 * picks a list and keeps its history. The tests share one store, the application's default
 * QSettings file, where the history sits under "Editor/emojis". initTestCase() runs first and ends
 * the run unless that file lies below XDG_CONFIG_HOME; init() then empties the store before each
 * test function and each data row. Tests record uses through emojiUsed(), or write the key
 * directly, and read back through model(), history() or the file itself.
 */
#include "emojicategoriesmodel.h"
#include "emojimodel.h"
#include "emojitestutil.h"
#include "testregistry.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QRect>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using EmojiTest::textOf;
using Vyn::Emoji;
using Vyn::EmojiCategoriesModel;
using Vyn::EmojiModel;

namespace {

QVariant emojiVariant(const QString &unicode, const QString &shortname)
{
    return QVariant::fromValue(Emoji(unicode, shortname));
}

// Keeps length and order: an entry of another type still adds a string, because value<Emoji>()
// then gives a default emoji with empty text.
QStringList texts(const QVariantList &emojis)
{
    QStringList result;
    for (const auto &entry : emojis) {
        result.append(entry.value<Emoji>().unicode);
    }
    return result;
}

} // namespace

// The emoji value, the categories model and the emoji model with its stored history.
class TestEmojiModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Both names go into the default settings path, so they must be set before the first
        // QSettings object is made.
        QCoreApplication::setOrganizationName(QStringLiteral("Holvane Emoji Test"));
        QCoreApplication::setApplicationName(QStringLiteral("testemoji"));
        // The history must land in the temporary HOME of this run, never in a real one.
        const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        // With an empty variable the next check would only ask whether the path starts with "/",
        // which an absolute path passes.
        QVERIFY2(!configHome.isEmpty(), "run the test through test/support/isolated.sh");
        // The added slash keeps a sibling out: "/tmp/cfg2/x" starts with "/tmp/cfg" but not with
        // "/tmp/cfg/".
        QVERIFY(QSettings().fileName().startsWith(configHome + QLatin1Char('/')));
    }

    void init()
    {
        QSettings settings;
        // Removing a group takes its child keys along, "Editor/emojis" included. Tests that expect
        // an empty history or an exact length rely on this.
        settings.remove(QStringLiteral("Editor"));
        settings.sync();
    }

    void emojiDefaults()
    {
        const Emoji emoji;
        QVERIFY(emoji.unicode.isEmpty());
        QVERIFY(emoji.shortname.isEmpty());
        QVERIFY(!emoji.isCustom);
        const QMetaObject &meta = Emoji::staticMetaObject;
        QCOMPARE(meta.propertyCount(), 3);
        QCOMPARE(meta.property(0).name(), "unicode");
        QCOMPARE(meta.property(1).name(), "shortname");
        QCOMPARE(meta.property(2).name(), "isCustom");
        // QVariant streams a custom type under its type name, so stored histories carry this
        // string. Under another name, old entries could no longer be read back as emoji.
        QCOMPARE(QMetaType::fromType<Emoji>().name(), "Vyn::Emoji");
    }

    // Writing puts the text and the shortname, nothing else.
    void streamWritesTextAndShortname()
    {
        QByteArray written;
        {
            QDataStream out(&written, QIODevice::WriteOnly);
            // The flag is true on purpose: if it were written too, the bytes would be longer than
            // the two strings below.
            out << Emoji(QStringLiteral("image://emoji/party"), QStringLiteral(":party:"), true);
        }
        QByteArray expected;
        {
            QDataStream out(&expected, QIODevice::WriteOnly);
            out << QStringLiteral("image://emoji/party") << QStringLiteral(":party:");
        }
        QCOMPARE(written, expected);
    }

    void streamReadDerivesCustom_data()
    {
        QTest::addColumn<QString>("unicode");
        QTest::addColumn<bool>("isCustom");
        QTest::newRow("built-in") << textOf("1F600") << false;
        QTest::newRow("image url") << "image://emoji/party" << true;
        QTest::newRow("other case") << "Image://emoji/party" << false;
        QTest::newRow("image elsewhere") << "x image://" << false;
        QTest::newRow("empty") << "" << false;
    }

    void streamReadDerivesCustom()
    {
        QFETCH(QString, unicode);
        QFETCH(bool, isCustom);
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            // The flag passed in is the opposite of the expected one, so a stream that carried it
            // over would fail the last check.
            out << Emoji(unicode, QStringLiteral(":name:"), !isCustom);
        }
        QDataStream in(bytes);
        // The target also starts with the wrong flag and old strings. For "built-in" it goes in as
        // true and must come out false, so reading has to clear the flag as well as set it.
        Emoji read(QStringLiteral("old"), QStringLiteral(":old:"), !isCustom);
        in >> read;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(read.unicode, unicode);
        QCOMPARE(read.shortname, QStringLiteral(":name:"));
        QCOMPARE(read.isCustom, isCustom);
    }

    void categoriesModel()
    {
        EmojiCategoriesModel model;
        // The tester examines the model as soon as it is built and reports broken model rules as
        // failures of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 9);
        QCOMPARE(model.rowCount(QModelIndex()), 9);
        // A flat list: its rows have no children.
        QCOMPARE(model.rowCount(model.index(0)), 0);

        const auto roles = model.roleNames();
        QCOMPARE(roles.size(), 2);
        QCOMPARE(roles.value(0), QByteArray("emoji"));
        QCOMPARE(roles.value(1), QByteArray("label"));

        QCOMPARE(model.data(model.index(0), 0).toString(), textOf("231B FE0F"));
        QCOMPARE(model.data(model.index(0), 1).toString(), QStringLiteral("history"));
        QCOMPARE(model.data(model.index(8), 0).toString(), textOf("1F3C1"));
        QCOMPARE(model.data(model.index(8), 1).toString(), QStringLiteral("flags"));
        // Roles 0 and 1 are the only ones with data, so 2 is the first that must give an invalid
        // variant, even for a valid row.
        QVERIFY(!model.data(model.index(3), 2).isValid());
        QVERIFY(!model.data(model.index(3), Qt::UserRole).isValid());
        QVERIFY(!model.data(QModelIndex(), 0).isValid());
        // Nine rows end at index 8, so index(9) is out of range and comes back as an invalid
        // index.
        QVERIFY(!model.data(model.index(9), 0).isValid());

        // Reading shares the static strings.
        QCOMPARE(model.data(model.index(2), 1).toString().constData(),
                 EmojiCategoriesModel::categories[2].label.constData());
    }

    void emojiModelInterface()
    {
        const QMetaObject &meta = EmojiModel::staticMetaObject;
        const QStringList properties = {"model", "emojiCategoriesModel", "history", "people", "nature", "food",
                                        "activity", "travel", "objects", "symbols", "flags"};
        for (int i = 0; i < properties.size(); ++i) {
            // propertyOffset() skips the properties inherited from QObject, so i = 0 is "model".
            // The check therefore fixes the declaration order too.
            const QMetaProperty property = meta.property(meta.propertyOffset() + i);
            QCOMPARE(QString::fromLatin1(property.name()), properties[i]);
            // Only "model" (0) and "history" (2) change at run time. The others must be declared
            // constant, for example i = 1, "emojiCategoriesModel".
            QCOMPARE(property.isConstant(), i != 0 && i != 2);
            QVERIFY(!property.isWritable());
        }
        EmojiModel model;
        // Two calls must give the same pointer: the model hands out one categories object and does
        // not build a new one per call.
        QCOMPARE(model.emojiCategoriesModel(), model.emojiCategoriesModel());
        QCOMPARE(model.property("emojiCategoriesModel").value<QAbstractListModel *>(), model.emojiCategoriesModel());
        QCOMPARE(model.emojiCategoriesModel()->rowCount(), 9);
    }

    // Each category label selects the list of its name; "history" and unknown names the history.
    void modelByCategory_data()
    {
        // An empty "list" column means that the history is expected instead of a named list.
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("list");
        for (const auto &ref : EmojiTest::lists()) {
            QTest::newRow(ref.name) << QString::fromLatin1(ref.name) << QString::fromLatin1(ref.name);
        }
        QTest::newRow("history") << "history" << "";
        QTest::newRow("capitalised") << "People" << "";
        QTest::newRow("unknown") << "animals" << "";
        QTest::newRow("empty") << "" << "";
    }

    void modelByCategory()
    {
        QFETCH(QString, category);
        QFETCH(QString, list);
        EmojiModel model;
        // One used emoji makes the history recognisable; with an empty one, a fallback to the
        // history would look the same as no list at all.
        model.emojiUsed(emojiVariant(textOf("1F600"), QStringLiteral(":grinning:")));
        model.setCategory(category);
        const QVariantList shown = model.model();
        if (list.isEmpty()) {
            QCOMPARE(texts(shown), QStringList{textOf("1F600")});
        } else {
            const QVariantList *expected = EmojiTest::listByName(list);
            QCOMPARE(shown.size(), expected->size());
            // Equal data pointers show that the static list itself is shared, which equal contents
            // would not prove.
            QCOMPARE(shown.constData(), expected->constData());
        }
    }

    void categoryLabelsSelectLists()
    {
        EmojiModel model;
        auto *categories = model.emojiCategoriesModel();
        // Row 0 is "history" and has no static list, so the rows are shifted by one: row 1 pairs
        // with lists().at(0), and row 8, "flags", with at(7).
        for (int row = 1; row < categories->rowCount(); ++row) {
            const QString label = categories->data(categories->index(row), 1).toString();
            model.setCategory(label);
            QCOMPARE(model.model().constData(), EmojiTest::lists().at(row - 1).list->constData());
        }
    }

    void setCategorySignals()
    {
        EmojiModel model;
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        QSignalSpy historyChanged(&model, &EmojiModel::historyChanged);
        // A new model already shows the history, so choosing it again changes nothing and must
        // stay silent.
        model.setCategory(QStringLiteral("history"));
        QCOMPARE(modelChanged.size(), 0);
        model.setCategory(QStringLiteral("food"));
        QCOMPARE(modelChanged.size(), 1);
        model.setCategory(QStringLiteral("food"));
        QCOMPARE(modelChanged.size(), 1);
        // An unknown name still counts as a change from "food" and is signalled. What is shown
        // then is the history, empty here.
        model.setCategory(QStringLiteral("no such category"));
        QCOMPARE(modelChanged.size(), 2);
        QVERIFY(model.model().isEmpty());
        QCOMPARE(historyChanged.size(), 0);
    }

    void emptyHistory()
    {
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
        QVERIFY(model.model().isEmpty());
        QVERIFY(model.property("history").toList().isEmpty());
    }

    void emojiUsedKeepsOneEntryPerText()
    {
        EmojiModel model;
        QSignalSpy historyChanged(&model, &EmojiModel::historyChanged);
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        const QString a = textOf("1F600");
        const QString b = textOf("2764");
        const QString c = textOf("1F1FA 1F1F8");

        model.emojiUsed(emojiVariant(a, QStringLiteral(":grinning:")));
        model.emojiUsed(emojiVariant(b, QStringLiteral(":heart:")));
        model.emojiUsed(emojiVariant(c, QStringLiteral(":flag_us:")));
        // The newest use comes first, so a, b, c reads back as c, b, a.
        QCOMPARE(texts(model.history()), QStringList({c, b, a}));
        QCOMPARE(historyChanged.size(), 3);
        QCOMPARE(modelChanged.size(), 0);

        // Using one again moves it to the front; the length stays.
        model.emojiUsed(emojiVariant(a, QStringLiteral(":grinning:")));
        QCOMPARE(texts(model.history()), QStringList({a, c, b}));
        QCOMPARE(historyChanged.size(), 4);
    }

    void emojiUsedDropsEveryEntryWithTheText()
    {
        const QString a = textOf("1F600");
        const QString b = textOf("2764");
        {
            QSettings settings;
            // The list is written directly because emojiUsed() would not leave two entries with
            // the same text.
            settings.setValue(QStringLiteral("Editor/emojis"),
                              QVariantList{emojiVariant(a, QStringLiteral(":old_name:")), emojiVariant(b, QStringLiteral(":heart:")),
                                           emojiVariant(a, QStringLiteral(":another_name:")), QVariant(42)});
        }
        EmojiModel model;
        model.emojiUsed(emojiVariant(a, QStringLiteral(":grinning:")));
        const QVariantList history = model.history();
        // Four entries, less both with text a, plus the new one, make three. The text alone
        // decides, so the differing shortnames do not save the old ones.
        QCOMPARE(history.size(), 3);
        QCOMPARE(history.at(0).value<Emoji>().shortname, QStringLiteral(":grinning:"));
        QCOMPARE(history.at(1).value<Emoji>().unicode, b);
        // An entry that holds no emoji counts as one with empty strings: it stays.
        QCOMPARE(history.at(2), QVariant(42));
    }

    void emojiUsedWithoutEmojiCountsAsEmpty()
    {
        EmojiModel model;
        model.emojiUsed(emojiVariant(QString(), QStringLiteral(":blank:")));
        model.emojiUsed(emojiVariant(textOf("1F600"), QStringLiteral(":grinning:")));
        // A plain string reads as an emoji with empty text, so it replaces the ":blank:" entry,
        // whose text is empty too. The variant itself is stored unchanged, leaving two entries.
        model.emojiUsed(QVariant(QStringLiteral("not an emoji")));
        const QVariantList history = model.history();
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.at(0), QVariant(QStringLiteral("not an emoji")));
        QCOMPARE(history.at(1).value<Emoji>().shortname, QStringLiteral(":grinning:"));
    }

    void historyHasNoLengthLimit()
    {
        EmojiModel model;
        for (const auto &element : EmojiModel::flags) {
            model.emojiUsed(element);
        }
        // Equal sizes also need each flag to have its own text, since a repeated one would be
        // merged. The last flag used ends up first.
        QCOMPARE(model.history().size(), EmojiModel::flags.size());
        QCOMPARE(model.history().first().value<Emoji>().shortname, QStringLiteral(":flag_zw:"));
    }

    void viewOfHistoryIsNotRefreshed()
    {
        EmojiModel model;
        const QVariantList before = model.model();
        QSignalSpy modelChanged(&model, &EmojiModel::modelChanged);
        model.emojiUsed(EmojiModel::food.first());
        // No signal comes although the history is the list on show. A view gets the new entry only
        // when it reads model() again, as the last line does.
        QCOMPARE(modelChanged.size(), 0);
        QVERIFY(before.isEmpty());
        QCOMPARE(model.model().size(), 1);
    }

    // A stored value of the wrong type must not break the model: QVariant::toList() gives an empty
    // list for a rectangle.
    void nonListValueGivesEmptyHistory()
    {
        // A rectangle survives the settings file as such and is no list.
        QSettings().setValue(QStringLiteral("Editor/emojis"), QRect(1, 2, 3, 4));
        EmojiModel model;
        QVERIFY(model.history().isEmpty());
    }

    // The history goes through the application's default settings file and comes back,
    // custom emoji recognised by their "image://" text.
    void historyRoundTripThroughSettingsFile()
    {
        const QString fileName = QSettings().fileName();
        {
            // The model is destroyed at the end of this block, so what is read later cannot come
            // from its own members.
            auto model = std::make_unique<EmojiModel>();
            model->emojiUsed(EmojiModel::symbols.first());
            model->emojiUsed(emojiVariant(QStringLiteral("Image://emoji/upper"), QStringLiteral(":upper:")));
            model->emojiUsed(QVariant::fromValue(Emoji(QStringLiteral("image://emoji/party"), QStringLiteral(":party:"), true)));
            model->emojiUsed(EmojiModel::objects.last());
        }
        QSettings().sync();
        QVERIFY2(QFile::exists(fileName), qPrintable(fileName));

        // Parse a copy of the file, past the in-process cache of the original, as another
        // process would.
        const QString copy = fileName + QStringLiteral(".copy");
        // QFile::copy() does not overwrite. A copy can be left behind when a check below fails,
        // because the function then returns before its own removal.
        QFile::remove(copy);
        QVERIFY(QFile::copy(fileName, copy));
        const QVariantList stored = QSettings(copy, QSettings::NativeFormat).value(QStringLiteral("Editor/emojis")).toList();
        QCOMPARE(stored.size(), 4);
        // The type is checked first because value<Emoji>() would quietly give an empty emoji for
        // an entry of another type.
        QCOMPARE(stored.at(0).metaType(), QMetaType::fromType<Emoji>());
        QCOMPARE(stored.at(0).value<Emoji>().shortname, QStringLiteral(":rainbow_flag:"));
        QFile::remove(copy);

        EmojiModel model;
        const QVariantList history = model.history();
        // Newest first again: rainbow flag, party, upper, and the first symbol, used earliest, at
        // index 3.
        QCOMPARE(history.size(), 4);
        const auto rainbow = history.at(0).value<Emoji>();
        QCOMPARE(rainbow.unicode, textOf("1F3F3 1F308"));
        QCOMPARE(rainbow.shortname, QStringLiteral(":rainbow_flag:"));
        QVERIFY(!rainbow.isCustom);
        const auto party = history.at(1).value<Emoji>();
        QCOMPARE(party.shortname, QStringLiteral(":party:"));
        QVERIFY(party.isCustom);
        QVERIFY(!history.at(2).value<Emoji>().isCustom);
        const auto eye = history.at(3).value<Emoji>();
        QCOMPARE(eye.unicode, textOf("1F441 1F5E8"));
        QVERIFY(!eye.isCustom);
    }

    void instancesShareTheStore()
    {
        EmojiModel first;
        EmojiModel second;
        first.emojiUsed(EmojiModel::people.first());
        second.emojiUsed(EmojiModel::nature.first());
        // Both models are alive while the other one writes, so equal histories show that neither
        // works from a private copy taken when it was built.
        QCOMPARE(texts(first.history()), texts(second.history()));
        QCOMPARE(first.history().size(), 2);
    }
};

// The moc output included below needs the full class definition, because the class with Q_OBJECT
// lives in this source file and not in a header. Keep it after the class.
VYN_TEST_CLASS(TestEmojiModel)
#include "testemojimodel.moc"
