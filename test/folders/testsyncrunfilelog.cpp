/*
 * Runs SyncRunFileLog against real files and compares what it leaves on disk. A run goes from
 * start, which picks the log for a folder and opens the run, through optional logLap and logItem
 * calls to finish; the tests read the file only after finish. The first line of a log names its
 * folder, and that is how a later run finds its own log among others of similar name. The tests
 * share one log directory, which is wiped before each of them.
 */
#include "gui/syncrunfilelog.h"
#include "libsync/syncfileitem.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;

namespace {

// Splits the file into lines without a phantom last one: "a\nb\n" splits into "a", "b" and "", and
// the empty tail is dropped, giving 2. The exact line counts in the tests rely on this. A file
// that can't be opened gives an empty list, so a size check fails instead of the read.
QStringList readLines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Lays down the smallest log an earlier run could have left: the owning folder, then the header.
// The first line decides whether start takes the file as the folder's own or as someone else's.
// The directory must exist already.
void writeLog(const QString &fileName, const QString &firstLine)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(firstLine.toUtf8() + "\n" + SyncRunFileLog::header.toUtf8() + "\n");
}

// Success is the status that shows up as 13 in the expected lines of itemLines_data.
SyncFileItem makeItem(const QString &path, SyncInstruction instruction, SyncFileItem::Direction direction)
{
    SyncFileItem item;
    item._file = path;
    item._instruction = instruction;
    item._direction = direction;
    item._status = SyncFileItem::Success;
    return item;
}

} // namespace

class TestSyncRunFileLog : public QObject
{
    Q_OBJECT

    QString _logDir;

private Q_SLOTS:
    // Runs before every test function and every data row, so no log, rotated file or permission
    // carries over. Tests that plant an earlier log have to create the directory first.
    void init()
    {
        _logDir = SyncRunFileLog::logDirectory();
        // Must come before the removal: QDir takes an empty path as the current directory, which
        // would then be deleted with all it holds.
        QVERIFY(!_logDir.isEmpty());
        QDir(_logDir).removeRecursively();
    }

    void firstRunWritesHeaderAndCreatesDirectory()
    {
        // the data directory does not exist yet, nor does its parent
        QVERIFY(!QDir(_logDir).exists());
        SyncRunFileLog log;
        log.start(QStringLiteral("/Users/ann/Sync/"));
        QCOMPARE(log.fileName(), _logDir + QStringLiteral("/Sync_sync.log"));
        log.finish();

        const QStringList lines = readLines(log.fileName());
        // One run without items gives four lines: folder, header, started, finished. The other
        // line counts in this class build on these four.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.at(0), QStringLiteral("/Users/ann/Sync/"));
        QCOMPARE(lines.at(1), QStringLiteral("# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | "
                                             "status | errorString | http result code | other size | other modtime | X-Request-ID"));
        QVERIFY(QRegularExpression(QStringLiteral("^#=#=#=# Syncrun started \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(lines.at(2)).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^#=#=#=# Syncrun finished \\S+Z \\(last step: \\d+ msec, total: \\d+ msec\\)$"))
                    .match(lines.at(3)).hasMatch());
    }

