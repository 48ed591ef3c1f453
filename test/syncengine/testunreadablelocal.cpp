#include "syncfixture.h"
#include "testregistry.h"

#include "libsync/discoveryphase.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

/**
 * A local folder or file that cannot be read is not an empty folder or a deleted file: nothing
 * below it is removed on either side, its records stay, the run says what failed, and the next
 * run tries again. Root reads everything, so most cases fail the reading through the discovery's
 * fault seam; one case runs the sync as an unprivileged user.
 */
class TestUnreadableLocal : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    void syncTree()
    {
        f->writeLocal(QStringLiteral("sub/s.txt"), "s");
        f->writeLocal(QStringLiteral("sub/deep/d.txt"), "d");
        f->writeLocal(QStringLiteral("top.txt"), "t");
        QVERIFY(f->sync());
    }

    [[nodiscard]] bool hasRecord(const QString &path) const
    {
        SyncJournalFileRecord rec;
        return f->journal->getFileRecord(path, &rec) && rec.isValid();
    }

    static void failLocal(DiscoveryPhase::LocalAccess access, const QString &path, int error)
    {
        DiscoveryPhase::setLocalFaultForTesting([=](DiscoveryPhase::LocalAccess a, const QString &p) {
            return a == access && p == path ? error : 0;
        });
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup()
    {
        DiscoveryPhase::setLocalFaultForTesting({});
        f.reset();
    }

    void unreadableFolderIsLeftAloneOnBothSides_data()
    {
        QTest::addColumn<QString>("unreadable");
        QTest::addColumn<int>("error");
        QTest::newRow("folder") << QStringLiteral("sub") << EACCES;
        QTest::newRow("folder gone while it is read") << QStringLiteral("sub") << ENOENT;
        QTest::newRow("subfolder of a readable folder") << QStringLiteral("sub/deep") << EACCES;
    }

    void unreadableFolderIsLeftAloneOnBothSides()
    {
        QFETCH(QString, unreadable);
        QFETCH(int, error);
        syncTree();
        f->writeRemote(QStringLiteral("sub/deep/fromServer.txt"), "new on the server");
        failLocal(DiscoveryPhase::LocalAccess::List, unreadable, error);
        // Other subtrees sync as usual meanwhile.
        f->writeLocal(QStringLiteral("new.txt"), "new");
        f->writeLocal(QStringLiteral("sub/s.txt"), "s edited");

        QVERIFY(!f->sync());
        const auto failed = f->completedItem(unreadable);
        QVERIFY(failed);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QVERIFY2(failed->_errorString.contains(unreadable), qPrintable(failed->_errorString));
        if (error != ENOENT)
            QVERIFY2(failed->_errorString.contains(errnoText(error)), qPrintable(failed->_errorString));
        for (const QString &path : {QStringLiteral("sub/s.txt"), QStringLiteral("sub/deep/d.txt")}) {
            QVERIFY2(f->remote().contains(path), qPrintable(path));
            QVERIFY2(hasRecord(path), qPrintable(path));
            QVERIFY2(QFile::exists(f->localFile(path)), qPrintable(path));
        }
        QCOMPARE(f->remote().content(QStringLiteral("new.txt")), QByteArray("new"));
        QCOMPARE(f->remote().content(QStringLiteral("sub/s.txt")),
                 unreadable == QLatin1String("sub") ? QByteArray("s") : QByteArray("s edited"));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("sub/deep/fromServer.txt"))));
        for (const auto &item : std::as_const(f->completed))
            QVERIFY2(item->_instruction != InstructionRemove, qPrintable(item->_file));

        // Readable again: the next run picks up where this one stopped, and removes nothing.
        DiscoveryPhase::setLocalFaultForTesting({});
        QVERIFY(f->sync());
        QCOMPARE(f->remote().content(QStringLiteral("sub/s.txt")), QByteArray("s edited"));
        QCOMPARE(f->remote().content(QStringLiteral("sub/deep/d.txt")), QByteArray("d"));
        QCOMPARE(f->localContent(QStringLiteral("sub/deep/fromServer.txt")), QByteArray("new on the server"));
    }

    void unreadableFolderRemovedOnTheServerStays()
    {
        syncTree();
        QVERIFY(f->remote().remove(QStringLiteral("sub")));
        failLocal(DiscoveryPhase::LocalAccess::List, QStringLiteral("sub/deep"), EACCES);

        QVERIFY(!f->sync());
        // What can be read follows the server; the unreadable part and the folders above it stay.
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("sub/s.txt"))));
        QCOMPARE(f->localContent(QStringLiteral("sub/deep/d.txt")), QByteArray("d"));
        QVERIFY(hasRecord(QStringLiteral("sub/deep/d.txt")));
    }

    void unreadableOrVanishedFile_data()
    {
        QTest::addColumn<int>("error");
        QTest::newRow("cannot be examined") << EACCES;
        QTest::newRow("gone between listing and examining") << ENOENT;
    }

    void unreadableOrVanishedFile()
    {
        QFETCH(int, error);
        syncTree();
        const QString path = QStringLiteral("sub/s.txt");
        DiscoveryPhase::setLocalFaultForTesting([&](DiscoveryPhase::LocalAccess access, const QString &p) {
            if (access != DiscoveryPhase::LocalAccess::Stat || p != path)
                return 0;
            if (error == ENOENT) {
                // Really gone: listed a moment ago, removed before it is examined.
                QFile::remove(f->localFile(path));
                return 0;
            }
            return error;
        });

        QVERIFY(!f->sync());
        const auto failed = f->completedItem(path);
        QVERIFY(failed);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QVERIFY2(failed->_errorString.contains(path), qPrintable(failed->_errorString));
        QVERIFY(f->remote().contains(path));
        QVERIFY(hasRecord(path));
        QCOMPARE(f->remote().content(QStringLiteral("sub/deep/d.txt")), QByteArray("d"));

        // The next run sees the file as it is: removed locally, it goes from the server too.
        DiscoveryPhase::setLocalFaultForTesting({});
        QVERIFY(f->sync());
        QCOMPARE(f->remote().contains(path), error != ENOENT);
    }

    void shortLivedFileNeedsNoWord()
    {
        syncTree();
        f->writeLocal(QStringLiteral("shortlived.txt"), "x");
        DiscoveryPhase::setLocalFaultForTesting([this](DiscoveryPhase::LocalAccess access, const QString &p) {
            if (access == DiscoveryPhase::LocalAccess::Stat && p == QLatin1String("shortlived.txt"))
                QFile::remove(f->localFile(p));
            return 0;
        });
        QVERIFY(f->sync());
        QVERIFY(!f->completedItem(QStringLiteral("shortlived.txt")));
        QVERIFY(!f->remote().contains(QStringLiteral("shortlived.txt")));
    }

    void unreadableRootChangesNothing()
    {
        syncTree();
        f->writeRemote(QStringLiteral("fromServer.txt"), "x");
        failLocal(DiscoveryPhase::LocalAccess::List, QString(), EACCES);
        QVERIFY(!f->sync());
        QCOMPARE(f->errors.size(), 1);
        QVERIFY2(f->errors.first().contains(errnoText(EACCES)), qPrintable(f->errors.first()));
        QVERIFY(f->completed.isEmpty());
        QVERIFY(f->remote().contains(QStringLiteral("top.txt")));
        QVERIFY(!QFile::exists(f->localFile(QStringLiteral("fromServer.txt"))));
    }

    // The real thing: the sync runs as a user who cannot read the folder (chmod 000).
    void folderUnreadableForTheUser()
    {
        const bool root = ::geteuid() == 0;
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        const passwd *nobody = ::getpwnam("nobody");
        if (root && (setpriv.isEmpty() || !nobody))
            QFAIL("Running as root, this test needs setpriv and the user nobody to drop privileges");

        // Below /tmp, which every user may enter, rather than this program's private TMPDIR.
        QTemporaryDir dir(QStringLiteral("/tmp/holvane-unreadable-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString local = dir.filePath(QStringLiteral("Sync"));
        const QString sub = local + QStringLiteral("/sub");
        QVERIFY(QDir().mkpath(sub + QStringLiteral("/deep")));
        const auto write = [](const QString &path, const QByteArray &content) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        write(sub + QStringLiteral("/s.txt"), "s");
        write(sub + QStringLiteral("/deep/d.txt"), "d");
        write(local + QStringLiteral("/top.txt"), "t");
        const auto restore = qScopeGuard([sub] { ::chmod(QFile::encodeName(sub).constData(), 0755); });
        if (root) {
            ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
            for (const QString &path : {local, sub, sub + QStringLiteral("/deep"), sub + QStringLiteral("/s.txt"),
                                        sub + QStringLiteral("/deep/d.txt"), local + QStringLiteral("/top.txt")})
                QVERIFY(::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        }

        const auto syncAsUser = [&](QByteArray *output) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            QStringList arguments{f->server.baseUrl().toString(), f->login.user, f->login.password, local};
            QString program = QStringLiteral(SYNC_FOLDER_ONCE);
            if (root) {
                arguments = QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                        QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                                        QStringLiteral("--"), program}
                    + arguments;
                program = setpriv;
            }
            QSignalSpy finished(&process, &QProcess::finished);
            process.start(program, arguments);
            // The test server answers from this event loop while the other process syncs.
            if (!finished.wait(60000)) {
                process.kill();
                process.waitForFinished();
            }
            *output = process.readAll();
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        };

        QByteArray output;
        QCOMPARE(syncAsUser(&output), 0);
        QVERIFY2(f->remote().contains(QStringLiteral("sub/deep/d.txt")), output.constData());

        QVERIFY(::chmod(QFile::encodeName(sub).constData(), 0) == 0);
        write(local + QStringLiteral("/new.txt"), "new");
        if (root)
            QVERIFY(::chown(QFile::encodeName(local + QStringLiteral("/new.txt")).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        QCOMPARE(syncAsUser(&output), 1);
        QVERIFY2(output.contains("item-error: sub: "), output.constData());
        QVERIFY2(output.contains(errnoText(EACCES).toLocal8Bit()), output.constData());
        for (const QString &path : {QStringLiteral("sub/s.txt"), QStringLiteral("sub/deep/d.txt"), QStringLiteral("top.txt")})
            QVERIFY2(f->remote().contains(path), qPrintable(path + QLatin1Char('\n') + QString::fromLocal8Bit(output)));
        QCOMPARE(f->remote().content(QStringLiteral("new.txt")), QByteArray("new"));

        QVERIFY(::chmod(QFile::encodeName(sub).constData(), 0755) == 0);
        QCOMPARE(syncAsUser(&output), 0);
        QVERIFY(f->remote().contains(QStringLiteral("sub/deep/d.txt")));
        QCOMPARE(f->remote().content(QStringLiteral("sub/s.txt")), QByteArray("s"));
    }
};

VYN_TEST_CLASS(TestUnreadableLocal)
#include "testunreadablelocal.moc"
