/*
 * Drives the account wizard inside the test process: the launcher opens the window, the tests look
 * up its items by object name and reach its controller directly, and a receiver collects the
 * number that ends a run. A configuration directory and a FolderMan are set up anew before a test,
 * and cleanup ends a wizard left open before it takes them away. Where a login is needed, a
 * TestServer plays the server, and callbacks set on the controller replace the browser, the folder
 * dialog and the local network check. The drop-down is tested alone, loaded from inline QML
 * without the wizard.
 */
#include "loginflow.h"
#include "quickwindowfixture.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "unprivilegedfileaccess.h"
#include "testserver.h"
#include "servertextchecks.h"

#include "accountmanager.h"
#include "folderman.h"
#include "qmltypes.h"
#include "systray.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/quorralsetupwizard.h"


#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

// Receives the launcher's result by its slot name, as the application does.
class WizardReceiver : public QObject
{
    Q_OBJECT
public:
    // A list and not just the last value, so that a comparison also proves how often the slot ran:
    // a success followed by a cancel from the closing window would show as {1, 0} instead of {1}.
    QList<int> results;

public Q_SLOTS:
    // The tests name this slot in SLOT(wizardDone(int)), a string that Qt looks up at run time. A
    // new name or parameter type here still compiles and breaks the connection only when the tests
    // run.
    void wizardDone(int result) { results.append(result); }
};

// The tests share one wizard at a time, the one behind QuorralSetupWizard::current(). A test may
// end with the wizard still open; cleanup then finishes it.
class TestAccountWizardWindow : public QObject
{
    Q_OBJECT
private:
    // Started in init and reset in cleanup, so the configuration one test leaves behind does not
    // reach the next.
    TemporaryConfigDir m_dir;

    // Asks for the current wizard at every call. A pointer kept from before a restart belongs to
    // the earlier wizard's window, so call this again after anything that may end the wizard.
    static QQuickWindow *wizardWindow()
    {
        return QuorralSetupWizard::current() ? QuorralSetupWizard::current()->window() : nullptr;
    }

    // Searches depth first along childItems(), the visual tree, because the QObject parent of an
    // item made by a delegate or a loader need not be the item it is shown in. The first match in
    // child order wins, and invisible items are found as well.
    static QQuickItem *findIn(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        const auto children = item->childItems();
        for (QQuickItem *child : children) {
            if (QQuickItem *found = findIn(child, name))
                return found;
        }
        return nullptr;
    }

    // The text items below an item.
    static QList<QQuickItem *> textsIn(QQuickItem *item)
    {
        QList<QQuickItem *> texts;
        // QQuickText is declared in a private Qt header, so the class is asked for by name.
        // inherits() also accepts derived types, such as the Label of Qt Quick Controls.
        if (item->inherits("QQuickText"))
            texts.append(item);
        const auto children = item->childItems();
        for (QQuickItem *child : children)
            texts += textsIn(child);
        return texts;
    }

    // An item of the wizard window's visual tree by its object name.
    static QQuickItem *findItem(const QString &name)
    {
        // Null stands both for a missing item and for a missing wizard. A check that an item is
        // gone therefore also passes when the whole wizard has gone; pair it with a check for an
        // item that must be there.
        QQuickWindow *window = wizardWindow();
        return window ? findIn(window->contentItem(), name) : nullptr;
    }

    // scripts/screenshots.sh asks for pictures of the pages through the environment.
    static void saveScreenshot(const QString &name)
    {
        // Without the variable an ordinary run neither waits nor grabs the window.
        const QString directory = qEnvironmentVariable("VYN_WIZARD_SCREENSHOTS");
        if (directory.isEmpty())
            return;
        QTest::qWait(300); // the busy indicators turn; let the page settle
        // Needs an open wizard. A QVERIFY that fails here marks the test as failed but returns
        // from this helper alone; the calling test carries on.
        QVERIFY(wizardWindow()->grabWindow().save(directory + QStringLiteral("/wizard-") + name + QStringLiteral(".png")));
    }

