/*
 * Exercises the general, advanced and about pages directly, without the settings window around
 * them. Loading tests store values through ConfigFile and look at the widgets of a page built
 * afterwards; saving tests operate a widget and read the value back through a new ConfigFile
 * object, so they do not rely on the page's own state. Questions to the user are answered by a
 * DialogDriver that is told its answer before the action that raises the question. Tests that
 * could start an update check point the updater at a local address and put the base address back
 * with a scope guard, because that setting is shared by the whole process.
 */
#include "advancedsettings.h"
#include "folderfixture.h"
#include "generalsettings.h"
#include "ignorelisteditor.h"
#include "infosettings.h"
#include "legalnotice.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "settingsswitch.h"
#include "csync/utility.h"
#include "libsync/configfilekeys.h"
#include "libsync/theme.h"
#include "updater/passiveupdatenotifier.h"

#include "dialogdriver.h"
#include "testfiles.h"
#include "temporaryconfigdir.h"
#include "testregistry.h"
#include "testserver.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

using namespace Vyn;
using Vyn::Test::TemporaryConfigDir;
using Vyn::Test::ScriptedAccountState;
using namespace std::chrono_literals;

namespace {

// Without a template argument this finds a switch; other widget types are named by the caller. The
// result is null if either the name or the type does not match.
template <typename T = SettingsSwitch>
T *child(QWidget *page, const char *name)
{
    return page->findChild<T *>(QString::fromLatin1(name));
}

/// The value stored under @p key in the settings file, or an invalid variant.
QVariant stored(const QString &key)
{
    // Reads the key through QSettings itself, without the getters of ConfigFile and whatever
    // defaults they apply.
    QSettings settings(ConfigFile::configFile(), QSettings::IniFormat);
    return settings.value(key);
}

} // namespace

class TestSettingsPages : public QObject
{
    Q_OBJECT