    void theLogAndItsFolderAreTheUsersAlone_data()
    {
        QTest::addColumn<bool>("existedOpen");
        QTest::newRow("new") << false;
        QTest::newRow("left open before") << true;
    }
    void theLogAndItsFolderAreTheUsersAlone()
    {
        // The log names the user's files.
        QFETCH(bool, existedOpen);
        const QString fileName = _logDir + QStringLiteral("/Sync_sync.log");
        if (existedOpen) {
            QVERIFY(QDir().mkpath(_logDir));
            writeLog(fileName, QStringLiteral("/Users/ann/Sync/"));
            // Opens the directory to 0755 and the log to 0644, so the row passes only if start
            // tightens what it finds, not just what it creates.
            QVERIFY(QFile::setPermissions(_logDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
            QVERIFY(QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        SyncRunFileLog log;
        log.start(QStringLiteral("/Users/ann/Sync/"));
        QCOMPARE(log.fileName(), fileName);
        log.finish();
        // Only group and other bits are tested; what the owner may do is left open.
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(_logDir) & others, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(fileName) & others, QFileDevice::Permissions());
        // The existing log must be kept as this folder's own, with its first line intact.
        QCOMPARE(readLines(fileName).first(), QStringLiteral("/Users/ann/Sync/"));
    }

    void secondRunAppendsWithoutHeader()
    {
        SyncRunFileLog log;
        log.start(QStringLiteral("/Users/ann/Sync/"));
        log.finish();
        // The same object is started again after finish. The second run adds started, lap and
        // finished to the first four lines, which makes 7 and puts its start at index 4.
        log.start(QStringLiteral("/Users/ann/Sync/"));
        log.logLap(QStringLiteral("Propagation starts"));
        log.finish();
        const QStringList lines = readLines(log.fileName());
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.count(SyncRunFileLog::header), 1);
        QVERIFY(lines.at(4).startsWith(QStringLiteral("#=#=#=# Syncrun started ")));
        QVERIFY(QRegularExpression(QStringLiteral("^#=#=#=#=# Propagation starts \\S+Z \\(last step: \\d+ msec, total: \\d+ msec\\)$"))
                    .match(lines.at(5)).hasMatch());
    }

    // Each row lists folders in the order they are started and the log name each must get. A name
    // is taken if a log with another folder in its first line already has it.
    void nameClashes_data()
    {
        QTest::addColumn<QStringList>("occupied"); // logs of other folders, there before
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("logNames");
        QTest::newRow("parents in front") << QStringList()
                                          << QStringList{QStringLiteral("/Users/ann/Sync/"), QStringLiteral("/Volumes/Disk/Sync/"),
                                                         QStringLiteral("/Volumes/Other/Sync/")}
                                          << QStringList{QStringLiteral("Sync"), QStringLiteral("Disk_Sync"), QStringLiteral("Other_Sync")};
        // The third folder finds Sync and a_Sync taken and becomes d_a_Sync. For /a/Sync/ nothing
        // is left above "a" but the root, whose empty name yields _a_Sync. The last folder still
        // has a parent to use and gets e_a_Sync.
        QTest::newRow("parents used up") << QStringList()
                                         << QStringList{QStringLiteral("/b/a/Sync/"), QStringLiteral("/c/a/Sync/"), QStringLiteral("/d/a/Sync/"),
                                                        QStringLiteral("/a/Sync/"), QStringLiteral("/e/a/Sync/")}
                                         << QStringList{QStringLiteral("Sync"), QStringLiteral("a_Sync"), QStringLiteral("d_a_Sync"),
                                                        QStringLiteral("_a_Sync"), QStringLiteral("e_a_Sync")};
        // With the parents used up as well, "_1" is appended to the longest name.
        QTest::newRow("underscore one appended")
            << QStringList{QStringLiteral("Sync"), QStringLiteral("a_Sync"), QStringLiteral("_a_Sync")}
            << QStringList{QStringLiteral("/a/Sync/")} << QStringList{QStringLiteral("_a_Sync_1")};
        // The suffix is appended again, not counted up: _a_Sync_1 is followed by _a_Sync_1_1, not
        // by _a_Sync_2.
        QTest::newRow("underscore one appended twice")
            << QStringList{QStringLiteral("Sync"), QStringLiteral("a_Sync"), QStringLiteral("_a_Sync"), QStringLiteral("_a_Sync_1")}
            << QStringList{QStringLiteral("/a/Sync/")} << QStringList{QStringLiteral("_a_Sync_1_1")};
    }
    void nameClashes()
    {
        QFETCH(QStringList, occupied);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, logNames);
        QVERIFY(QDir().mkpath(_logDir));
        // These logs belong to a folder that no row starts, so their names count as taken for all
        // folders under test.
        for (const QString &name : std::as_const(occupied))
            writeLog(_logDir + QLatin1Char('/') + name + QStringLiteral("_sync.log"), QStringLiteral("/someone/else/"));
        // The order matters, as each folder must see the logs left by those before it. A new
        // SyncRunFileLog per folder means that no earlier choice is kept in the object.
        for (qsizetype i = 0; i < folders.size(); ++i) {
            SyncRunFileLog log;
            log.start(folders.at(i));
            log.finish();
            QCOMPARE(log.fileName(), _logDir + QLatin1Char('/') + logNames.at(i) + QStringLiteral("_sync.log"));
        }
        // every folder finds its own log again
        for (qsizetype i = 0; i < folders.size(); ++i) {
            // By now all names are taken, so a match can come only from the folder in the first
            // line. A choice by free name alone would give each folder a new log on its next run.
            QCOMPARE(SyncRunFileLog::chooseLogFile(_logDir, folders.at(i)),
                     _logDir + QLatin1Char('/') + logNames.at(i) + QStringLiteral("_sync.log"));
        }
    }

    // The limit is 10 * 1024 * 1024 = 10485760 bytes, and a log of just that size is still
    // appended to. Rotation starts with the first byte beyond it.
    void rotationAtTheBoundary_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("exactly 10 MiB") << qint64(10485760) << false;
        QTest::newRow("one byte more") << qint64(10485761) << true;
    }
    void rotationAtTheBoundary()
    {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        QVERIFY(QDir().mkpath(_logDir));
        const QString folder = QStringLiteral("/home/ann/Sync/");
        const QString fileName = _logDir + QStringLiteral("/Sync_sync.log");
        writeLog(fileName, folder);
        QFile::remove(fileName + QStringLiteral(".1"));
        // The empty older generation tells the outcomes apart: afterwards ".1" has size 0 if it
        // was left alone, or the full size if the big log replaced it.
        QVERIFY(QFile(fileName + QStringLiteral(".1")).open(QIODevice::WriteOnly)); // an older generation
        // Growing the file pads it with zero bytes after the header, so the first line still names
        // the folder and start recognises the log.
        QVERIFY(QFile::resize(fileName, size));

        SyncRunFileLog log;
        log.start(folder);
        log.finish();
        QCOMPARE(log.fileName(), fileName);
        QCOMPARE(QFileInfo(fileName + QStringLiteral(".1")).size(), rotated ? size : qint64(0));
        if (rotated) {
            const QStringList lines = readLines(fileName);
            // After rotation the log begins afresh, with folder and header written again before
            // the run's two lines.
            QCOMPARE(lines.size(), 4);
            QCOMPARE(lines.at(0), folder);
            QCOMPARE(lines.at(1), SyncRunFileLog::header);
        } else {
            // Without rotation the run is appended, so the file must have grown past its old size.
            // The limit is thus checked at start and not enforced during the run.
            QVERIFY(QFileInfo(fileName).size() > size);
        }
    }

