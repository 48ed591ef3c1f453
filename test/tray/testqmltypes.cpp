/*
 * Checks the QML module against its own registration table and then creates the QML files found in
 * the program's resources, with the tray's engine doing the work. Each registration becomes a data
 * row, its kind picks a small QML probe, and createQml turns the probe into an object and a list
 * of problems. Problems of compiling and creating come back from the component, while warnings
 * raised as bindings run come through the engine's signal and gather in _warnings. That list is
 * shared, so it is emptied before each test row and again before each file. The fixture is built
 * first, the engine's signal is connected after it, and both serve the whole run.
 */
#include "traytestutils.h"
#include "testregistry.h"

#include "activity/activitydata.h"
#include "qmltypes.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/browserreauthcontroller.h"

#include <QDirIterator>
#include <QMetaType>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlPropertyMap>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// Creates the QML @p source on @p engine; the errors and warnings on the way end in @p problems.
std::unique_ptr<QObject> createQml(QQmlEngine *engine, const QByteArray &source, QStringList *problems)
{
    QQmlComponent component(engine);
    // Nothing has to exist at this URL: it labels the error messages and is the base for relative
    // paths in the source.
    component.setData(source, QUrl(QStringLiteral("qrc:/traytest/Probe.qml")));
    std::unique_ptr<QObject> object(component.isError() ? nullptr : component.create());
    // Read after create(), so the list holds errors of creation, such as an unset required
    // property, as well as those of compiling.
    for (const QQmlError &error : component.errors())
        problems->append(error.toString());
    return object;
}

// Makes a whole document of one root object: "Theme {}" becomes two import lines and that object.
// For a name that both modules export, QML takes the later import, so the client's module stands
// second.
QByteArray importing(const QString &body)
{
    return QStringLiteral("import QtQuick\nimport com.holvane.desktopclient 1.0\n%1\n").arg(body).toUtf8();
}

} // namespace

/// The QML module that the hub registers, and every QML file of the program.
class TestQmlTypes : public QObject
{
    Q_OBJECT

    HubWithStandIns *_fixture = nullptr;
    // The engine's warnings since the last clear(), as text. A test that expects a quiet engine
    // checks that it is empty.
    QStringList _warnings;

    QQmlApplicationEngine *engine() const { return Systray::instance()->trayEngine(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Held by a plain pointer so that it lives exactly from here to cleanupTestCase, not as
        // long as the test object.
        _fixture = new HubWithStandIns;
        // Connected once for all tests. With this as the context object, the connection ends with
        // the test object and the lambda can't write to a dead list.
        connect(engine(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &warnings) {
            for (const QQmlError &warning : warnings)
                _warnings.append(warning.toString());
        });
    }

    void cleanupTestCase()
    {
        delete _fixture;
        _fixture = nullptr;
    }

    // Runs before each test function and each data row, so a warning from one entry can't fail the
    // next one.
    void init() { _warnings.clear(); }

    // Checks the table alone, without QML: the kinds never step back, no name comes twice and a
    // reason goes with uncreatable entries only. A Creatable entry after one of another kind
    // fails.
    void registrationsFollowTheModulesOrder()
    {
        using Kind = QmlTypes::Registration::Kind;
        const auto registrations = QmlTypes::registrations();
        QVERIFY(!registrations.isEmpty());
        Kind last = Kind::Creatable;
        QStringList names;
        for (const auto &registration : registrations) {
            QVERIFY2(int(registration.kind) >= int(last), qPrintable(registration.name));
            last = registration.kind;
            QVERIFY2(!names.contains(registration.name), qPrintable(registration.name));
            names.append(registration.name);
            // Compares two truth values: an Uncreatable entry without a reason fails, and so does
            // a Singleton with one.
            QCOMPARE(registration.reason.isEmpty(), registration.kind != Kind::Uncreatable);
        }
        for (const char *required : {"EmojiModel", "SyncConflictsModel", "WheelHandler", "sharee", "UserModel", "Systray", "Theme"})
            QVERIFY2(names.contains(QLatin1String(required)), required);
    }

    void everyEntryIsUsable_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        const auto registrations = QmlTypes::registrations();
        for (const auto &registration : registrations) {
            // The row carries the registration's name, so a failure names the type. The kind
            // travels as an int and is cast back in the test.
            QTest::newRow(qPrintable(registration.name)) << int(registration.kind) << registration.name << registration.reason;
        }
    }
    void everyEntryIsUsable()
    {
        using Kind = QmlTypes::Registration::Kind;
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QString, reason);

