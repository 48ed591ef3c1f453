#pragma once

// Header only: it needs the client's GUI library (the SVG image provider), which the fixture
// library itself does not link.

#include "quickitems.h"
#include "tray/svgimageprovider.h"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace Vyn::Test {

/**
 * One QML window of the client on an engine of its own, as window tests need it: the engine finds
 * the theme ("qrc:/qml/theme") and the modules below "qrc:/qt/qml", draws theme icons in any
 * colour ("svgimage-custom-color"), and keeps every QML warning, so that a test can fail on them.
 * The window goes before the engine.
 *
 *     void init() { m_quick = std::make_unique<QuickWindowFixture>(); QVERIFY(m_quick->open(url, {...})); }
 *     void cleanup() { QVERIFY2(m_quick->warnings.isEmpty(), ...); m_quick.reset(); }
 */
class QuickWindowFixture
{
public:
    QuickWindowFixture()
        : engine(std::make_unique<QQmlEngine>())
    {
        engine->addImportPath(QStringLiteral("qrc:/qml/theme"));
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
        QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError> &errors) {
            for (const QQmlError &error : errors)
                warnings.append(error.toString());
        });
    }

    ~QuickWindowFixture() { window.reset(); }

    QuickWindowFixture(const QuickWindowFixture &) = delete;
    QuickWindowFixture &operator=(const QuickWindowFixture &) = delete;

    /// Creates the window from @p source with these initial properties, shows it and waits until
    /// it is exposed. False, with the component's errors logged, when any of that fails.
    [[nodiscard]] bool open(const QUrl &source, const QVariantMap &properties)
    {
        QQmlComponent component(engine.get(), source);
        return show(component, properties);
    }

    /// The same for a window written as QML text (e.g. a module's type by its import).
    [[nodiscard]] bool openQml(const QByteArray &qml, const QVariantMap &properties)
    {
        QQmlComponent component(engine.get());
        component.setData(qml, QUrl());
        return show(component, properties);
    }

    /// The window's items with that object name, in the order of the item tree.
    [[nodiscard]] QList<QQuickItem *> items(const QString &objectName) const
    {
        return window ? quickItemsNamed(window->contentItem(), objectName) : QList<QQuickItem *>();
    }

    /// The window's first item with that object name; null when there is none.
    [[nodiscard]] QQuickItem *item(const QString &objectName) const
    {
        return window ? firstQuickItemNamed(window->contentItem(), objectName) : nullptr;
    }

    /// Whether the window has an item with that object name and it is visible.
    [[nodiscard]] bool shown(const QString &objectName) const
    {
        QQuickItem *found = item(objectName);
        return found && found->isVisible();
    }

    /// The warnings, one a line, for QVERIFY2.
    [[nodiscard]] QByteArray warningText() const { return warnings.join(QLatin1Char('\n')).toUtf8(); }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QStringList warnings;

private:
    [[nodiscard]] bool show(QQmlComponent &component, const QVariantMap &properties)
    {
        QObject *created = component.createWithInitialProperties(properties);
        if (!created) {
            qWarning() << component.errors();
            return false;
        }
        window.reset(qobject_cast<QQuickWindow *>(created));
        if (!window) {
            delete created;
            return false;
        }
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
};

} // namespace Vyn::Test