    // Keeps the event loop running while it waits, so that queued calls and deferred deletions can
    // take place. After 5 seconds it gives false, which the caller's QVERIFY turns into a failure.
    static bool waitForNoWizard()
    {
        return QTest::qWaitFor([] { return !QuorralSetupWizard::current(); }, 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QmlTypes::registerAll();
        // The engine is a child of the test object, so it lives through all tests of this class
        // and not just the first.
        Systray::instance()->setTrayEngine(new QQmlApplicationEngine(this));
    }

    void init()
    {
        QVERIFY(m_dir.start());
        // The old FolderMan is dropped and the new one made after the directory has started, so
        // the new one begins with this test's configuration.
        FolderMan::resetInstance();
        (void)FolderMan::instance();
    }

    void cleanup()
    {
        // The receivers are locals of the tests and are gone by now, so this 0 is not seen by any
        // check.
        if (QuorralSetupWizard::current())
            QuorralSetupWizard::current()->finish(0);
        // Waits before the folders and accounts are shut down, so that the wizard is not still
        // there while they go. If the wait fails, QVERIFY returns and the steps below are skipped.
        QVERIFY(waitForNoWizard());
        FolderMan::resetInstance();
        AccountManager::instance()->shutdown();
        // Goes last, when the folder manager and the accounts that were set up on this directory
        // have been shut down.
        m_dir.reset();
    }

    // A second call while the wizard is open keeps the window and its first receiver; the second
    // receiver hears nothing.
    void opensOneWindowAndReportsOnce()
    {
        WizardReceiver first;
        WizardReceiver second;
        QuorralSetupWizard::runWizard(&first, SLOT(wizardDone(int)));
        QQuickWindow *window = wizardWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->width(), 600);
        QCOMPARE(window->height(), 420);
        QVERIFY(findItem(QStringLiteral("serverAddressField")));
        QVERIFY(!FolderMan::instance()->isSyncEnabled());

        QuorralSetupWizard::runWizard(&second, SLOT(wizardDone(int)));
        QCOMPARE(wizardWindow(), window);

        // Closing the window cancels; the controller's later end changes nothing.
        AccountWizardController *controller = QuorralSetupWizard::current()->controller();
        // The controller was fetched before this line because current() need not answer after the
        // close. It is used once more below, so closing must not delete it at once.
        window->close();
        Q_EMIT controller->finished(1);
        QVERIFY(waitForNoWizard());
        // The close reported 0 and the finished(1) after it was dropped; had both been told, the
        // list would be {0, 1}.
        QCOMPARE(first.results, QList<int>{0});
        QVERIFY(second.results.isEmpty());
    }

    void restartEndsTheOpenWizard()
    {
        WizardReceiver first;
        WizardReceiver second;
        QuorralSetupWizard::runWizard(&first, SLOT(wizardDone(int)));
        QuorralSetupWizard *before = QuorralSetupWizard::current();
        // The last argument asks for a restart. Unlike the plain second call in
        // opensOneWindowAndReportsOnce, it ends the open wizard with 0 before it returns, and the
        // new wizard is already current; the checks below do not wait.
        QuorralSetupWizard::runWizard(&second, SLOT(wizardDone(int)), nullptr, true);
        QCOMPARE(first.results, QList<int>{0});
        QVERIFY(QuorralSetupWizard::current());
        QVERIFY(QuorralSetupWizard::current() != before);
        QVERIFY(wizardWindow()->isVisible());
    }

    void successIsNotTurnedIntoCancelByTheClose()
    {
        WizardReceiver receiver;
        QuorralSetupWizard::runWizard(&receiver, SLOT(wizardDone(int)));
        // A successful end closes the window too, and a close by itself reports 0. The first
        // result must stand, so the list is {1} and not {1, 0}.
        Q_EMIT QuorralSetupWizard::current()->controller()->finished(1);
        QVERIFY(waitForNoWizard());
        QCOMPARE(receiver.results, QList<int>{1});
    }

    void escapeCancels()
    {
        WizardReceiver receiver;
        QuorralSetupWizard::runWizard(&receiver, SLOT(wizardDone(int)));
        QQuickWindow *window = wizardWindow();
        window->requestActivate();
        // Key handling in QML depends on active focus, which needs an active window; a key sent
        // earlier could be lost.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(waitForNoWizard());
        QCOMPARE(receiver.results, QList<int>{0});
    }

