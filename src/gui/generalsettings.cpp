/*
 * Builds the settings page in code, fills its switches from the stored settings and writes a
 * changed switch back at once. The Ui struct creates the widgets; the constructor then connects
 * them, loads the values and hides what the platform or the theme does not offer. loadMiscSettings
 * fills all switches but the autostart one, and runs again when an account is added or the File
 * Provider controller reports a change. During such a load _loadingSettings keeps the slots from
 * writing. The File Provider switch differs from the rest: a click opens a question, and the mode
 * changes only when the accept button is pressed.
 */
#include "generalsettings.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "settingspanelstyle.h"
#include "settingsswitch.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"
#include "macOS/fileprovider.h"
#include "macOS/fileprovidersettingscontroller.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace Vyn {

namespace Ui {

// Holds plain pointers to the page's widgets and layouts, all null until setupUi has run. The
// objects belong to their Qt parents, so destroying this struct deletes none of them.
struct GeneralSettings
{
    QVBoxLayout *pageLayout = nullptr;

    QGroupBox *generalGroupBox = nullptr;
    QVBoxLayout *generalSettingsLayout = nullptr;
    QHBoxLayout *autostartRow = nullptr;
    QLabel *autostartLabel = nullptr;
    SettingsSwitch *autostartCheckBox = nullptr;
    QFrame *startupSeparator = nullptr;
    // A layout has no visibility of its own, so this row sits in a widget that can be hidden as a
    // whole.
    QWidget *monoIconsRowWidget = nullptr;
    QHBoxLayout *monoIconsRow = nullptr;
    QLabel *monoIconsLabel = nullptr;
    SettingsSwitch *monoIconsCheckBox = nullptr;

    QGroupBox *fileProviderGroupBox = nullptr;
    QVBoxLayout *fileProviderSettingsLayout = nullptr;
    QHBoxLayout *fileProviderRow = nullptr;
    QLabel *fileProviderLabel = nullptr;
    SettingsSwitch *fileProviderCheckBox = nullptr;
    QHBoxLayout *fileProviderDescriptionRow = nullptr;
    QLabel *fileProviderDescriptionLabel = nullptr;

    QGroupBox *notificationsGroupBox = nullptr;
    QVBoxLayout *notificationsSettingsLayout = nullptr;
    QHBoxLayout *serverNotificationsRow = nullptr;
    QLabel *serverNotificationsLabel = nullptr;
    SettingsSwitch *serverNotificationsCheckBox = nullptr;
    QFrame *serverNotificationsSeparator = nullptr;
    QHBoxLayout *chatNotificationsRow = nullptr;
    QLabel *chatNotificationsLabel = nullptr;
    SettingsSwitch *chatNotificationsCheckBox = nullptr;
    QFrame *chatNotificationsSeparator = nullptr;
    QHBoxLayout *callNotificationsRow = nullptr;
    QLabel *callNotificationsLabel = nullptr;
    SettingsSwitch *callNotificationsCheckBox = nullptr;
    QFrame *callNotificationsSeparator = nullptr;
    QHBoxLayout *quotaWarningNotificationsRow = nullptr;
    QLabel *quotaWarningNotificationsLabel = nullptr;
    SettingsSwitch *quotaWarningNotificationsCheckBox = nullptr;

    // Creates a group box without a title and hands its layout back through the reference. The
    // layout is installed on the box by its constructor, so rows added to it later end up inside
    // the box.
    static QGroupBox *groupBox(QWidget *parent, const char *name, QVBoxLayout *&layout, const char *layoutName)
    {
        auto *box = new QGroupBox(parent);
        box->setObjectName(QString::fromLatin1(name));
        layout = new QVBoxLayout(box);
        layout->setObjectName(QString::fromLatin1(layoutName));
        layout->setSpacing(0);
        return box;
    }

    // The line is created but not placed; the caller has to add it to a layout, between the two
    // rows it divides.
    static QFrame *separator(QWidget *parent, const char *name)
    {
        auto *line = new QFrame(parent);
        line->setObjectName(QString::fromLatin1(name));
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        return line;
    }

