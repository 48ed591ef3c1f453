/*
 * Tests the File Provider entry point, its path helpers, the item value type and the QML row that
 * shows one item. The first class runs against a fixture that empties the domains folder and gives
 * a fresh configuration directory before each test, because the settings and the FileProvider
 * singleton are shared by the whole process. The second needs no fixture: it compares plain
 * values, inspects their meta-object and clicks a row built in a QML engine of its own.
 */
#include "fileproviderfixture.h"
#include "quickitems.h"
#include "testregistry.h"

#include "macOS/fileprovider.h"
#include "macOS/fileproviderdomainmanager.h"
#include "macOS/fileprovideritemmetadata.h"
#include "macOS/fileproviderservice.h"
#include "macOS/fileproviderutils.h"
#include "macOS/fileproviderxpc.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <QMetaProperty>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Mac;
using Vyn::Test::FileProviderFixture;

/// The entry point: offered only behind the developer setting, one client at a time.
class TestFileProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. A start that fails here
    // skips that run, so no test works on folders left by another.
    void init() { QVERIFY(_fixture.start()); }
    void cleanup() { _fixture.reset(); }

    // With the setting off, configureXPC() leaves xpc() null although the domain manager and the
    // service exist. With it on, each call puts a new client in place of the previous one.
    void theModeIsOfferedOnlyBehindTheDeveloperSetting()
    {
        QVERIFY(!FileProvider::available());
        auto *fileProvider = FileProvider::instance();
        QCOMPARE(FileProvider::instance(), fileProvider);
        QVERIFY(fileProvider->domainManager());
        QVERIFY(fileProvider->service());
        fileProvider->configureXPC();
        QVERIFY(!fileProvider->xpc());

        ConfigFile().setFileProviderDeveloperMode(true);
        QVERIFY(FileProvider::available());
        fileProvider->configureXPC();
        // A QPointer turns null when its object is destroyed, so the check after the second
        // configureXPC() proves that the old client was deleted. A raw pointer would stay non-null
        // and prove nothing.
        const QPointer<FileProviderXPC> first = fileProvider->xpc();
        QVERIFY(first);
        fileProvider->configureXPC();
        QVERIFY(!first);
        QVERIFY(fileProvider->xpc());
        // Counts the children as well, because a replaced client could otherwise live on under the
        // singleton without xpc() showing it.
        QCOMPARE(fileProvider->findChildren<FileProviderXPC *>().size(), 1);
        ConfigFile().setFileProviderDeveloperMode(false);
    }

    void domainFoldersLieInTheStateDirectory()
    {
        // The expected path is built from the environment, so XDG_STATE_HOME has to be set for the
        // test program. Unset, it would read as empty and the path would begin at the root.
        const QString container = qEnvironmentVariable("XDG_STATE_HOME") + QLatin1Char('/') + Theme::instance()->appName();
        QCOMPARE(FileProviderUtils::applicationGroupContainer(), container);
        QCOMPARE(FileProviderUtils::fileProviderDomainsSupportDirectory().path(), container + QStringLiteral("/File Provider Domains"));
        QCOMPARE(FileProviderUtils::fileProviderDomainSupportDirectory(QStringLiteral("id")).path(),
            container + QStringLiteral("/File Provider Domains/id"));
        QCOMPARE(FileProviderUtils::fileProviderDomainLogDirectory(QStringLiteral("id")).path(),
            container + QStringLiteral("/File Provider Domains/id/Logs"));
        // An empty identifier yields the folder of all domains. Code that deletes by identifier
        // must therefore check it first, or it would take every domain's data.
        QCOMPARE(FileProviderUtils::fileProviderDomainSupportDirectory({}).path(),
            FileProviderUtils::fileProviderDomainsSupportDirectory().path());
    }

    // The two verdicts are independent: a string such as ".." is neither a domain identifier nor
    // illegal, and no row is both.
    void domainIdentifiers_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<bool>("isDomainIdentifier");
        QTest::addColumn<bool>("illegal");
        QTest::newRow("uuid") << QStringLiteral("6f1c2a44-6b0e-4bde-9c55-1e2f3a4b5c6d") << true << false;
        QTest::newRow("upper-case uuid") << QStringLiteral("6F1C2A44-6B0E-4BDE-9C55-1E2F3A4B5C6D") << true << false;
        // QUuid itself parses the braced form, so a check that only asked whether the text parses
        // would wrongly accept this row.
        QTest::newRow("braced uuid") << QStringLiteral("{6f1c2a44-6b0e-4bde-9c55-1e2f3a4b5c6d}") << false << false;
        QTest::newRow("uuid and more") << QStringLiteral("6f1c2a44-6b0e-4bde-9c55-1e2f3a4b5c6d/..") << false << false;
        // Length and hyphens are right here; only the final "g" is not a hexadecimal digit.
        QTest::newRow("36 characters, not hex") << QStringLiteral("6f1c2a44-6b0e-4bde-9c55-1e2f3a4b5c6g") << false << false;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("parent") << QStringLiteral("..") << false << false;
        QTest::newRow("bundle") << QStringLiteral("Tessvel.app") << false << true;
        // The suffix is compared with its case: "Tessvel.app" is illegal and "Tessvel.APP" is not.
        QTest::newRow("bundle, other case") << QStringLiteral("Tessvel.APP") << false << false;
        QTest::newRow("bundle with a colon") << QStringLiteral("a:b.app") << false << false;
        QTest::newRow("importer") << QStringLiteral("x.mdimporter") << false << true;
    }

    void domainIdentifiers()
    {
        QFETCH(QString, identifier);
        QFETCH(bool, isDomainIdentifier);
        QFETCH(bool, illegal);
        QCOMPARE(FileProviderUtils::isDomainIdentifier(identifier), isDomainIdentifier);
        QCOMPARE(FileProviderUtils::illegalDomainIdentifier(identifier), illegal);
    }

    void pathsResolveOnlyInsideTheDomainsFolder()
    {
        const QString domains = FileProviderFixture::domainsDirectory();
        const QString outside = _fixture.config().filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(domains + QStringLiteral("/inside")));
        // By its text, this link lies inside the domains folder. Only following it shows that it
        // leads outside, which is why "/link" and "/link/x" are refused below.
        QVERIFY(QFile::link(outside, domains + QStringLiteral("/link")));

        QVERIFY(FileProviderUtils::resolveInsideDomainsDirectory(domains + QStringLiteral("/inside")));
        // A path that does not exist yet must still resolve, so the check cannot rest on a
        // canonical path alone, which Qt returns empty for a missing file.
        QVERIFY(FileProviderUtils::resolveInsideDomainsDirectory(domains + QStringLiteral("/not-yet")));
        // Inside means strictly below: the domains folder itself is refused, so it cannot be
        // passed on as the folder of one domain.
        QVERIFY(!FileProviderUtils::resolveInsideDomainsDirectory(domains));
        QVERIFY(!FileProviderUtils::resolveInsideDomainsDirectory(domains + QStringLiteral("/..")));
        QVERIFY(!FileProviderUtils::resolveInsideDomainsDirectory(domains + QStringLiteral("/link")));
        QVERIFY(!FileProviderUtils::resolveInsideDomainsDirectory(domains + QStringLiteral("/link/x")));
        // A folder next to the domains folder whose name begins the same.
        QVERIFY(QDir().mkpath(domains + QStringLiteral(" 2")));
        // A bare prefix comparison would accept this one, as "File Provider Domains 2" starts with
        // "File Provider Domains". The separator after the folder name has to count.
        QVERIFY(!FileProviderUtils::resolveInsideDomainsDirectory(domains + QStringLiteral(" 2")));
    }

