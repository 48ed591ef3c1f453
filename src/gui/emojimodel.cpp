#include "emojimodel.h"

#include "emoji.h"
#include "emojidata/emojirows.h"

namespace Vyn {

namespace {

constexpr QLatin1String historyKey("Editor/emojis");

QVariantList buildList(const EmojiRows::RowList &rows)
{
    QVariantList list;
    list.reserve(rows.size);
    for (const auto &row : rows) {
        list.append(QVariant::fromValue(Emoji(QString::fromUtf8(row.unicode), QString::fromUtf8(row.shortname))));
    }
    return list;
}

} // namespace

// The catalogue's static data. All of it is defined in this one file so that it is built at
// load in exactly this order (the categories, then the lists in the order of the picker's
// categories) and torn down at exit in the reverse order. Wrapping the first emoji of
// `people` in a QVariant registers the Vyn::Emoji metatype before main runs, which the
// settings store needs to read the stored history back.
const std::vector<EmojiCategory> EmojiCategoriesModel::categories = {
    {QStringLiteral(u"\u231B\uFE0F"), QStringLiteral("history")},
    {QStringLiteral(u"\U0001F60F"), QStringLiteral("people")},
    {QStringLiteral(u"\U0001F332"), QStringLiteral("nature")},
    {QStringLiteral(u"\U0001F35B"), QStringLiteral("food")},
    {QStringLiteral(u"\U0001F681"), QStringLiteral("activity")},
    {QStringLiteral(u"\U0001F685"), QStringLiteral("travel")},
    {QStringLiteral(u"\U0001F4A1"), QStringLiteral("objects")},
    {QStringLiteral(u"\U0001F523"), QStringLiteral("symbols")},
    {QStringLiteral(u"\U0001F3C1"), QStringLiteral("flags")},
};

const QVariantList EmojiModel::people = buildList(EmojiRows::people);
const QVariantList EmojiModel::nature = buildList(EmojiRows::nature);
const QVariantList EmojiModel::food = buildList(EmojiRows::food);
const QVariantList EmojiModel::activity = buildList(EmojiRows::activity);
const QVariantList EmojiModel::travel = buildList(EmojiRows::travel);
const QVariantList EmojiModel::objects = buildList(EmojiRows::objects);
const QVariantList EmojiModel::symbols = buildList(EmojiRows::symbols);
const QVariantList EmojiModel::flags = buildList(EmojiRows::flags);

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

QVariantList EmojiModel::model() const
{
    if (_category == QLatin1String("history")) {
        return history();
    }
    if (_category == QLatin1String("people")) {
        return people;
    }
    if (_category == QLatin1String("nature")) {
        return nature;
    }
    if (_category == QLatin1String("food")) {
        return food;
    }
    if (_category == QLatin1String("activity")) {
        return activity;
    }
    if (_category == QLatin1String("travel")) {
        return travel;
    }
    if (_category == QLatin1String("objects")) {
        return objects;
    }
    if (_category == QLatin1String("symbols")) {
        return symbols;
    }
    if (_category == QLatin1String("flags")) {
        return flags;
    }
    return history();
}

QAbstractListModel *EmojiModel::emojiCategoriesModel()
{
    return &_emojiCategoriesModel;
}

QVariantList EmojiModel::history() const
{
    return _settings.value(historyKey, QVariantList()).toList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (_category == category) {
        return;
    }
    _category = category;
    Q_EMIT modelChanged();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    const QString unicode = modelData.value<Emoji>().unicode;
    auto list = history();
    list.removeIf([&unicode](const QVariant &entry) { return entry.value<Emoji>().unicode == unicode; });
    list.prepend(modelData);
    _settings.setValue(historyKey, list);
    Q_EMIT historyChanged();
}

} // namespace Vyn
