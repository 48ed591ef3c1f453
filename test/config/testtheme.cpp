/*
 * Checks what the Theme singleton offers the interface: names, icons, status texts, colour
 * helpers, build-style switches and server overrides. Images are compared as rendered pixels and
 * links as exact strings, while signals are counted with spies. The theme is shared by the whole
 * process, so cases that change a setting remember the old value, or rely on a known default, and
 * put it back at the end. The colour helpers are static and get their colour or palette as an
 * argument; dark mode instead follows the application palette.
 */
#include "libsync/theme.h"
#include "testregistry.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namesAndVersion()
    {
        const Theme *theme = Theme::instance();
        QCOMPARE(Theme::instance(), theme);
        QCOMPARE(theme->appName(), QStringLiteral("holvane"));
        QCOMPARE(theme->appNameGUI(), QStringLiteral("Holvane"));
        QCOMPARE(theme->configFileName(), QStringLiteral("holvane.cfg"));
        QCOMPARE(theme->version(), QStringLiteral("34.0.4"));
        // The line break right after the number makes the match exact: "34.0.40" would not pass.
        QVERIFY(theme->versionSwitchOutput().startsWith(QStringLiteral("Holvane version 34.0.4\n")));
        QVERIFY(theme->about().contains(QStringLiteral("34.0.4")));
        QVERIFY(QUrl(theme->helpUrl()).isValid());
    }

    void iconUrlsExistAndDiffer()
    {
        const Theme *theme = Theme::instance();
        const QList<QUrl> urls{theme->ok(), theme->sync(), theme->pause(), theme->warning(), theme->error(), theme->offline(),
            theme->folderOffline(), theme->syncStatusOk(), theme->statusOnlineImageSource(), theme->statusAwayImageSource(),
            theme->statusBusyImageSource(), theme->statusDoNotDisturbImageSource(), theme->statusInvisibleImageSource()};
        // Equal URLs collapse in the set, so its size tells how many images differ. Of the 13 URLs
        // at least 12 must be distinct.
        QSet<QUrl> distinct;
        for (const QUrl &url : urls) {
            QCOMPARE(url.scheme(), QStringLiteral("qrc"));
            // QFile does not understand qrc URLs. It wants the resource path with a leading colon,
            // so "qrc:/a.svg" is looked up as ":/a.svg".
            QVERIFY2(QFile::exists(QLatin1Char(':') + url.path()), qPrintable(url.toString()));
            // Stable between calls: the models compare them to emit only on change.
            distinct.insert(url);
        }
        QCOMPARE(theme->ok(), Theme::instance()->ok());
        QVERIFY(distinct.size() >= urls.size() - 1); // the sync-status "ok" may share the ok image
        for (const char *colour : {"black", "white", "colored"}) {
            // themePrefix() is already a path QFile accepts, unlike the URLs above, and so needs
            // no conversion.
            QVERIFY(QFile::exists(theme->themePrefix() + QLatin1String(colour) + QStringLiteral("/state-ok.svg")));
        }
        QVERIFY(!theme->applicationIcon().isNull());
        QVERIFY(!theme->folderOfflineIcon(true).isNull());
    }

    void statusIconsAndTexts()
    {
        Theme *theme = Theme::instance();
        // QIcon has no equality operator, so icons are rendered at 16x16 and their pixels
        // compared.
        const auto image = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
        QSet<QString> texts;
        // Covers the status values 0 to 9 by cast. The set keeps only distinct texts, so a size of
        // 10 proves that no two statuses share a header. A new status needs both the bound and
        // that number raised.
        for (int i = 0; i <= 9; ++i) {
            const auto status = SyncResult::Status(i);
            QVERIFY(!theme->syncStateIcon(status, true).isNull());
            QVERIFY(!theme->folderStateIcon(status).isNull());
            texts.insert(theme->statusHeaderText(status));
        }
        QCOMPARE(texts.size(), 10);
        QVERIFY(image(theme->syncStateIcon(SyncResult::Success)) != image(theme->syncStateIcon(SyncResult::Error)));
        QVERIFY(image(theme->syncStateIcon(SyncResult::Success)) != image(theme->syncStateIcon(SyncResult::Problem)));
        // An abort in progress deliberately looks the same as a pause.
        QCOMPARE(image(theme->syncStateIcon(SyncResult::Paused)), image(theme->syncStateIcon(SyncResult::SyncAbortRequested)));
        QCOMPARE(image(theme->folderStateIcon(SyncResult::SyncRunning)), image(theme->syncStateIcon(SyncResult::SyncRunning)));

        // The tray uses the monochrome set when asked to; folder rows keep their colours.
        const bool mono = theme->systrayUseMonoIcons();
        theme->setSystrayUseMonoIcons(false);
        const QImage coloured = image(theme->syncStateIcon(SyncResult::Success, true));
        theme->setSystrayUseMonoIcons(true);
        QVERIFY(image(theme->syncStateIcon(SyncResult::Success, true)) != coloured);
        QCOMPARE(image(theme->syncStateIcon(SyncResult::Success, false)), coloured);
        theme->setSystrayUseMonoIcons(mono);
    }

    void monoIconsSignal()
    {
        Theme *theme = Theme::instance();
        QSignalSpy spy(theme, &Theme::systrayUseMonoIconsChanged);
        const bool start = theme->systrayUseMonoIcons();
        // Setting the value already in force must stay silent; only a real change emits.
        theme->setSystrayUseMonoIcons(start);
        QCOMPARE(spy.count(), 0);
        theme->setSystrayUseMonoIcons(!start);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), !start);
        QCOMPARE(theme->systrayUseMonoIcons(), !start);
        // Restoring the start value is itself a change, hence the second signal.
        theme->setSystrayUseMonoIcons(start);
        QCOMPARE(spy.count(), 2);
    }

    void isDarkColor_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("dark");
        QTest::newRow("black") << QColor(Qt::black) << true;
        QTest::newRow("white") << QColor(Qt::white) << false;
        QTest::newRow("dark grey") << QColor(0x33, 0x33, 0x33) << true;
        QTest::newRow("light grey") << QColor(0xcc, 0xcc, 0xcc) << false;
        // Blue (0,0,255) and yellow (255,255,0) have the same HSV value and the same HSL
        // lightness, so neither measure could separate these two rows. The channels have to be
        // weighted by how bright they look.
        QTest::newRow("pure blue looks dark") << QColor(Qt::blue) << true;
        QTest::newRow("yellow looks light") << QColor(Qt::yellow) << false;
    }
    void isDarkColor()
    {
        QFETCH(QColor, color);
        QFETCH(bool, dark);
        QCOMPARE(Theme::isDarkColor(color), dark);
    }

    // The source image is the black variant, so on a light window it can stay dark, but on a dark
    // one it has to be recoloured. Only the Window role differs between the palettes, which makes
    // it the role that decides.
    void colorAwareIcon()
    {
        const QString path = Theme::instance()->themePrefix() + QStringLiteral("black/state-pause.svg");
        QPalette light;
        light.setColor(QPalette::Window, Qt::white);
        QPalette dark;
        dark.setColor(QPalette::Window, Qt::black);
        const QImage onLight = Theme::createColorAwareIcon(path, light).pixmap(16, 16).toImage();
        const QImage onDark = Theme::createColorAwareIcon(path, dark).pixmap(16, 16).toImage();
        // A point inside the circle, away from the pause bars.
        QVERIFY(qGray(onLight.pixel(3, 8)) < 64);
        QVERIFY(qGray(onDark.pixel(3, 8)) > 192);
        // Recolouring must not alter the shape: the corner keeps the same transparency in both
        // versions.
        QCOMPARE(qAlpha(onDark.pixel(0, 0)), qAlpha(onLight.pixel(0, 0)));
        QVERIFY(Theme::createColorAwareIcon(QStringLiteral(":/missing.svg"), light).isNull());
    }

    // The style goes directly after the tag name and replaces an existing style attribute.
    // Quoting, missing quotes and the case of the tag are kept as written, and text without a link
    // stays untouched.
    void replaceLinkColor_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain link") << "See <a href=\"https://x\">this</a>."
                                    << "See <a style=\"color:#c1c8e6;\" href=\"https://x\">this</a>.";
        QTest::newRow("styled link is restyled")
            << "<a style='color:#000000;' href='y'>y</a>" << "<a style=\"color:#c1c8e6;\" href='y'>y</a>";
        QTest::newRow("two links") << "<a href=a>a</a><A HREF=b>b</A>"
                                   << "<a style=\"color:#c1c8e6;\" href=a>a</a><A style=\"color:#c1c8e6;\" HREF=b>b</A>";
        QTest::newRow("no link") << "no <b>link</b>" << "no <b>link</b>";
    }
    void replaceLinkColor()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Edits the string in place. The colour components are those of #c1c8e6 in the expected
        // texts.
        Theme::replaceLinkColorString(text, QColor(0xc1, 0xc8, 0xe6));
        QCOMPARE(text, expected);
        // Applying it twice gives the same text.
        Theme::replaceLinkColorString(text, QColor(0xc1, 0xc8, 0xe6));
        QCOMPARE(text, expected);
    }

    void switchesAreSettable()
    {
        Theme *theme = Theme::instance();
        // Count closes the enumeration and is not a switch, so the loop stops before it and picks
        // up newly added switches unaided. Flipping the current value works whatever the default
        // is.
        for (int i = 0; i < int(Theme::Switch::Count); ++i) {
            const auto which = Theme::Switch(i);
            const bool original = theme->switchValue(which);
            theme->setSwitch(which, !original);
            QCOMPARE(theme->switchValue(which), !original);
            theme->setSwitch(which, original);
        }
        const bool branded = theme->isBranded();
        // isBranded() must read the same stored switch, not a constant of its own.
        theme->setSwitch(Theme::Switch::IsBranded, !branded);
        QCOMPARE(theme->isBranded(), !branded);
        theme->setSwitch(Theme::Switch::IsBranded, branded);
    }

    void overrideServers()
    {
        Theme *theme = Theme::instance();
        // Relies on an empty default, so the case clears the URL again at the end.
        QVERIFY(theme->overrideServerUrl().isEmpty());
        theme->setOverrideServerUrl(QStringLiteral("https://cloud.example.com"));
        theme->setForceOverrideServerUrl(true);
        QCOMPARE(theme->overrideServerUrl(), QStringLiteral("https://cloud.example.com"));
        QVERIFY(theme->forceOverrideServerUrl());
        QVERIFY(!theme->multipleOverrideServers());
        // The setting holds either a plain URL or a JSON array of named servers. Only an array
        // that parses counts as several servers: "[not json" starts like one but does not.
        theme->setOverrideServerUrl(QStringLiteral("[{\"name\":\"A\",\"url\":\"https://a\"},{\"name\":\"B\",\"url\":\"https://b\"}]"));
        QVERIFY(theme->multipleOverrideServers());
        theme->setOverrideServerUrl(QStringLiteral("[not json"));
        QVERIFY(!theme->multipleOverrideServers());
        theme->setOverrideServerUrl(QString());
        theme->setForceOverrideServerUrl(false);
    }

    void darkModeFollowsPalette()
    {
        Theme *theme = Theme::instance();
        QSignalSpy spy(theme, &Theme::darkModeChanged);
        const QPalette original = QGuiApplication::palette();
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        QPalette light = original;
        light.setColor(QPalette::Window, QColor(0xf0, 0xf0, 0xf0));

        // The palette at the start is unknown, so the theme is first brought to light. Whether
        // that emits depends on the earlier state, hence the spy is cleared before the change that
        // counts.
        QGuiApplication::setPalette(light);
        theme->systemPaletteHasChanged();
        QVERIFY(!theme->darkMode());
        spy.clear();
        QGuiApplication::setPalette(dark);
        theme->systemPaletteHasChanged();
        QVERIFY(theme->darkMode());
        QCOMPARE(spy.count(), 1);
        // The palette is the same as at the previous call, so dark mode does not change and the
        // count stays at 1.
        theme->systemPaletteHasChanged();
        QCOMPARE(spy.count(), 1);
        // The palette belongs to the whole application; the theme is told again so that its dark
        // mode matches the restored colours.
        QGuiApplication::setPalette(original);
        theme->systemPaletteHasChanged();
    }
};

VYN_TEST_CLASS(TestTheme)
#include "testtheme.moc"
