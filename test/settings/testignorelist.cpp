/*
 * Drives the ignore list table and the editor dialog around it through their widgets, and compares
 * the rows shown with the exact bytes written. In the file a leading "]" marks a deletable pattern
 * and a leading "#" a comment, so most table tests are round trips that pin down which lines
 * survive reading and how they are written again. The editor tests add the choice between the
 * user's list, the system list and the built-in read-only rows, and what each dialog button does
 * with them. Every test gets a new configuration folder, and the FolderMan is reset before that
 * folder goes.
 */
#include "folderfixture.h"
#include "ignorelisteditor.h"
#include "ignorelisttablewidget.h"
#include "settingsswitch.h"

#include "dialogdriver.h"
#include "testfiles.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace Vyn;
using Vyn::Test::TemporaryConfigDir;
using Vyn::Test::readFile;
using Vyn::Test::writeFile;

namespace {

// One table row in plain values. The defaults let expected lists name only what differs, so
// {"meta*", true} is deletable and editable. The comparison covers all three fields, so a row with
// the right text but a wrong flag still fails.
struct Row
{
    QString pattern;
    bool deletable = false;
    bool readOnly = false;
    bool operator==(const Row &other) const = default;
};

// The search by object name goes through nested children, so the same helper serves both the bare
// table widget and the whole editor dialog.
QTableWidget *tableOf(QWidget *widget)
{
    return widget->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

// Column 0 holds the pattern and column 1 the deletable check box. There is no column for
// read-only: it is taken from the pattern cell being disabled. Both cells must exist in each row,
// as they are used without a null check.
QList<Row> rowsOf(QWidget *widget)
{
    QList<Row> rows;
    const QTableWidget *table = tableOf(widget);
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *pattern = table->item(row, 0);
        const QTableWidgetItem *deletable = table->item(row, 1);
        rows.append({pattern->text(), deletable->checkState() == Qt::Checked, !(pattern->flags() & Qt::ItemIsEnabled)});
    }
    return rows;
}

QPushButton *button(QWidget *widget, const char *name)
{
    return widget->findChild<QPushButton *>(QString::fromLatin1(name));
}

} // namespace

// Lets a Row, and a QList of them, be stored in test data columns and fetched with QFETCH. The
// macro specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Row)

namespace QTest {
// Gives QCOMPARE readable text for a mismatch. Qt Test frees the result with delete[], so it must
// be a qstrdup copy and not a pointer into the temporary byte array.
template <>
char *toString(const Row &row)
{
    return qstrdup(QStringLiteral("(%1, %2, %3)").arg(row.pattern).arg(row.deletable).arg(row.readOnly).toUtf8().constData());
}
} // namespace QTest

