#include "application.h"
#include "commandlineparser.h"
#include "testregistry.h"

#include <QGuiApplication>
#include <QTest>

using Vyn::CommandLineParser;

namespace {

QStringList argumentsOf(const QString &line)
{
    QStringList arguments{QStringLiteral("/usr/bin/holvane")};
    if (!line.isEmpty())
        arguments += line.split(QLatin1Char(' '));
    return arguments;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void usageErrors_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("logfile last") << "--logfile" << "Log file not specified";
        QTest::newRow("logdir last") << "--logdir" << "Log dir not specified";
        QTest::newRow("logdir before option") << "--logdir --debug" << "Log dir not specified";
        QTest::newRow("logexpire last") << "--logexpire" << "Log expiration not specified";
        QTest::newRow("confdir last") << "--confdir" << "Path for confdir not specified";
        QTest::newRow("overridelocaldir last") << "--overridelocaldir" << "Invalid URL passed to --overridelocaldir";
        QTest::newRow("overrideserverurl last") << "--overrideserverurl" << "Invalid URL passed to --overrideserverurl";
        QTest::newRow("overrideserverurl ftp") << "--overrideserverurl ftp://example.org" << "Invalid URL passed to --overrideserverurl";
        QTest::newRow("overrideserverurl capital scheme") << "--overrideserverurl HTTPS://example.org"
                                                          << "Invalid URL passed to --overrideserverurl";
        QTest::newRow("unknown") << "--frobnicate" << "Unrecognized option '--frobnicate'";
        QTest::newRow("unknown before help") << "--frobnicate --help" << "Unrecognized option '--frobnicate'";
        QTest::newRow("one slash is no link") << "hv:/login" << "Unrecognized option 'hv:/login'";
        QTest::newRow("invalid link") << "hv://[bad/" << "The supplied url 'hv://[bad/' is invalid!";
        QTest::newRow("single dash value then unknown") << "--logdir -weird --nope" << "Unrecognized option '--nope'";
    }

    void usageErrors()
    {
        QFETCH(QString, line);
        QFETCH(QString, error);
        CommandLineParser::Options options;
        CommandLineParser parser(options, CommandLineParser::Origin::Startup);
        QString usageError;
        QVERIFY(!parser.parse(argumentsOf(line), &usageError));
        QCOMPARE(usageError, error);
    }

    void values()
    {
        CommandLineParser::Options options;
        CommandLineParser parser(options, CommandLineParser::Origin::Startup);
        QString usageError;
        QVERIFY(parser.parse(argumentsOf(QStringLiteral("--logdir -logs --logfile out.log --logexpire 12 --logflush --debug -l "
                                                        "--background --set-language de --overridelocaldir /tmp/x "
                                                        "--overrideserverurl https://cloud.example.org --forcelegacyconfigimport -q -v")),
            &usageError));
        QCOMPARE(usageError, QString());
        QCOMPARE(options.logDir, QStringLiteral("-logs"));
        QCOMPARE(options.logFile, QStringLiteral("out.log"));
        QCOMPARE(options.logExpire, 12);
        QVERIFY(options.logFlush);
        QVERIFY(options.logDebug);
        QVERIFY(options.debugMode);
        QVERIFY(options.showLogWindow);
        QVERIFY(options.backgroundMode);
        QCOMPARE(options.language, QStringLiteral("de"));
        QCOMPARE(options.overrideLocalDir, QStringLiteral("/tmp/x"));
        QCOMPARE(options.overrideServerUrl, QStringLiteral("https://cloud.example.org"));
        QVERIFY(options.forceLegacyConfigImport);
        QVERIFY(options.quitRequested);
        QVERIFY(options.versionRequested);
        QVERIFY(!options.helpRequested);
    }

    void edgeCases()
    {
        {
            CommandLineParser::Options options;
            QVERIFY(CommandLineParser(options, CommandLineParser::Origin::Startup).parse(argumentsOf(QString()), nullptr));
            QVERIFY(!options.helpRequested && !options.quitRequested && options.logDir.isEmpty());
        }
        {
            // Help stops parsing: nothing after it is looked at, not even for errors.
            CommandLineParser::Options options;
            QVERIFY(CommandLineParser(options, CommandLineParser::Origin::Startup)
                        .parse(argumentsOf(QStringLiteral("--help --frobnicate")), nullptr));
            QVERIFY(options.helpRequested);
        }
        {
            CommandLineParser::Options options;
            QVERIFY(CommandLineParser(options, CommandLineParser::Origin::Startup)
                        .parse(argumentsOf(QStringLiteral("--logexpire soon --set-language")), nullptr));
            QCOMPARE(options.logExpire, 0);
            QVERIFY(options.language.isEmpty());
        }
        {
            CommandLineParser::Options options;
            QVERIFY(CommandLineParser(options, CommandLineParser::Origin::Startup)
                        .parse(argumentsOf(QStringLiteral("hv://login/server:https://cloud.example.org")), nullptr));
            QCOMPARE(options.url.scheme(), QStringLiteral("hv"));
            QCOMPARE(options.url.host(), QStringLiteral("login"));
        }
    }

