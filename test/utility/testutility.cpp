/*
 * Checks the Utility helpers for text, URLs, paths, conflict file names, command line options and
 * autostart entries, mostly by comparing the result for each table row with a literal expectation.
 * Slots with rows get them from the _data method of the same name. Most slots only call functions
 * that compute a value. The launch-on-startup slots go further: they write desktop entries below
 * the configuration directory and read them back, and one changes an environment variable for its
 * duration. The number formatting slot also sets the default locale, which stays set for later
 * slots.
 */
#include "csync/utility.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;

class TestUtility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << QStringLiteral("folder") << QStringLiteral("folder");
        QTest::newRow("markup") << QStringLiteral("<b>x</b>") << QStringLiteral("&lt;b&gt;x&lt;/b&gt;");
        // The ampersand in the text becomes "&amp;" just once; those that belong to the other
        // entities are not escaped again.
        QTest::newRow("ampersand and quotes") << QStringLiteral("a & \"b\"") << QStringLiteral("a &amp; &quot;b&quot;");
    }
    void escape()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(Utility::escape(text), escaped);
    }

    // Whichever side brings a slash, or both or neither, exactly one must end up between base and
    // path.
    void concatUrlPath_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("leading slash") << "https://cloud.example.com" << "/index.php/204" << "https://cloud.example.com/index.php/204";
        QTest::newRow("no leading slash") << "https://cloud.example.com" << "index.php/s/abc" << "https://cloud.example.com/index.php/s/abc";
        QTest::newRow("base with path") << "https://example.com/cloud" << "ocs/v2.php/apps" << "https://example.com/cloud/ocs/v2.php/apps";
        // Both sides bring a slash here; plain joining would give "cloud//remote.php".
        QTest::newRow("base with slash, path with slash") << "https://example.com/cloud/" << "/remote.php/dav" << "https://example.com/cloud/remote.php/dav";
        // An empty path adds nothing, not even a trailing slash.
        QTest::newRow("empty path keeps the url") << "https://example.com/cloud" << "" << "https://example.com/cloud";
        QTest::newRow("port and user kept") << "http://user@127.0.0.1:8080" << "status.php" << "http://user@127.0.0.1:8080/status.php";
    }
    void concatUrlPath()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(Utility::concatUrlPath(QUrl(base), path).toString(), expected);
        // The base may also be passed as a string and must lead to the same URL.
        QCOMPARE(Utility::concatUrlPath(base, path).toString(), expected);
    }

    void concatUrlPathQuery()
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        // The value holds a space and an ampersand. Unless the ampersand is encoded, it would end
        // this item and start another named "c".
        query.addQueryItem(QStringLiteral("t"), QStringLiteral("a b&c"));
        const QUrl url = Utility::concatUrlPath(QUrl(QStringLiteral("https://example.com/cloud")), QStringLiteral("/ocs"), query);
        QCOMPARE(url.path(), QStringLiteral("/cloud/ocs"));
        // Parsing the finished URL again shows that the items survive encoding, which a look at
        // the original query object would not.
        const QUrlQuery back(url);
        QCOMPARE(back.queryItemValue(QStringLiteral("format")), QStringLiteral("json"));
        QCOMPARE(back.queryItemValue(QStringLiteral("t"), QUrl::FullyDecoded), QStringLiteral("a b&c"));
    }

    // Units step by 1024. Values below ten show one decimal, larger ones none, and plain bytes are
    // never given a decimal.
    void octetsToString_data()
    {
        QTest::addColumn<qint64>("octets");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("bytes") << qint64(999) << QStringLiteral("999 B");
        QTest::newRow("one KB") << qint64(1024) << QStringLiteral("1.0 KB");
        QTest::newRow("one and a half KB") << qint64(1536) << QStringLiteral("1.5 KB");
        // 10230 bytes are about 9.99 KB. One decimal would round that to "10.0", so the choice of
        // format has to take the rounding into account and give "10 KB".
        QTest::newRow("rounds to ten") << qint64(10 * 1024 - 10) << QStringLiteral("10 KB");
        QTest::newRow("whole KB") << qint64(500 * 1024) << QStringLiteral("500 KB");
        QTest::newRow("MB") << qint64(5) * 1024 * 1024 << QStringLiteral("5.0 MB");
        // The first factor is already qint64, so the product is computed in 64 bits; as int it
        // would overflow.
        QTest::newRow("GB") << qint64(42) * 1024 * 1024 * 1024 << QStringLiteral("42 GB");
        QTest::newRow("TB") << qint64(3) * 1024 * 1024 * 1024 * 1024 << QStringLiteral("3.0 TB");
        // TB is the largest unit, so the number simply grows and gets a thousands separator.
        QTest::newRow("beyond TB") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << QStringLiteral("2,048 TB");
    }
    void octetsToString()
    {
        QFETCH(qint64, octets);
        QFETCH(QString, text);
        // The decimal point and the thousands comma depend on the locale. Fixing it keeps the
        // expected texts valid on machines with other settings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(Utility::octetsToString(octets), text);
    }

    void durationToDescriptiveString1_data()
    {
        QTest::addColumn<quint64>("msecs");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << QStringLiteral("0 seconds");
        QTest::newRow("one second") << quint64(1000) << QStringLiteral("1 second");
        QTest::newRow("seconds") << quint64(42 * 1000) << QStringLiteral("42 seconds");
        QTest::newRow("one minute") << quint64(60 * 1000) << QStringLiteral("1 minute");
        // 150 seconds are 2.5 minutes, which is rounded up to 3 and not cut to 2.
        QTest::newRow("rounded minutes") << quint64(150 * 1000) << QStringLiteral("3 minutes");
        QTest::newRow("hours") << quint64(2 * 3600 * 1000) << QStringLiteral("2 hours");
        QTest::newRow("days") << quint64(3) * 24 * 3600 * 1000 << QStringLiteral("3 days");
        // 65 days are a little over two months, and the 400 days of the next row a little over one
        // year; the remainder is not shown.
        QTest::newRow("months") << quint64(65) * 24 * 3600 * 1000 << QStringLiteral("2 months");
        QTest::newRow("year") << quint64(400) * 24 * 3600 * 1000 << QStringLiteral("1 year");
    }
    void durationToDescriptiveString1()
    {
        QFETCH(quint64, msecs);
        QFETCH(QString, text);
        QCOMPARE(Utility::durationToDescriptiveString1(msecs), text);
    }

    // The rows give an age in seconds, and a negative one is a time still to come. Ages are cut
    // down to whole units, not rounded.
    void timeAgoInWords_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << qint64(0) << QStringLiteral("Less than a minute ago");
        // Thirty seconds ahead is put down to clocks that differ slightly, while the full hour in
        // the next row counts as the future.
        QTest::newRow("small clock skew") << qint64(-30) << QStringLiteral("Less than a minute ago");
        QTest::newRow("future") << qint64(-3600) << QStringLiteral("in the future");
        QTest::newRow("one minute") << qint64(61) << QStringLiteral("1 minute ago");
        QTest::newRow("minutes") << qint64(59 * 60) << QStringLiteral("59 minutes ago");
        QTest::newRow("hour") << qint64(3600) << QStringLiteral("1 hour ago");
        // 82859 seconds are 59 seconds past 23 hours, so the text stays at 23 hours.
        QTest::newRow("hours") << qint64(23 * 3600 + 59) << QStringLiteral("23 hours ago");
        QTest::newRow("day") << qint64(24 * 3600) << QStringLiteral("1 day ago");
        QTest::newRow("days") << qint64(10 * 24 * 3600) << QStringLiteral("10 days ago");
    }
    void timeAgoInWords()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // A fixed reference makes the first comparison independent of the clock. In the second one
        // a moment passes between the two readings of the time, so rows should not sit just below
        // the next unit.
        const QDateTime reference(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
        QCOMPARE(Utility::timeAgoInWords(reference.addSecs(-secondsAgo), reference), text);
        // Without a reference the current time is used.
        QCOMPARE(Utility::timeAgoInWords(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo)), text);
    }

    void slashHelpers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("noLeading");
        QTest::addColumn<QString>("noTrailing");
        QTest::newRow("bare") << "a/b" << "a/b/" << "a/b" << "a/b";
        // Only the slash at the end in question is removed, and an existing trailing slash is not
        // doubled.
        QTest::newRow("both") << "/a/b/" << "/a/b/" << "a/b/" << "/a/b";
        // The single slash is both leading and trailing, so either removal leaves an empty string.
        QTest::newRow("root") << "/" << "/" << "" << "";
        // An empty path becomes "/" when a trailing slash is asked for, so the result is then the
        // root rather than empty.
        QTest::newRow("empty") << "" << "/" << "" << "";
    }
    void slashHelpers()
    {
        QFETCH(QString, path);
        QFETCH(QString, trailing);
        QFETCH(QString, noLeading);
        QFETCH(QString, noTrailing);
        QCOMPARE(Utility::trailingSlashPath(path), trailing);
        QCOMPARE(Utility::noLeadingSlashPath(path), noLeading);
        QCOMPARE(Utility::noTrailingSlashPath(path), noTrailing);
    }

    void remoteSyncRootRelative_data()
    {
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("relative");
        QTest::newRow("server root") << "/Documents/a.txt" << "/" << "Documents/a.txt";
        QTest::newRow("sub folder") << "/Documents/Work/a.txt" << "/Documents/" << "Work/a.txt";
        QTest::newRow("folder itself") << "/Documents/" << "/Documents/" << "";
        // A path that is not below the root comes back unchanged, and its leading slash tells it
        // apart from a relative result.
        QTest::newRow("outside the root") << "/Photos/a.jpg" << "/Documents/" << "/Photos/a.jpg";
        // The root ends in a slash, so the comparison stops at a whole folder name:
        // "/DocumentsOld/" does not begin with "/Documents/".
        QTest::newRow("name prefix is no parent") << "/DocumentsOld/a.txt" << "/Documents/" << "/DocumentsOld/a.txt";
    }
    void remoteSyncRootRelative()
    {
        QFETCH(QString, full);
        QFETCH(QString, root);
        QFETCH(QString, relative);
        QCOMPARE(Utility::fullRemotePathToRemoteSyncRootRelative(full, root), relative);
    }

    // Rows pair a path with whether it is a conflict copy and with the name of the file it was
    // copied from, which is empty for ordinary files.
    void conflictFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isConflict");
        QTest::addColumn<QString>("base");
        QTest::newRow("plain") << "dir/file.txt" << false << "";
        // The base name results from cutting out the bracketed part together with the space before
        // it, while folder and extension stay.
        QTest::newRow("conflict") << "dir/file (conflicted copy alice 2024-03-01 120000).txt" << true << "dir/file.txt";
        QTest::newRow("conflict without user") << "/abs/file (conflicted copy 2024-03-01 120000).txt" << true << "/abs/file.txt";
        QTest::newRow("no extension") << "Makefile (conflicted copy 2024-03-01 120000)" << true << "Makefile";
        // The older form marks the copy with "_conflict-" and a time stamp before the extension
        // and has to be recognised as well.
        QTest::newRow("legacy form") << "a/b_conflict-20240301-120000.odt" << true << "a/b.odt";
        // Only the last part of the path decides. An ordinary file in a folder that is named like
        // a conflict copy is not one itself.
        QTest::newRow("marker only in the folder name") << "x (conflicted copy 2024-03-01 120000)/file.txt" << false << "";
    }
    void conflictFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, isConflict);
        QFETCH(QString, base);
        QCOMPARE(Utility::isConflictFile(path), isConflict);
        QCOMPARE(QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(path.toUtf8())), base);
    }

    // Names that make it hard to find the place for the conflict marker. Taking the marker out
    // again has to give back exactly the original name.
    void makeConflictFileNameRoundTrip_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("user");
        QTest::newRow("with extension") << "dir/report.odt" << "alice";
        QTest::newRow("no extension") << "dir/README" << "";
        QTest::newRow("dot file") << "dir/.hidden" << "bob";
        // The only dot is in the folder name. Taken for the start of an extension, it would put
        // the marker into the folder part.
        QTest::newRow("dotted folder") << "some.dir/README" << "bob";
        // Slashes in the user name would create further path levels if they were copied into the
        // file name as they are.
        QTest::newRow("slash in user") << "a.txt" << "evil/../user";
    }
    void makeConflictFileNameRoundTrip()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, user);
        const QString conflict = Utility::makeConflictFileName(fileName, QDateTime(QDate(2024, 3, 1), QTime(12, 0)), user);
        QVERIFY(Utility::isConflictFile(conflict));
        // An equal number of slashes shows that the copy stays in the same folder as the original.
        QCOMPARE(conflict.count(QLatin1Char('/')), fileName.count(QLatin1Char('/')));
        QCOMPARE(QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(conflict.toUtf8())), fileName);
    }

    // A file name may have 255 bytes, and the marker has to fit within that, so long names must be
    // shortened. The column keptEnd is what the copy must still end with; empty means that nothing
    // is required.
    void conflictCopyNamesFitTheFileSystem_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("keptEnd");
        QTest::newRow("255 bytes, no extension") << QString(255, QLatin1Char('y')) << QString();
        // The name has 244 bytes and the marker for alice 42, together 286. The stem has to give
        // way by at least 31 bytes so that ".txt" can stay.
        QTest::newRow("long stem keeps its extension") << QStringLiteral("dir/") + QString(240, QLatin1Char('z')) + QStringLiteral(".txt")
                                                       << QStringLiteral(").txt");
        // With 42 bytes for the marker and 4 for ".odt", 209 remain for the stem. That is odd, so
        // a cut by bytes alone would split a two-byte letter; 104 letters, or 208 bytes, fit.
        QTest::newRow("two-byte letters are not split") << QString(125, QChar(0xe9)) + QStringLiteral(".odt") << QStringLiteral(").odt");
        // Each character takes four bytes. Of the 213 bytes left beside the marker, 53 characters
        // use 212, and one more would not fit.
        QTest::newRow("emoji are not split") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(63) << QStringLiteral(")");
        // The extension alone takes 251 bytes, so it cannot be kept whole beside the marker and no
        // particular ending is expected.
        QTest::newRow("long extension") << QStringLiteral("a.") + QString(250, QLatin1Char('x')) << QString();
    }
    void conflictCopyNamesFitTheFileSystem()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, keptEnd);
        const QDateTime when(QDate(2024, 3, 1), QTime(12, 0));
        for (const QString &copy : {Utility::makeConflictFileName(fileName, when, QStringLiteral("alice")),
                                    Utility::makeCaseClashConflictFileName(fileName, when)}) {
            // Only the last part of the path is subject to the limit. Without a slash
            // lastIndexOf() gives -1, and adding 1 takes the whole string.
            const QString name = copy.mid(copy.lastIndexOf(QLatin1Char('/')) + 1);
            // Measured in UTF-8 bytes, because the limit is in bytes and one letter may need
            // several.
            QVERIFY2(name.toUtf8().size() <= 255, qPrintable(QString::number(name.toUtf8().size())));
            QCOMPARE(QString::fromUtf8(name.toUtf8()), name); // whole characters only
            QCOMPARE(copy.section(QLatin1Char('/'), 0, -2), fileName.section(QLatin1Char('/'), 0, -2));
            QVERIFY(copy.endsWith(keptEnd));
        }
        const QString conflict = Utility::makeConflictFileName(fileName, when, QStringLiteral("alice"));
        QVERIFY(Utility::isConflictFile(conflict));
        // The marker has to survive in full. If it were shortened instead of the stem, the copy
        // would no longer be recognised as a conflict file.
        QVERIFY(conflict.contains(QStringLiteral(" (conflicted copy alice 2024-03-01 120000)")));
    }

    void formatFingerprint_data()
    {
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<bool>("colons");
        QTest::addColumn<QString>("text");
        QTest::newRow("colons") << QByteArray("a1b2c3") << true << QStringLiteral("a1:b2:c3");
        QTest::newRow("spaces") << QByteArray("a1b2c3") << false << QStringLiteral("a1 b2 c3");
        // The digits are grouped in pairs from the left, so a leftover digit forms a last group of
        // its own.
        QTest::newRow("odd length keeps the last digit") << QByteArray("a1b") << true << QStringLiteral("a1:b");
        QTest::newRow("empty") << QByteArray() << true << QString();
    }
    void formatFingerprint()
    {
        QFETCH(QByteArray, digest);
        QFETCH(bool, colons);
        QFETCH(QString, text);
        QCOMPARE(Utility::formatFingerprint(digest, colons), text);
    }

    // Options written as "--name=value" are split into two arguments; everything else passes
    // through unchanged.
    void expandCommandLineOptionValues_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expanded");
        QTest::newRow("separate") << QStringList{"holvane", "--logdir", "/tmp"} << QStringList{"holvane", "--logdir", "/tmp"};
        // The split is at the first equals sign only, so the value "/tmp/a=b" keeps its own.
        QTest::newRow("joined") << QStringList{"holvane", "--logdir=/tmp/a=b"} << QStringList{"holvane", "--logdir", "/tmp/a=b"};
        // An empty value still yields an argument of its own. Otherwise the option would take the
        // next argument as its value.
        QTest::newRow("empty value") << QStringList{"--language="} << QStringList{"--language", ""};
        // The second argument contains an equals sign but does not start with two dashes, so it is
        // left whole.
        QTest::newRow("value with equals is kept") << QStringList{"--userid", "a=b"} << QStringList{"--userid", "a=b"};
        QTest::newRow("single dash untouched") << QStringList{"-s=1"} << QStringList{"-s=1"};
    }
    void expandCommandLineOptionValues()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expanded);
        QCOMPARE(Utility::expandCommandLineOptionValues(arguments), expanded);
    }

    void sortFilenames()
    {
        QStringList names{QStringLiteral("file10"), QStringLiteral("File2"), QStringLiteral("file1"), QStringLiteral("apple")};
        Utility::sortFilenames(names);
        // Numbers inside names compare by value and case is ignored: 1, 2, 10. A plain character
        // comparison would put "File2" first and "file10" before any "file2". The extra
        // parentheses keep the commas of the list from splitting the macro's arguments.
        QCOMPARE(names, (QStringList{"apple", "file1", "File2", "file10"}));
    }

    void userAgent()
    {
        const QByteArray agent = Utility::userAgentString();
        QVERIFY(agent.startsWith("Mozilla/5.0"));
        QVERIFY(agent.contains("34.0.4"));
        // The string is meant for an HTTP header, where a line break would end the field.
        QVERIFY(!agent.contains('\n'));
        QVERIFY(!Utility::platformName().isEmpty());
    }

    void launchOnStartup()
    {
        const QString app = QStringLiteral("holvane-test");
        const QString entry = Utility::launchOnStartupEntryPath(app);
        QVERIFY(entry.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")));
        // An entry left by an earlier run would make the next check fail, so the slot starts
        // without one.
        QFile::remove(entry);
        QVERIFY(!Utility::hasLaunchOnStartup(app));

        // The display name contains a line break followed by what looks like a key. Written as it
        // is, it would add "Hidden=true" to the entry and so disable it.
        Utility::setLaunchOnStartup(app, QStringLiteral("Holvane\nHidden=true"), true);
        QVERIFY(Utility::hasLaunchOnStartup(app));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString content = QString::fromUtf8(file.readAll());
        file.close();
        QVERIFY(content.startsWith(QStringLiteral("[Desktop Entry]\n")));
        // A line break in the display name must not add keys to the entry.
        QVERIFY(content.contains(QStringLiteral("\nName=HolvaneHidden=true\n")));
        // The program path is in quotes, so that a path with spaces still counts as one word when
        // the desktop starts it.
        QVERIFY(content.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() + QStringLiteral("\" --background\n")));
        QVERIFY(content.contains(QStringLiteral("\nType=Application\n")));

        // An entry the user disabled in the desktop's settings does not count.
        QVERIFY(file.open(QIODevice::Append));
        file.write("Hidden=true\n");
        file.close();
        QVERIFY(!Utility::hasLaunchOnStartup(app));

        // Enabling it again has to win over the Hidden line that was just appended.
        Utility::setLaunchOnStartup(app, QStringLiteral("Holvane"), true);
        QVERIFY(Utility::hasLaunchOnStartup(app));
        // Switching it off deletes the entry file instead of marking it as hidden.
        Utility::setLaunchOnStartup(app, QStringLiteral("Holvane"), false);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!Utility::hasLaunchOnStartup(app));
        QVERIFY(!Utility::launchOnStartupRequiresApproval());
    }

    void launchOnStartupRejectsPathNames()
    {
        // The application name becomes part of a file name. Seen from the autostart directory,
        // "../escape" would land one level up as escape.desktop, so nothing may be written there.
        Utility::setLaunchOnStartup(QStringLiteral("../escape"), QStringLiteral("x"), true);
        QVERIFY(!QFile::exists(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/escape.desktop")));
        QVERIFY(!Utility::hasLaunchOnStartup(QStringLiteral("../escape")));
    }

    void systemLaunchOnStartup()
    {
        QTemporaryDir systemDir;
        QVERIFY(systemDir.isValid());
        // The environment belongs to the whole process, so the old value is kept and put back at
        // the end for the slots that follow.
        const QByteArray saved = qgetenv("XDG_CONFIG_DIRS");
        // The system-wide autostart entries are looked up below this variable's directories.
        // Pointing it at an empty temporary directory keeps the machine's own entries out of the
        // result.
        qputenv("XDG_CONFIG_DIRS", systemDir.path().toUtf8());
        const QString app = QStringLiteral("holvane-system");
        QVERIFY(!Utility::hasSystemLaunchOnStartup(app));
        QVERIFY(QDir(systemDir.path()).mkpath(QStringLiteral("autostart")));
        QFile entry(systemDir.filePath(QStringLiteral("autostart/holvane-system.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nExec=holvane\n");
        entry.close();
        QVERIFY(Utility::hasSystemLaunchOnStartup(app));
        // The user's own entry is not the system's.
        QVERIFY(!Utility::hasLaunchOnStartup(app));
        qputenv("XDG_CONFIG_DIRS", saved);
    }

    void sandboxAccessIsAlwaysValid()
    {
        const auto scoped = Utility::MacSandboxSecurityScopedAccess::create(QUrl::fromLocalFile(QDir::tempPath()));
        QVERIFY(scoped);
        QVERIFY(scoped->isValid());
        const QByteArray bookmark = Utility::createSecurityScopedBookmarkData(QDir::tempPath());
        QVERIFY(!bookmark.isEmpty());
        // Without a path there is nothing to make a bookmark for, so the result is empty.
        QVERIFY(Utility::createSecurityScopedBookmarkData(QString()).isEmpty());
        // Even empty bookmark data has to yield an object that is valid and not stale, so callers
        // can use the result without a special case for this platform.
        for (const QByteArray &data : {bookmark, QByteArray()}) {
            const auto persistent = Utility::MacSandboxPersistentAccess::createFromBookmarkData(data);
            QVERIFY(persistent);
            QVERIFY(persistent->isValid());
            QVERIFY(!persistent->isStale());
        }
    }

    void fileNamesEqual()
    {
        // Dot-dot parts are resolved before comparing, so two spellings of one path are equal; the
        // next line shows that a difference in case still counts.
        QVERIFY(Utility::fileNamesEqual(QStringLiteral("/a/b/../c"), QStringLiteral("/a/c")));
        QVERIFY(!Utility::fileNamesEqual(QStringLiteral("/a/C"), QStringLiteral("/a/c")));
        QVERIFY(!Utility::fsCasePreserving());
        // The root directory is no drive partition root, a notion that exists only on Windows.
        QVERIFY(!Utility::isPathWindowsDrivePartitionRoot(QStringLiteral("/")));
    }
};

VYN_TEST_CLASS(TestUtility)
#include "testutility.moc"
