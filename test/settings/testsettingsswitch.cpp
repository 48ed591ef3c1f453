/*
 * Tests a settings switch and the styling of settings pages on widgets that are never shown. The
 * switch gets simulated mouse and key input, is asked for its track and knob rectangles, and is
 * painted into an image whose pixels are compared with expected colours, one data row for each
 * combination of checked and enabled. The panel test builds a page with margins and spacings of
 * its own, applies the style, and separates what must change from what must stay. Each test
 * creates its own widgets, so none depends on another having run.
 */
#include "settingspanelstyle.h"
#include "settingsswitch.h"
#include "testregistry.h"

#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

using namespace Vyn;

// Qt Test runs the private slots as test functions and finds colours_data by its name, so it must
// be renamed together with colours.
class TestSettingsSwitch : public QObject
{
    Q_OBJECT

    static QColor pixelOf(SettingsSwitch &settingsSwitch, QPoint point)
    {
        QImage image(settingsSwitch.size(), QImage::Format_ARGB32);
        // A new QImage has undefined pixels. Clearing it, and rendering without
        // DrawWindowBackground, leaves only what the switch paints, so the alpha read back is the
        // switch's own.
        image.fill(Qt::transparent);
        settingsSwitch.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(point);
    }

private Q_SLOTS:
    void togglesLikeACheckableButton()
    {
        SettingsSwitch settingsSwitch;
        QCOMPARE(settingsSwitch.sizeHint(), QSize(30, 16));
        QCOMPARE(settingsSwitch.minimumSizeHint(), QSize(30, 16));
        QCOMPARE(settingsSwitch.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(settingsSwitch.cursor().shape(), Qt::PointingHandCursor);
        // At 30 by 16 the off knob covers 3 to 13 in both directions, so the click at (2, 2)
        // misses it and shows that the area around the knob toggles too.
        settingsSwitch.resize(settingsSwitch.sizeHint());
        QSignalSpy toggled(&settingsSwitch, &QAbstractButton::toggled);

        QTest::mouseClick(&settingsSwitch, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(settingsSwitch.isChecked());
        settingsSwitch.setFocus();
        QTest::keyClick(&settingsSwitch, Qt::Key_Space);
        QVERIFY(!settingsSwitch.isChecked());
        QCOMPARE(toggled.size(), 2);
    }

    void geometry()
    {
        // Spare room is shared on both sides, so an odd surplus gives half-pixel positions.
        const QRectF track = SettingsSwitch::trackRect(QSizeF(33, 19));
        // (33 - 30) / 2 and (19 - 16) / 2 both give 1.5. The knob stays 3 inside the track: 1.5 +
        // 3 = 4.5 when off, 1.5 + 30 - 3 - 10 = 18.5 when on.
        QCOMPARE(track, QRectF(1.5, 1.5, 30, 16));
        QCOMPARE(SettingsSwitch::knobRect(track, false), QRectF(4.5, 4.5, 10, 10));
        QCOMPARE(SettingsSwitch::knobRect(track, true), QRectF(18.5, 4.5, 10, 10));
    }

    void colours_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QPoint>("trackPoint"); // a point of the track away from the knob
        QTest::addColumn<QColor>("trackColour");
        QTest::addColumn<QPoint>("knobPoint");
        QTest::addColumn<int>("knobAlpha");

        QTest::newRow("on") << true << true << QPoint(6, 8) << QColor(0, 103, 158) << QPoint(22, 8) << 255;
        QTest::newRow("off") << false << true << QPoint(24, 8) << QColor(107, 107, 107) << QPoint(8, 8) << 255;
        // 204 is the alpha of the knob alone; the track below raises what the pixel shows, which
        // the test works out itself.
        QTest::newRow("on, disabled") << true << false << QPoint(6, 8) << QColor(0, 103, 158, 115) << QPoint(22, 8) << 204;
        QTest::newRow("off, disabled") << false << false << QPoint(24, 8) << QColor(107, 107, 107, 89) << QPoint(8, 8) << 204;
    }

    void colours()
    {
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QPoint, trackPoint);
        QFETCH(QColor, trackColour);
        QFETCH(QPoint, knobPoint);
        QFETCH(int, knobAlpha);

        SettingsSwitch settingsSwitch;
        settingsSwitch.resize(30, 16);
        settingsSwitch.setChecked(checked);
        settingsSwitch.setEnabled(enabled);

        // Translucent pixels lose a little precision to premultiplied storage.
        const QColor track = pixelOf(settingsSwitch, trackPoint);
        const auto near = [](int a, int b) { return qAbs(a - b) <= 2; };
        QVERIFY2(near(track.red(), trackColour.red()) && near(track.green(), trackColour.green())
                     && near(track.blue(), trackColour.blue()) && near(track.alpha(), trackColour.alpha()),
                 qPrintable(track.name(QColor::HexArgb)));
        // The knob lies over the track: their alphas add up as "source over" does.
        const QColor knob = pixelOf(settingsSwitch, knobPoint);
        // On and disabled gives 204 + 115 * 51 / 255 = 227; off and disabled gives 204 + 17 = 221,
        // the division dropping 0.8. An opaque knob gives 255 over either track.
        const int composed = knobAlpha + trackColour.alpha() * (255 - knobAlpha) / 255;
        QVERIFY2(qAbs(knob.alpha() - composed) <= 3, qPrintable(QString::number(knob.alpha())));
        // A disabled knob lets the track's colour through, so pure white can only be expected of
        // an enabled one.
        if (enabled)
            QCOMPARE(knob.rgb(), qRgb(255, 255, 255));
    }