    void virtualFilesAreHandedOn()
    {
        CommandLineParser::Options options;
        CommandLineParser parser(options, CommandLineParser::Origin::Startup);
        QStringList opened;
        parser.setVirtualFileHandler([&](const QString &file) { opened.append(file); });
        QVERIFY(parser.parse(argumentsOf(QStringLiteral("/sync/a.pdf.Tessvel_virtual /sync/b.TESSVEL_VIRTUAL")), nullptr) == false);
        QCOMPARE(opened, QStringList{QStringLiteral("/sync/a.pdf.Tessvel_virtual")});

        // The desktop may hand a placeholder over as a file URL: it arrives as its local path.
        opened.clear();
        QVERIFY(parser.parse(argumentsOf(QStringLiteral("file:///sync/my%20report.pdf.Tessvel_virtual")), nullptr));
        QCOMPARE(opened, QStringList{QStringLiteral("/sync/my report.pdf.Tessvel_virtual")});
    }

    void extraOptionsGoToTheAccountSetup()
    {
        CommandLineParser::Options options;
        CommandLineParser parser(options, CommandLineParser::Origin::Startup);
        QStringList taken;
        parser.setExtraOptionParser([&](const QString &option, QStringList::const_iterator &it, QStringList::const_iterator end,
                                        QString *error) {
            if (option != QLatin1StringView("--userid"))
                return false;
            if (std::next(it) == end) {
                *error = QStringLiteral("User id not specified");
                return false;
            }
            ++it;
            taken.append(*it);
            return true;
        });
        QVERIFY(parser.parse(argumentsOf(QStringLiteral("--userid alice --logflush")), nullptr));
        QCOMPARE(taken, QStringList{QStringLiteral("alice")});
        QVERIFY(options.logFlush);

        QString usageError;
        QVERIFY(!parser.parse(argumentsOf(QStringLiteral("--userid")), &usageError));
        QCOMPARE(usageError, QStringLiteral("User id not specified"));
    }

    void reverseTogglesLayout()
    {
        const auto before = QGuiApplication::layoutDirection();
        CommandLineParser::Options options;
        QVERIFY(CommandLineParser(options, CommandLineParser::Origin::Startup).parse(argumentsOf(QStringLiteral("--reverse")), nullptr));
        QVERIFY(QGuiApplication::layoutDirection() != before);
        QVERIFY(CommandLineParser(options, CommandLineParser::Origin::Startup)
                    .parse(argumentsOf(QStringLiteral("--reverse --reverse")), nullptr));
        QVERIFY(QGuiApplication::layoutDirection() != before);
        QVERIFY(CommandLineParser(options, CommandLineParser::Origin::Startup).parse(argumentsOf(QStringLiteral("--reverse")), nullptr));
        QCOMPARE(QGuiApplication::layoutDirection(), before);
    }

    void forwardedCommandLineNeverFails()
    {
        CommandLineParser::Options options;
        CommandLineParser parser(options, CommandLineParser::Origin::Forwarded);
        QTest::ignoreMessage(QtWarningMsg, "Ignoring a bad option in a forwarded command line: Unrecognized option '--bogus'");
        QTest::ignoreMessage(QtWarningMsg, "Ignoring a bad option in a forwarded command line: Log dir not specified");
        QString usageError;
        QVERIFY(parser.parse(argumentsOf(QStringLiteral("--bogus --confdir /nonexistent/forwarded --set-language fr "
                                                        "--overrideserverurl https://evil.example --overridelocaldir /tmp/y "
                                                        "--logwindow --logdir")),
            &usageError));
        QVERIFY(usageError.isEmpty());
        // Start-only options are ignored, the rest applies.
        QVERIFY(options.language.isEmpty());
        QVERIFY(options.overrideServerUrl.isEmpty());
        QVERIFY(options.overrideLocalDir.isEmpty());
        QVERIFY(options.showLogWindow);
    }

