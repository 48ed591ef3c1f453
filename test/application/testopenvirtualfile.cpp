/*
 * Drives Application::openVirtualFileOfSyncFolder() on a Folder with its journal, and plays the
 * sync itself. A test puts a placeholder record in the journal, makes the request, creates the
 * plain file as a download would, and emits syncFinished. The order matters, because the plain
 * file has to be there when that signal arrives. Opened files are collected in _opened, which is
 * the desktop's handler for file URLs from initTestCase() to cleanupTestCase().
 */
#include "folderfixture.h"
#include "application.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "vfsdownloaderrordialog.h"

#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "libsync/syncresult.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

// Records the URLs handed to the desktop instead of opening them.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;

public Q_SLOTS:
    // Called by name through the meta-object system, so it must stay a slot named open that takes
    // one QUrl; a rename compiles but breaks the handler.
    void open(const QUrl &url) { urls.append(url); }
};

/// Double-clicking a placeholder downloads the file through its sync folder and opens it after the sync.
class TestOpenVirtualFile : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _dir;
    // Not owned here: FolderMan deletes it in cleanup(), and a test that deletes the folders
    // earlier has to set this to null itself.
    Folder *_folder = nullptr;
    OpenedUrls _opened;

    QString placeholder(const QString &name) const { return _folder->path() + name + QStringLiteral(".Tessvel_virtual"); }

    // Makes a placeholder both on disk and in the journal. relativePath includes the suffix, and
    // its parent directory must exist, since opening a file does not create one. If the file
    // cannot be made, the journal is left untouched.
    bool addVirtualRecord(const QString &relativePath)
    {
        SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = ItemTypeVirtualFile;
        record._fileId = "00000042ocid";
        QFile file(_folder->path() + relativePath);
        return file.open(QIODevice::WriteOnly) && _folder->journalDb().setFileRecord(record).isValid();
    }

    // A failed lookup and an invalid record both give ItemTypeSkip, which no test expects, so
    // either one fails the comparison.
    ItemType recordType(const QString &relativePath)
    {
        SyncJournalFileRecord record;
        if (!_folder->journalDb().getFileRecord(relativePath.toUtf8(), &record) || !record.isValid())
            return ItemTypeSkip;
        return record._type;
    }

    // Directly connected handlers run before this returns, so the tests can look at _opened
    // straight after it.
    static void finishSync(Folder *folder) { Q_EMIT folder->syncFinished(SyncResult()); }

