/*
 * Checks the virtual-file layer from mode names, through the lookup of a plugin for a mode, to the
 * answers of the suffix and off implementations. The data rows carry modes as plain ints, so they
 * rely on the numeric values of the enum. In the pin-state test, journal records and pin states
 * together decide the availability read back. Its steps build on each other, and the simulated
 * read failure has to come last because it stays switched on.
 */
#include "csync/syncjournaldb.h"
#include "csync/vfs.h"
#include "csync/vfssuffix.h"
#include "testregistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Vyn;

class TestVfs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void modeStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("mode");
        QTest::newRow("off") << QStringLiteral("off") << true << 0;
        QTest::newRow("suffix") << QStringLiteral("suffix") << true << 1;
        QTest::newRow("platform") << QStringLiteral("wincfapi") << true << 2;
        // An unknown name has to give an invalid result, not fall back to off. The 0 in the
        // invalid rows is filler that is never compared.
        QTest::newRow("false is no mode") << QStringLiteral("false") << false << 0;
        QTest::newRow("empty") << QString() << false << 0;
        QTest::newRow("case matters") << QStringLiteral("Suffix") << false << 0;
    }

    void modeStrings()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, mode);
        const auto result = Vfs::modeFromString(text);
        QCOMPARE(result.isValid(), valid);
        // An invalid result holds no mode, so it is dereferenced for valid rows only. There the
        // name must survive the round trip: "suffix" gives 1, and 1 gives "suffix" again.
        if (valid) {
            QCOMPARE(int(*result), mode);
            QCOMPARE(Vfs::modeToString(*result), text);
        }
    }

    void plugins_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("available");
        QTest::newRow("off") << 0 << true;
        QTest::newRow("suffix") << 1 << true;
        // Expects that no plugin exists for mode 2, so this row fails wherever one is available.
        QTest::newRow("platform") << 2 << false;
    }

    void plugins()
    {
        QFETCH(int, mode);
        QFETCH(bool, available);
        const auto m = static_cast<Vfs::Mode>(mode);
        QCOMPARE(isVfsPluginAvailable(m), available);
        const auto plugin = createVfsFromPlugin(m);
        // The factory must agree with the availability query and return null for a missing plugin,
        // hence the guard before mode() is called.
        QCOMPARE(bool(plugin), available);
        if (plugin)
            QCOMPARE(plugin->mode(), m);

        QTemporaryDir dir;
        QCOMPARE(Vfs::checkAvailability(dir.path(), m).isValid(), available);
        if (!available)
            QVERIFY(!Vfs::checkAvailability(dir.path(), m).error().isEmpty());
    }

    void bestMode()
    {
        const auto best = bestAvailableVfsMode();
        QVERIFY(isVfsPluginAvailable(best));
        // Off is available as well, so this fixes the preference: suffix wins over off.
        QCOMPARE(best, Vfs::WithSuffix);
    }

    void suffixPinStatesAndAvailability()
    {
        QTemporaryDir dir;
        // Declared after the directory and before the plugin, so on exit the plugin goes first,
        // then the journal it points to, then the folder with the database.
        SyncJournalDb journal(dir.filePath(QStringLiteral(".sync_vfs.db")));
        auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QCOMPARE(vfs->fileSuffix(), QStringLiteral(".Tessvel_virtual"));
        VfsSetupParams params;
        params.filesystemPath = dir.path() + QLatin1Char('/');
        params.journal = &journal;
        vfs->start(params); // before the journal is opened, as the folder does it
        QVERIFY(journal.open());

        // A failing QVERIFY in here returns from the lambda only; the test is marked as failed but
        // carries on with the next record.
        auto add = [&](const QByteArray &path, ItemType type) {
            SyncJournalFileRecord rec;
            rec._path = path;
            rec._type = type;
            QVERIFY(journal.setFileRecord(rec).isValid());
        };
        add("local", ItemTypeDirectory);
        add("local/a", ItemTypeFile);
        add("online", ItemTypeDirectory);
        add("online/b", ItemTypeVirtualFile);
        add("mixed", ItemTypeDirectory);
        add("mixed/c", ItemTypeFile);
        // A file still waiting for its download counts as not local, which makes this folder mixed
        // next to the hydrated c.
        add("mixed/d", ItemTypeVirtualFileDownload);

        // No pin state has been set yet, so the root answers with its default, which "local"
        // inherits.
        QCOMPARE(vfs->pinState(QString()), std::optional<PinState>(PinState::AlwaysLocal));
        QCOMPARE(*vfs->availability(QStringLiteral("local")), VfsItemAvailability::AlwaysLocal);
        QCOMPARE(*vfs->availability(QStringLiteral("mixed")), VfsItemAvailability::Mixed);

        QVERIFY(vfs->setItemPinState(QStringLiteral("online"), PinState::OnlineOnly));
        QCOMPARE(vfs->pinState(QStringLiteral("online/b")), std::optional<PinState>(PinState::OnlineOnly));
        QCOMPARE(*vfs->availability(QStringLiteral("online")), VfsItemAvailability::OnlineOnly);
        // Unspecified takes the pin out of the answer and leaves the contents to decide: one
        // virtual file gives AllDehydrated, one real file AllHydrated.
        QVERIFY(vfs->setItemPinState(QStringLiteral("online"), PinState::Unspecified));
        QCOMPARE(*vfs->availability(QStringLiteral("online")), VfsItemAvailability::AllDehydrated);
        QVERIFY(vfs->setItemPinState(QStringLiteral("local"), PinState::Unspecified));
        QCOMPARE(*vfs->availability(QStringLiteral("local")), VfsItemAvailability::AllHydrated);

        const auto missing = vfs->availability(QStringLiteral("nope"));
        QVERIFY(!missing.isValid());
        QCOMPARE(missing.error(), Vfs::AvailabilityError::NoSuchItem);
        // The path that has just answered AllHydrated now reports DbError, which keeps a broken
        // database distinct from a missing item.
        journal.setFailReadsForTesting(true);
        QCOMPARE(vfs->availability(QStringLiteral("local")).error(), Vfs::AvailabilityError::DbError);
        QVERIFY(!vfs->pinState(QStringLiteral("local")));
    }

    void suffixPlaceholders()
    {
        QTemporaryDir dir;
        VfsSuffix vfs;
        const QString placeholder = dir.filePath(QStringLiteral("doc.odt") + VfsSuffix::suffix());
        QFile f(placeholder);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A single byte under the suffixed name makes a placeholder; the same name without the
        // suffix does not.
        f.write(" ");
        f.close();
        QVERIFY(vfs.isDehydratedPlaceholder(placeholder));
        QVERIFY(!vfs.isDehydratedPlaceholder(dir.filePath(QStringLiteral("doc.odt"))));
        // WriteOnly truncates, so the file now holds the 12 bytes of text alone. The suffix by
        // itself is not enough to count as dehydrated.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("real content");
        f.close();
        QVERIFY(!vfs.isDehydratedPlaceholder(placeholder));
    }

    void offPluginKeepsEverythingLocal()
    {
        auto vfs = createVfsFromPlugin(Vfs::Off);
        QVERIFY(vfs->fileSuffix().isEmpty());
        QVERIFY(!vfs->isHydrating());
        // This plugin is never started and has no journal, yet it accepts the pin and answers for
        // a path that does not exist.
        QVERIFY(vfs->setItemPinState(QString(), PinState::AlwaysLocal));
        QCOMPARE(vfs->pinState(QStringLiteral("x")), std::optional<PinState>(PinState::AlwaysLocal));
        QCOMPARE(*vfs->availability(QStringLiteral("x")), VfsItemAvailability::AlwaysLocal);
        // Fixes the numeric values, so an enumerator inserted before either of these shows up
        // here.
        QCOMPARE(int(PinState::Excluded), 4);
        QCOMPARE(int(VfsItemAvailability::OnlineOnly), 4);
    }
};

VYN_TEST_CLASS(TestVfs)
#include "testvfs.moc"
