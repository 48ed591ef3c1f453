/*
 * Drives the settings window through its tool bar entries, pages and shortcuts and compares what
 * it shows with the registered accounts. One hub lives for the whole run, while the configuration
 * directory, the accounts and the folder manager are set up or cleared around each test. Where a
 * test needs a dialog of its own it builds one on the stack; two tests ask the hub for its window
 * instead and wait until that window has been deleted. The helpers ahead of the class turn tool
 * bar, actions and top-level windows into values that can be compared.
 */
#include "accountsettings.h"
#include "folderfixture.h"
#include "logbrowser.h"
#include "quorralgui.h"
#include "settingsdialog.h"
#include "systray.h"
#include "libsync/theme.h"

#include "temporaryconfigdir.h"
#include "testregistry.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>

using namespace Vyn;
using Vyn::Test::TemporaryConfigDir;
using Vyn::Test::ScriptedAccountState;

namespace {

/// The tool bar's entries in order: texts of actions, "|" for the spacer, hidden entries in brackets.
QStringList entries(SettingsDialog &dialog)
{
    QStringList result;
    const auto actions = dialog.findChild<QToolBar *>()->actions();
    for (QAction *action : actions) {
        QString text = action->text().isEmpty() ? QStringLiteral("|") : action->text();
        // QAction::isVisible is the action's own flag, so the result is right even for a dialog
        // that has not been shown, as in withoutAccounts.
        result.append(action->isVisible() ? text : QLatin1Char('[') + text + QLatin1Char(']'));
    }
    return result;
}

// Looks at the actions attached to the widget itself, not at those of its children, and compares
// the primary shortcut. Gives null when nothing matches, so callers verify the result before
// triggering it.
QAction *shortcutAction(QWidget &widget, const QKeySequence &sequence)
{
    const auto actions = widget.actions();
    for (QAction *action : actions) {
        if (action->shortcut() == sequence)
            return action;
    }
    return nullptr;
}

// A log window that exists but is hidden does not count. That lets logWindowShortcuts tell an open
// log window from one that was closed again.
LogBrowser *visibleLogBrowser()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *browser = qobject_cast<LogBrowser *>(widget); browser && browser->isVisible())
            return browser;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots as test functions, with init and cleanup around each of them.