private:
    FileProviderFixture _fixture;
};

/// One item of a domain: the same item in the same versions is the same value.
class TestFileProviderItemMetadata : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void equalityLooksAtIdentifierAndVersionsOnly()
    {
        QCOMPARE(FileProviderItemMetadata(), FileProviderItemMetadata());
        FileProviderItemMetadata::Fields fields;
        fields.identifier = QStringLiteral("4711");
        fields.contentVersion = "c1";
        fields.metadataVersion = "m1";
        const FileProviderItemMetadata item(fields);

        // Transfer state and size change while the identifier and both versions stay, so the two
        // values remain equal.
        auto transferring = fields;
        transferring.uploading = true;
        transferring.documentSize = 1024;
        QCOMPARE(FileProviderItemMetadata(transferring), item);

        auto renamed = fields;
        renamed.metadataVersion = "m2";
        QVERIFY(!(FileProviderItemMetadata(renamed) == item));
        auto other = fields;
        other.identifier = QStringLiteral("4712");
        QVERIFY(!(FileProviderItemMetadata(other) == item));

        // The meta-type system compares with the same operator.
        QVERIFY(QVariant::fromValue(FileProviderItemMetadata(transferring)) == QVariant::fromValue(item));
        QVERIFY(QVariant::fromValue(FileProviderItemMetadata(renamed)) != QVariant::fromValue(item));
    }

    void everyFieldButTheTypeTextIsAReadOnlyProperty()
    {
        const QMetaObject &meta = FileProviderItemMetadata::staticMetaObject;
        // The fixed count makes an added or dropped property fail here until the number is
        // adjusted on purpose.
        QCOMPARE(meta.propertyCount(), 31);
        for (int i = 0; i < meta.propertyCount(); ++i) {
            // Constant properties have no change signal, so QML sees a changed item only when it
            // is handed a new value.
            QVERIFY(meta.property(i).isConstant());
            QVERIFY(!meta.property(i).isWritable());
        }
        QCOMPARE(meta.indexOfProperty("fileTypeString"), -1);
        FileProviderItemMetadata::Fields fields;
        fields.userVisiblePath = QStringLiteral("/Docs/a.txt");
        const FileProviderItemMetadata item(fields);
        QCOMPARE(meta.property(meta.indexOfProperty("userVisiblePath")).readOnGadget(&item).toString(), QStringLiteral("/Docs/a.txt"));
    }

    void theItemRowAsksToEvictItsItem()
    {
        QQmlEngine engine;
        QStringList warnings;
        // Connected before the component is made, so that warnings from loading and creating it
        // are collected too.
        connect(&engine, &QQmlEngine::warnings, this, [&warnings](const QList<QQmlError> &errors) {
            for (const QQmlError &error : errors)
                warnings.append(error.toString());
        });
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/src/gui/macOS/ui/FileProviderFileDelegate.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        const QString domain = QStringLiteral("6f1c2a44-6b0e-4bde-9c55-1e2f3a4b5c6d");
        // The created object has no parent and belongs to the caller, hence the unique_ptr. The
        // initial properties are set before creation completes.
        std::unique_ptr<QObject> created(component.createWithInitialProperties({
            {QStringLiteral("identifier"), QStringLiteral("4711")},
            {QStringLiteral("domainIdentifier"), domain},
            {QStringLiteral("fileName"), QStringLiteral("<b>a.txt</b>")},
            {QStringLiteral("userVisiblePath"), QStringLiteral("/Docs/a.txt")},
            {QStringLiteral("fileTypeString"), QStringLiteral("Text")},
            {QStringLiteral("fileSizeString"), QStringLiteral("1 KB")},
        }));
        auto *row = qobject_cast<QQuickItem *>(created.get());
        QVERIFY(row);
        QQuickWindow window;
        window.resize(480, 80);
        row->setParentItem(window.contentItem());
        row->setWidth(480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The signal is declared in QML and has no C++ member to point to, so the spy needs the
        // string form.
        QSignalSpy evict(row, SIGNAL(evictItem(QString,QString)));
        QQuickItem *button = Test::firstQuickItemNamed(row, QStringLiteral("evictButton"));
        QVERIFY(button);
        // The button gets its size only once the layout has run. A click on the centre of an item
        // without width could miss it.
        QTRY_VERIFY(button->width() > 0);
        QTest::mouseClick(&window, Qt::LeftButton, {}, button->mapToScene(button->boundingRect().center()).toPoint());
        QCOMPARE(evict.size(), 1);
        QCOMPARE(evict.first(), (QVariantList{QStringLiteral("4711"), domain}));
        // The icon comes from the tray's image provider, which this engine lacks; nothing else warns.
        for (const QString &warning : std::as_const(warnings))
            QVERIFY2(warning.contains(QLatin1String("image provider")), qPrintable(warning));
        // Deletes the row while its window still stands. Left to the reverse order of the locals,
        // the window would go first.
        created.reset();
    }
};

VYN_TEST_CLASS(TestFileProvider)
VYN_TEST_CLASS(TestFileProviderItemMetadata)
#include "testfileprovider.moc"
