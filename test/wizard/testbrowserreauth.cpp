/*
 * Checks how a renewed login through the browser ends. The bare controller is fed results and
 * status changes by hand; the whole window runs once against a TestServer and once is just closed.
 * A login or a cancel is final and told by one signal, while an error changes the text shown and
 * leaves the login open. The window deletes itself after its end, so the tests hold it in a
 * QPointer and wait for null.
 */
#include "loginflow.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "testserver.h"

#include "qmltypes.h"
#include "systray.h"
#include "wizard/browserreauthcontroller.h"
#include "wizard/browserreauthwindow.h"

#include "libsync/account.h"
#include "libsync/creds/dummycredentials.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

class TestBrowserReAuth : public QObject
{
    Q_OBJECT
private:
    // Started once in initTestCase, so the tests of this class share one configuration directory.
    TemporaryConfigDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.start());
        QmlTypes::registerAll();
        // Another test class in the same process may have set an engine already; that one is kept.
        if (!Systray::instance()->trayEngine())
            Systray::instance()->setTrayEngine(new QQmlApplicationEngine(this));
    }

    // The outcome is told once: after a login, neither an error nor a cancel says anything more.
    void endsExactlyOnce()
    {
        // No account is needed here, because the results are handed to the slots directly and no
        // login is started.
        BrowserReAuthController controller(nullptr);
        QSignalSpy ready(&controller, &BrowserReAuthController::credentialsReady);
        QSignalSpy cancelled(&controller, &BrowserReAuthController::cancelled);
        controller.slotAuthResult(Flow2Auth::LoggedIn, {}, QStringLiteral("alice"), QStringLiteral("app-pw"));
        controller.slotAuthResult(Flow2Auth::Error, QStringLiteral("late"), {}, {});
        controller.cancel();
        // A status that comes after the end must be dropped too; the check of busy() below would
        // notice one that was taken.
        controller.slotStatusChanged(Flow2Auth::FetchingToken, 0);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first(), (QVariantList{QStringLiteral("alice"), QStringLiteral("app-pw")}));
        QVERIFY(cancelled.isEmpty());
        QVERIFY(controller.finished());
        QVERIFY(controller.errorText().isEmpty());
        QVERIFY(!controller.busy());

        BrowserReAuthController other(nullptr);
        QSignalSpy otherCancelled(&other, &BrowserReAuthController::cancelled);
        other.cancel();
        other.cancel();
        other.slotAuthResult(Flow2Auth::LoggedIn, {}, QStringLiteral("alice"), QStringLiteral("app-pw"));
        // One signal for two cancels, and the login that came after them did not change the end.
        QCOMPARE(otherCancelled.size(), 1);
    }

    void errorsAreNotFinal()
    {
        BrowserReAuthController controller(nullptr);
        controller.slotStatusChanged(Flow2Auth::PollCountdown, 3);
        QVERIFY(controller.authPolling());
        controller.slotAuthResult(Flow2Auth::Error, QStringLiteral("The login link expired"), {}, {});
        QCOMPARE(controller.errorText(), QStringLiteral("The login link expired"));
        // The error stops the polling that the countdown had begun, yet the controller is not
        // finished and takes the next result.
        QVERIFY(!controller.authPolling());
        QVERIFY(!controller.finished());
        // This result brings no message of its own, so the controller supplies a fixed text, which
        // replaces the earlier error.
        controller.slotAuthResult(Flow2Auth::NotSupported, {}, {}, {});
        QCOMPARE(controller.errorText(), QStringLiteral("Unable to open the Browser, please copy the link to your Browser."));
    }

    // The whole window against the test server: the browser is opened, the server approves, the
    // window reports the credentials once and goes away without a cancel.
    void windowLogsInAgainThroughTheBrowser()
    {
        TestServer server;
        QVERIFY(server.listen());
        AccountPtr account = Account::create();
        account->setUrl(server.baseUrl());
        account->setCredentials(new DummyCredentials);

        QPointer<BrowserReAuthWindow> window = new BrowserReAuthWindow(account.data());
        QVERIFY(window->window());
        QList<QUrl> opened;
        // Set before show(), which starts the login and with it the opening of the link.
        window->controller()->setBrowserOpener([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        window->setInfoText(QStringLiteral("You have been logged out of your account alice at cloud. Please login again."));
        QSignalSpy ready(window.data(), &BrowserReAuthWindow::credentialsReady);
        QSignalSpy cancelled(window.data(), &BrowserReAuthWindow::cancelled);
        QSignalSpy loginUrlChanged(window->controller(), &BrowserReAuthController::loginUrlChanged);

        window->show();
        QVERIFY(window->window()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(window->controller()->authPolling(), 20000);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(window->controller()->loginUrl(), opened.first());
        QCOMPARE(loginUrlChanged.size(), 1);
        window->show(); // a second show only raises the window: no second login
        QCOMPARE(server.loginFlow()->pendingCount(), 1);

        server.loginFlow()->grant(QStringLiteral("alice"), QStringLiteral("new-app-password"));
        // Polls at once, after the grant, instead of waiting for the countdown.
        window->controller()->pollNow();
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 20000);
        QCOMPARE(ready.first(), (QVariantList{QStringLiteral("alice"), QStringLiteral("new-app-password")}));
        QTRY_VERIFY(window.isNull());
        // The spies keep what they recorded after the window is deleted. Closing after a login
        // must not count as a cancel, nor may the deletion report the credentials again.
        QVERIFY(cancelled.isEmpty());
        QCOMPARE(ready.size(), 1);
    }

    void closingTheWindowCancels()
    {
        AccountPtr account = Account::create();
        QPointer<BrowserReAuthWindow> window = new BrowserReAuthWindow(account.data());
        QSignalSpy cancelled(window.data(), &BrowserReAuthWindow::cancelled);
        // Shows the inner window directly and not through BrowserReAuthWindow::show(), which would
        // begin a login; this account has no address.
        window->window()->show();
        window->window()->close();
        QCOMPARE(cancelled.size(), 1);
        QTRY_VERIFY(window.isNull());
        // Counted again after the deletion, which must not tell a second cancel.
        QCOMPARE(cancelled.size(), 1);
    }
};

VYN_TEST_CLASS(TestBrowserReAuth)
#include "testbrowserreauth.moc"
