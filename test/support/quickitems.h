#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <QWindow>

namespace Vyn::Test {

/// Appends @p item and every item below it that carries @p objectName to @p found, in the order
/// of the item tree.
inline void collectQuickItems(QQuickItem *item, const QString &objectName, QList<QQuickItem *> *found)
{
    if (item->objectName() == objectName)
        found->append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collectQuickItems(child, objectName, found);
}

/// The items from @p root down that carry @p objectName, in the order of the item tree; none
/// without a root.
inline QList<QQuickItem *> quickItemsNamed(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> found;
    if (root)
        collectQuickItems(root, objectName, &found);
    return found;
}

/// The first item from @p root down that carries @p objectName; null when there is none.
inline QQuickItem *firstQuickItemNamed(QQuickItem *root, const QString &objectName)
{
    const auto found = quickItemsNamed(root, objectName);
    return found.isEmpty() ? nullptr : found.constFirst();
}

/// The live top-level Qt Quick windows with that object name, after pending deletions ran.
inline QList<QQuickWindow *> windowsNamed(const QString &objectName)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<QQuickWindow *> result;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (auto *quickWindow = qobject_cast<QQuickWindow *>(window); quickWindow && quickWindow->objectName() == objectName)
            result.append(quickWindow);
    }
    return result;
}

/// Types @p text into the window one key click per character.
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace Vyn::Test