class TestIgnoreList : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.start());
    }

    void cleanup()
    {
        FolderMan::resetInstance();
        _dir.reset();
    }

    // Each row gives the file as read, the table rows expected from it, and the bytes expected
    // when that table is written out.
    void readAndWriteBack_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<Row>>("rows");
        QTest::addColumn<QByteArray>("written");

        // Comments and empty lines do not become rows, so they are gone after writing. "]meta*"
        // becomes "meta*" with the box checked and gets its bracket back, while the escaped hash
        // keeps its backslash in the table and is written as it stands.
        QTest::newRow("comment, empty line, plain, deletable, escaped hash")
            << QByteArray("# a comment\n\nplain\n]meta*\n\\#hash\n")
            << QList<Row>{{QStringLiteral("plain")}, {QStringLiteral("meta*"), true}, {QStringLiteral("\\#hash")}}
            << QByteArray("plain\n]meta*\n\\#hash\n");
        // This line would otherwise count as an escaped hash pattern like the one above; it is
        // matched as a whole and dropped.
        QTest::newRow("the journal comment line is skipped")
            << QByteArray("\\#*#\nx\n") << QList<Row>{{QStringLiteral("x")}} << QByteArray("x\n");
        QTest::newRow("last line without a line feed")
            << QByteArray("a\nb") << QList<Row>{{QStringLiteral("a")}, {QStringLiteral("b")}} << QByteArray("a\nb\n");
        // Lines end at the line feed alone, so the pattern is two characters long and the carriage
        // return is written back with it.
        QTest::newRow("carriage return stays in the pattern")
            << QByteArray("a\r\n") << QList<Row>{{QStringLiteral("a\r")}} << QByteArray("a\r\n");
        // Differs from an empty line, which gives no row: the bracket alone is enough to keep the
        // row and its line.
        QTest::newRow("a lone bracket is a deletable empty pattern")
            << QByteArray("]\n") << QList<Row>{{QString(), true}} << QByteArray("]\n");
        QTest::newRow("UTF-8")
            << QByteArray("caf\xc3\xa9\n") << QList<Row>{{QStringLiteral("caf\u00e9")}} << QByteArray("caf\xc3\xa9\n");
    }

    void readAndWriteBack()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<Row>, rows);
        QFETCH(QByteArray, written);

        QVERIFY(writeFile(path(QStringLiteral("in.lst")), file));
        IgnoreListTableWidget table;
        table.readIgnoreFile(path(QStringLiteral("in.lst")), false);
        // The rows must come back editable too, since read-only rows are left out when the table
        // is written.
        QCOMPARE(rowsOf(&table), rows);

        table.slotWriteIgnoreFile(path(QStringLiteral("out.lst")));
        QCOMPARE(readFile(path(QStringLiteral("out.lst"))), written);
    }

    // What is typed and what is read back can differ, because the file has only its first
    // characters to carry the meaning. "#tmp" would be read as a comment, so it is written as
    // "\#tmp" and comes back with the backslash. A deletable "#x" becomes "]#x", which no longer
    // starts with a hash and needs no escape. "]x" is written unchanged and comes back as a
    // deletable "x".
    void addedPatternsRoundTrip_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("deletable");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<Row>("readBack");

        QTest::newRow("hash") << QStringLiteral("#tmp") << false << QByteArray("\\#tmp\n") << Row{QStringLiteral("\\#tmp")};
        QTest::newRow("deletable hash") << QStringLiteral("#x") << true << QByteArray("]#x\n") << Row{QStringLiteral("#x"), true};
        QTest::newRow("bracket, not deletable") << QStringLiteral("]x") << false << QByteArray("]x\n") << Row{QStringLiteral("x"), true};
        QTest::newRow("empty") << QString() << false << QByteArray("\n") << Row{};
    }

    void addedPatternsRoundTrip()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, deletable);
        QFETCH(QByteArray, written);
        QFETCH(Row, readBack);

        IgnoreListTableWidget table;
        table.addPattern(pattern, deletable, false);
        table.slotWriteIgnoreFile(path(QStringLiteral("out.lst")));
        QCOMPARE(readFile(path(QStringLiteral("out.lst"))), written);

        IgnoreListTableWidget again;
        again.readIgnoreFile(path(QStringLiteral("out.lst")), false);
        // A default Row stands for no row at all: the empty pattern is written as an empty line,
        // which reading skips. The deletable flag is tested as well because a lone bracket would
        // be a real row.
        const QList<Row> expected = readBack.pattern.isEmpty() && !readBack.deletable ? QList<Row>{} : QList<Row>{readBack};
        QCOMPARE(rowsOf(&again), expected);
        // Writing what was read leaves the file as it is.
        again.slotWriteIgnoreFile(path(QStringLiteral("again.lst")));
        // Left out for the empty pattern, since nothing was read back and a second write has no
        // line to repeat.
        if (!expected.isEmpty())
            QCOMPARE(readFile(path(QStringLiteral("again.lst"))), written);
    }

    void readOnlyRowsAndButtons()
    {
        IgnoreListTableWidget table;
        table.show();
        QVERIFY(!button(&table, "removePushButton")->isEnabled());
        // These take rows 0 to 2, so the editable pattern added next gets index 3, which
        // addPattern returns.
        for (int i = 0; i < 3; ++i)
            table.addPattern(QStringLiteral("ro%1").arg(i), true, true);
        const int editable = table.addPattern(QStringLiteral("mine"), false, false);

        QTableWidget *widget = tableOf(&table);
        widget->setCurrentCell(0, 0);
        // Remove follows the current row: off for a read-only one, on for an editable one.
        QVERIFY(!button(&table, "removePushButton")->isEnabled());
        widget->setCurrentCell(editable, 0);
        QVERIFY(button(&table, "removePushButton")->isEnabled());
        QVERIFY(button(&table, "removeAllPushButton")->isEnabled());

        table.slotWriteIgnoreFile(path(QStringLiteral("out.lst")));
        // Just the editable row reaches the file, so the built-in patterns never end up in a
        // user's list.
        QCOMPARE(readFile(path(QStringLiteral("out.lst"))), QByteArray("mine\n"));

        // Removing "mine" leaves the three read-only rows. They alone do not enable the Remove All
        // button; it takes an editable row to do that.
        button(&table, "removePushButton")->click();
        QCOMPARE(widget->rowCount(), 3);
        QVERIFY(!button(&table, "removeAllPushButton")->isEnabled());
        table.addPattern(QStringLiteral("again"), false, false);
        QVERIFY(button(&table, "removeAllPushButton")->isEnabled());
        button(&table, "removeAllPushButton")->click();
        // Once enabled, Remove All clears the read-only rows along with the editable one, from
        // four rows to none.
        QCOMPARE(widget->rowCount(), 0);
    }

    void unreadableFileAddsNothing()
    {
        IgnoreListTableWidget table;
        // A list that does not exist yet is an ordinary case, as in editorWithoutUserFile, and
        // leaves the table empty.
        table.readIgnoreFile(path(QStringLiteral("missing.lst")), false);
        QCOMPARE(widgetRowCount(table), 0);
    }

    // A reader of the old list never sees a half-written or emptied file: the new list replaces
    // the old one in a single step.
    void writeReplacesTheFileInOneStep()
    {
        const QString file = path(QStringLiteral("exclude.lst"));
        QVERIFY(writeFile(file, "old-one\nold-two\n"));
        QFile reader(file);
        // Opened before the write on purpose. If the file is replaced, this handle still refers to
        // the old contents; if it were truncated and rewritten in place, the handle would see the
        // change.
        QVERIFY(reader.open(QIODevice::ReadOnly));

        IgnoreListTableWidget table;
        table.addPattern(QStringLiteral("new"), false, false);
        table.slotWriteIgnoreFile(file);

        QCOMPARE(reader.readAll(), QByteArray("old-one\nold-two\n"));
        QCOMPARE(readFile(file), QByteArray("new\n"));
        // Hidden files are listed too, so a temporary file left by the replacement would show up
        // here.
        const QStringList leftovers = QDir(_dir.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList{QStringLiteral("exclude.lst")});
    }

    void unwritableFileWarnsAndStillQueuesFolders()
    {
        auto *state = Vyn::Test::registerConnectedAccount(QStringLiteral("ignore-queue"));
        Folder *folder = Vyn::Test::newFolder(_dir.dir(), state);
        QVERIFY(folder);
        // The folder must not be queued yet, or finding it in the queue later would prove nothing.
        QVERIFY(!FolderMan::instance()->scheduleQueue().contains(folder));

        Vyn::Test::DialogDriver driver;
        driver.clickNext(QStringLiteral("OK"));
        IgnoreListTableWidget table;
        table.addPattern(QStringLiteral("x"), false, false);
        const QString file = path(QStringLiteral("no-such-folder/exclude.lst"));
        table.slotWriteIgnoreFile(file);
        // Checked before waiting for the message box: the folders are queued even though the write
        // failed.
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().first().title, QStringLiteral("Could not open file"));
        QCOMPARE(driver.seen().first().text, QStringLiteral("Cannot write changes to \"%1\".").arg(file));
        AccountManager::instance()->deleteAccount(state);
    }

    void editorOkCancelRestore()
    {
        // The system list is an administrator's copy in the configuration directories.
        const QString systemDir = path(QStringLiteral("xdg"));
        // Holds one line of each kind. The comment and the journal line are skipped, which leaves
        // "sys-one" and the deletable "sys-two" for Restore Defaults.
        QVERIFY(writeFile(systemDir + QStringLiteral("/holvane/sync-exclude.lst"), "# system\n\\#*#\nsys-one\n]sys-two\n"));
        const QByteArray previousDirs = qgetenv("XDG_CONFIG_DIRS");
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemDir));
        // The environment belongs to the whole process, so it is put back even when a check below
        // returns early.
        const auto restoreDirs = qScopeGuard([&] { qputenv("XDG_CONFIG_DIRS", previousDirs); });
        const QString userFile = ConfigFile().excludeFile(ConfigFile::UserScope);
        QVERIFY(writeFile(userFile, "user-one\n"));

        const QList<Row> readOnlyRows{{QStringLiteral(".csync_journal.db*"), false, true},
            {QStringLiteral("._sync_*.db*"), false, true}, {QStringLiteral(".sync_*.db*"), false, true}};

        {
            IgnoreListEditor editor;
            QCOMPARE(editor.windowTitle(), QStringLiteral("Ignored Files Editor"));
            const QList<Row> initial = readOnlyRows + QList<Row>{{QStringLiteral("user-one")}};
            QCOMPARE(rowsOf(&editor), initial);
            auto *buttons = editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            // Restoring swaps the user's rows for the system ones in the table only and keeps the
            // read-only rows on top. The file is still the old one, which is why Cancel can drop
            // the change.
            buttons->button(QDialogButtonBox::RestoreDefaults)->click();
            const QList<Row> restored = readOnlyRows + QList<Row>{{QStringLiteral("sys-one")}, {QStringLiteral("sys-two"), true}};
            QCOMPARE(rowsOf(&editor), restored);
            buttons->button(QDialogButtonBox::Cancel)->click();
            QCOMPARE(readFile(userFile), QByteArray("user-one\n"));
        }
        {
            // A second editor starts again from "user-one", because the cancelled one wrote
            // nothing.
            IgnoreListEditor editor;
            auto *buttons = editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            buttons->button(QDialogButtonBox::RestoreDefaults)->click();
            // The cast is unchecked and relies on the inner table being a direct child of the
            // IgnoreListTableWidget; another widget between them would make it invalid.
            static_cast<IgnoreListTableWidget *>(tableOf(&editor)->parentWidget())->addPattern(QStringLiteral("added"), false, false);
            buttons->button(QDialogButtonBox::Ok)->click();
            QCOMPARE(readFile(userFile), QByteArray("sys-one\n]sys-two\nadded\n"));
        }
    }

    void editorWithoutUserFile()
    {
        const QString userFile = ConfigFile().excludeFile(ConfigFile::UserScope);
        QVERIFY(!QFile::exists(userFile));
        IgnoreListEditor editor;
        // Just the built-in read-only rows, as there is no user list to add to them.
        QCOMPARE(rowsOf(&editor).size(), 3);
        // Without folders the hidden-files switch shows on.
        QVERIFY(editor.findChild<SettingsSwitch *>(QStringLiteral("syncHiddenFilesCheckBox"))->isChecked());
        // The switch says whether hidden files are synced, the method whether they are ignored, so
        // the two are opposites.
        QVERIFY(!editor.ignoreHiddenFiles());
        editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(readFile(userFile), QByteArray());
        // Ok creates the file even with no editable row to write; the comparison of contents above
        // is not relied on to show that it exists.
        QVERIFY(QFile::exists(userFile));
    }

    void editorAppliesHiddenFilesToEveryFolder()
    {
        auto *state = Vyn::Test::registerAccount(QStringLiteral("ignore-hidden"));
        Folder *first = Vyn::Test::newFolder(_dir.dir(), state, QStringLiteral("a"));
        Folder *second = Vyn::Test::newFolder(_dir.dir(), state, QStringLiteral("b"));
        // The folders start with opposite values. After one click and Ok both hold false, so the
        // switch's value is set in each folder and not toggled there.
        first->setIgnoreHiddenFiles(true);
        second->setIgnoreHiddenFiles(false);

        IgnoreListEditor editor;
        auto *hidden = editor.findChild<SettingsSwitch *>(QStringLiteral("syncHiddenFilesCheckBox"));
        QVERIFY(!hidden->isChecked()); // the first folder, in alias order, ignores hidden files
        hidden->click();
        editor.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!first->ignoreHiddenFiles());
        QVERIFY(!second->ignoreHiddenFiles());
        AccountManager::instance()->deleteAccount(state);
    }

private:
    static int widgetRowCount(IgnoreListTableWidget &table) { return tableOf(&table)->rowCount(); }
};

VYN_TEST_CLASS(TestIgnoreList)
#include "testignorelist.moc"