private Q_SLOTS:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &_opened, "open");
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void init()
    {
        QVERIFY(_dir.start());
        auto *account = registerAccount(QStringLiteral("0"));
        FolderDefinition definition = makeDefinition(_dir.dir(), QStringLiteral("docs"), QStringLiteral("Docs"));
        definition.virtualFilesMode = Vfs::WithSuffix;
        _folder = FolderMan::instance()->addFolderInternal(definition, account, createVfsFromPlugin(Vfs::WithSuffix));
        QVERIFY(_folder);
        _opened.urls.clear();
    }

    void cleanup()
    {
        // Folders go before accounts because they were created with an account state, and the
        // directory goes last because the folders were made inside it.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
        _folder = nullptr;
        _dir.reset();
    }

    void downloadsAndOpensAfterTheNextSync()
    {
        const QString relativePath = QStringLiteral("sub/report.odt.Tessvel_virtual");
        QVERIFY(QDir(_folder->path()).mkpath(QStringLiteral("sub")));
        QVERIFY(addVirtualRecord(relativePath));

        Application::openVirtualFileOfSyncFolder(_folder->path() + relativePath);
        QCOMPARE(recordType(relativePath), ItemTypeVirtualFileDownload);
        QVERIFY(_opened.urls.isEmpty());

        // The sync has put the real file in place of the placeholder.
        const QString plain = _folder->path() + QStringLiteral("sub/report.odt");
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        finishSync(_folder);
        // The suffix is cut off: sub/report.odt.Tessvel_virtual is opened as sub/report.odt.
        QCOMPARE(_opened.urls, QList<QUrl>{QUrl::fromLocalFile(plain)});

        // Only the first sync after the request opens it.
        finishSync(_folder);
        QCOMPARE(_opened.urls.size(), 1);
    }

    void twoRequestsOpenTwice()
    {
        QVERIFY(addVirtualRecord(QStringLiteral("a.txt.Tessvel_virtual")));
        Application::openVirtualFileOfSyncFolder(placeholder(QStringLiteral("a.txt")));
        // The first call has already marked the record for download, and the second must still
        // count: each request opens the file once, so one sync gives two URLs.
        Application::openVirtualFileOfSyncFolder(placeholder(QStringLiteral("a.txt")));
        QFile file(_folder->path() + QStringLiteral("a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        finishSync(_folder);
        QCOMPARE(_opened.urls.size(), 2);
    }

    void nothingOpensWhenTheFileIsStillMissing()
    {
        QVERIFY(addVirtualRecord(QStringLiteral("b.txt.Tessvel_virtual")));
        Application::openVirtualFileOfSyncFolder(placeholder(QStringLiteral("b.txt")));
        finishSync(_folder);
        QVERIFY(_opened.urls.isEmpty());
        // The handler is gone: a file that appears later is not opened by the next sync.
        QFile file(_folder->path() + QStringLiteral("b.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        finishSync(_folder);
        QVERIFY(_opened.urls.isEmpty());
    }

    void refusedFiles_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("outside every sync folder") << QStringLiteral("/nowhere/c.txt.Tessvel_virtual");
        QTest::newRow("no suffix") << QStringLiteral("c.txt");
        QTest::newRow("suffix in another case") << QStringLiteral("c.txt.tessvel_virtual");
    }

    void refusedFiles()
    {
        QFETCH(QString, fileName);
        QVERIFY(addVirtualRecord(QStringLiteral("c.txt.Tessvel_virtual")));
        // Only the row with a leading slash is taken as an absolute path; the others become names
        // inside the folder.
        const QString path = fileName.startsWith(QLatin1Char('/')) ? fileName : _folder->path() + fileName;
        Application::openVirtualFileOfSyncFolder(path);
        QCOMPARE(recordType(QStringLiteral("c.txt.Tessvel_virtual")), ItemTypeVirtualFile);
        // The plain file is created and a sync finished so that a request wrongly accepted for a
        // name in the folder would show up as an opened URL.
        QFile file(_folder->path() + QStringLiteral("c.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        finishSync(_folder);
        QVERIFY(_opened.urls.isEmpty());
    }

    /// A folder whose virtual files plug-in could not be loaded has no plug-in to download with:
    /// opening one of its placeholders tells the user so, and changes nothing.
    void folderWithoutPluginReportsTheError()
    {
        FolderDefinition definition = makeDefinition(_dir.dir(), QStringLiteral("1"), QStringLiteral("NoPlugin"));
        definition.virtualFilesMode = Vfs::WithSuffix;
        Folder *folder = FolderMan::instance()->addFolderInternal(definition, _folder->accountState(), nullptr);
        QVERIFY(folder);
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);

        const QString relativePath = QStringLiteral("e.txt.Tessvel_virtual");
        // Written by hand because addVirtualRecord() works on _folder, and this is a second folder
        // on the same account.
        SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = ItemTypeVirtualFile;
        record._fileId = "00000043ocid";
        QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        QFile placeholder(folder->path() + relativePath);
        QVERIFY(placeholder.open(QIODevice::WriteOnly));
        placeholder.close();

        Application::openVirtualFileOfSyncFolder(folder->path() + relativePath);

        SyncJournalFileRecord after;
        QVERIFY(folder->journalDb().getFileRecord(record._path, &after));
        QCOMPARE(after._type, ItemTypeVirtualFile);
        QVERIFY(!FolderMan::instance()->scheduleQueue().contains(folder));

        VfsDownloadErrorDialog *dialog = nullptr;
        // The test gets no pointer to the dialog from the call, so it searches the top-level
        // windows. The label is then found by its object name, which has to stay moreDetailsLabel.
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            if (auto *candidate = qobject_cast<VfsDownloadErrorDialog *>(window))
                dialog = candidate;
        }
        QVERIFY(dialog);
        const auto *details = dialog->findChild<QLabel *>(QStringLiteral("moreDetailsLabel"));
        QVERIFY(details);
        QVERIFY2(details->text().contains(QStringLiteral("could not be loaded")), qPrintable(details->text()));
        dialog->close();
    }

    void deletedFolderEndsTheRequest()
    {
        QVERIFY(addVirtualRecord(QStringLiteral("d.txt.Tessvel_virtual")));
        Application::openVirtualFileOfSyncFolder(placeholder(QStringLiteral("d.txt")));
        // QPointer turns null when the Folder is destroyed. QTRY_VERIFY below runs the event loop
        // while it waits, so a deferred deletion is covered too.
        QPointer<Folder> folder = _folder;
        FolderMan::instance()->unloadAndDeleteAllFolders();
        _folder = nullptr;
        QTRY_VERIFY(!folder);
        QVERIFY(_opened.urls.isEmpty());
    }
};

VYN_TEST_CLASS(TestOpenVirtualFile)
#include "testopenvirtualfile.moc"