    void hiddenWizardIsEndedNotRevived()
    {
        WizardReceiver receiver;
        QuorralSetupWizard::runWizard(&receiver, SLOT(wizardDone(int)));
        // The same call succeeds while the window is visible, so the false below comes from the
        // hiding.
        QVERIFY(QuorralSetupWizard::bringWizardToFrontIfVisible());
        wizardWindow()->hide();
        // For a hidden wizard the call does more than answer false: it also ends the wizard with
        // 0, so the receiver is not left waiting for a window nobody can see.
        QVERIFY(!QuorralSetupWizard::bringWizardToFrontIfVisible());
        QVERIFY(waitForNoWizard());
        QCOMPARE(receiver.results, QList<int>{0});
    }

    // The secure-connection dialog's stacked buttons are as wide as the widest text, none cut off;
    // assistive technology knows the dialog by its name.
    void secureConnectionDialogShowsWholeButtonTexts()
    {
        // Turned on before the wizard is built, since Qt does part of its accessibility work only
        // while it is active. The guard turns it off again even when a failed check returns early.
        QAccessible::setActive(true);
        const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
        WizardReceiver receiver;
        QuorralSetupWizard::runWizard(&receiver, SLOT(wizardDone(int)));
        // Emitted by hand, so the dialog opens without a server whose secure connection fails.
        Q_EMIT QuorralSetupWizard::current()->controller()->secureConnectionFailed(QStringLiteral("cloud.example.com"), true);
        const QStringList names = {QStringLiteral("secureCancelButton"), QStringLiteral("secureWithoutTlsButton"),
                                   QStringLiteral("secureCertificateButton")};
        for (const QString &name : names) {
            // Looks the button up again at every try, because the dialog's items need not exist
            // yet when the signal has been emitted.
            QTRY_VERIFY2(findItem(name) && findItem(name)->isVisible(), qPrintable(name));
            const QList<QQuickItem *> texts = textsIn(findItem(name));
            QVERIFY(!texts.isEmpty());
            // An elided text still holds its whole string, so the text alone would not show that
            // it was cut; its "truncated" property does. A failure prints the text concerned.
            for (QQuickItem *text : texts)
                QVERIFY2(!text->property("truncated").toBool(), qPrintable(text->property("text").toString()));
        }
        // Two comparisons cover the three buttons: first with second, second with third. QCOMPARE
        // compares floating-point widths with a tolerance, so rounding in the layout does no harm.
        QCOMPARE(findItem(names.at(0))->width(), findItem(names.at(1))->width());
        QCOMPARE(findItem(names.at(1))->width(), findItem(names.at(2))->width());

        QAccessibleInterface *dialog = nullptr;
        // Climbs from a button through its visual parents to the first one that assistive
        // technology sees as a dialog. Items without an accessible interface give null and are
        // passed over.
        for (QQuickItem *item = findItem(names.at(0)); item && !dialog; item = item->parentItem()) {
            QAccessibleInterface *candidate = QAccessible::queryAccessibleInterface(item);
            if (candidate && candidate->role() == QAccessible::Dialog)
                dialog = candidate;
        }
        QVERIFY(dialog);
        QCOMPARE(dialog->text(QAccessible::Name), QStringLiteral("Secure connection failed"));
    }

