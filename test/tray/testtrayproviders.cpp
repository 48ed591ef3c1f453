#include "testregistry.h"

#include "iconutils.h"
#include "qmltypes.h"
#include "tray/svgimageprovider.h"
#include "wheelhandler.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>

using namespace Vyn;

/// The tray engine's recolouring icon provider and the wheel handler of the QML lists.
class TestTrayProviders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void svgImage_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("icon"); // empty: a null image
        QTest::addColumn<QColor>("color");

        QTest::newRow("red") << QStringLiteral("change.svg/#ff0000") << QStringLiteral("change.svg") << QColor(Qt::red);
        QTest::newRow("no colour is black") << QStringLiteral("change.svg") << QStringLiteral("change.svg") << QColor(Qt::black);
        QTest::newRow("colour name") << QStringLiteral("change.svg/green") << QStringLiteral("change.svg") << QColor(Qt::darkGreen);
        QTest::newRow("extra slashes") << QStringLiteral("//change.svg//#00ff00/") << QStringLiteral("change.svg") << QColor(Qt::green);
        QTest::newRow("not a colour") << QStringLiteral("change.svg/notacolour") << QString() << QColor();
        QTest::newRow("empty") << QString() << QString() << QColor();
        QTest::newRow("a folder is no icon name") << QStringLiteral("a/b.svg/red") << QString() << QColor();
    }
    void svgImage()
    {
        QFETCH(QString, id);
        QFETCH(QString, icon);
        QFETCH(QColor, color);

        Ui::SvgImageProvider provider;
        QSize size;
        if (icon.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "Image id is incorrect!");
        const QImage image = provider.requestImage(id, &size, QSize(16, 16));
        if (icon.isEmpty()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image, Ui::IconUtils::createSvgImageWithCustomColor(icon, color, nullptr, QSize(16, 16)));
    }

    void svgImageWithoutSizeIs64()
    {
        Ui::SvgImageProvider provider;
        QSize size;
        const QImage image = provider.requestImage(QStringLiteral("change.svg/#0000ff"), &size, QSize());
        QCOMPARE(image.size(), QSize(64, 64));
    }

    void wheelScrollsByStepsWithinTheContent()
    {
        QmlTypes::registerAll();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport com.holvane.desktopclient 1.0\n"
                          "Flickable { id: view; width: 100; height: 100; contentHeight: 250; contentWidth: 100\n"
                          "  property alias handler: wheel\n"
                          "  WheelHandler { id: wheel; target: view; verticalStepSize: 40 } }\n",
            QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *view = qobject_cast<QQuickItem *>(object.get());
        auto *handler = object->property("handler").value<WheelHandler *>();
        QVERIFY(handler);

        const auto wheel = [view](QPoint angleDelta, QPoint pixelDelta = {}) {
            QWheelEvent event(QPointF(50, 50), QPointF(50, 50), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view, &event);
        };
        wheel(QPoint(0, -120)); // one notch down
        QCOMPARE(view->property("contentY").toReal(), 40.0);
        wheel(QPoint(0, -360)); // three more, but only 150 pixels are left to show
        QCOMPARE(view->property("contentY").toReal(), 150.0);
        wheel(QPoint(0, 120), QPoint(0, 25)); // a touchpad moves by its pixels
        QCOMPARE(view->property("contentY").toReal(), 125.0);
        QVERIFY(handler->scrollUp(500));
        QCOMPARE(view->property("contentY").toReal(), 0.0);
        QVERIFY(!handler->scrollUp());
    }
};

VYN_TEST_CLASS(TestTrayProviders)
#include "testtrayproviders.moc"