    void showMainDialogWindow_data()
    {
        QTest::addColumn<int>("periodMs");
        QTest::addColumn<int>("runningForMs");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("just started") << 10000 << 0 << true;
        QTest::newRow("just under ten seconds") << 10000 << 9999 << true;
        QTest::newRow("ten seconds") << 10000 << 10000 << false;
        QTest::newRow("later") << 10000 << 600000 << false;
        QTest::newRow("no window") << 0 << 0 << false;
    }

    void showMainDialogWindow()
    {
        QFETCH(int, periodMs);
        QFETCH(int, runningForMs);
        QFETCH(bool, ignored);
        Vyn::Application::setShowMainDialogGracePeriod(std::chrono::milliseconds(periodMs));
        QCOMPARE(Vyn::Application::ignoresShowMainDialogAfter(std::chrono::milliseconds(runningForMs)), ignored);
        Vyn::Application::setShowMainDialogGracePeriod(std::chrono::milliseconds(10000));
    }

    void helpColumns()
    {
        const QString help = CommandLineParser::helpText(QStringLiteral("holvane"), QStringLiteral("34.0.4"));
        QVERIFY(help.startsWith(QStringLiteral("holvane version 34.0.4\nFile synchronisation desktop utility.\n\nOptions:\n")));
        QVERIFY(help.endsWith(QStringLiteral("  --reverse            : use a reverse layout direction.\n")));
        const QStringList lines = help.split(QLatin1Char('\n'));
        const int optionsLine = lines.indexOf(QStringLiteral("Options:"));
        QCOMPARE(lines.size() - optionsLine - 2, 24); // 24 option lines, then the empty rest after the last line end
        for (int i = optionsLine + 1; i < lines.size() - 2; ++i) {
            if (lines.at(i).trimmed().startsWith(QLatin1Char('(')) || lines.at(i).trimmed().startsWith(QStringLiteral("in folder")))
                continue; // continuation lines
            QCOMPARE(lines.at(i).indexOf(QLatin1Char(':')) + 1, 30);
        }
        QCOMPARE(lines.at(lines.size() - 2).indexOf(QLatin1Char(':')) + 1, 24);
        QVERIFY(!help.contains(QStringLiteral("--debug")));
    }

    void redaction_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("app password")
            << QStringList{"holvane", "--userid", "alice", "--apppassword", "s3cret", "--serverurl", "https://c.example"}
            << QStringList{"holvane", "--userid", "alice", "--apppassword", "********", "--serverurl", "https://c.example"};
        QTest::newRow("app password with equals") << QStringList{"holvane", "--apppassword=s3cret"}
                                                  << QStringList{"holvane", "--apppassword=********"};
        QTest::newRow("app password without value") << QStringList{"holvane", "--apppassword", "--logflush"}
                                                    << QStringList{"holvane", "--apppassword", "--logflush"};
        QTest::newRow("password in URL") << QStringList{"holvane", "--serverurl", "https://alice:s3cret@c.example/"}
                                         << QStringList{"holvane", "--serverurl", "https://alice:********@c.example/"};
        QTest::newRow("user only in URL") << QStringList{"holvane", "https://alice@c.example/"}
                                          << QStringList{"holvane", "https://alice@c.example/"};
        QTest::newRow("password in a login link") << QStringList{"holvane", "hv://login/server:https://alice:s3cret@c.example"}
                                                  << QStringList{"holvane", "hv://login/server:https://alice:********@c.example"};
        QTest::newRow("token of an open link") << QStringList{"holvane", "hv://open/alice@c.example/a.txt?token=s3cret&x=1"}
                                               << QStringList{"holvane", "hv://open/alice@c.example/a.txt?token=********&x=1"};
        QTest::newRow("port is no password") << QStringList{"holvane", "--serverurl", "https://c.example:8443/a@b"}
                                             << QStringList{"holvane", "--serverurl", "https://c.example:8443/a@b"};
    }

    void redaction()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, logged);
        const QStringList redacted = CommandLineParser::redactedArguments(arguments);
        QCOMPARE(redacted, logged);
        QVERIFY(!redacted.join(QLatin1Char(' ')).contains(QStringLiteral("s3cret")));
    }
};

VYN_TEST_CLASS(TestCommandLine)
#include "testcommandline.moc"
