/*
 * Checks how the updater turns versions into comparable numbers, which query it sends to the
 * update server, and which updater the factory makes for this installation. Version texts go
 * through the parser in a data-driven case, and the ordering case then ties the parser, the
 * packing function and the running version together. The query case reads the finished URL first
 * and then the query builder behind it.
 */
#include "updater/frameworkupdater.h"
#include "updater/passiveupdatenotifier.h"
#include "updater/updater.h"

#include "libsync/configfile.h"
#include "libsync/theme.h"

#include "testregistry.h"

#include <QSysInfo>
#include <QTest>
#include <QUrlQuery>

using Vyn::Updater;

namespace {
// Reaches the factory and the query builder, which the updater keeps to itself.
class UpdaterProbe : public Updater
{
public:
    using Updater::create;
    using Updater::getQueryParams;
};
} // namespace

class TestUpdaterVersion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stringVersionToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");

        QTest::newRow("running build") << "34.0.4.0" << qint64(2449962595336060928);
        QTest::newRow("three parts") << "34.0.4" << qint64(2449962595336060928);
        QTest::newRow("suffix ignored") << "34.0.4.0-rc1" << qint64(2449962595336060928);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("not a number") << "abc" << qint64(0);
        QTest::newRow("build part") << "0.0.0.7" << qint64(7);
        QTest::newRow("scan stops at first mismatch") << "34.x.4.0" << (qint64(34) << 56);
        QTest::newRow("part above 255 spills") << "0.256.0.0" << (qint64(1) << 56);
        QTest::newRow("negative build sign-extends") << "0.0.0.-1" << qint64(-1);
    }

    void stringVersionToInt()
    {
        QFETCH(QString, text);
        QTEST(Updater::Helper::stringVersionToInt(text), "value");
    }

    void versionOrdering()
    {
        using H = Updater::Helper;
        QCOMPARE(H::currentVersionToInt(), qint64(0x2200040000000000));
        QCOMPARE(H::currentVersionToInt(), H::stringVersionToInt(Updater::clientVersion()));
        QCOMPARE(H::versionToInt(34, 0, 4, 0), H::currentVersionToInt());
        // The third part outweighs any ordinary build number: 5 << 40 is larger than (4 << 40) +
        // 99.
        QVERIFY(H::stringVersionToInt(QStringLiteral("34.0.5.0")) > H::stringVersionToInt(QStringLiteral("34.0.4.99")));
        QVERIFY(H::stringVersionToInt(QStringLiteral("34.0.4.1")) > H::currentVersionToInt());
        // A major version of 128 and above turns the number negative: compared as signed numbers.
        QVERIFY(H::versionToInt(128, 0, 0, 0) < H::currentVersionToInt());
    }

    void clientVersion()
    {
        QCOMPARE(Updater::clientVersion(), QStringLiteral("34.0.4.0"));
    }

    void queryItemsInOrder()
    {
        // The channel is saved in the config and read back when the URL is built. The case returns
        // it to stable at its end, so that later cases do not see beta.
        Vyn::ConfigFile().setUpdateChannel(QStringLiteral("beta"));
        const QUrl url = Updater::updateUrl();
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.path(), QStringLiteral("/client/"));

        const auto *theme = Vyn::Theme::instance();
        using Item = QPair<QString, QString>;
        // This installation is not in /Applications, so the framework flag is absent.
        QVERIFY(!Vyn::FrameworkUpdater::autoUpdaterAllowed());
        // A list, not a map, so that the comparison below covers the order and would also notice a
        // missing, extra or repeated item.
        const QList<Item> expected = {
            {QStringLiteral("version"), QStringLiteral("34.0.4.0")},
            // The platform the client runs on: these tests run on Linux.
            {QStringLiteral("platform"), QStringLiteral("linux")},
            {QStringLiteral("osRelease"), QSysInfo::productType()},
            {QStringLiteral("osVersion"), QSysInfo::productVersion()},
            {QStringLiteral("kernelVersion"), QSysInfo::kernelVersion()},
            {QStringLiteral("oem"), theme->appName()},
            {QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture()},
            {QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture()},
            {QStringLiteral("versionsuffix"), theme->versionSuffix()},
            {QStringLiteral("channel"), QStringLiteral("beta")},
            {QStringLiteral("fileprovider"), QStringLiteral("true")},
        };
        // Decoded in full, so that system values holding characters escaped in a URL compare equal
        // to the plain text.
        QCOMPARE(QUrlQuery(url).queryItems(QUrl::FullyDecoded), expected);

        // The first ten come from the query builder, in the same order.
        QCOMPARE(UpdaterProbe::getQueryParams().queryItems(QUrl::FullyDecoded), expected.mid(0, 10));
        Vyn::ConfigFile().setUpdateChannel(QStringLiteral("stable"));
    }

    void factoryChoosesPassiveNotifierOutsideApplications()
    {
        // The factory returns a bare pointer, and the caller owns the object.
        std::unique_ptr<Updater> updater(UpdaterProbe::create());
        QVERIFY(updater);
        QVERIFY(qobject_cast<Vyn::PassiveUpdateNotifier *>(updater.get()));
        QVERIFY(!updater->handleStartup());
    }
};

VYN_TEST_CLASS(TestUpdaterVersion)
#include "testupdaterversion.moc"