    /// A row of a label, a spacer and a switch; the label is the switch's buddy.
    static QHBoxLayout *switchRow(QWidget *parent, const char *rowName, QLabel *&label, const char *labelName,
                                  SettingsSwitch *&settingsSwitch, const char *switchName)
    {
        // The row has no parent yet and gets one when the caller adds it to another layout or sets
        // it on a widget. The label and the switch belong to the passed parent from the start, so
        // that must be the widget which will hold the row.
        auto *row = new QHBoxLayout;
        row->setObjectName(QString::fromLatin1(rowName));
        label = new QLabel(parent);
        label->setObjectName(QString::fromLatin1(labelName));
        row->addWidget(label);
        // The expanding spacer takes the spare width, which pushes the label to one edge and the
        // switch to the other.
        row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        settingsSwitch = new SettingsSwitch(parent);
        settingsSwitch->setObjectName(QString::fromLatin1(switchName));
        row->addWidget(settingsSwitch);
        label->setBuddy(settingsSwitch);
        return row;
    }

    // Creates the groups from top to bottom, then sets the tab order and the texts. It has to run
    // before anything reads the pointers above, and the order of the addLayout and addWidget calls
    // is the order on screen.
    void setupUi(QWidget *page)
    {
        pageLayout = new QVBoxLayout(page);
        pageLayout->setObjectName(QStringLiteral("pageLayout"));
        pageLayout->setSpacing(12);
        pageLayout->setContentsMargins(0, 0, 0, 0);

        generalGroupBox = groupBox(page, "generalGroupBox", generalSettingsLayout, "generalSettingsLayout");
        autostartRow = switchRow(generalGroupBox, "autostartRow", autostartLabel, "autostartLabel", autostartCheckBox, "autostartCheckBox");
        generalSettingsLayout->addLayout(autostartRow);
        startupSeparator = separator(generalGroupBox, "startupSeparator");
        generalSettingsLayout->addWidget(startupSeparator);
        monoIconsRowWidget = new QWidget(generalGroupBox);
        monoIconsRowWidget->setObjectName(QStringLiteral("monoIconsRowWidget"));
        monoIconsRow = switchRow(monoIconsRowWidget, "monoIconsRow", monoIconsLabel, "monoIconsLabel", monoIconsCheckBox, "monoIconsCheckBox");
        monoIconsRowWidget->setLayout(monoIconsRow);
        // As the own layout of a widget this row would take the style's default margins, which the
        // rows nested with addLayout do not get. Zero keeps it level with the autostart row.
        monoIconsRow->setContentsMargins(0, 0, 0, 0);
        generalSettingsLayout->addWidget(monoIconsRowWidget);
        pageLayout->addWidget(generalGroupBox);

        fileProviderGroupBox = groupBox(page, "fileProviderGroupBox", fileProviderSettingsLayout, "fileProviderSettingsLayout");
        fileProviderRow = switchRow(fileProviderGroupBox, "fileProviderRow", fileProviderLabel, "fileProviderLabel",
                                    fileProviderCheckBox, "fileProviderCheckBox");
        fileProviderSettingsLayout->addLayout(fileProviderRow);
        fileProviderDescriptionRow = new QHBoxLayout;
        fileProviderDescriptionRow->setObjectName(QStringLiteral("fileProviderDescriptionRow"));
        fileProviderDescriptionLabel = new QLabel(fileProviderGroupBox);
        fileProviderDescriptionLabel->setObjectName(QStringLiteral("fileProviderDescriptionLabel"));
        // Without wrapping, the long description would be laid out as one line and force the page
        // to that width.
        fileProviderDescriptionLabel->setWordWrap(true);
        fileProviderDescriptionRow->addWidget(fileProviderDescriptionLabel);
        fileProviderSettingsLayout->addLayout(fileProviderDescriptionRow);
        pageLayout->addWidget(fileProviderGroupBox);

        notificationsGroupBox = groupBox(page, "notificationsGroupBox", notificationsSettingsLayout, "notificationsSettingsLayout");
        serverNotificationsRow = switchRow(notificationsGroupBox, "serverNotificationsRow", serverNotificationsLabel,
                                           "serverNotificationsLabel", serverNotificationsCheckBox, "serverNotificationsCheckBox");
        notificationsSettingsLayout->addLayout(serverNotificationsRow);
        serverNotificationsSeparator = separator(notificationsGroupBox, "serverNotificationsSeparator");
        notificationsSettingsLayout->addWidget(serverNotificationsSeparator);
        chatNotificationsRow = switchRow(notificationsGroupBox, "chatNotificationsRow", chatNotificationsLabel,
                                         "chatNotificationsLabel", chatNotificationsCheckBox, "chatNotificationsCheckBox");
        notificationsSettingsLayout->addLayout(chatNotificationsRow);
        chatNotificationsSeparator = separator(notificationsGroupBox, "chatNotificationsSeparator");
        notificationsSettingsLayout->addWidget(chatNotificationsSeparator);
        callNotificationsRow = switchRow(notificationsGroupBox, "callNotificationsRow", callNotificationsLabel,
                                         "callNotificationsLabel", callNotificationsCheckBox, "callNotificationsCheckBox");
        notificationsSettingsLayout->addLayout(callNotificationsRow);
        callNotificationsSeparator = separator(notificationsGroupBox, "callNotificationsSeparator");
        notificationsSettingsLayout->addWidget(callNotificationsSeparator);
        quotaWarningNotificationsRow = switchRow(notificationsGroupBox, "quotaWarningNotificationsRow", quotaWarningNotificationsLabel,
                                                 "quotaWarningNotificationsLabel", quotaWarningNotificationsCheckBox,
                                                 "quotaWarningNotificationsCheckBox");
        notificationsSettingsLayout->addLayout(quotaWarningNotificationsRow);
        pageLayout->addWidget(notificationsGroupBox);

        // Takes the spare height below the last group, so the groups stay together at the top when
        // the window grows.
        pageLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

        // Each call links just one pair, so the calls form a chain in screen order. A new switch
        // has to be linked in between its neighbours, or the Tab key will reach it out of order.
        QWidget::setTabOrder(autostartCheckBox, monoIconsCheckBox);
        QWidget::setTabOrder(monoIconsCheckBox, fileProviderCheckBox);
        QWidget::setTabOrder(fileProviderCheckBox, serverNotificationsCheckBox);
        QWidget::setTabOrder(serverNotificationsCheckBox, chatNotificationsCheckBox);
        QWidget::setTabOrder(chatNotificationsCheckBox, callNotificationsCheckBox);
        QWidget::setTabOrder(callNotificationsCheckBox, quotaWarningNotificationsCheckBox);

        using Owner = ::Vyn::GeneralSettings;
        // The struct is no QObject and borrows tr from the page class, which is therefore the
        // translation context of these texts. An ampersand marks the shortcut key, as the L in
        // "&Launch", and works through the label's buddy.
        autostartLabel->setText(Owner::tr("&Launch on System Startup"));
        monoIconsLabel->setText(Owner::tr("Use &Monochrome Icons"));
        monoIconsCheckBox->setToolTip(Owner::tr("For System Tray"));
        fileProviderLabel->setText(Owner::tr("Enable &File Provider"));
        fileProviderDescriptionLabel->setText(Owner::tr(
            "Files appear in the file manager under the \"Locations\" section and do not use local storage space; contents "
            "download automatically when you open a file. Applies to all accounts and replaces classic sync folders and their "
            "file manager integration."));
        serverNotificationsLabel->setText(Owner::tr("Show Server &Notifications"));
        chatNotificationsLabel->setText(Owner::tr("Show Chat Notifications"));
        callNotificationsLabel->setText(Owner::tr("Show Call Notifications"));
        quotaWarningNotificationsLabel->setText(Owner::tr("Show &Quota Warning Notifications"));
    }
};

} // namespace Ui

GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::GeneralSettings>())
{
    _ui->setupUi(this);

    // The four notification switches are connected before the first load. toggled is also emitted
    // by setChecked, so loading does reach these slots, and _loadingSettings is what stops them
    // from storing the value again.
    connect(_ui->serverNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleOptionalServerNotifications);
    _ui->serverNotificationsCheckBox->setToolTip(tr("Server notifications that require attention."));
    connect(_ui->chatNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleChatNotifications);
    _ui->chatNotificationsCheckBox->setToolTip(tr("Show chat notification dialogs."));
    connect(_ui->callNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleCallNotifications);
    _ui->callNotificationsCheckBox->setToolTip(tr("Show call notification dialogs."));
    connect(_ui->quotaWarningNotificationsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleQuotaWarningNotifications);
    _ui->quotaWarningNotificationsCheckBox->setToolTip(tr("Show notification when quota usage exceeds 80%."));

    const Theme *theme = Theme::instance();
    // With system-wide autostart the switch is shown on, locked and left unconnected, so this page
    // never tries to change the startup entry.
    if (Utility::hasSystemLaunchOnStartup(theme->appName())) {
        _ui->autostartCheckBox->setChecked(true);
        _ui->autostartCheckBox->setDisabled(true);
        _ui->autostartCheckBox->setToolTip(tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        connect(_ui->autostartCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
        // If autostart is on, this already emits toggled. The slot then finds the system in the
        // wanted state and returns before it writes or shows anything.
        _ui->autostartCheckBox->setChecked(Utility::hasLaunchOnStartup(theme->appName()));
    }

    loadMiscSettings();

    // Connected after the first load, so filling the switch for the first time does not call the
    // slot at all. Later loads do reach it and are stopped by _loadingSettings.
    connect(_ui->monoIconsCheckBox, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    const bool monoIcons = theme->monoIconsAvailable();
    _ui->monoIconsCheckBox->setVisible(monoIcons);
    _ui->monoIconsLabel->setVisible(monoIcons);
    _ui->monoIconsRowWidget->setVisible(monoIcons);
    // Without the monochrome row the separator would be a stray line under the autostart row, so
    // it is hidden along with it.
    _ui->startupSeparator->setVisible(monoIcons);

    // The group needs both a platform that has File Provider and a theme that permits virtual
    // files. Otherwise it is hidden and none of its signals are connected.
    if (!Mac::FileProvider::available() || theme->disableVirtualFilesSyncFolder()) {
        _ui->fileProviderGroupBox->setVisible(false);
    } else {
        auto *controller = Mac::FileProviderSettingsController::instance();
        // clicked is used here because setChecked does not emit it. With toggled, every load that
        // changes the switch would open a question as if the user had asked for the change.
        connect(_ui->fileProviderCheckBox, &QAbstractButton::clicked, this, &GeneralSettings::slotFileProviderSwitchClicked);
        // Both controller signals reload the page. This is how the switch moves after a confirmed
        // change, and how it is locked and unlocked around a running operation.
        connect(controller, &Mac::FileProviderSettingsController::fileProviderModeEnabledChanged, this, &GeneralSettings::loadMiscSettings);
        connect(controller, &Mac::FileProviderSettingsController::operationInProgressChanged, this, &GeneralSettings::loadMiscSettings);
    }

    customizeStyle();
}

// Defined here because unique_ptr needs the complete type of Ui::GeneralSettings to delete it, and
// the header only declares that type.
GeneralSettings::~GeneralSettings() = default;

// Fixes the preferred width at 720 and keeps the height the layout asks for: a hint of 500 by 640
// becomes 720 by 640.
QSize GeneralSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

void GeneralSettings::customizeStyle()
{
    // The panel style has to be applied before the next line, which copies the left margin of the
    // switch row. In the other order the description would keep an outdated indent if the style
    // changes that margin.
    SettingsPanelStyle::apply(this);
    _ui->fileProviderDescriptionRow->setContentsMargins(_ui->fileProviderRow->contentsMargins().left(), 0, 0, 0);
}

// The copied margin does not follow a style change by itself, so the whole styling is run again.
void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

void GeneralSettings::loadMiscSettings()
{
    // The former value is put back at the end instead of a plain false. A load that runs inside
    // another one would otherwise lift the guard while the outer load is still setting switches.
    const bool wasLoading = _loadingSettings;
    _loadingSettings = true;

    const ConfigFile cfg;
    _ui->monoIconsCheckBox->setChecked(cfg.monoIcons());
    const bool serverNotifications = cfg.optionalServerNotifications();
    _ui->serverNotificationsCheckBox->setChecked(serverNotifications);
    // The dependent rows are set directly and not left to the slot, since setChecked emits toggled
    // only on a change. If the option is off and the switch is off already, no signal comes, and
    // these lines alone grey out the rows.
    _ui->chatNotificationsLabel->setEnabled(serverNotifications);
    _ui->chatNotificationsCheckBox->setEnabled(serverNotifications);
    _ui->chatNotificationsCheckBox->setChecked(cfg.showChatNotifications());
    _ui->callNotificationsLabel->setEnabled(serverNotifications);
    _ui->callNotificationsCheckBox->setEnabled(serverNotifications);
    _ui->callNotificationsCheckBox->setChecked(cfg.showCallNotifications());
    _ui->quotaWarningNotificationsLabel->setEnabled(serverNotifications);
    _ui->quotaWarningNotificationsCheckBox->setEnabled(serverNotifications);
    _ui->quotaWarningNotificationsCheckBox->setChecked(cfg.showQuotaWarningNotifications());

    if (Mac::FileProvider::available()) {
        const auto *controller = Mac::FileProviderSettingsController::instance();
        // While an operation runs, the switch and its label are disabled, so no second change can
        // be requested. The controller's operationInProgressChanged brings the page back here to
        // enable them.
        const bool busy = controller->isOperationInProgress();
        _ui->fileProviderCheckBox->setChecked(controller->fileProviderModeEnabled());
        _ui->fileProviderCheckBox->setEnabled(!busy);
        _ui->fileProviderLabel->setEnabled(!busy);
    }

    _loadingSettings = wasLoading;
}

// Switches the running theme's tray icons and stores the choice, so it takes effect now and is
// still known at the next start.
void GeneralSettings::saveMiscSettings()
{
    if (_loadingSettings)
        return;
    const bool monoIcons = _ui->monoIconsCheckBox->isChecked();
    Theme::instance()->setSystrayUseMonoIcons(monoIcons);
    ConfigFile().setMonoIcons(monoIcons);
}

// Enables or disables the three rows that depend on the server notifications. Their checked states
// are left alone, so a chat switch that was on is shown on again once the server notifications
// return.
void GeneralSettings::setNotificationRowsEnabled(bool enabled)
{
    _ui->chatNotificationsLabel->setEnabled(enabled);
    _ui->chatNotificationsCheckBox->setEnabled(enabled);
    _ui->callNotificationsLabel->setEnabled(enabled);
    _ui->callNotificationsCheckBox->setEnabled(enabled);
    _ui->quotaWarningNotificationsLabel->setEnabled(enabled);
    _ui->quotaWarningNotificationsCheckBox->setEnabled(enabled);
}

void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    // Filling the switches from the settings writes nothing back.
    if (!_loadingSettings)
        ConfigFile().setOptionalServerNotifications(enable);
    // Outside the guard on purpose: the dependent rows have to follow the switch during a load as
    // well as after a click.
    setNotificationRowsEnabled(enable);
}

// A load can toggle this switch even while it is disabled, because setChecked works regardless of
// the enabled state. The guard keeps such a change out of the settings; the call and quota slots
// follow the same pattern.
void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    if (!_loadingSettings)
        ConfigFile().setShowChatNotifications(enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    if (!_loadingSettings)
        ConfigFile().setShowCallNotifications(enable);
}

void GeneralSettings::slotToggleQuotaWarningNotifications(bool enable)
{
    if (!_loadingSettings)
        ConfigFile().setShowQuotaWarningNotifications(enable);
}

// Requests the new state, reads back what the system reached, then stores and shows that result.
// If enabling fails, reached is false: false is stored and the switch goes back to off, so neither
// claims an autostart that does not exist.
void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const Theme *theme = Theme::instance();
    if (enable == Utility::hasLaunchOnStartup(theme->appName()))
        return;

    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
    const bool reached = Utility::hasLaunchOnStartup(theme->appName());
    ConfigFile().setLaunchOnSystemStartup(reached);
    if (reached != enable) {
        // Without the blocker, correcting the switch would emit toggled and start this slot again
        // with the opposite value.
        const QSignalBlocker blocker(_ui->autostartCheckBox);
        _ui->autostartCheckBox->setChecked(reached);
    }

    // Depends on what was asked for, not on what was reached, so the hint also appears when the
    // switch has just gone back to off. It comes last because the message box blocks until it is
    // closed, and by then the result is stored.
    if (enable && Utility::launchOnStartupRequiresApproval()) {
        QMessageBox::information(this, tr("Login Item Requires Approval"),
            tr("The login item has been registered but needs your approval to become active. Please open System Settings "
               "\u2192 General \u2192 Login Items and enable %1 there.")
                .arg(theme->appNameGUI()),
            QMessageBox::Ok);
    }
}

// Turns a click into a question. The click has already flipped the switch, so it is first put back
// to the stored mode. With the mode off, a click passes true, the switch returns to off and the
// enable question opens. After a cancel there is nothing to undo; after an accept the switch moves
// through the controller's signal.
void GeneralSettings::slotFileProviderSwitchClicked(bool checked)
{
    const auto *controller = Mac::FileProviderSettingsController::instance();
    const bool stored = controller->fileProviderModeEnabled();
    {
        // The blocker lives only in this block, so the switch emits signals normally again by the
        // time a question opens.
        const QSignalBlocker blocker(_ui->fileProviderCheckBox);
        _ui->fileProviderCheckBox->setChecked(stored);
    }
    // Happens when the switch had fallen behind the controller: the click then asks for the mode
    // that is already set, and correcting the switch is enough.
    if (checked == stored)
        return;
    if (checked) {
        confirmEnableFileProviderMode();
    } else {
        confirmDisableFileProviderMode();
    }
}

namespace {

// Prepares a question with an accept and a cancel button but does not open it. The accept button
// is handed out because callers compare it with clickedButton to learn the answer. The box deletes
// itself once closed, so no pointer to it may be kept beyond its finished signal.
QMessageBox *fileProviderQuestion(QWidget *parent, const QString &title, const QString &message, QPushButton *&acceptButton,
                                  const QString &acceptText)
{
    auto *box = new QMessageBox(QMessageBox::Question, title, message, QMessageBox::NoButton, parent, Qt::Dialog);
    box->setAttribute(Qt::WA_DeleteOnClose);
    acceptButton = box->addButton(acceptText, QMessageBox::AcceptRole);
    // As the only button with the reject role, it also stands for the Escape key, so dismissing
    // the box that way counts as a cancel.
    box->addButton(GeneralSettings::tr("Cancel"), QMessageBox::RejectRole);
    return box;
}

} // namespace

// Names the accounts that will lose their classic sync folders and asks before the mode is
// switched on. Three folders spread over two accounts give two lines, in the order they are first
// met. Without folders the message leaves out the part about removed connections.
void GeneralSettings::confirmEnableFileProviderMode()
{
    QStringList accounts;
    const auto folders = FolderMan::instance()->map();
    for (const Folder *folder : folders) {
        const AccountState *state = folder->accountState();
        // A folder whose state or account is missing still counts, under a placeholder text.
        // Several such folders share one line, since the check below drops equal texts.
        const QString text = state && state->account() ? state->account()->userIdAtHostWithPort() : tr("Unknown account");
        if (!accounts.contains(text))
            accounts.append(text);
    }

    QString message = tr("File Provider will be enabled for all accounts. Your files will appear in the file manager "
                         "under the \"Locations\" section. Accounts added later will also be set up as File Providers.");
    if (!accounts.isEmpty()) {
        QStringList lines;
        for (const QString &account : std::as_const(accounts))
            lines.append(QStringLiteral("\u2022 ") + account);
        message += QStringLiteral("\n\n") + tr("This removes classic sync folder connections from the following accounts:")
            + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n")
            + tr("Synced files stay on your computer, but they will no longer be kept up to date and settings such as selective "
                 "sync are discarded.");
    }

    QPushButton *enableButton = nullptr;
    QMessageBox *box = fileProviderQuestion(this, tr("Enable File Provider?"), message, enableButton, tr("Enable File Provider"));
    // The answer arrives after this method has returned, so both pointers are captured by value.
    // Passing the page as context drops the connection if the page is destroyed before the user
    // answers.
    connect(box, &QMessageBox::finished, this, [box, enableButton] {
        if (box->clickedButton() == enableButton)
            Mac::FileProviderSettingsController::instance()->setFileProviderModeEnabled(true);
    });
    // open returns at once and leaves the event loop running, so the outcome is handled only in
    // the lambda above.
    box->open();
}

// The counterpart of the enable question, with a fixed text, since no folder connections are
// removed and there are no accounts to list. Anything but the accept button leaves the mode on.
void GeneralSettings::confirmDisableFileProviderMode()
{
    const QString message = tr("File Provider will be turned off for all accounts, and your files will no longer be available in "
                               "the file manager under the \"Locations\" section.")
        + QStringLiteral("\n\n")
        + tr("Items that were not uploaded yet will be preserved and shown to you. Classic sync folders are not set up again "
             "automatically \u2014 you can add folder sync connections afterwards in each account's settings.");
    QPushButton *disableButton = nullptr;
    QMessageBox *box = fileProviderQuestion(this, tr("Disable File Provider?"), message, disableButton, tr("Disable File Provider"));
    connect(box, &QMessageBox::finished, this, [box, disableButton] {
        if (box->clickedButton() == disableButton)
            Mac::FileProviderSettingsController::instance()->setFileProviderModeEnabled(false);
    });
    box->open();
}

} // namespace Vyn