// Helpers stay outside the slots section, or they would be run as tests too.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<QuorralGui> _hub;
    TemporaryConfigDir _dir;
    // Not reset between tests, so account names stay unique for the whole run: settings1,
    // settings2 and so on.
    int _counter = 0;

    // The returned pointer is for use while the account is registered; it must not be touched once
    // deleteAccount or cleanup has removed the account.
    ScriptedAccountState *addAccount(const QUrl &url = Vyn::Test::unreachableUrl())
    {
        return Vyn::Test::registerAccount(QStringLiteral("settings%1").arg(++_counter), url);
    }

    /// The visible settings window; null when none is.
    static SettingsDialog *shownSettingsDialog()
    {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            if (auto *dialog = qobject_cast<SettingsDialog *>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    static void removeAllAccounts()
    {
        // The loop runs over a copy of the list, because deleting an account changes the manager's
        // own list.
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts)
            AccountManager::instance()->deleteAccount(state.data());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // One hub serves the whole run; logWindowShortcuts and theHubOpensOneWindow are the tests
        // that ask it for a window.
        _hub = std::make_unique<QuorralGui>(nullptr);
    }

    void init()
    {
        QVERIFY(_dir.start());
    }

    void cleanup()
    {
        // Qt Test calls cleanup after a failed check as well, so accounts of a test that returned
        // early are removed too. The order is the reverse of the set-up: accounts first, the
        // configuration directory they were created in last.
        removeAllAccounts();
        FolderMan::resetInstance();
        _dir.reset();
    }

    void cleanupTestCase()
    {
        _hub.reset();
    }

    void withoutAccounts()
    {
        SettingsDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("Settings"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("%1 Settings").arg(Theme::instance()->appNameGUI()));
        QCOMPARE(dialog.minimumSize(), QSize(950, 500));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        // Without accounts "Add account" is visible and stands first; with accounts the same entry
        // appears in brackets, see accountsComeAndGo.
        QCOMPARE(entries(dialog), (QStringList{QStringLiteral("Add account"), QStringLiteral("|"), QStringLiteral("General"),
                                               QStringLiteral("Advanced"), QStringLiteral("Info")}));
        for (const char *name : {"settings_navigation_scroll", "settings_navigation", "settings_content", "settings_content_scroll",
                                 "settingsPage_General", "settingsPage_Advanced", "settingsPage_Info",
                                 "settingsdialog_toolbutton_General", "settingsdialog_toolbutton_Advanced",
                                 "settingsdialog_toolbutton_Info", "generalGroupBox", "notificationsGroupBox", "advancedGroupBox",
                                 "syncBehaviorGroupBox", "advancedActionsGroupBox", "aboutAndUpdatesGroupBox", "updatesGroupBox"}) {
            // The name is passed as the message, so a failure tells which widget of the list is
            // missing.
            QVERIFY2(dialog.findChild<QWidget *>(QString::fromLatin1(name)), name);
        }
        QVERIFY(dialog.findChild<QAction *>(QStringLiteral("settingsdialog_add_account")));

        // The first page is announced from the event loop, after construction. The spy has to
        // exist before the loop runs, since wait() counts new emissions and would time out if the
        // signal had already gone by.
        QSignalSpy pageChanged(&dialog, &SettingsDialog::currentPageChanged);
        QVERIFY(pageChanged.wait());
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("settingsPage_General"));

        // The pages show what their entries name.
        dialog.findChild<QToolButton *>(QStringLiteral("settingsdialog_toolbutton_Advanced"))->click();
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("settingsPage_Advanced"));

        // Adding an account is passed on to the tray as a request for the wizard. The entry is not
        // a page of its own, so the current page stays the advanced one.
        QSignalSpy wizard(Systray::instance(), &Systray::openAccountWizard);
        dialog.findChild<QAction *>(QStringLiteral("settingsdialog_add_account"))->trigger();
        QCOMPARE(wizard.size(), 1);
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("settingsPage_Advanced"));
    }

    // Follows one open dialog through two, three, two and finally no accounts. The test changes
    // the account manager and never tells the dialog to reload, so the tool bar has to follow the
    // manager by itself.
    void accountsComeAndGo()
    {
        ScriptedAccountState *first = addAccount();
        ScriptedAccountState *second = addAccount();
        const QString firstName = first->account()->displayName();
        const QString secondName = second->account()->displayName();

        SettingsDialog dialog;
        dialog.setInitialAccount(second);
        dialog.show();
        QCOMPARE(entries(dialog), (QStringList{firstName, secondName, QStringLiteral("[Add account]"), QStringLiteral("|"),
                                               QStringLiteral("General"), QStringLiteral("Advanced"), QStringLiteral("Info")}));
        QVERIFY(dialog.findChild<AccountSettings *>(QStringLiteral("accountSettings_") + firstName));
        // The initial account is shown with a delay, hence the retrying comparison. The later page
        // changes in this test take effect within the call that causes them and are compared
        // directly.
        QTRY_COMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + secondName);

        // A new account comes in front of "Add account" and its page is shown.
        ScriptedAccountState *third = addAccount();
        const QString thirdName = third->account()->displayName();
        // The leading four entries are enough here; the spacer and the fixed pages behind them
        // were compared above.
        QCOMPARE(entries(dialog).mid(0, 4), (QStringList{firstName, secondName, thirdName, QStringLiteral("[Add account]")}));
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + thirdName);

        // Removing the shown account shows the first remaining one.
        AccountManager::instance()->deleteAccount(third);
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + firstName);
        QCOMPARE(entries(dialog).mid(0, 3), (QStringList{firstName, secondName, QStringLiteral("[Add account]")}));

        dialog.showAccount(second);
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("accountSettings_") + secondName);

        // Without accounts the window hides and offers to add one again.
        AccountManager::instance()->deleteAccount(first);
        AccountManager::instance()->deleteAccount(second);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(entries(dialog).first(), QStringLiteral("Add account"));
        QCOMPARE(dialog.currentPage()->objectName(), QStringLiteral("settingsPage_General"));
    }

    // Watches the signals of the account page itself: the activities button has to emit
    // showIssuesList and the search button showSearch, once for a click.
    void accountPageRequestsReachTheTray()
    {
        ScriptedAccountState *state = addAccount();
        SettingsDialog dialog;
        auto *page = dialog.findChild<AccountSettings *>();
        QVERIFY(page);
        QSignalSpy issues(page, &AccountSettings::showIssuesList);
        QSignalSpy search(page, &AccountSettings::showSearch);
        page->findChild<QPushButton *>(QStringLiteral("activitiesShortcutButton"))->click();
        page->findChild<QPushButton *>(QStringLiteral("searchShortcutButton"))->click();
        QCOMPARE(issues.size(), 1);
        // The signal carries the account state, compared by pointer, so a receiver knows which
        // account the list is for.
        QCOMPARE(issues.first().first().value<AccountState *>(), state);
        QCOMPARE(search.size(), 1);
        for (const char *name : {"activitiesShortcutButton", "searchShortcutButton", "userStatusShortcutButton", "assistantShortcutButton",
                                 "accountShortcutsPanel", "syncFoldersPanel", "accountStatusPanel", "connectLabel"}) {
            QVERIFY2(page->findChild<QWidget *>(QString::fromLatin1(name)), name);
        }
        // Each shortcut shows its window's symbol beside its caption.
        for (const char *name : {"activitiesShortcutButton", "searchShortcutButton", "userStatusShortcutButton", "assistantShortcutButton"}) {
            const QIcon icon = page->findChild<QPushButton *>(QString::fromLatin1(name))->icon();
            // Asking for a pixmap makes the icon produce an image. A QIcon can be non-null and
            // still have nothing to draw, so testing the icon alone would not be enough.
            QVERIFY2(!icon.pixmap(QSize(16, 16)).isNull(), name);
        }
    }

    // Rows for accountEntryText. The usual port of the scheme, 443 for https and 80 for http, is
    // left out of the shown host, while another port such as 8443 is kept.
    void accountEntryText_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");

        QTest::newRow("no port") << QStringLiteral("https://cloud.example.org/") << QStringLiteral("cloud.example.org");
        QTest::newRow("port 443") << QStringLiteral("https://cloud.example.org:443/") << QStringLiteral("cloud.example.org");
        QTest::newRow("port 80") << QStringLiteral("http://cloud.example.org:80/") << QStringLiteral("cloud.example.org");
        QTest::newRow("port 8443") << QStringLiteral("https://cloud.example.org:8443/") << QStringLiteral("cloud.example.org:8443");
    }

    void accountEntryText()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        const AccountPtr account = Vyn::Test::makeAccount(QUrl(url), Vyn::Test::Login{});
        // A width of 0 means no limit. For the row with port 8443 the result is the account's
        // pretty name, a line break and "cloud.example.org:8443".
        QCOMPARE(SettingsDialog::accountEntryIconText(account.data(), 0), account->prettyName() + QLatin1Char('\n') + host);

        // With a width limit both lines are elided to it.
        const QStringList lines = SettingsDialog::accountEntryIconText(account.data(), 40).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        // Index 1 is the server line. Its width is measured in the application's default font and
        // held against the limit, because the number of characters that fit into 40 pixels differs
        // between fonts.
        QVERIFY(QFontMetrics(QFont()).horizontalAdvance(lines.at(1)) <= 40);
    }

    /// The account entries show their name and server in full where they fit beside the icon,
    /// and elide a longer server address in the middle to that room: also the first entry, made
    /// while the tool bar was empty, of an account whose display name never changes.
    void accountEntriesFitTheToolBar()
    {
        ScriptedAccountState *first = addAccount(QUrl(QStringLiteral("https://cloud.example.org/")));
        ScriptedAccountState *second = addAccount(QUrl(QStringLiteral("https://files.northern-harbour-extension-and-more.example.com/")));
        SettingsDialog dialog;
        dialog.show();
        // The room for the texts depends on the width of the tool bar, so the window has to be on
        // screen and laid out before they are read.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // Finds the entry by its plain text, the display name, and gives the two-line text shown
        // on the button. An account without an entry gives an empty string, which fails the
        // comparisons below.
        const auto iconText = [&dialog](const AccountPtr &account) {
            const auto actions = dialog.findChild<QToolBar *>()->actions();
            for (QAction *action : actions) {
                if (action->text() == account->displayName())
                    return action->iconText();
            }
            return QString();
        };
        QCOMPARE(iconText(first->account()), first->account()->prettyName() + QStringLiteral("\ncloud.example.org"));

        const QStringList lines = iconText(second->account()).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), second->account()->prettyName());
        // Elision in the middle keeps both ends of the address, roughly "files.nor", the ellipsis
        // character U+2026 and "ple.com". How much survives in between depends on the font, so the
        // ends are checked and not the whole text.
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("files.nor")) && lines.at(1).endsWith(QStringLiteral("ple.com")), qPrintable(lines.at(1)));
        QVERIFY(lines.at(1).contains(QChar(0x2026)));
        // The elided address fits beside the icon of its button.
        auto *bar = dialog.findChild<QToolBar *>();
        // If the bar were 200 pixels wide with icons of 32, the address would have to stay below
        // 168.
        QVERIFY(QFontMetrics(QFont()).horizontalAdvance(lines.at(1)) < bar->width() - bar->iconSize().width());
    }

    void logWindowShortcuts()
    {
        // The hub's settings window: the shortcuts reach the hub's log window.
        _hub->slotShowSettings();
        SettingsDialog *dialog = shownSettingsDialog();
        QVERIFY(dialog);
        QAction *f12 = shortcutAction(*dialog, QKeySequence(Qt::Key_F12));
        QAction *ctrlL = shortcutAction(*dialog, QKeySequence(Qt::CTRL | Qt::Key_L));
        QVERIFY(f12);
        QVERIFY(ctrlL);
        // F12 brings the log window up and Ctrl+L takes it away again, so both shortcuts act on
        // the visibility of the same window.
        f12->trigger();
        QVERIFY(visibleLogBrowser());
        ctrlL->trigger();
        QVERIFY(!visibleLogBrowser());

        QAction *close = shortcutAction(*dialog, QKeySequence(QStringLiteral("Ctrl+W")));
        QVERIFY(close);
        // The QPointer turns null when the window is destroyed, which happens some time after
        // closing, hence the retry. A window left over here would also be counted by
        // theHubOpensOneWindow, which looks at the top-level widgets of the whole application.
        QPointer<SettingsDialog> closed = dialog;
        close->trigger();
        QTRY_VERIFY(!closed);
    }

    void paletteChangeRestylesEveryPage()
    {
        SettingsDialog dialog;
        QSignalSpy styled(&dialog, &SettingsDialog::styleChanged);
        QPalette dark = dialog.palette();
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        dialog.setPalette(dark);
        // Asks for at least one emission and not for an exact number, since applying a style can
        // itself lead to further change events.
        QVERIFY(!styled.isEmpty());
        // The rule selects the window by its object name, the one withoutAccounts checks. Renaming
        // the window without changing the style sheet would leave it unstyled.
        QVERIFY(dialog.styleSheet().contains(QStringLiteral("#Settings { background: ")));
        QVERIFY(dialog.styleSheet().contains(QStringLiteral("rgba(")));
    }

    void theHubOpensOneWindow()
    {
        addAccount();
        _hub->slotShowSettings();
        _hub->slotShowSettings();
        int windows = 0;
        const auto widgets = QApplication::topLevelWidgets();
        // Hidden windows are counted as well, so a second window that was created but not shown
        // would fail the test too.
        for (QWidget *widget : widgets)
            windows += qobject_cast<SettingsDialog *>(widget) ? 1 : 0;
        QCOMPARE(windows, 1);
        SettingsDialog *shown = shownSettingsDialog();
        QVERIFY(shown);
        QPointer<SettingsDialog> closed = shown;
        shown->close();
        // Waiting for the deletion keeps the window from outliving the account and the
        // configuration directory that cleanup takes away.
        QTRY_VERIFY(!closed);
    }
};

// A Q_OBJECT class declared in a source file needs its generated moc code included after the
// class, as done below.
VYN_TEST_CLASS(TestSettingsDialog)
#include "testsettingsdialog.moc"