    // The wizard's drop-down: check items from the model's "isSelected" and "name", or plain rows
    // of strings; the list opens below the box and its caret turns.
    void wizardComboBoxRows()
    {
        QuickWindowFixture quick;
        QVERIFY(quick.openQml(R"(
            import QtQuick
            import QtQuick.Controls
            import "qrc:/qml/src/gui/wizard/qml"
            ApplicationWindow {
                width: 400; height: 400
                Column {
                    WizardComboBox {
                        objectName: "labels"; width: 300
                        model: ListModel {
                            ListElement { name: "Confidential"; isSelected: true }
                            ListElement { name: "Public"; isSelected: false }
                        }
                    }
                    WizardComboBox {
                        objectName: "servers"; width: 300; checkableRows: false; currentIndex: 1
                        model: ["cloud.example.com", "backup.example.com"]
                    }
                }
            })", {}));
        // Leaves out hidden and empty texts, so a row counts as what a user reads: a selected row
        // gives the check mark and its name, an unselected one its name alone.
        const auto textsOf = [](QQuickItem *row) {
            QStringList texts;
            for (QQuickItem *text : textsIn(row)) {
                if (text->isVisible() && !text->property("text").toString().isEmpty())
                    texts.append(text->property("text").toString());
            }
            return texts;
        };
        struct Case
        {
            const char *box;
            QString shown;
            QList<QStringList> rows;
        };
        // The first box shows the name of its selected entry. The second has currentIndex 1, which
        // in its list of two is "backup.example.com", and its rows carry no check mark because
        // checkableRows is false.
        const QList<Case> cases{
            {"labels", QStringLiteral("Confidential"), {{QStringLiteral("\u2713"), QStringLiteral("Confidential")}, {QStringLiteral("Public")}}},
            {"servers", QStringLiteral("backup.example.com"), {{QStringLiteral("cloud.example.com")}, {QStringLiteral("backup.example.com")}}},
        };
        for (const Case &c : cases) {
            QQuickItem *box = quick.item(QString::fromLatin1(c.box));
            QVERIFY(box);
            QCOMPARE(box->property("displayText").toString(), c.shown);
            auto *popup = box->property("popup").value<QObject *>();
            QVERIFY(QMetaObject::invokeMethod(popup, "open"));
            QList<QQuickItem *> rows;
            // The assignment inside the macro fetches the rows again at every try, so the list
            // kept for the checks below is the one that had two entries.
            QTRY_COMPARE((rows = quick.items(QStringLiteral("wizardComboBoxRow"))).size(), 2);
            // The order in which the items are found need not be the order on screen, so the rows
            // are sorted from top to bottom before they are compared.
            std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
            for (int i = 0; i < rows.size(); ++i)
                QCOMPARE(textsOf(rows.at(i)), c.rows.at(i));
            // Row and box have different parents, so both points are taken to scene coordinates:
            // the top of the first row must not lie above the bottom edge of the box.
            QVERIFY(rows.first()->mapToScene({0, 0}).y() >= box->mapToScene({0, box->height()}).y());
            QTRY_COMPARE(firstQuickItemNamed(box, QStringLiteral("wizardComboBoxCaret"))->rotation(), 180.0);
            QVERIFY(QMetaObject::invokeMethod(popup, "close"));
            // Both boxes use the same object name for their rows. Without this wait, rows of the
            // first list could be counted with those of the second.
            QTRY_VERIFY(quick.items(QStringLiteral("wizardComboBoxRow")).isEmpty());
        }
        // Checked last, so it covers warnings from loading the QML as well as from opening and
        // closing both lists.
        QVERIFY2(quick.warnings.isEmpty(), quick.warningText().constData());
    }

    // The pages follow the steps of a real run: server, browser, sync options.
    void pagesFollowTheSteps()
    {
        TestServer server;
        QVERIFY(server.listen());
        WizardReceiver receiver;
        QuorralSetupWizard::runWizard(&receiver, SLOT(wizardDone(int)));
        AccountWizardController *controller = QuorralSetupWizard::current()->controller();
        // The three replacements are set before the address is submitted, as the run may call them
        // from then on. This one answers through a timer bound to the context object, so no
        // callback comes once that object is gone.
        controller->setLocalNetworkCheck([](const QUrl &, QObject *context, std::function<void(bool)> callback) {
            QTimer::singleShot(0, context, [callback] { callback(false); });
        });
        controller->setBrowserOpener([](const QUrl &) { return true; });
        // An empty path means that no folder was chosen.
        controller->setFolderChooser([](const QString &, bool) { return QString(); });

        saveScreenshot(QStringLiteral("server"));
        controller->setServerUrl(server.baseUrl().toString());
        controller->submitServerUrl();
        QTRY_VERIFY_WITH_TIMEOUT(findItem(QStringLiteral("openBrowserButton")), 20000);
        // Retried, since the old page may stay in the tree for a while as the new one comes in.
        QTRY_VERIFY(!findItem(QStringLiteral("serverAddressField")));

        // The server grants the flow once the wizard has fetched its login link.
        QTRY_VERIFY_WITH_TIMEOUT(controller->authPolling(), 20000);
        saveScreenshot(QStringLiteral("browser"));
        server.loginFlow()->grant(QStringLiteral("admin"), QStringLiteral("app-password"));
        // Asks at once instead of waiting for the countdown to the next poll. The grant must come
        // first, or this poll would find the flow still open.
        controller->pollNow();
        QTRY_VERIFY_WITH_TIMEOUT(findItem(QStringLiteral("syncEverythingRow")), 20000);
        // The window opens at a height of 420 and grows to 520 for the sync options.
        QCOMPARE(wizardWindow()->height(), 520);
        // No folder chosen yet: Done is disabled; the back button cancels here.
        QTRY_VERIFY(!findItem(QStringLiteral("primaryButton"))->isEnabled());
        QCOMPARE(findItem(QStringLiteral("backButton"))->property("text").toString(), QStringLiteral("Cancel"));
        QVERIFY(receiver.results.isEmpty());
        saveScreenshot(QStringLiteral("syncoptions"));

        // A folder in which no file can be made (its journal could not be either) is refused at
        // once, with the reason.
        SharedTemporaryDir shared;
        QVERIFY(shared.isValid());
        const QString locked = shared.filePath(QStringLiteral("Holvane"));
        QVERIFY(QDir().mkpath(locked) && UnprivilegedFileAccess::own(locked));
        // The owner may list and enter the folder but not create anything in it.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        controller->setFolderChooser([locked](const QString &, bool) { return locked; });
        {
            // Permission bits do not hold back root, so the folder is chosen under
            // UnprivilegedFileAccess. The block ends that before the checks and the screenshot.
            UnprivilegedFileAccess unprivileged;
            QVERIFY(unprivileged.isValid());
            controller->chooseLocalSyncFolder();
        }
        // Compared without waiting: the error must be set by the time chooseLocalSyncFolder
        // returns.
        QCOMPARE(controller->localSyncFolderError(),
                 QStringLiteral("Please choose a different location. You don't have enough permissions to write to %1.").arg(locked));
        QTRY_VERIFY(!findItem(QStringLiteral("primaryButton"))->isEnabled());
        saveScreenshot(QStringLiteral("unwritablefolder"));
        // Gives write access back before the shared directory is removed at the end of the test.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    void serverTextsShowAsTheyStand()
    {
        // What the server says of the account shows as it stands on the pages, and no picture
        // named in it is fetched.
        TestServer server;
        QVERIFY(server.listen());
        const QString name = markupText(QStringLiteral("displayName"), &server);
        QJsonObject record = server.userRecord();
        record.insert(QStringLiteral("display-name"), name);
        // The rest of the record stays as the server made it. It must be set before the login,
        // when the wizard asks for the account's data.
        server.setUserRecord(record);
        WizardReceiver receiver;
        QuorralSetupWizard::runWizard(&receiver, SLOT(wizardDone(int)));
        AccountWizardController *controller = QuorralSetupWizard::current()->controller();
        controller->setLocalNetworkCheck([](const QUrl &, QObject *context, std::function<void(bool)> callback) {
            QTimer::singleShot(0, context, [callback] { callback(false); });
        });
        controller->setBrowserOpener([](const QUrl &) { return true; });
        controller->setFolderChooser([](const QString &, bool) { return QString(); });
        controller->setServerUrl(server.baseUrl().toString());
        controller->submitServerUrl();
        QTRY_VERIFY_WITH_TIMEOUT(controller->authPolling(), 20000);
        server.loginFlow()->grant(QStringLiteral("admin"), QStringLiteral("app-password"));
        controller->pollNow();
        QTRY_VERIFY_WITH_TIMEOUT(findItem(QStringLiteral("syncEverythingRow")), 20000);
        // The name can arrive later than the page, so the texts are collected once the controller
        // has it.
        QTRY_COMPARE(controller->userDisplayName(), name);

        const QString problems = notShownAsItStands(shownTexts(wizardWindow()->contentItem()), {name});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        // Comes after the texts have been shown, as it is the showing of the name that could make
        // the engine load a picture.
        const QString fetched = markupPicturesFetched(qmlEngine(wizardWindow()), server);
        QVERIFY2(fetched.isEmpty(), qPrintable(fetched));
    }
};

VYN_TEST_CLASS(TestAccountWizardWindow)
#include "testaccountwizardwindow.moc"
