/*
 * Checks the sync conflicts model alone, then inside the QML window that shows it. `addConflict`
 * puts both versions of a file and their journal record into a temporary folder and returns the
 * activity the model takes as input. The tests select versions through roles or the select-all
 * calls, run `applySolution` and then look at the files on disk. Questions about deletions are
 * answered by a `DialogDriver`, which has to be told its answer before `applySolution` is called.
 * The contents "server" and "local copy" tell which version ended up under which name.
 */
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "dialogdriver.h"
#include "folderfixture.h"
#include "quickitems.h"
#include "testfiles.h"
#include "syncconflictsmodel.h"
#include "testregistry.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {
// `data` and `setData` take a plain `int` role, and a scoped enum doesn't convert to it by itself.
constexpr int existingFileNameRole = static_cast<int>(SyncConflictsModel::SyncConflictRoles::ExistingFileName);
constexpr int existingSelectedRole = static_cast<int>(SyncConflictsModel::SyncConflictRoles::ExistingSelected);
constexpr int conflictSelectedRole = static_cast<int>(SyncConflictsModel::SyncConflictRoles::ConflictSelected);
constexpr int existingPreviewRole = static_cast<int>(SyncConflictsModel::SyncConflictRoles::ExistingPreviewUrl);
constexpr int conflictSizeRole = static_cast<int>(SyncConflictsModel::SyncConflictRoles::ConflictSize);

class BlankImageProvider : public QQuickImageProvider
{
public:
    BlankImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }
    QImage requestImage(const QString &, QSize *size, const QSize &) override
    {
        QImage image(48, 48, QImage::Format_ARGB32);
        // A `QImage` built from a size starts with uninitialised pixels.
        image.fill(Qt::transparent);
        // Qt may pass null when it doesn't need the size.
        if (size) {
            *size = image.size();
        }
        return image;
    }
};
} // namespace

class TestSyncConflictsModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderFixture> _fixture;
    // Not reset between tests: the same test object runs them all, so activity ids stay unique
    // over the whole run.
    qint64 _nextId = 1;

    /// A conflict of @p baseName in the folder, with its journal record; returns its activity.
    Activity addConflict(const QString &baseName, bool withRecord = true)
    {
        // The fixed date and user give the same copy name in every run. `baseName` may contain a
        // directory, as in "Docs/b.txt".
        const QString copyName = Utility::makeConflictFileName(baseName, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), QStringLiteral("ann"));
        // This function returns a value, so `QVERIFY` with its bare `return` can't be used; the
        // direct call records a failure and carries on.
        QTest::qVerify(writeFile(_fixture->local(baseName), "server"), "writeFile", "", __FILE__, __LINE__);
        QTest::qVerify(writeFile(_fixture->local(copyName), "local copy"), "writeFile", "", __FILE__, __LINE__);
        // The record links the copy to its original. Without it the model has no base name for the
        // row, which `rowsWithoutTheirFilesAreNeverResolved` relies on.
        if (withRecord) {
            ConflictRecord record;
            record.path = copyName.toUtf8();
            record.initialBasePath = baseName.toUtf8();
            QTest::qVerify(_fixture->folder->journalDb().setConflictRecord(record), "setConflictRecord", "", __FILE__,
                           __LINE__);
        }
        Activity activity;
        activity.id = _nextId++;
        activity.accountDisplayName = QStringLiteral("ann@server");
        // The alias is what ties the activity to its folder; a test replaces it to get a row whose
        // folder can't be found.
        activity.folderAlias = _fixture->folder->alias();
        // The activity names the conflict copy, not the original, by its path relative to the
        // folder.
        activity.filePath = copyName;
        return activity;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Quick Controls picks its style when it is first loaded, so the variable has to be set
        // before any test creates QML.
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    }

    void init()
    {
        _fixture = std::make_unique<FolderFixture>(QStringLiteral("conflicts"));
        QVERIFY(_fixture->folder);
    }

    void cleanup()
    {
        _fixture.reset();
    }

    void rowsDescribeBothVersions()
    {
        const ActivityList list{addConflict(QStringLiteral("a.txt")), addConflict(QStringLiteral("Docs/b.txt"))};
        SyncConflictsModel model;
        // The tester watches the model's signals from here on and reports broken index or reset
        // rules as test failures, also for changes that no line below checks.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&model, &SyncConflictsModel::conflictActivitiesChanged);
        model.setConflictActivities(list);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        // Only the file name is shown: "Docs/b.txt" gives "b.txt".
        QCOMPARE(model.data(model.index(1), existingFileNameRole).toString(), QStringLiteral("b.txt"));
        // "local copy" is 10 bytes long. The expected text is made with `QLocale`, so the test
        // doesn't depend on the language of the machine.
        QCOMPARE(model.data(model.index(0), conflictSizeRole).toString(), QLocale().formattedDataSize(10, 2));
        QCOMPARE(model.data(model.index(0), existingPreviewRole).toUrl(),
                 QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + _fixture->local(QStringLiteral("a.txt"))));
        QCOMPARE(model.data(model.index(0), existingSelectedRole).toBool(), false);
        // Row 5 is past the two rows, so `index` gives an invalid index, and `data` has to answer
        // it with an empty variant.
        QVERIFY(!model.data(model.index(5), existingFileNameRole).isValid());
        QCOMPARE(model.roleNames().value(existingSelectedRole), QByteArray("existingSelected"));

        // The same list again: no reset and no signal.
        QSignalSpy reset(&model, &QAbstractItemModel::modelAboutToBeReset);
        model.setConflictActivities(list);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 1);
    }

    // The flags are derived from the rows when single cells change, and their signal marks a
    // change of the flag, not of a cell.
    void allSelectedFlagsFollowTheRows()
    {
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setConflictActivities({addConflict(QStringLiteral("a.txt")), addConflict(QStringLiteral("b.txt"))});
        QSignalSpy allExisting(&model, &SyncConflictsModel::allExistingsSelectedChanged);

        QVERIFY(model.setData(model.index(0), true, existingSelectedRole));
        // One of two rows is selected, so the flag stays false and nothing is emitted; the second
        // row turns it true, which is the single signal counted below.
        QVERIFY(!model.allExistingsSelected());
        QVERIFY(model.setData(model.index(1), true, existingSelectedRole));
        QVERIFY(model.allExistingsSelected());
        QCOMPARE(allExisting.count(), 1);
        QVERIFY(model.setData(model.index(0), false, existingSelectedRole));
        QVERIFY(!model.allExistingsSelected());
        QCOMPARE(allExisting.count(), 2);
        // The file name role is read-only, and a refused role has to return false.
        QVERIFY(!model.setData(model.index(0), true, existingFileNameRole));

        QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);
        model.selectAllConflicting(true);
        QVERIFY(model.allConflictingSelected());
        // Both rows change in one signal that covers the range. Its third argument lists the
        // changed roles, so views need not read the other ones again.
        QCOMPARE(dataChanged.count(), 1);
        QCOMPARE(dataChanged.first().at(2).value<QList<int>>(), QList<int>{conflictSelectedRole});
        QVERIFY(model.data(model.index(1), conflictSelectedRole).toBool());

        // A new list rebuilds the rows unselected; the flag keeps its value.
        model.setConflictActivities({addConflict(QStringLiteral("c.txt"))});
        QVERIFY(!model.data(model.index(0), conflictSelectedRole).toBool());
        QVERIFY(model.allConflictingSelected());
    }

    // With no rows there is nothing to derive the flag from, so select-all has to set it directly.
    void selectAllOnAnEmptyListSetsTheFlag()
    {
        SyncConflictsModel model;
        QSignalSpy allExisting(&model, &SyncConflictsModel::allExistingsSelectedChanged);
        model.selectAllExisting(true);
        QVERIFY(model.allExistingsSelected());
        QCOMPARE(allExisting.count(), 1);
    }

    // Covers three of the possible choices. With both versions selected, the copy becomes
    // "both_1.txt" beside the untouched original; with only the copy selected, it replaces
    // "local.txt" and its own name disappears; with none selected, both files stay.
    void applyKeepsTheChosenVersions()
    {
        const Activity both = addConflict(QStringLiteral("both.txt"));
        const Activity local = addConflict(QStringLiteral("local.txt"));
        const Activity none = addConflict(QStringLiteral("none.txt"));
        SyncConflictsModel model;
        model.setConflictActivities({both, local, none});
        model.setData(model.index(0), true, existingSelectedRole);
        model.setData(model.index(0), true, conflictSelectedRole);
        model.setData(model.index(1), true, conflictSelectedRole);
        model.applySolution();

        QCOMPARE(readFile(_fixture->local(QStringLiteral("both_1.txt"))), QByteArray("local copy"));
        QCOMPARE(readFile(_fixture->local(QStringLiteral("both.txt"))), QByteArray("server"));
        QCOMPARE(readFile(_fixture->local(QStringLiteral("local.txt"))), QByteArray("local copy"));
        QVERIFY(!QFile::exists(_fixture->local(local.filePath)));
        QVERIFY(QFile::exists(_fixture->local(none.filePath)));
        // Applying doesn't remove rows, not even resolved ones; they change when a new list is
        // set.
        QCOMPARE(model.rowCount(), 3);
    }

    void yesToAllAnswersEveryLaterDeletion()
    {
        const ActivityList list{addConflict(QStringLiteral("1.txt")), addConflict(QStringLiteral("2.txt")), addConflict(QStringLiteral("3.txt"))};
        SyncConflictsModel model;
        model.setConflictActivities(list);
        // Keeping just the existing versions means deleting each conflict copy, and that is what
        // the user is asked to confirm.
        model.selectAllExisting(true);
        DialogDriver driver;
        driver.clickNext(QStringLiteral("Yes to All"));
        model.applySolution();
        QVERIFY(driver.waitUntilAnswered());
        // Three copies are deleted after one question: the answer for the first row also serves
        // the two after it.
        QCOMPARE(driver.seen().size(), 1);
        for (const auto &activity : list) {
            QVERIFY2(!QFile::exists(_fixture->local(activity.filePath)), qPrintable(activity.filePath));
        }
    }

    // With a single row there is no later deletion to answer, so the button must not be offered.
    void singleRowHasNoYesToAll()
    {
        SyncConflictsModel model;
        model.setConflictActivities({addConflict(QStringLiteral("only.txt"))});
        model.selectAllExisting(true);
        DialogDriver driver;
        driver.clickNext(QStringLiteral("No"));
        model.applySolution();
        QVERIFY(driver.waitUntilAnswered());
        QVERIFY(!driver.seen().first().buttons.contains(QStringLiteral("Yes to All")));
    }

    void rowsWithoutTheirFilesAreNeverResolved()
    {
        Activity unknownFolder = addConflict(QStringLiteral("x.txt"));
        // The files stay in the real folder, but the activity now points to none, so the model
        // can't find them.
        unknownFolder.folderAlias = QStringLiteral("no such folder");
        const Activity noRecord = addConflict(QStringLiteral("y.txt"), false);
        SyncConflictsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setConflictActivities({unknownFolder, noRecord});
        // Rows that can't be resolved are still listed, with an empty name and no preview, so row
        // numbers keep matching the activities.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(1), existingFileNameRole).toString(), QString());
        QVERIFY(!model.data(model.index(1), existingPreviewRole).toUrl().isValid());

        // Keeping the "local" version of a row without a base name must not replace the folder.
        model.selectAllConflicting(true);
        model.applySolution();
        QVERIFY(QFileInfo(_fixture->folder->path()).isDir());
        // Both copies were selected, so their survival shows that such rows are skipped and not
        // half resolved.
        QVERIFY(QFile::exists(_fixture->local(noRecord.filePath)));
        QVERIFY(QFile::exists(_fixture->local(unknownFolder.filePath)));
    }

    void windowLoadsWithoutErrors()
    {
        // The type has to be registered before the component is loaded, or an import of it would
        // fail.
        qmlRegisterType<SyncConflictsModel>("com.holvane.desktopclient", 1, 0, "SyncConflictsModel");
        QQmlEngine engine;
        // The engine takes ownership of the provider, so it is not deleted here.
        engine.addImageProvider(QStringLiteral("tray-image-provider"), new BlankImageProvider);
        QList<QQmlError> warnings;
        // Connected before the component loads, so warnings from loading and creation are
        // collected as well.
        connect(&engine, &QQmlEngine::warnings, this, [&warnings](const QList<QQmlError> &list) { warnings << list; });

        const ActivityList list{addConflict(QStringLiteral("a.txt")), addConflict(QStringLiteral("b.txt"))};
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/src/gui/ResolveConflictsDialog.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // Initial properties are set while the object is being created, so bindings see the list
        // from the start. The window is declared after the engine and is therefore destroyed
        // before it.
        std::unique_ptr<QObject> window(
            component.createWithInitialProperties({{QStringLiteral("allConflicts"), QVariant::fromValue(list)}}));
        QVERIFY2(window, qPrintable(component.errorString()));
        auto *model = window->property("model").value<SyncConflictsModel *>();
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 2);
        auto *count = window->findChild<QObject *>(QStringLiteral("conflictsCount"));
        QVERIFY(count);
        QTRY_COMPARE(count->property("text").toString(), QStringLiteral("2 files in conflict"));
        QCOMPARE(window->property("title").toString(), QStringLiteral("Solve sync conflicts"));

        // Both versions' dates are shown whole, year and time included, in the smallest window.
        auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
        QVERIFY(quickWindow);
        // Searches anew at each call, because a view creates its row items later, while the event
        // loop runs; a list taken once could be incomplete.
        const auto dateLabels = [quickWindow] { return quickItemsNamed(quickWindow->contentItem(), QStringLiteral("itemDateLabel")); };
        // Two rows with two versions each make four labels.
        QTRY_COMPARE(dateLabels().size(), 4);
        for (QQuickItem *date : dateLabels()) {
            // An empty label is never truncated, so without this check a missing date would pass
            // the next one.
            QVERIFY(!date->property("text").toString().isEmpty());
            QTRY_VERIFY2(!date->property("truncated").toBool(), qPrintable(date->property("text").toString()));
        }

        // The rows go on below the smallest window: its scroll bar stays in sight to say so, also
        // while nothing moves.
        QQuickItem *rows = firstQuickItemNamed(quickWindow->contentItem(), QStringLiteral("conflictListView"));
        QVERIFY(rows);
        // If the rows fitted, the bar would have nothing to scroll and the checks on it would
        // prove nothing.
        QTRY_VERIFY(rows->property("contentHeight").toReal() > rows->height());
        QQuickItem *bar = nullptr;
        const auto scrollViewChildren = firstQuickItemNamed(quickWindow->contentItem(), QStringLiteral("conflictsScrollView"))->childItems();
        for (QQuickItem *item : scrollViewChildren) {
            // The scroll bar's C++ class is private to Qt, so it is recognised by class name. The
            // orientation check leaves out a horizontal bar.
            if (item->inherits("QQuickScrollBar") && item->property("orientation").toInt() == Qt::Vertical)
                bar = item;
        }
        QVERIFY(bar);
        // A bar may show itself while it is in use. Waiting until it is inactive makes sure that
        // the next check sees it at rest.
        QTRY_VERIFY(!bar->property("active").toBool());
        QVERIFY(bar->isVisible());
        auto *handle = bar->property("contentItem").value<QQuickItem *>();
        QVERIFY(handle);
        QCOMPARE(handle->state(), QStringLiteral("active")); // the style's shown state, not faded out
        // The rows end where the bar begins: it covers none of their texts.
        const auto rowItems = quickItemsNamed(quickWindow->contentItem(), QStringLiteral("conflictRow"));
        QVERIFY(!rowItems.isEmpty());
        for (QQuickItem *row : rowItems) {
            // The bar's `x` is relative to its parent, so the row's right edge is mapped into the
            // same coordinates before the two are compared.
            const qreal rowRight = row->mapToItem(bar->parentItem(), QPointF(row->width(), 0)).x();
            QVERIFY2(rowRight <= bar->x(), qPrintable(QStringLiteral("row ends at %1, the bar begins at %2").arg(rowRight).arg(bar->x())));
        }

        // The "All server versions" box follows the model.
        auto *allServer = window->findChild<QObject *>(QStringLiteral("allServerVersions"));
        QVERIFY(allServer);
        // Changed on the model and not by a click, so the box can only follow through its binding.
        model->selectAllExisting(true);
        QTRY_VERIFY(allServer->property("checked").toBool());
        // Printed before the final check, which by itself would say only that the list is not
        // empty.
        for (const auto &warning : std::as_const(warnings)) {
            qWarning() << warning.toString();
        }
        QVERIFY(warnings.isEmpty());
    }
};

VYN_TEST_CLASS(TestSyncConflictsModel)
#include "testsyncconflictsmodel.moc"
