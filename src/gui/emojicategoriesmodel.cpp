/*
 * Serves the static category list read-only: roleNames() gives QML the names of the roles, and
 * data() turns a row and a role into a string.
 */
#include "emojicategoriesmodel.h"

namespace Vyn {

int EmojiCategoriesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: the rows have no children of their own.
    if (parent.isValid()) {
        return 0;
    }
    return int(categories.size());
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    // Refuses an index that belongs to another model, such as a proxy, or lies past the last
    // category.
    if (!index.isValid() || index.model() != this || index.row() >= int(categories.size())) {
        return {};
    }
    const auto &category = categories.at(size_t(index.row()));
    switch (role) {
    case EmojiRole:
        return category.emoji;
    case LabelRole:
        return category.label;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return {
        {EmojiRole, QByteArrayLiteral("emoji")},
        {LabelRole, QByteArrayLiteral("label")},
    };
}

} // namespace Vyn