    // The columns path, renameTarget, instruction, direction and timeStamp vary by row; the
    // remaining fields of the line are fixed in itemLines. The second field, the duration, stays
    // empty in every expected line.
    void itemLines_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QByteArray>("timeStamp");
        QTest::addColumn<QString>("line"); // empty: no line at all
        // Of the full HTTP date only the time is kept, "14:05:09". The next two rows show that a
        // shorter stamp is written as it is and a missing one leaves the field empty.
        QTest::newRow("download") << QStringLiteral("a/b.txt") << QString() << int(InstructionNew) << int(SyncFileItem::Down)
                                  << QByteArray("Sun, 01 Mar 2026 14:05:09 GMT")
                                  << QStringLiteral("14:05:09||a/b.txt|8|2|1700000000|etag1|42|fid|13|oops|207|41|1690000000|req-1|");
        QTest::newRow("short time stamp") << QStringLiteral("x") << QString() << int(InstructionSync) << int(SyncFileItem::Up)
                                          << QByteArray("14:05")
                                          << QStringLiteral("14:05||x|64|1|1700000000|etag1|42|fid|13|oops|207|41|1690000000|req-1|");
        QTest::newRow("no time stamp") << QStringLiteral("x") << QString() << int(InstructionSync) << int(SyncFileItem::Up) << QByteArray()
                                       << QStringLiteral("||x|64|1|1700000000|etag1|42|fid|13|oops|207|41|1690000000|req-1|");
        QTest::newRow("rename") << QStringLiteral("old/path") << QStringLiteral("new/path") << int(InstructionRename) << int(SyncFileItem::Up)
                                << QByteArray() << QStringLiteral("||old/path -> new/path|4|1|1700000000|etag1|42|fid|13|oops|207|41|1690000000|req-1|");
        // Only a rename instruction writes "old -> new". An item with another instruction that has
        // a rename target is logged under the target alone.
        QTest::newRow("moved by a sync") << QStringLiteral("old") << QStringLiteral("new") << int(InstructionSync) << int(SyncFileItem::Up)
                                         << QByteArray() << QStringLiteral("||new|64|1|1700000000|etag1|42|fid|13|oops|207|41|1690000000|req-1|");
        // Bar, newline and backslash are escaped, so one item stays on one line and a bar in a
        // name can't pass for a field separator. The name a|b, newline, c\d comes out as
        // a\|b\nc\\d.
        QTest::newRow("bar and newline") << QStringLiteral("a|b\nc\\d") << QString() << int(InstructionNew) << int(SyncFileItem::Down)
                                         << QByteArray() << QStringLiteral("||a\\|b\\nc\\\\d|8|2|1700000000|etag1|42|fid|13|oops|207|41|1690000000|req-1|");
        QTest::newRow("ignored") << QStringLiteral("x") << QString() << int(InstructionIgnore) << int(SyncFileItem::Up) << QByteArray() << QString();
        QTest::newRow("no direction") << QStringLiteral("x") << QString() << int(InstructionNew) << int(SyncFileItem::None) << QByteArray() << QString();
    }
    void itemLines()
    {
        QFETCH(QString, path);
        QFETCH(QString, renameTarget);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(QByteArray, timeStamp);
        QFETCH(QString, line);

        SyncFileItem item = makeItem(path, SyncInstruction(instruction), SyncFileItem::Direction(direction));
        item._renameTarget = renameTarget;
        item._responseTimeStamp = timeStamp;
        // Current and previous values differ on purpose (size 42 and 41, two modification times),
        // so that swapped columns would show.
        item._modtime = 1700000000;
        item._etag = "etag1";
        item._size = 42;
        item._fileId = "fid";
        item._errorString = QStringLiteral("oops");
        item._httpErrorCode = 207;
        item._previousSize = 41;
        item._previousModtime = 1690000000;
        item._requestId = "req-1";

        SyncRunFileLog log;
        log.start(QStringLiteral("/home/ann/Sync/"));
        log.logItem(item);
        log.finish();
        const QStringList lines = readLines(log.fileName());
        if (line.isEmpty()) {
            // A skipped item leaves just the four lines of an empty run.
            QCOMPARE(lines.size(), 4);
        } else {
            QCOMPARE(lines.size(), 5);
            // Index 3 follows folder, header and started; the finished line comes after it.
            QCOMPARE(lines.at(3), line);
        }
    }

    // The folder is stored with its newline escaped, since a raw one would split the first line.
    // The lookup has to compare in the same form, or the second start would not recognise the log
    // and would pick another name. Both runs in one file give 4 + 2 = 6 lines.
    void folderPathWithNewlineKeepsItsLog()
    {
        const QString folder = QStringLiteral("/home/ann/Odd\nName/");
        SyncRunFileLog log;
        log.start(folder);
        log.finish();
        const QString first = log.fileName();
        log.start(folder);
        log.finish();
        QCOMPARE(log.fileName(), first);
        const QStringList lines = readLines(first);
        QCOMPARE(lines.at(0), QStringLiteral("/home/ann/Odd\\nName/"));
        QCOMPARE(lines.at(1), SyncRunFileLog::header);
        QCOMPARE(lines.size(), 6);
    }
};

VYN_TEST_CLASS(TestSyncRunFileLog)
#include "testsyncrunfilelog.moc"