        QStringList problems;
        switch (Kind(kind)) {
        case Kind::Creatable: {
            const auto object = createQml(engine(), importing(name + QStringLiteral(" {}")), &problems);
            QVERIFY2(object, qPrintable(problems.join(QLatin1Char('\n'))));
            // An object alone isn't enough: the component must not have reported anything on the
            // way either.
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
            break;
        }
        case Kind::Uncreatable: {
            // QML takes only capitalised names as object types, so the first letter decides which
            // probe makes sense. front() needs a name that isn't empty.
            if (name.front().isUpper()) {
                const auto object = createQml(engine(), importing(name + QStringLiteral(" {}")), &problems);
                QVERIFY(!object);
                // Searches for the reason instead of comparing, since QML puts the URL and the
                // line in front of it. This tells the intended refusal from an unknown type, which
                // would give no object either.
                QVERIFY2(problems.join(QLatin1Char('\n')).contains(reason), qPrintable(problems.join(QLatin1Char('\n'))));
            } else {
                // A value type: usable as a property type, never as an object.
                const auto object = createQml(engine(), importing(QStringLiteral("QtObject { property %1 value }").arg(name)), &problems);
                QVERIFY2(object, qPrintable(problems.join(QLatin1Char('\n'))));
            }
            break;
        }
        case Kind::MetaType:
            // Asked of the meta-type system, not of QML: fromName() finds a type only under the
            // exact name it is registered with.
            QVERIFY2(QMetaType::fromName(name.toLatin1()).isValid(), qPrintable(name));
            break;
        case Kind::Singleton: {
            // A singleton is named in an expression, not created with braces. Reading it in the
            // binding makes the engine provide the instance.
            const auto object = createQml(engine(), importing(QStringLiteral("QtObject { property var value: %1 }").arg(name)), &problems);
            QVERIFY2(object, qPrintable(problems.join(QLatin1Char('\n'))));
            // The object above exists even if the name can't be resolved; then the property holds
            // no object and this line fails.
            QVERIFY(object->property("value").value<QObject *>());
            break;
        }
        }
        // Common to all kinds. The probe object has already been destroyed here, so warnings from
        // its destruction count as well.
        QVERIFY2(_warnings.isEmpty(), qPrintable(_warnings.join(QLatin1Char('\n'))));
    }

    void valueTypesLendTheirEnumsToQml()
    {
        // Lower-case names are no object types: QML reaches their enums through a named import.
        QStringList problems;
        // Written out in full because importing() has no named import. The "as Client" is what
        // makes a lower-case type reachable in an expression.
        const auto object = createQml(engine(),
            "import QtQuick\nimport com.holvane.desktopclient 1.0 as Client\nQtObject {\n"
            "    property int group: Client.sharee.Group\n"
            "    property int room: Client.sharee.Room\n"
            "    property int lookup: Client.sharee.LookupServerSearchResults\n"
            "    property int busy: Client.userStatus.Busy\n"
            "}\n",
            &problems);
        QVERIFY2(object, qPrintable(problems.join(QLatin1Char('\n'))));
        // The numbers are written out, so renumbering an enum fails here. None of them is 0, the
        // default of an int property, so a failed lookup can't pass by chance.
        QCOMPARE(object->property("group").toInt(), 1);
        QCOMPARE(object->property("room").toInt(), 10);
        QCOMPARE(object->property("lookup").toInt(), 1000);
        QCOMPARE(object->property("busy").toInt(), 3);
        QVERIFY2(_warnings.isEmpty(), qPrintable(_warnings.join(QLatin1Char('\n'))));
    }

    void everyQmlFileLoadsWithoutWarnings()
    {
        // What a file needs from outside to be created on its own.
        QQmlPropertyMap controller;
        // Lives on the stack ahead of the loop, like the other controllers, and so outlives each
        // object and context that points to it.
        BrowserReAuthController reAuthController(nullptr);
        reAuthController.setInfoText(QStringLiteral("Log in again in the browser."));
        const QVariantMap conflictRow{{QStringLiteral("existingFileName"), QStringLiteral("a.txt")},
            {QStringLiteral("conflictSize"), QStringLiteral("1 KB")}, {QStringLiteral("conflictDate"), QStringLiteral("today")},
            {QStringLiteral("conflictSelected"), false}, {QStringLiteral("conflictPreviewUrl"), QUrl()},
            {QStringLiteral("existingSize"), QStringLiteral("2 KB")}, {QStringLiteral("existingDate"), QStringLiteral("yesterday")},
            {QStringLiteral("existingSelected"), false}, {QStringLiteral("existingPreviewUrl"), QUrl()}};
        // The account wizard's files take the wizard's controller itself.
        AccountWizardController wizardController;
        // Stored as a plain QObject pointer, the type a QML property for any object can take.
        const QVariantMap wizardProperties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&wizardController)}};
        QVariantMap delegateProperties = conflictRow;
        // The delegate gets the row's values as properties of its own and a model object besides.
        // The maps made with new belong to the test object and are freed with it.
        delegateProperties.insert(QStringLiteral("model"), QVariant::fromValue(new QQmlPropertyMap(this)));
        // The sharing page's rows: one share, one recipient found by the search.
        auto *shareRow = new QQmlPropertyMap(this);
        shareRow->insert(QStringLiteral("display"), QStringLiteral("Bob"));
        auto *shareeRow = new QQmlPropertyMap(this);
        shareeRow->insert(QStringLiteral("display"), QStringLiteral("Bob"));
        // The key is set although it is empty, so that reading it from QML gives a string and not
        // undefined.
        shareeRow->insert(QStringLiteral("icon"), QString());
        // Keyed by the bare file name, so files of the same name in different folders would share
        // an entry. A file without an entry gets an empty map from value() below.
        QHash<QString, QVariantMap> initialProperties{
            {QStringLiteral("ShareDelegate.qml"), {{QStringLiteral("model"), QVariant::fromValue<QObject *>(shareRow)}}},
            {QStringLiteral("ShareeDelegate.qml"), {{QStringLiteral("model"), QVariant::fromValue<QObject *>(shareeRow)}}},
            {QStringLiteral("ResolveConflictsDialog.qml"), {{QStringLiteral("allConflicts"), QVariant::fromValue(ActivityList{})}}},
            {QStringLiteral("ConflictDelegate.qml"), delegateProperties},
            {QStringLiteral("EditFileLocallyLoadingDialog.qml"), {{QStringLiteral("fileName"), QStringLiteral("report.odt")}}},
            {QStringLiteral("GovernanceLabelsDialog.qml"),
                {{QStringLiteral("fileName"), QStringLiteral("plan.txt")}, {QStringLiteral("fileId"), QString()},
                    {QStringLiteral("account"), QVariant::fromValue(AccountPtr())}}},
            {QStringLiteral("FileProviderFileDelegate.qml"),
                {{QStringLiteral("identifier"), QStringLiteral("4711")}, {QStringLiteral("domainIdentifier"), QString()},
                    {QStringLiteral("fileName"), QStringLiteral("a.txt")}, {QStringLiteral("userVisiblePath"), QStringLiteral("/Docs/a.txt")},
                    {QStringLiteral("fileTypeString"), QStringLiteral("Text")}, {QStringLiteral("fileSizeString"), QStringLiteral("1 KB")}}},
            {QStringLiteral("FileDetailsWindow.qml"),
                {{QStringLiteral("accountState"), QVariant::fromValue<QObject *>(nullptr)}, {QStringLiteral("localPath"), QString()}}},
            {QStringLiteral("ActivityItem.qml"),
                {{QStringLiteral("model"), QVariant::fromValue(new QQmlPropertyMap(this))}, {QStringLiteral("index"), 0}}},
        };
        for (const char *wizardFile : {"AccountWizardWindow.qml", "ServerPage.qml", "BrowserAuthPage.qml", "BrowserAuthFooter.qml",
                 "BasicAuthPage.qml", "SyncOptionsPage.qml", "AdvancedOptionsDialog.qml", "ProxySettingsDialog.qml",
                 "ClientCertificateDialog.qml"})
            initialProperties.insert(QString::fromLatin1(wizardFile), wizardProperties);
        initialProperties.insert(QStringLiteral("BrowserReAuthWindow.qml"),
                                 {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&reAuthController)}});

        // The search window of the search module, on a model without account.
        initialProperties.insert(QStringLiteral("SearchWindow.qml"),
            {{QStringLiteral("searchModel"), QVariant::fromValue(new UnifiedSearchResultsListModel(nullptr, this))},
                {QStringLiteral("account"), QVariantMap{{QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("server"), QStringLiteral("cloud.example.org")}}}});

        QStringList files;
        for (const QString &root : {QStringLiteral(":/qml"), QStringLiteral(":/qt/qml")}) {
            QDirIterator it(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files.append(it.next());
        }
        // QDirIterator promises no order; sorting makes each run go through the files in the same
        // one.
        files.sort();
        // With an empty list the loop below would pass without testing anything. These four files
        // show that both roots were searched, subfolders included.
        QVERIFY(files.contains(QStringLiteral(":/qt/qml/com/holvane/desktopclient/search/SearchWindow.qml")));
        QVERIFY(files.contains(QStringLiteral(":/qml/src/gui/AssistantWindow.qml")));
        QVERIFY(files.contains(QStringLiteral(":/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml")));
        QVERIFY(files.contains(QStringLiteral(":/qml/theme/Style/Style.qml")));

        for (const QString &file : std::as_const(files)) {
            // init() runs once for this whole function, so the loop has to separate the files
            // itself.
            _warnings.clear();
            const QString name = file.section(QLatin1Char('/'), -1);
            if (name == QLatin1StringView("Style.qml")) {
                // A singleton: reached through its module.
                QStringList problems;
                // The typed properties make the engine read and convert two values, so a missing
                // one shows up as a warning.
                const auto object = createQml(engine(), "import QtQuick\nimport Style\nQtObject { property color c: Style.accentColor; property int s: Style.trayListItemIconSize }\n", &problems);
                QVERIFY2(object && problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
                QVERIFY2(_warnings.isEmpty(), qPrintable(name + QLatin1Char('\n') + _warnings.join(QLatin1Char('\n'))));
                continue;
            }
            // A new child context for each file keeps "controller" out of the root context, where
            // later files and tests would see it.
            QQmlContext context(engine()->rootContext());
            context.setContextProperty(QStringLiteral("controller"), &controller);
            // The listed path starts with a colon, so ":/qml/theme/Style/Style.qml" becomes
            // "qrc:/qml/theme/Style/Style.qml".
            QQmlComponent component(engine(), QUrl(QStringLiteral("qrc") + file));
            QVERIFY2(!component.isError(), qPrintable(component.errorString()));
            // Required properties must be set during creation, as setting them afterwards is too
            // late. Declared after the context and the component, the object is destroyed before
            // them.
            std::unique_ptr<QObject> object(component.createWithInitialProperties(initialProperties.value(name), &context));
            QVERIFY2(object, qPrintable(name + QLatin1Char('\n') + component.errorString()));
            // Runs the events already queued, so warnings from work that the file put off during
            // creation still count against it.
            QCoreApplication::processEvents();
            QVERIFY2(_warnings.isEmpty(), qPrintable(name + QLatin1Char('\n') + _warnings.join(QLatin1Char('\n'))));
        }
    }
};

VYN_TEST_CLASS(TestQmlTypes)
#include "testqmltypes.moc"
