#include "accountsetupcommandlinemanager.h"
#include "application.h"
#include "testregistry.h"

#include <QTest>

using namespace Vyn;

// The account set-up options of the command line and the start-up decisions that need no process.
class TestAccountSetupOptions : public QObject
{
    Q_OBJECT

    struct Parsed
    {
        bool allTaken = true;
        QString error;
        QStringList leftOver;
    };

    static Parsed parse(AccountSetupCommandLineManager *manager, const QStringList &words)
    {
        Parsed parsed;
        for (auto it = words.cbegin(); it != words.cend(); ++it) {
            QString error;
            if (!manager->parseCommandlineOption(*it, it, words.cend(), &error)) {
                parsed.allTaken = false;
                if (!error.isEmpty())
                    parsed.error = error;
                parsed.leftOver.append(*it);
            }
        }
        return parsed;
    }

private Q_SLOTS:
    void cleanup() { AccountSetupCommandLineManager::destroy(); }

    void testMissingValue_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("error");
        QTest::newRow("userid last") << QStringList{"--userid"} << QStringLiteral("userid not specified");
        QTest::newRow("userid followed by an option") << QStringList{"--userid", "--serverurl", "http://h"} << QStringLiteral("userid not specified");
        QTest::newRow("apppassword") << QStringList{"--apppassword"} << QStringLiteral("apppassword not specified");
        QTest::newRow("serverurl") << QStringList{"--serverurl"} << QStringLiteral("serverurl not specified");
        QTest::newRow("localdirpath") << QStringList{"--localdirpath", "--x"} << QStringLiteral("basedir not specified");
        QTest::newRow("remotedirpath") << QStringList{"--remotedirpath"} << QStringLiteral("remotedir not specified");
        QTest::newRow("isvfsenabled") << QStringList{"--isvfsenabled"} << QStringLiteral("isvfsenabled not specified");
    }

    void testMissingValue()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, error);
        auto it = words.cbegin();
        QString message;
        QVERIFY(!AccountSetupCommandLineManager::instance()->parseCommandlineOption(*it, it, words.cend(), &message));
        QCOMPARE(message, error);
        // The word that follows is not consumed.
        QCOMPARE(it, words.cbegin());
    }

    void testOtherOptionsAreLeftAlone()
    {
        const QStringList words{"--logdebug", "--UserId", "x"};
        auto it = words.cbegin();
        QString message = QStringLiteral("untouched");
        QVERIFY(!AccountSetupCommandLineManager::instance()->parseCommandlineOption(*it, it, words.cend(), &message));
        QCOMPARE(message, QStringLiteral("untouched"));
        ++it;
        QVERIFY(!AccountSetupCommandLineManager::instance()->parseCommandlineOption(*it, it, words.cend(), &message));
        QCOMPARE(message, QStringLiteral("untouched"));
    }

    void testCompleteness_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("complete");
        QTest::newRow("user and url") << QStringList{"--userid", "alice", "--serverurl", "https://cloud.example.org"} << true;
        QTest::newRow("everything") << QStringList{"--userid", "a", "--apppassword", "p", "--serverurl", "http://127.0.0.1:8080",
                                                   "--localdirpath", "/tmp/x", "--remotedirpath", "/r", "--isvfsenabled", "1"}
                                    << true;
        QTest::newRow("user only") << QStringList{"--userid", "alice"} << false;
        QTest::newRow("url only") << QStringList{"--serverurl", "https://cloud.example.org"} << false;
        QTest::newRow("invalid url") << QStringList{"--userid", "alice", "--serverurl", "http://exa mple.org"} << false;
    }

    void testCompleteness()
    {
        QFETCH(QStringList, words);
        QFETCH(bool, complete);
        auto *manager = AccountSetupCommandLineManager::instance();
        const Parsed parsed = parse(manager, words);
        QVERIFY(parsed.allTaken);
        QCOMPARE(manager->isCommandLineParsed(), complete);
    }

    void testVfsSwitch_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("1") << QStringLiteral("1") << true;
        QTest::newRow("2") << QStringLiteral("2") << true;
        QTest::newRow("0") << QStringLiteral("0") << false;
        QTest::newRow("yes") << QStringLiteral("yes") << false;
    }

    void testVfsSwitch()
    {
        QFETCH(QString, value);
        QFETCH(bool, enabled);
        auto *manager = AccountSetupCommandLineManager::instance();
        QVERIFY(parse(manager, {QStringLiteral("--isvfsenabled"), value}).allTaken);
        QCOMPARE(manager->isVfsEnabled(), enabled);
    }

    void testDestroyStartsEmpty()
    {
        QVERIFY(parse(AccountSetupCommandLineManager::instance(), {"--userid", "a", "--serverurl", "https://h"}).allTaken);
        QVERIFY(AccountSetupCommandLineManager::instance()->isCommandLineParsed());
        AccountSetupCommandLineManager::destroy();
        QVERIFY(!AccountSetupCommandLineManager::instance()->isCommandLineParsed());
    }

    void testIncompleteSetupDoesNotStart()
    {
        auto *manager = AccountSetupCommandLineManager::instance();
        QVERIFY(parse(manager, {"--userid", "a", "--isvfsenabled", "1"}).allTaken);
        QVERIFY(!manager->setupAccountFromCommandLine());
        QVERIFY(!manager->isVfsEnabled()); // cleared either way
    }

    void testEmptyAccountCheck_data()
    {
        QTest::addColumn<bool>("hasAccounts");
        QTest::addColumn<bool>("handlingLoginUri");
        QTest::addColumn<int>("action");
        QTest::newRow("account") << true << false << int(Application::EmptyAccountCheck::KeepWaiting);
        QTest::newRow("account, login link") << true << true << int(Application::EmptyAccountCheck::KeepWaiting);
        QTest::newRow("no account, login link") << false << true << int(Application::EmptyAccountCheck::SkipOnce);
        QTest::newRow("no account") << false << false << int(Application::EmptyAccountCheck::StartWizard);
    }

    void testEmptyAccountCheck()
    {
        QFETCH(bool, hasAccounts);
        QFETCH(bool, handlingLoginUri);
        QFETCH(int, action);
        QCOMPARE(int(Application::emptyAccountCheck(hasAccounts, handlingLoginUri)), action);
    }
};

VYN_TEST_CLASS(TestAccountSetupOptions)
#include "testaccountsetupoptions.moc"
