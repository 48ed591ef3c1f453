#pragma once

#include "emojicategoriesmodel.h"

#include <QObject>
#include <QSettings>
#include <QVariantList>

namespace Vyn {

/**
 * The emoji picker's data: the emoji of the chosen category, the category strip's model, the
 * eight built-in lists and the history of used emoji.
 *
 * The history lives under "Editor/emojis" in the application's default settings store (the one
 * keyed by the organisation and application names), newest first, one entry per emoji text and
 * without a length limit. It is read afresh on every request, so several pickers share it.
 */
class EmojiModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people READ peopleList CONSTANT)
    Q_PROPERTY(QVariantList nature READ natureList CONSTANT)
    Q_PROPERTY(QVariantList food READ foodList CONSTANT)
    Q_PROPERTY(QVariantList activity READ activityList CONSTANT)
    Q_PROPERTY(QVariantList travel READ travelList CONSTANT)
    Q_PROPERTY(QVariantList objects READ objectsList CONSTANT)
    Q_PROPERTY(QVariantList symbols READ symbolsList CONSTANT)
    Q_PROPERTY(QVariantList flags READ flagsList CONSTANT)

public:
    explicit EmojiModel(QObject *parent = nullptr);

    /// The emoji of the current category; the history for "history" and for any unknown name.
    QVariantList model() const;
    QAbstractListModel *emojiCategoriesModel();

    Q_INVOKABLE QVariantList history() const;
    /// Makes @p category the current one; emits modelChanged only when it changes.
    Q_INVOKABLE void setCategory(const QString &category);
    /// Moves the emoji in @p modelData to the front of the history, dropping every other entry
    /// with the same text.
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

    // The built-in lists, each element a QVariant holding an Emoji. They are built once at load
    // and only read afterwards; every reader gets an implicitly shared copy.
    static const QVariantList people;
    static const QVariantList nature;
    static const QVariantList food;
    static const QVariantList activity;
    static const QVariantList travel;
    static const QVariantList objects;
    static const QVariantList symbols;
    static const QVariantList flags;

Q_SIGNALS:
    void historyChanged();
    void modelChanged();

private:
    QVariantList peopleList() const { return people; }
    QVariantList natureList() const { return nature; }
    QVariantList foodList() const { return food; }
    QVariantList activityList() const { return activity; }
    QVariantList travelList() const { return travel; }
    QVariantList objectsList() const { return objects; }
    QVariantList symbolsList() const { return symbols; }
    QVariantList flagsList() const { return flags; }

    QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

} // namespace Vyn
