#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace Vyn {

/// One category of the emoji picker: the emoji shown on its button and its name.
struct EmojiCategory
{
    QString emoji;
    QString label;
};

/**
 * The picker's category strip: the nine rows of the static `categories` list, the used-emoji
 * history first and then the eight built-in lists. Role 0 is the category's emoji, role 1 its
 * name, which is what EmojiModel::setCategory takes.
 */
class EmojiCategoriesModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    enum Roles {
        EmojiRole = 0,
        LabelRole = 1,
    };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// Built at load together with the emoji lists (see emojimodel.cpp); never changed.
    static const std::vector<EmojiCategory> categories;
};

} // namespace Vyn
