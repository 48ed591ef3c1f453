/*
 * Checks the recipient value object without any server. The first test covers how type and label
 * combine into the display text; the other two follow the icon from a plain URL to a coloured one.
 * Colouring has to be switched on first, and after that updateIconUrl() rebuilds the coloured URL
 * and tells whether it changed.
 */
#include "testregistry.h"

#include "filedetails/sharee.h"
#include "libsync/theme.h"

#include <QTest>

using namespace Vyn;

/// A share recipient: how it names itself and its icon in the theme's colour.
class TestSharee : public QObject
{
    Q_OBJECT

    static QString themeColour() { return Theme::instance()->darkMode() ? QStringLiteral("white") : QStringLiteral("black"); }

private Q_SLOTS:
    void format_data()
    {
        QTest::addColumn<Sharee::Type>("type");
        QTest::addColumn<QString>("format");
        QTest::newRow("user") << Sharee::User << QStringLiteral("Ann");
        QTest::newRow("group") << Sharee::Group << QStringLiteral("Ann (group)");
        QTest::newRow("email") << Sharee::Email << QStringLiteral("Ann (email)");
        QTest::newRow("federated") << Sharee::Federated << QStringLiteral("Ann (remote)");
        QTest::newRow("team") << Sharee::Team << QStringLiteral("Ann (team)");
        QTest::newRow("conversation") << Sharee::Room << QStringLiteral("Ann (conversation)");
        QTest::newRow("invalid") << Sharee::Invalid << QStringLiteral("Ann");
        QTest::newRow("global lookup") << Sharee::LookupServerSearch << QStringLiteral("Ann");
        // The value 3 is expected to fall back to the bare label, like the types that have no
        // suffix.
        QTest::newRow("outside the kinds") << Sharee::Type(3) << QStringLiteral("Ann");
    }
    void format()
    {
        QFETCH(Sharee::Type, type);
        QFETCH(QString, format);
        // The id "ann" and the label "Ann" differ in case only, which shows that format() uses the
        // label and shareWith() the id.
        const Sharee sharee(QStringLiteral("ann"), QStringLiteral("Ann"), type);
        QCOMPARE(sharee.format(), format);
        QCOMPARE(sharee.type(), type);
        QCOMPARE(sharee.shareWith(), QStringLiteral("ann"));
    }

    void iconTakesTheThemesColour()
    {
        // Both the colour folder and the trailing colour are stripped:
        // "theme/white/user-group.svg/white" is stored as "theme/user-group.svg".
        Sharee sharee(QStringLiteral("team"), QStringLiteral("Team"), Sharee::Team, QStringLiteral(":/client/theme/white/user-group.svg/white"));
        QCOMPARE(sharee.iconUrl(), QStringLiteral(":/client/theme/user-group.svg"));
        QVERIFY(sharee.iconUrlColoured().isEmpty()); // not kept colourful yet
        QVERIFY(!sharee.updateIconUrl());

        sharee.setIsIconColourful(true);
        // The coloured URL is the provider prefix, the plain URL, a slash and the colour, so it
        // ends in ".svg/white" in dark mode and ".svg/black" otherwise.
        const QString coloured = QStringLiteral("image://svgimage-custom-color/:/client/theme/user-group.svg/") + themeColour();
        QCOMPARE(sharee.iconUrlColoured(), coloured);
        QVERIFY(!sharee.updateIconUrl()); // the theme did not change
        // Switching it on twice must not append the colour a second time.
        sharee.setIsIconColourful(true);
        QCOMPARE(sharee.iconUrlColoured(), coloured);

        // A new plain icon waits for the next update.
        sharee.setIconUrl(QStringLiteral("email.svg"));
        QCOMPARE(sharee.iconUrlColoured(), coloured);
        // True means the coloured URL changed, here because the plain icon did.
        QVERIFY(sharee.updateIconUrl());
        QCOMPARE(sharee.iconUrlColoured(), QStringLiteral("image://svgimage-custom-color/email.svg/") + themeColour());
    }

    // Without a plain URL there is nothing to colour, so the result stays empty instead of
    // becoming a prefix with a bare colour.
    void withoutIconNeverColoured()
    {
        Sharee sharee(QStringLiteral("ann"), QStringLiteral("Ann"), Sharee::User);
        sharee.setIsIconColourful(true);
        QVERIFY(!sharee.updateIconUrl());
        QVERIFY(sharee.iconUrlColoured().isEmpty());
    }
};

VYN_TEST_CLASS(TestSharee)
#include "testsharee.moc"
