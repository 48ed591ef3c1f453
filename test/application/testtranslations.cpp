#include "application.h"
#include "testregistry.h"

#include <QScopeGuard>
#include <QTest>
#include <QTranslator>

// The catalogues that the build makes, where the program looks for them.
class TestTranslations : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    /// English texts are their own translation, except for the numbers in them: "%n file(s)".
    void englishCatalogueGivesPluralForms_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << 1 << QStringLiteral("1 notification");
        QTest::newRow("several") << 3 << QStringLiteral("3 notifications");
    }
    void englishCatalogueGivesPluralForms()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QTranslator catalogue;
        const QString folder = Vyn::Application::translationPath();
        QVERIFY2(catalogue.load(QStringLiteral("client_en"), folder), qPrintable(folder));
        QVERIFY(QCoreApplication::installTranslator(&catalogue));
        const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&catalogue); });
        QCOMPARE(QCoreApplication::translate("Vyn::User", "%n notification(s)", nullptr, count), text);
    }
};

VYN_TEST_CLASS(TestTranslations)
#include "testtranslations.moc"
