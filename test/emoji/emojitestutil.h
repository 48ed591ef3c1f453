#pragma once

#include "emoji.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace EmojiTest {

struct ListRef
{
    const char *name;
    const QVariantList *list;
};

/// The eight built-in lists in category order.
const QList<ListRef> &lists();
/// The list named @p name, or nullptr.
const QVariantList *listByName(const QString &name);

/// "U+1F441 U+1F5E8" (or "1F441 1F5E8") -> the text of these code points.
QString textOf(const QString &codePoints);
/// The code points of @p text, as UTF-32.
QList<uint> codePoints(const QString &text);

QStringList shortnames(const QVariantList &emojis);

} // namespace EmojiTest