    TemporaryConfigDir _dir;

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.start());
    }

    void cleanup()
    {
        const auto accounts = AccountManager::instance()->accounts();
        for (const AccountStatePtr &state : accounts)
            AccountManager::instance()->deleteAccount(state.data());
        // A test that stops between the two clicks in autostart() would leave its entry behind,
        // and autostart() requires that none exists when it starts. So autostart is switched off
        // after each test, whether or not it was used.
        Utility::setLaunchOnStartup(Theme::instance()->appName(), Theme::instance()->appNameGUI(), false);
        _dir.reset();
    }

    // --- general page -------------------------------------------------------------------------

    void generalLoadsWithoutWriting()
    {
        const ConfigFile cfg;
        cfg.setOptionalServerNotifications(false);
        cfg.setShowChatNotifications(true);
        cfg.setMonoIcons(true);
        // The file is compared byte for byte with this copy after the page has been built. A page
        // that saved other values while its switches were being filled would show up here.
        const QByteArray before = Vyn::Test::readFile(ConfigFile::configFile());

        GeneralSettings page;
        QVERIFY(child(&page, "monoIconsCheckBox")->isChecked());
        // Server notifications are stored as off and chat notifications as on, which shows that a
        // dependent switch keeps its own value while it is greyed out.
        QVERIFY(!child(&page, "serverNotificationsCheckBox")->isChecked());
        QVERIFY(child(&page, "chatNotificationsCheckBox")->isChecked());
        // Without server notifications the dependent rows are greyed out but keep their position.
        for (const char *name : {"chatNotificationsCheckBox", "callNotificationsCheckBox", "quotaWarningNotificationsCheckBox"})
            QVERIFY2(!child(&page, name)->isEnabled(), name);
        QVERIFY(!child<QLabel>(&page, "chatNotificationsLabel")->isEnabled());
        QCOMPARE(Vyn::Test::readFile(ConfigFile::configFile()), before);
        // File Provider domains do not exist on this system: its group is not shown.
        QVERIFY(child<QWidget>(&page, "fileProviderGroupBox")->isHidden());
    }

    void generalFileProviderSwitchConfirmsAndFollowsTheController()
    {
        // Offered behind the developer setting; the controller's start-up work sets its own mode.
        ConfigFile().setFileProviderDeveloperMode(true);
        auto *controller = Mac::FileProviderSettingsController::instance();
        // Has to come after instance(), whose start-up work sets the mode itself. Set earlier, the
        // value could be overwritten, and the first click would not start from "off".
        ConfigFile().setMacFileProviderModeEnabled(false);
        // A failed check returns from the function at once, so the developer setting is put back
        // by a guard. Being declared before the page, the guard runs after the page has been
        // destroyed.
        const auto restore = qScopeGuard([] { ConfigFile().setFileProviderDeveloperMode(false); });
        GeneralSettings page;
        SettingsSwitch *fileProvider = child(&page, "fileProviderCheckBox");
        // The page is not shown in this test, so isVisible() would be false for its children in
        // either case. isHidden() tells whether the group itself was hidden.
        QVERIFY(!child<QWidget>(&page, "fileProviderGroupBox")->isHidden());

        Vyn::Test::DialogDriver driver;
        // The answer is arranged first, because the click is what raises the question. Cancelling
        // has to leave both the switch and the stored mode off.
        driver.clickNext(QStringLiteral("Cancel"));
        fileProvider->click();
        QVERIFY(driver.waitUntilAnswered());
        QVERIFY(!fileProvider->isChecked());
        QVERIFY(!ConfigFile().macFileProviderModeEnabled());

        // Notes whether the switch was enabled at the moment the controller reported being busy;
        // afterwards it is enabled again and the check would come too late. The expected list with
        // a single false means one busy report with the switch disabled.
        QList<bool> enabledWhileBusy;
        connect(controller, &Mac::FileProviderSettingsController::operationInProgressChanged, &page, [&] {
            if (controller->isOperationInProgress())
                enabledWhileBusy.append(fileProvider->isEnabled());
        });
        QSignalSpy finished(controller, &Mac::FileProviderSettingsController::fileProviderModeApplyFinished);
        driver.clickNext(QStringLiteral("Enable File Provider"));
        fileProvider->click();
        QVERIFY(driver.waitUntilAnswered());
        // The signal may arrive before or after the wait for the answer ends. wait() counts new
        // emissions, so the size is looked at first; otherwise an early signal would lead to a
        // timeout.
        QVERIFY(finished.size() == 1 || finished.wait());
        // The driver keeps the questions it has seen, so the first entry is the cancelled one and
        // the last belongs to this click.
        QCOMPARE(driver.seen().last().title, QStringLiteral("Enable File Provider?"));
        QCOMPARE(enabledWhileBusy, QList<bool>{false});
        QVERIFY(fileProvider->isChecked());
        QVERIFY(fileProvider->isEnabled());
        QVERIFY(ConfigFile().macFileProviderModeEnabled());
    }

    void generalSavesOnChange()
    {
        GeneralSettings page;
        SettingsSwitch *server = child(&page, "serverNotificationsCheckBox");
        // Set to a fixed state and not clicked, because the dependent switches need server
        // notifications on, whatever the default is.
        server->setChecked(true);
        QVERIFY(ConfigFile().optionalServerNotifications());
        QVERIFY(child(&page, "callNotificationsCheckBox")->isEnabled());

        SettingsSwitch *call = child(&page, "callNotificationsCheckBox");
        // Expected values are taken relative to the state at the start, so the test does not
        // depend on the default: if calls were on, the click has to store false, which is
        // !callBefore.
        const bool callBefore = call->isChecked();
        call->click();
        QCOMPARE(ConfigFile().showCallNotifications(), !callBefore);

        // Turning server notifications off greys out the call switch but changes neither its check
        // mark nor its stored value, so the choice is still there when they are turned on again.
        server->click();
        QVERIFY(!ConfigFile().optionalServerNotifications());
        QVERIFY(!call->isEnabled());
        QCOMPARE(call->isChecked(), !callBefore);
        QCOMPARE(ConfigFile().showCallNotifications(), !callBefore);

        QSignalSpy monoChanged(Theme::instance(), &Theme::systrayUseMonoIconsChanged);
        SettingsSwitch *mono = child(&page, "monoIconsCheckBox");
        const bool monoBefore = mono->isChecked();
        mono->click();
        QCOMPARE(ConfigFile().monoIcons(), !monoBefore);
        QCOMPARE(Theme::instance()->systrayUseMonoIcons(), !monoBefore);
        QCOMPARE(monoChanged.size(), 1);
        // The theme is shared by the whole process and outlives this test, so the second click
        // puts its icon setting back.
        mono->click();
    }

    void generalReloadsWhenAnAccountIsAdded()
    {
        GeneralSettings page;
        // Stores the opposite of what the page shows, behind its back. If the switch is on, the
        // file now says off, and the page has to show off after the account has been registered,
        // the one event between the write and the comparison.
        ConfigFile().setShowQuotaWarningNotifications(!child(&page, "quotaWarningNotificationsCheckBox")->isChecked());
        Vyn::Test::registerAccount(QStringLiteral("general-reload"));
        QCOMPARE(child(&page, "quotaWarningNotificationsCheckBox")->isChecked(), ConfigFile().showQuotaWarningNotifications());
    }

    void autostart()
    {
        const Theme *theme = Theme::instance();
        const QString entry = Utility::launchOnStartupEntryPath(theme->appName());
        // The test needs a clean start: an entry left by something else would make the switch
        // start checked, and the first click would remove it.
        QVERIFY(!QFile::exists(entry));
        GeneralSettings page;
        SettingsSwitch *autostart = child(&page, "autostartCheckBox");
        QVERIFY(!autostart->isChecked());
        autostart->click();
        QVERIFY(QFile::exists(entry));
        QVERIFY(Utility::hasLaunchOnStartup(theme->appName()));
        // Either reading is accepted: the raw key in the settings file or the answer of
        // ConfigFile.
        QVERIFY(stored(QStringLiteral("launchOnSystemStartup")).toBool() || ConfigFile().launchOnSystemStartup());
        autostart->click();
        QVERIFY(!Utility::hasLaunchOnStartup(theme->appName()));
        QVERIFY(!ConfigFile().launchOnSystemStartup());
    }

    void systemWideAutostart()
    {
        // An administrator's entry in the system configuration directories.
        const QString systemDir = _dir.filePath(QStringLiteral("xdg"));
        // The entry carries the application's name and lies in the "autostart" folder of a
        // directory that XDG_CONFIG_DIRS names below, where desktop systems look for system-wide
        // autostart entries.
        QVERIFY(Vyn::Test::writeFile(systemDir + QStringLiteral("/autostart/") + Theme::instance()->appName() + QStringLiteral(".desktop"),
                                     "[Desktop Entry]\nType=Application\nExec=holvane\n"));
        const QByteArray previousDirs = qgetenv("XDG_CONFIG_DIRS");
        // The variable has to be set before the page is built, because the switch is expected to
        // show the system-wide state right after construction.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemDir));
        // Other tests run in the same process, so the variable is put back even if a check fails.
        // If it was unset before, it ends up empty, which the XDG base directory rules treat the
        // same way.
        const auto restoreDirs = qScopeGuard([&] { qputenv("XDG_CONFIG_DIRS", previousDirs); });

        GeneralSettings page;
        SettingsSwitch *autostart = child(&page, "autostartCheckBox");
        QVERIFY(autostart->isChecked());
        QVERIFY(!autostart->isEnabled());
        QCOMPARE(autostart->toolTip(), QStringLiteral("You cannot disable autostart because system-wide autostart is enabled."));
        // Disabling a widget stops user input but not calls from code. Even when switched this
        // way, the page must not leave an entry at the user's own autostart path.
        autostart->setChecked(false);
        QVERIFY(!QFile::exists(Utility::launchOnStartupEntryPath(Theme::instance()->appName())));
    }

    // --- advanced page ------------------------------------------------------------------------

    void advancedLoadsWithoutWriting()
    {
        const ConfigFile cfg;
        // The values differ from one another, 45 for the interval and 250 for the limit, so a page
        // that mixed up its two spin boxes would be noticed.
        cfg.setRemotePollInterval(45s);
        cfg.setNewBigFolderSizeLimit(true, 250);
        cfg.setNotifyExistingFoldersOverLimit(true);
        cfg.setStopSyncingExistingFoldersOverLimit(true);
        const QByteArray before = Vyn::Test::readFile(ConfigFile::configFile());

        AdvancedSettings page;
        QCOMPARE(child<QSpinBox>(&page, "remotePollIntervalSpinBox")->value(), 45);
        QCOMPARE(child<QSpinBox>(&page, "newFolderLimitSpinBox")->value(), 250);
        QVERIFY(child(&page, "existingFolderLimitCheckBox")->isChecked());
        QVERIFY(child(&page, "stopExistingFolderNowBigSyncCheckBox")->isChecked());
        QCOMPARE(Vyn::Test::readFile(ConfigFile::configFile()), before);
        // The row is hidden, yet its label is worded for this system: it speaks of the file
        // manager.
        QVERIFY(child<QWidget>(&page, "showInExplorerNavigationPaneRowWidget")->isHidden());
        QVERIFY(child<QLabel>(&page, "showInExplorerNavigationPaneLabel")->text().contains(QStringLiteral("file manager's")));
    }

    void advancedSavesOnChange()
    {
        // The spin box counts whole seconds while the setting holds milliseconds. 90500 ms is
        // shown as 90, with the half second cut off, and entering 120 stores 120000 ms.
        ConfigFile().setRemotePollInterval(90500ms);
        AdvancedSettings page;
        auto *poll = child<QSpinBox>(&page, "remotePollIntervalSpinBox");
        QCOMPARE(poll->value(), 90);
        poll->setValue(120);
        QCOMPARE(ConfigFile().remotePollInterval(), 120000ms);

        SettingsSwitch *limit = child(&page, "newFolderLimitCheckBox");
        SettingsSwitch *notify = child(&page, "existingFolderLimitCheckBox");
        SettingsSwitch *stop = child(&page, "stopExistingFolderNowBigSyncCheckBox");
        // The switches form a chain in which the other two depend on the limit, so they are turned
        // on starting with the limit to reach a state where all three settings are stored as on.
        limit->setChecked(true);
        notify->setChecked(true);
        stop->setChecked(true);
        QVERIFY(ConfigFile().stopSyncingExistingFoldersOverLimit());

        // Turning the limit off greys out and switches off the dependent settings, not the switches.
        limit->click();
        // The first part of the pair says whether the limit applies; the second is the number from
        // the spin box, checked further down with 777.
        QCOMPARE(ConfigFile().newBigFolderSizeLimit().first, false);
        QVERIFY(!ConfigFile().notifyExistingFoldersOverLimit());
        QVERIFY(!ConfigFile().stopSyncingExistingFoldersOverLimit());
        QVERIFY(!notify->isEnabled());
        QVERIFY(!stop->isEnabled());
        // The stored value is now false while the check mark stays. The switch remembers the
        // user's choice for the time when the limit is on again.
        QVERIFY(notify->isChecked());
        QVERIFY(!child<QSpinBox>(&page, "newFolderLimitSpinBox")->isEnabled());

        // Turning the limit on again stores the dependent settings from their kept check marks:
        // both go from false to true although nobody touched those switches.
        limit->click();
        QVERIFY(ConfigFile().notifyExistingFoldersOverLimit());
        QVERIFY(ConfigFile().stopSyncingExistingFoldersOverLimit());

        child<QSpinBox>(&page, "newFolderLimitSpinBox")->setValue(777);
        QCOMPARE(ConfigFile().newBigFolderSizeLimit().second, 777);

        SettingsSwitch *trash = child(&page, "moveFilesToTrashCheckBox");
        trash->click();
        // Compared with the switch after the click, so the default of the setting does not matter.
        QCOMPARE(ConfigFile().moveToTrash(), trash->isChecked());
    }

    void pollIntervalFollowsFilePush()
    {
        AdvancedSettings page;
        // isVisible() is true just for widgets whose parents are shown as well, so the page has to
        // be shown for the checks below to mean anything.
        page.show();
        QVERIFY(child<QWidget>(&page, "horizontalLayoutWidget_remotePollInterval")->isVisible());
        ScriptedAccountState *state = Vyn::Test::registerAccount(QStringLiteral("push"));
        // The capabilities are nested: "notify_push" holds "type", a list that contains "files".
        // With a server that announces file changes by itself, the row for the polling interval is
        // taken away.
        QVariantMap capabilities;
        capabilities.insert(QStringLiteral("notify_push"),
                            QVariantMap{{QStringLiteral("type"), QStringList{QStringLiteral("files")}}});
        state->account()->setCapabilities(capabilities);
        // After the capabilities have changed, the test asks for the update itself. When the
        // account is deleted below, the row has to come back without such a call.
        page.updatePollIntervalVisibility();
        QVERIFY(!child<QWidget>(&page, "horizontalLayoutWidget_remotePollInterval")->isVisible());
        QVERIFY(!child<QWidget>(&page, "remotePollIntervalSeparator")->isVisible());
        AccountManager::instance()->deleteAccount(state);
        QVERIFY(child<QWidget>(&page, "horizontalLayoutWidget_remotePollInterval")->isVisible());
    }

    void oneIgnoreListEditorAtATime()
    {
        AdvancedSettings page;
        page.show();
        child<QPushButton>(&page, "ignoredFilesButton")->click();
        child<QPushButton>(&page, "ignoredFilesButton")->click();
        // The editors are looked up as children of the page, so the page has to be their parent.
        // The second click must not create another one while the first is open.
        QList<IgnoreListEditor *> editors = page.findChildren<IgnoreListEditor *>();
        QCOMPARE(editors.size(), 1);
        QVERIFY(editors.first()->testAttribute(Qt::WA_DeleteOnClose));
        QPointer<IgnoreListEditor> editor = editors.first();
        editor->reject();
        // The closed editor is deleted with a delay. Waiting for that makes sure the next click
        // opens a new editor and that the count of 1 does not include the old one.
        QTRY_VERIFY(!editor);
        child<QPushButton>(&page, "ignoredFilesButton")->click();
        QCOMPARE(page.findChildren<IgnoreListEditor *>().size(), 1);
    }

    // --- about page ---------------------------------------------------------------------------

    void aboutTexts()
    {
        InfoSettings page;
        QString about = Theme::instance()->about();
        // Changes the string in place. The page shows its text with recoloured links, so the
        // expected text has to pass through the same step before the two can be equal.
        Theme::instance()->replaceLinkColorStringBackgroundAware(about);
        QCOMPARE(child<QLabel>(&page, "infoAndUpdatesLabel")->text(), about);
        QCOMPARE(child<QPushButton>(&page, "legalNoticeButton")->text(), QStringLiteral("Legal Notice"));
        QCOMPARE(child<QPushButton>(&page, "updateButton")->text(), QStringLiteral("Check Now"));
        // Channel names are matched with regard to case: "beta" has a localized name, while "Beta"
        // is unknown and gives an empty string.
        QCOMPARE(page.updateChannelToLocalized(QStringLiteral("beta")), QStringLiteral("beta"));
        QCOMPARE(page.updateChannelToLocalized(QStringLiteral("Beta")), QString());

        child<QPushButton>(&page, "legalNoticeButton")->click();
        auto *notice = page.findChild<LegalNotice *>();
        QVERIFY(notice);
        QVERIFY(notice->testAttribute(Qt::WA_DeleteOnClose));
    }

    void channelChangeConfirmAndCancel()
    {
        // Checks go to the project's test server, never to the real update server.
        Vyn::Test::TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", QStringLiteral("/client/"),
                        Vyn::Test::HttpResponse::text(200, "<quorralclient><version>1.0.0.0</version></quorralclient>"));
        Updater::setBaseUrl(server.url(QStringLiteral("/client/")));
        const auto restoreBase = qScopeGuard([] { Updater::setBaseUrl(QUrl()); });
        // The updater is handed out as its base type. The cast confirms that this build uses one
        // derived from QUUpdater, the kind that fetches its information from the address set
        // above.
        auto *updater = qobject_cast<QUUpdater *>(Updater::instance());
        QVERIFY(updater);

        ConfigFile().setUpdateChannel(QStringLiteral("beta"));
        InfoSettings page;
        auto *channels = child<QComboBox>(&page, "updateChannel");
        auto *restore = child<QPushButton>(&page, "restoreUpdateChannelButton");
        QCOMPARE(channels->count(), 3);
        QCOMPARE(channels->currentText(), QStringLiteral("beta"));
        QCOMPARE(restore->text(), QStringLiteral("Restore to &%1").arg(ConfigFile().defaultUpdateChannel()));
        // The button offers a way back to the default channel, so it is enabled just when the
        // current channel is another one.
        QCOMPARE(restore->isEnabled(), ConfigFile().defaultUpdateChannel() != QStringLiteral("beta"));

        Vyn::Test::DialogDriver driver;
        driver.clickNext(QStringLiteral("Cancel"));
        // Changing the index raises the question at once, just as a choice by the user would.
        // After "Cancel" both the list and the stored channel have to be back at "beta".
        channels->setCurrentIndex(channels->findText(QStringLiteral("daily")));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.seen().first().title, QStringLiteral("Changing update channel?"));
        QVERIFY(driver.seen().first().text.contains(QStringLiteral("- daily: contains versions created daily")));
        QCOMPARE(driver.seen().first().buttons, (QStringList{QStringLiteral("Change update channel"), QStringLiteral("Cancel")}));
        QCOMPARE(channels->currentText(), QStringLiteral("beta"));
        QCOMPARE(ConfigFile().currentUpdateChannel(), QStringLiteral("beta"));

        driver.clickNext(QStringLiteral("Change update channel"));
        channels->setCurrentIndex(channels->findText(QStringLiteral("daily")));
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(ConfigFile().currentUpdateChannel(), QStringLiteral("daily"));
        // A confirmed change starts an update check. The request travels over the network, so the
        // test retries until the server has seen it, then takes the latest request and expects the
        // new channel in its query.
        QTRY_VERIFY(!server.requests("GET", QStringLiteral("/client/")).isEmpty());
        QCOMPARE(server.requests("GET", QStringLiteral("/client/")).last().query.queryItemValue(QStringLiteral("channel")),
                 QStringLiteral("daily"));

        // Back to the default channel needs no question.
        restore->click();
        QCOMPARE(ConfigFile().currentUpdateChannel(), ConfigFile().defaultUpdateChannel());
        QVERIFY(!restore->isEnabled());
        // Two questions in all, the cancelled and the confirmed one, so the restore button has not
        // added a third.
        QCOMPARE(driver.seen().size(), 2);
    }

    void checkNowAsksTheUpdateServerAndShowsTheAnswer()
    {
        Vyn::Test::TestServer server;
        QVERIFY(server.listen());
        server.setRoute("GET", QStringLiteral("/client/"),
                        Vyn::Test::HttpResponse::text(200, "<quorralclient><version>99.0.0.0</version>"
                                                           "<versionstring>Holvane 99</versionstring>"
                                                           "<web>https://example.org/download</web></quorralclient>"));
        Updater::setBaseUrl(server.url(QStringLiteral("/client/")));
        const auto restoreBase = qScopeGuard([] { Updater::setBaseUrl(QUrl()); });
        // The updater of this build: the notifier, which leaves installing to the system.
        auto *updater = qobject_cast<QUUpdater *>(Updater::instance());
        QVERIFY(updater);
        // The updater is shared by the whole process and may have been created with an earlier
        // address. Its address and its state are set anew, so the result of a previous check
        // cannot decide this one.
        updater->setUpdateUrl(Updater::updateUrl());
        updater->setDownloadState(QUUpdater::Unknown);

        InfoSettings page;
        auto *button = child<QPushButton>(&page, "updateButton");
        QVERIFY(button->isEnabled());
        button->click();
        // The button is disabled within the click itself and stays so while the check runs, which
        // prevents a second request; the server is expected to see exactly one.
        QVERIFY(!button->isEnabled());
        QTRY_COMPARE(server.requests("GET", QStringLiteral("/client/")).size(), 1);
        QTRY_COMPARE(updater->downloadState(), QUUpdater::UpdateOnlyAvailableThroughSystem);
        QVERIFY(button->isEnabled());
        // The label uses the readable "versionstring" of the answer, "Holvane 99", and not the
        // number 99.0.0.0. On failure the actual text is printed.
        QVERIFY2(child<QLabel>(&page, "updateStateLabel")->text().contains(QStringLiteral("New Holvane 99 is available")),
                 qPrintable(child<QLabel>(&page, "updateStateLabel")->text()));
    }

    // The chosen channel is the text of the entry the user picked, wherever the entry stands.
    void chosenChannelIsTheEntrysText()
    {
        // A local address, so that a check started by the channel change does not leave this
        // machine.
        Updater::setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:1/client/")));
        const auto restoreBase = qScopeGuard([] { Updater::setBaseUrl(QUrl()); });
        ConfigFile().setUpdateChannel(ConfigFile().defaultUpdateChannel());
        InfoSettings page;
        auto *channels = child<QComboBox>(&page, "updateChannel");
        // A list in another order than the usual one: "daily" first.
        const QSignalBlocker blocker(channels);
        // The blocker above keeps the list silent while it is emptied and refilled; otherwise each
        // change of the current entry could raise the question. It stays in force to the end,
        // which is why the slot is called by hand below.
        channels->clear();
        channels->addItem(QStringLiteral("daily"), QStringLiteral("daily"));
        channels->addItem(QStringLiteral("beta"), QStringLiteral("beta"));
        channels->addItem(QStringLiteral("stable"), QStringLiteral("stable"));
        // Index 0 is "daily" in this order. Code that translated the position into a channel by
        // the usual order would store another one, while code that reads the entry's text stores
        // "daily".
        channels->setCurrentIndex(0);
        Vyn::Test::DialogDriver driver;
        driver.clickNext(QStringLiteral("Change update channel"));
        page.slotUpdateChannelChanged();
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(ConfigFile().currentUpdateChannel(), QStringLiteral("daily"));
    }
};

VYN_TEST_CLASS(TestSettingsPages)
#include "testsettingspages.moc"