    void panelStyle()
    {
        QWidget page;
        auto *pageLayout = new QVBoxLayout(&page);
        pageLayout->setContentsMargins(5, 5, 5, 5);
        // The counterpart of the spin box in the group box: it shows that the style leaves
        // controls outside a group box alone.
        auto *outsideSpin = new QSpinBox;
        pageLayout->addWidget(outsideSpin);

        auto *groupBox = new QGroupBox;
        pageLayout->addWidget(groupBox);
        auto *panelLayout = new QVBoxLayout(groupBox);
        // The margins of 7, 5 and 3 differ from each other and from the styled values, so a layout
        // wrongly changed or wrongly skipped shows up.
        panelLayout->setContentsMargins(7, 7, 7, 7);
        panelLayout->setSpacing(7);
        auto *row = new QHBoxLayout;
        panelLayout->addLayout(row);
        auto *spin = new QSpinBox;
        auto *settingsSwitch = new SettingsSwitch;
        row->addWidget(spin);
        row->addWidget(settingsSwitch);
        auto *form = new QFormLayout;
        form->setContentsMargins(3, 3, 3, 3);
        form->setSpacing(3);
        panelLayout->addLayout(form);
        auto *separator = new QFrame;
        // Both frames are horizontal lines and differ only in name. The one whose name ends in
        // "Separator" is restyled, while "SeparatorLine" must keep its shape.
        separator->setObjectName(QStringLiteral("existingFolderLimitSeparator"));
        separator->setFrameShape(QFrame::HLine);
        panelLayout->addWidget(separator);
        auto *notSeparator = new QFrame;
        notSeparator->setObjectName(QStringLiteral("SeparatorLine"));
        notSeparator->setFrameShape(QFrame::HLine);
        panelLayout->addWidget(notSeparator);

        // A null page has to be accepted; nothing is compared here, a crash would fail the test.
        SettingsPanelStyle::apply(nullptr);
        for (int round = 0; round < 2; ++round) { // a second call leaves what the first set
            SettingsPanelStyle::apply(&page);

            QCOMPARE(pageLayout->contentsMargins(), QMargins(5, 5, 5, 5));
            QCOMPARE(outsideSpin->maximumHeight(), QWIDGETSIZE_MAX);
            QCOMPARE(panelLayout->contentsMargins(), QMargins());
            QCOMPARE(panelLayout->spacing(), 0);
            // The padding sits on the row, not on the group box's layout, which drops to zero. The
            // nested form keeps its own margins.
            QCOMPARE(row->contentsMargins(), QMargins(12, 12, 12, 12));
            QCOMPARE(row->spacing(), 8);
            QCOMPARE(form->contentsMargins(), QMargins(3, 3, 3, 3));
            QCOMPARE(separator->frameShape(), QFrame::NoFrame);
            QCOMPARE(separator->minimumHeight(), 1);
            QCOMPARE(separator->maximumHeight(), 1);
            QCOMPARE(separator->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            QCOMPARE(notSeparator->frameShape(), QFrame::HLine);
            QCOMPARE(spin->minimumHeight(), 20);
            QCOMPARE(spin->maximumHeight(), 20);
            QCOMPARE(spin->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
            QCOMPARE(settingsSwitch->minimumSize(), QSize(30, 16));
            QCOMPARE(settingsSwitch->maximumSize(), QSize(30, 16));
        }
    }
};

VYN_TEST_CLASS(TestSettingsSwitch)
#include "testsettingsswitch.moc"
