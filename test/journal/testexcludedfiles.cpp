/*
 * Checks which paths ExcludedFiles leaves out, given patterns from files, patterns added by hand
 * and the built-in ones. The two table-driven tests take their rows from the slot of the same name
 * ending in _data, which Qt Test runs first, and check one path per row. The other tests cover
 * folders found on disk, the deletable mark and reloading. Pattern files are written by writeFile
 * into one shared temporary folder and take part once addExcludeFilePath and then
 * reloadExcludeFiles were called, whereas manual patterns are expected to work without a reload.
 */
#include "csync/excludedfiles.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Vyn;

class TestExcludedFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Returns an empty path when the file can't be opened; QVERIFY can't be used here, as it
    // returns without a value. The file is closed on return, so its content is on disk before the
    // caller reloads. Truncating lets a test write the same name again with shorter content.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = _dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write(content);
        return path;
    }

private Q_SLOTS:
    void matching_data()
    {
        QTest::addColumn<QByteArray>("patterns");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("excluded");

        // In the file the escaped line reads \#hash, as C++ takes one of the backslashes. The
        // blank last line must not act as a pattern, or the "plain file" row could fail.
        const QByteArray common = "# a comment\n"
                                  "*.tmp\n"
                                  "]*.~*\n"
                                  "build/\n"
                                  "/top-only\n"
                                  "docs/*.bak\n"
                                  "\\#hash\n"
                                  "\n";
        QTest::newRow("plain file") << common << QStringLiteral("notes.txt") << false;
        QTest::newRow("wildcard at depth") << common << QStringLiteral("a/b/c.tmp") << true;
        QTest::newRow("deletable pattern") << common << QStringLiteral("x/file.~lock") << true;
        // The file itself matches nothing; it is excluded because the folder "build" above it is.
        QTest::newRow("inside excluded dir") << common << QStringLiteral("src/build/out.o") << true;
        // Nothing exists at this path on disk and it has no trailing slash, so it counts as a
        // file, which "build/" doesn't match. The next row differs only by the slash.
        QTest::newRow("dir pattern vs file") << common << QStringLiteral("src/build") << false;
        QTest::newRow("dir pattern vs dir") << common << QStringLiteral("src/build/") << true;
        QTest::newRow("anchored at root") << common << QStringLiteral("top-only") << true;
        QTest::newRow("anchored not deeper") << common << QStringLiteral("a/top-only") << false;
        QTest::newRow("path pattern") << common << QStringLiteral("docs/old.bak") << true;
        QTest::newRow("path pattern elsewhere") << common << QStringLiteral("other/old.bak") << false;
        // The star would have to stand for "sub/old", which crosses a folder boundary.
        QTest::newRow("star stops at slash") << common << QStringLiteral("docs/sub/old.bak") << false;
        QTest::newRow("escaped hash") << common << QStringLiteral("#hash") << true;
        QTest::newRow("comment is no pattern") << common << QStringLiteral("# a comment") << false;
        QTest::newRow("case sensitive") << common << QStringLiteral("X.TMP") << false;
        // Names with several stars, and patterns that need more than stars.
        const QByteArray stars = "a*b*c\n"
                                 "*.~*\n"
                                 "x?z\n"
                                 "[0-9]*.log\n"
                                 "lit*\n"
                                 "p*q*qr\n";
        QTest::newRow("stars in order") << stars << QStringLiteral("a-b-c") << true;
        // The second star takes "cb": a, b, "cb", c. A matcher that settled for the first "c"
        // would stop before the end of the name and miss this.
        QTest::newRow("stars, text repeated") << stars << QStringLiteral("abcbc") << true;
        QTest::newRow("stars, text out of order") << stars << QStringLiteral("acb") << false;
        // The closing "qr" of "p*q*qr" uses up the only q, so none is left for the middle part.
        // With "pqqr" in the next row the first q serves the middle and the rest the end.
        QTest::newRow("stars, middle text only inside the last") << stars << QStringLiteral("pqr") << false;
        QTest::newRow("stars, middle text before the last") << stars << QStringLiteral("pqqr") << true;
        QTest::newRow("stars, shortest") << stars << QStringLiteral("abc") << true;
        QTest::newRow("inner text only") << stars << QStringLiteral("x.~") << true;
        // The characters "." and "~" are both there but not next to each other, so ".~" isn't
        // found.
        QTest::newRow("inner text missing") << stars << QStringLiteral("x.-~") << false;
        QTest::newRow("star of a folder") << stars << QStringLiteral("lit/file") << true;
        QTest::newRow("question mark") << stars << QStringLiteral("xyz") << true;
        QTest::newRow("question mark, one only") << stars << QStringLiteral("xyyz") << false;
        QTest::newRow("character class") << stars << QStringLiteral("d/7.log") << true;
        QTest::newRow("character class, no match") << stars << QStringLiteral("d/q.log") << false;
        // The empty part between the two slashes must not keep "lit" from being matched.
        QTest::newRow("empty components") << stars << QStringLiteral("d//lit") << true;
        // From here on the pattern file is empty, so the answers come from the built-in patterns
        // alone.
        QTest::newRow("journal") << QByteArray() << QStringLiteral(".sync_0123456789ab.db") << true;
        QTest::newRow("journal wal") << QByteArray() << QStringLiteral(".sync_0123456789ab.db-wal") << true;
        QTest::newRow("old journal") << QByteArray() << QStringLiteral("._sync_abc.db-shm") << true;
        // The built-in journal patterns hold at the root only; a file of that name in a subfolder
        // is an ordinary one.
        QTest::newRow("nested journal name") << QByteArray() << QStringLiteral("sub/.sync_abc.db") << false;
        QTest::newRow("probe file") << QByteArray() << QStringLiteral(".holvanesync.log") << true;
        QTest::newRow("permission probe") << QByteArray() << QStringLiteral(".holvanepermissions.log") << true;
    }

    void matching()
    {
        QFETCH(QByteArray, patterns);
        QFETCH(QString, path);
        QFETCH(bool, excluded);

        ExcludedFiles excludes(_dir.path());
        excludes.addExcludeFilePath(writeFile(QStringLiteral("exclude.lst"), patterns));
        // Reloading must also succeed for the rows whose pattern file is empty.
        QVERIFY(excludes.reloadExcludeFiles());
        // The base is a text prefix only: a server path prefix works as well as a local root.
        QCOMPARE(excludes.isExcluded(QStringLiteral("/nonexistent/root/") + path, QStringLiteral("/nonexistent/root/"), false),
                 excluded);
        // Here the base has no trailing slash, unlike above; both spellings must give the same
        // answer.
        QCOMPARE(excludes.isExcluded(QStringLiteral("/remote.php/dav/files/u/") + path,
                                     QStringLiteral("/remote.php/dav/files/u"), false),
                 excluded);
    }

    // These rows use no patterns of their own, so the outcome rests on the base and on the flag
    // for hidden files.
    void hiddenAndBase_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("excludeHidden");
        QTest::addColumn<bool>("excluded");
        QTest::newRow("hidden file, flag off") << QStringLiteral("/r/.hidden") << QStringLiteral("/r/") << false << false;
        QTest::newRow("hidden file, flag on") << QStringLiteral("/r/.hidden") << QStringLiteral("/r/") << true << true;
        QTest::newRow("inside hidden dir") << QStringLiteral("/r/.git/config") << QStringLiteral("/r/") << true << true;
        // Only the parts below the base are tested for a leading dot; otherwise a hidden base
        // would exclude all its content.
        QTest::newRow("hidden base itself") << QStringLiteral("/.r/file") << QStringLiteral("/.r/") << true << false;
        QTest::newRow("the base") << QStringLiteral("/r/") << QStringLiteral("/r/") << true << false;
        // A path outside the base is excluded even though no pattern matches and the flag is off.
        QTest::newRow("outside the base") << QStringLiteral("/other/file") << QStringLiteral("/r/") << false << true;
        // "/r2/file" begins with the text "/r" but isn't below it, so the prefix has to end at a
        // slash.
        QTest::newRow("sibling with common prefix") << QStringLiteral("/r2/file") << QStringLiteral("/r") << false << true;
    }

    void hiddenAndBase()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(bool, excludeHidden);
        QFETCH(bool, excluded);
        ExcludedFiles excludes(base);
        QCOMPARE(excludes.isExcluded(path, base, excludeHidden), excluded);
    }

    void existingDirectoryCountsAsDirectory()
    {
        // The folder must really exist: the path checked below has no trailing slash, so only the
        // disk can tell that "cache" is a folder and that "cache/" applies.
        QVERIFY(QDir(_dir.path()).mkpath(QStringLiteral("root/cache")));
        const QString root = _dir.filePath(QStringLiteral("root/"));
        ExcludedFiles excludes(root);
        excludes.addManualExclude(QStringLiteral("cache/"));
        QVERIFY(excludes.isExcluded(root + QStringLiteral("cache"), root, false));
        // A pattern has to match the whole name, not just its beginning.
        QVERIFY(!excludes.isExcluded(root + QStringLiteral("cachefile"), root, false));
    }

    void deletableClassification()
    {
        ExcludedFiles excludes;
        // The leading "]" isn't part of the text to match; it marks what the pattern excludes as
        // deletable, so "a.part" gets the stronger result and "a.keep" the plain one.
        excludes.addManualExclude(QStringLiteral("]*.part"));
        excludes.addManualExclude(QStringLiteral("*.keep"));
        QCOMPARE(excludes.classify(QStringLiteral("a.part"), false), ExcludedFiles::Match::ExcludedAndDeletable);
        QCOMPARE(excludes.classify(QStringLiteral("a.keep"), false), ExcludedFiles::Match::Excluded);
        QCOMPARE(excludes.classify(QStringLiteral("a.txt"), false), ExcludedFiles::Match::NotExcluded);
        // The removal takes effect at once, with no reload in between.
        excludes.clearManualExcludes();
        QCOMPARE(excludes.classify(QStringLiteral("a.keep"), false), ExcludedFiles::Match::NotExcluded);
    }

    void reloadReportsUnreadableFiles()
    {
        ExcludedFiles excludes;
        const QString good = writeFile(QStringLiteral("good.lst"), "*.good\n");
        excludes.addExcludeFilePath(good);
        excludes.addExcludeFilePath(_dir.filePath(QStringLiteral("missing.lst")));
        // One missing file makes the whole reload report failure, though the other file is still
        // read.
        QVERIFY(!excludes.reloadExcludeFiles());
        // The readable file is in force anyway.
        QVERIFY(excludes.isExcluded(QStringLiteral("/a.good"), QStringLiteral("/"), false));

        // Root can read a file whatever its permissions say, so this part would fail when run as
        // root.
        if (geteuid() != 0) {
            ExcludedFiles unreadable;
            const QString path = writeFile(QStringLiteral("locked.lst"), "*.x\n");
            // Leaves the owner without read permission: the file exists but can't be opened for
            // reading, unlike the missing one above.
            QFile::setPermissions(path, QFileDevice::WriteOwner);
            unreadable.addExcludeFilePath(path);
            QVERIFY(!unreadable.reloadExcludeFiles());
        }
    }

    void reloadReplacesPatterns()
    {
        ExcludedFiles excludes;
        const QString file = writeFile(QStringLiteral("changing.lst"), "*.one\n");
        excludes.addExcludeFilePath(file);
        QVERIFY(excludes.reloadExcludeFiles());
        QVERIFY(excludes.activeExcludePatterns().contains(QStringLiteral("*.one")));
        // The path is already registered, so rewriting the file is enough. The line ends in "\r\n"
        // to check that the carriage return doesn't become part of the pattern.
        writeFile(QStringLiteral("changing.lst"), "]*.two\r\n");
        QVERIFY(excludes.reloadExcludeFiles());
        const auto active = excludes.activeExcludePatterns();
        QVERIFY(!active.contains(QStringLiteral("*.one")));
        // The active list keeps the "]" mark, unlike the text used for matching.
        QVERIFY(active.contains(QStringLiteral("]*.two")));
        // A reload drops what the file held before, but the built-in patterns must survive it.
        for (const auto &builtIn : ExcludedFiles::builtInPatterns())
            QVERIFY(active.contains(builtIn));
    }
};

VYN_TEST_CLASS(TestExcludedFiles)
#include "testexcludedfiles.moc"
