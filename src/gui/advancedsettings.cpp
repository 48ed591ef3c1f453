/*
 * Builds a page of settings controls, fills them from ConfigFile and writes user changes back to
 * it. The Ui struct creates the widgets and layouts; the constructor then adjusts them, connects
 * their signals and loads the stored values. Loading and saving share _loadingSettings: while it
 * is set, the signals raised by filling the controls store nothing. The limit, notify and stop
 * switches form a chain in which each counts only while the one before it is on, and load and save
 * both apply that rule. Signals from AccountManager reload the page or decide whether the poll
 * interval row is shown.
 */
#include "advancedsettings.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "debugarchive.h"
#include "guiutility.h"
#include "ignorelisteditor.h"
#include "settingspanelstyle.h"
#include "settingsswitch.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/configfile.h"

#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace Vyn {

Q_LOGGING_CATEGORY(lcAdvancedSettings, "holvane.settings.advanced", QtInfoMsg)

namespace Ui {

// Holds plain pointers to the widgets and layouts of the page. Qt's parent-child tree owns what
// they point to, so destroying this struct deletes no widget. The pointers are null until setupUi
// has run.
struct AdvancedSettings
{
    QVBoxLayout *pageLayout = nullptr;

    QGroupBox *advancedGroupBox = nullptr;
    QVBoxLayout *largeFoldersLayout = nullptr;
    QHBoxLayout *newFolderLimitRow = nullptr;
    QLabel *newFolderLimitLabel = nullptr;
    QSpinBox *newFolderLimitSpinBox = nullptr;
    // The unit text that follows the limit's spin box.
    QLabel *label = nullptr;
    SettingsSwitch *newFolderLimitCheckBox = nullptr;
    QFrame *existingFolderLimitSeparator = nullptr;
    QHBoxLayout *existingFolderLimitRow = nullptr;
    QLabel *existingFolderLimitLabel = nullptr;
    SettingsSwitch *existingFolderLimitCheckBox = nullptr;
    QFrame *stopExistingFolderNowBigSyncSeparator = nullptr;
    QHBoxLayout *stopExistingFolderNowBigSyncRow = nullptr;
    QLabel *stopExistingFolderNowBigSyncLabel = nullptr;
    SettingsSwitch *stopExistingFolderNowBigSyncCheckBox = nullptr;
    QFrame *remotePollIntervalSeparator = nullptr;
    // Wraps the poll interval row in a widget, because a layout cannot be hidden by itself, while
    // hiding a widget hides its children too.
    QWidget *horizontalLayoutWidget_remotePollInterval = nullptr;
    QHBoxLayout *remotePollIntervalRow = nullptr;
    QLabel *remotePollIntervalLabel = nullptr;
    QSpinBox *remotePollIntervalSpinBox = nullptr;
    QLabel *labelInterval = nullptr;

    QGroupBox *syncBehaviorGroupBox = nullptr;
    QVBoxLayout *syncBehaviorLayout = nullptr;
    QHBoxLayout *newExternalStorageRow = nullptr;
    QLabel *newExternalStorageLabel = nullptr;
    SettingsSwitch *newExternalStorage = nullptr;
    QFrame *moveFilesToTrashSeparator = nullptr;
    QHBoxLayout *moveFilesToTrashRow = nullptr;
    QLabel *moveFilesToTrashLabel = nullptr;
    SettingsSwitch *moveFilesToTrashCheckBox = nullptr;
    QFrame *showInExplorerNavigationPaneSeparator = nullptr;
    QWidget *showInExplorerNavigationPaneRowWidget = nullptr;
    QHBoxLayout *showInExplorerNavigationPaneRow = nullptr;
    QLabel *showInExplorerNavigationPaneLabel = nullptr;
    SettingsSwitch *showInExplorerNavigationPaneCheckBox = nullptr;

    QGroupBox *advancedActionsGroupBox = nullptr;
    QHBoxLayout *advancedActionsLayout = nullptr;
    QPushButton *ignoredFilesButton = nullptr;
    QPushButton *debugArchiveButton = nullptr;

    // Creates a widget as a child of the given parent, which then owns it. The name becomes the
    // object name, by which style sheets and findChild can reach the widget, so renaming one can
    // break such a lookup.
    template <typename T>
    static T *make(QWidget *parent, const char *name)
    {
        auto *widget = new T(parent);
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    }

    // The layout starts without a parent, so the caller has to pass it to addLayout or setLayout,
    // which takes ownership.
    static QHBoxLayout *row(const char *name)
    {
        auto *layout = new QHBoxLayout;
        layout->setObjectName(QString::fromLatin1(name));
        return layout;
    }

    static QFrame *separator(QWidget *parent, const char *name)
    {
        auto *line = make<QFrame>(parent, name);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        return line;
    }

    // Asks for no width of its own but expands sideways, which pushes whatever follows it towards
    // the right edge.
    static QSpacerItem *spacer() { return new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum); }

    /// A row that ends in a switch whose buddy is the row's first label.
    static QHBoxLayout *switchRow(QWidget *parent, const char *rowName, QLabel *&label, const char *labelName,
                                  SettingsSwitch *&settingsSwitch, const char *switchName)
    {
        // The label and the switch are handed back through the reference parameters, which is how
        // the struct's members get set. The parent must be the widget that the returned row ends
        // up in, because the row itself has none yet.
        QHBoxLayout *layout = row(rowName);
        label = make<QLabel>(parent, labelName);
        layout->addWidget(label);
        layout->addItem(spacer());
        settingsSwitch = make<SettingsSwitch>(parent, switchName);
        layout->addWidget(settingsSwitch);
        // With a buddy set, an ampersand in the label's text becomes a keyboard shortcut that
        // moves the focus to the switch.
        label->setBuddy(settingsSwitch);
        return layout;
    }

    static QGroupBox *groupBox(QWidget *parent, const char *name)
    {
        return make<QGroupBox>(parent, name);
    }

    // Builds the page from top to bottom as three group boxes, then sets the tab order and the
    // texts. The constructor calls it before connecting any signal, so the start values set here
    // are not saved.
    void setupUi(QWidget *page)
    {
        pageLayout = new QVBoxLayout(page);
        pageLayout->setObjectName(QStringLiteral("pageLayout"));
        pageLayout->setSpacing(12);
        pageLayout->setContentsMargins(0, 0, 0, 0);

        advancedGroupBox = groupBox(page, "advancedGroupBox");
        largeFoldersLayout = new QVBoxLayout(advancedGroupBox);
        largeFoldersLayout->setObjectName(QStringLiteral("largeFoldersLayout"));
        largeFoldersLayout->setSpacing(0);

        newFolderLimitRow = row("newFolderLimitRow");
        newFolderLimitLabel = make<QLabel>(advancedGroupBox, "newFolderLimitLabel");
        newFolderLimitRow->addWidget(newFolderLimitLabel);
        newFolderLimitSpinBox = make<QSpinBox>(advancedGroupBox, "newFolderLimitSpinBox");
        // A spin box starts with a maximum of 99, so the range has to be widened before a stored
        // value is loaded. Without this a stored 500 would be cut to 99.
        newFolderLimitSpinBox->setRange(0, 999999);
        newFolderLimitSpinBox->setSingleStep(1);
        newFolderLimitSpinBox->setValue(99);
        newFolderLimitRow->addWidget(newFolderLimitSpinBox);
        label = make<QLabel>(advancedGroupBox, "label");
        newFolderLimitRow->addWidget(label);
        newFolderLimitRow->addItem(spacer());
        newFolderLimitCheckBox = make<SettingsSwitch>(advancedGroupBox, "newFolderLimitCheckBox");
        // Agrees with the spin box, which starts enabled. The toggled signal comes only on a
        // change: if the stored limit is off, loading turns this switch off and the signal
        // disables the spin box; if it is on, nothing changes and the two already match.
        newFolderLimitCheckBox->setChecked(true);
        newFolderLimitRow->addWidget(newFolderLimitCheckBox);
        newFolderLimitLabel->setBuddy(newFolderLimitCheckBox);
        largeFoldersLayout->addLayout(newFolderLimitRow);

        existingFolderLimitSeparator = separator(advancedGroupBox, "existingFolderLimitSeparator");
        largeFoldersLayout->addWidget(existingFolderLimitSeparator);
        existingFolderLimitRow = switchRow(advancedGroupBox, "existingFolderLimitRow", existingFolderLimitLabel,
                                           "existingFolderLimitLabel", existingFolderLimitCheckBox, "existingFolderLimitCheckBox");
        largeFoldersLayout->addLayout(existingFolderLimitRow);
        stopExistingFolderNowBigSyncSeparator = separator(advancedGroupBox, "stopExistingFolderNowBigSyncSeparator");
        largeFoldersLayout->addWidget(stopExistingFolderNowBigSyncSeparator);
        stopExistingFolderNowBigSyncRow = switchRow(advancedGroupBox, "stopExistingFolderNowBigSyncRow", stopExistingFolderNowBigSyncLabel,
                                                    "stopExistingFolderNowBigSyncLabel", stopExistingFolderNowBigSyncCheckBox,
                                                    "stopExistingFolderNowBigSyncCheckBox");
        largeFoldersLayout->addLayout(stopExistingFolderNowBigSyncRow);
        remotePollIntervalSeparator = separator(advancedGroupBox, "remotePollIntervalSeparator");
        largeFoldersLayout->addWidget(remotePollIntervalSeparator);

        horizontalLayoutWidget_remotePollInterval = make<QWidget>(advancedGroupBox, "horizontalLayoutWidget_remotePollInterval");
        remotePollIntervalRow = row("remotePollIntervalRow");
        // A layout set directly on a widget gets the style's margins, while one nested in another
        // layout gets none. Zero keeps this row in line with the nested ones.
        remotePollIntervalRow->setContentsMargins(0, 0, 0, 0);
        horizontalLayoutWidget_remotePollInterval->setLayout(remotePollIntervalRow);
        remotePollIntervalLabel = make<QLabel>(horizontalLayoutWidget_remotePollInterval, "remotePollIntervalLabel");
        remotePollIntervalRow->addWidget(remotePollIntervalLabel);
        remotePollIntervalSpinBox = make<QSpinBox>(horizontalLayoutWidget_remotePollInterval, "remotePollIntervalSpinBox");
        // Setting the range also lifts the start value from 0 to 5, and any lower value set later
        // is raised to 5 as well.
        remotePollIntervalSpinBox->setRange(5, 999999);
        remotePollIntervalSpinBox->setSingleStep(1);
        remotePollIntervalRow->addWidget(remotePollIntervalSpinBox);
        labelInterval = make<QLabel>(horizontalLayoutWidget_remotePollInterval, "labelInterval");
        labelInterval->setTextFormat(Qt::RichText);
        labelInterval->setOpenExternalLinks(true);
        // Replaces the label's default, which reacts to links by mouse only, so the link can also
        // be reached and opened from the keyboard.
        labelInterval->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        remotePollIntervalRow->addWidget(labelInterval);
        remotePollIntervalRow->addItem(spacer());
        largeFoldersLayout->addWidget(horizontalLayoutWidget_remotePollInterval);
        pageLayout->addWidget(advancedGroupBox);

        syncBehaviorGroupBox = groupBox(page, "syncBehaviorGroupBox");
        syncBehaviorLayout = new QVBoxLayout(syncBehaviorGroupBox);
        syncBehaviorLayout->setObjectName(QStringLiteral("syncBehaviorLayout"));
        syncBehaviorLayout->setSpacing(0);
        newExternalStorageRow = switchRow(syncBehaviorGroupBox, "newExternalStorageRow", newExternalStorageLabel,
                                          "newExternalStorageLabel", newExternalStorage, "newExternalStorage");
        syncBehaviorLayout->addLayout(newExternalStorageRow);
        moveFilesToTrashSeparator = separator(syncBehaviorGroupBox, "moveFilesToTrashSeparator");
        syncBehaviorLayout->addWidget(moveFilesToTrashSeparator);
        moveFilesToTrashRow = switchRow(syncBehaviorGroupBox, "moveFilesToTrashRow", moveFilesToTrashLabel, "moveFilesToTrashLabel",
                                        moveFilesToTrashCheckBox, "moveFilesToTrashCheckBox");
        syncBehaviorLayout->addLayout(moveFilesToTrashRow);
        showInExplorerNavigationPaneSeparator = separator(syncBehaviorGroupBox, "showInExplorerNavigationPaneSeparator");
        syncBehaviorLayout->addWidget(showInExplorerNavigationPaneSeparator);
        showInExplorerNavigationPaneRowWidget = make<QWidget>(syncBehaviorGroupBox, "showInExplorerNavigationPaneRowWidget");
        // Here the parent is the row's own wrapper and not the group box, so the label and switch
        // can be hidden together with the wrapper.
        showInExplorerNavigationPaneRow = switchRow(showInExplorerNavigationPaneRowWidget, "showInExplorerNavigationPaneRow",
                                                    showInExplorerNavigationPaneLabel, "showInExplorerNavigationPaneLabel",
                                                    showInExplorerNavigationPaneCheckBox, "showInExplorerNavigationPaneCheckBox");
        showInExplorerNavigationPaneRow->setContentsMargins(0, 0, 0, 0);
        showInExplorerNavigationPaneRowWidget->setLayout(showInExplorerNavigationPaneRow);
        syncBehaviorLayout->addWidget(showInExplorerNavigationPaneRowWidget);
        pageLayout->addWidget(syncBehaviorGroupBox);

        advancedActionsGroupBox = groupBox(page, "advancedActionsGroupBox");
        advancedActionsLayout = new QHBoxLayout(advancedActionsGroupBox);
        advancedActionsLayout->setObjectName(QStringLiteral("advancedActionsLayout"));
        advancedActionsLayout->addItem(spacer());
        ignoredFilesButton = make<QPushButton>(advancedActionsGroupBox, "ignoredFilesButton");
        advancedActionsLayout->addWidget(ignoredFilesButton);
        debugArchiveButton = make<QPushButton>(advancedActionsGroupBox, "debugArchiveButton");
        advancedActionsLayout->addWidget(debugArchiveButton);
        pageLayout->addWidget(advancedActionsGroupBox);

        // Takes up the spare height below the last group box, so the boxes stay at the top when
        // the page is taller than its content.
        pageLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

        // Each call places its second widget right after its first, so the calls must run in chain
        // order. The limit switch comes before its spin box although it stands to the right of it:
        // the focus reaches the switch that enables the box first.
        QWidget::setTabOrder(newFolderLimitCheckBox, newFolderLimitSpinBox);
        QWidget::setTabOrder(newFolderLimitSpinBox, existingFolderLimitCheckBox);
        QWidget::setTabOrder(existingFolderLimitCheckBox, stopExistingFolderNowBigSyncCheckBox);
        QWidget::setTabOrder(stopExistingFolderNowBigSyncCheckBox, remotePollIntervalSpinBox);
        QWidget::setTabOrder(remotePollIntervalSpinBox, newExternalStorage);
        QWidget::setTabOrder(newExternalStorage, moveFilesToTrashCheckBox);
        QWidget::setTabOrder(moveFilesToTrashCheckBox, showInExplorerNavigationPaneCheckBox);
        QWidget::setTabOrder(showInExplorerNavigationPaneCheckBox, ignoredFilesButton);
        QWidget::setTabOrder(ignoredFilesButton, debugArchiveButton);

        using Owner = ::Vyn::AdvancedSettings;
        // Inside this struct the plain name AdvancedSettings means the struct itself, so the alias
        // is needed to reach the widget class and its tr, which also sets the translation context
        // of these texts.
        newFolderLimitLabel->setText(Owner::tr("Ask for confirmation before synchronizing new folders larger than"));
        label->setText(Owner::tr("MB"));
        existingFolderLimitLabel->setText(Owner::tr("Notify when synchronised folders grow larger than specified limit"));
        stopExistingFolderNowBigSyncLabel->setText(Owner::tr("Automatically disable synchronisation of folders that overcome limit"));
        remotePollIntervalLabel->setText(Owner::tr("Server poll interval"));
        labelInterval->setText(Owner::tr("seconds (if <a href=\"https://docs.holvane.example/server/push-notifications\">Client "
                                         "Push</a> is unavailable)"));
        newExternalStorageLabel->setText(Owner::tr("Ask for confirmation before synchronizing external storages"));
        moveFilesToTrashLabel->setText(Owner::tr("Move removed files to trash"));
        showInExplorerNavigationPaneLabel->setText(Owner::tr("Show sync folders in &Explorer's navigation pane"));
        ignoredFilesButton->setText(Owner::tr("Edit &Ignored Files"));
        debugArchiveButton->setText(Owner::tr("Create Debug Archive"));
    }
};

} // namespace Ui

AdvancedSettings::AdvancedSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::AdvancedSettings>())
{
    // Has to run first, since the pointers used below are null until then.
    _ui->setupUi(this);

    for (QLabel *wrapped : {_ui->newFolderLimitLabel, _ui->existingFolderLimitLabel, _ui->stopExistingFolderNowBigSyncLabel,
                            _ui->newExternalStorageLabel, _ui->moveFilesToTrashLabel, _ui->showInExplorerNavigationPaneLabel}) {
        wrapped->setWordWrap(true);
    }
    // A stretch factor of 1 gives the spare width to the label. The spacer in the same row has a
    // factor of 0 and gets none of it, so the wrapped text can use the full width up to the next
    // control.
    _ui->newFolderLimitRow->setStretchFactor(_ui->newFolderLimitLabel, 1);
    _ui->existingFolderLimitRow->setStretchFactor(_ui->existingFolderLimitLabel, 1);
    _ui->stopExistingFolderNowBigSyncRow->setStretchFactor(_ui->stopExistingFolderNowBigSyncLabel, 1);
    _ui->newExternalStorageRow->setStretchFactor(_ui->newExternalStorageLabel, 1);
    _ui->moveFilesToTrashRow->setStretchFactor(_ui->moveFilesToTrashLabel, 1);
    _ui->showInExplorerNavigationPaneRow->setStretchFactor(_ui->showInExplorerNavigationPaneLabel, 1);
    _ui->labelInterval->setWordWrap(true);
    _ui->remotePollIntervalRow->setStretchFactor(_ui->labelInterval, 1);

    auto *advancedActionsLabel = new QLabel(tr("Advanced"), _ui->advancedActionsGroupBox);
    advancedActionsLabel->setObjectName(QStringLiteral("advancedActionsLabel"));
    // Index 0 puts the label ahead of the spacer that setupUi added first. Appended instead, it
    // would end up to the right of the buttons.
    _ui->advancedActionsLayout->insertWidget(0, advancedActionsLabel);

    // This link does not pass through the save slot, so the spin box follows the switch even
    // during a load, when saving is held back.
    connect(_ui->newFolderLimitCheckBox, &QAbstractButton::toggled, _ui->newFolderLimitSpinBox, &QWidget::setEnabled);
    // These five switches share one slot, which stores the whole group whichever of them was
    // toggled.
    for (SettingsSwitch *saved : {_ui->newFolderLimitCheckBox, _ui->existingFolderLimitCheckBox, _ui->stopExistingFolderNowBigSyncCheckBox,
                                  _ui->newExternalStorage, _ui->moveFilesToTrashCheckBox}) {
        connect(saved, &QAbstractButton::toggled, this, &AdvancedSettings::saveMiscSettings);
    }
    // By default a spin box reports each valid value while the user types, so entering 250 into an
    // empty field saves 2, then 25, then 250.
    connect(_ui->newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &AdvancedSettings::saveMiscSettings);
    connect(_ui->showInExplorerNavigationPaneCheckBox, &QAbstractButton::toggled, this, &AdvancedSettings::slotShowInExplorerNavigationPane);
    connect(_ui->remotePollIntervalSpinBox, &QSpinBox::valueChanged, this, &AdvancedSettings::slotRemotePollIntervalChanged);
    connect(_ui->ignoredFilesButton, &QAbstractButton::clicked, this, &AdvancedSettings::slotIgnoreFilesEditor);
    connect(_ui->debugArchiveButton, &QAbstractButton::clicked, this, &AdvancedSettings::slotCreateDebugArchive);

    // The navigation pane of the file manager is not the client's to change here.
    _ui->showInExplorerNavigationPaneLabel->setText(
        _ui->showInExplorerNavigationPaneLabel->text().replace(QStringLiteral("Explorer"), QStringLiteral("file manager")));
    // Hiding the wrapper covers the label and switch inside it, but the separator is a child of
    // the group box and has to be hidden by itself, or a line would remain below the trash row.
    _ui->showInExplorerNavigationPaneCheckBox->setVisible(false);
    _ui->showInExplorerNavigationPaneLabel->setVisible(false);
    _ui->showInExplorerNavigationPaneRowWidget->setVisible(false);
    _ui->showInExplorerNavigationPaneSeparator->setVisible(false);

    // Runs after the connections are made, because the spin box gets its enabled state from the
    // toggled signal raised during this load.
    loadMiscSettings();

    // The page is the receiver of these connections, so Qt drops them if the page is destroyed
    // while the manager lives on.
    AccountManager *accountManager = AccountManager::instance();
    connect(accountManager, &AccountManager::accountAdded, this, &AdvancedSettings::loadMiscSettings);
    connect(accountManager, &AccountManager::accountAdded, this, &AdvancedSettings::updatePollIntervalVisibility);
    connect(accountManager, &AccountManager::accountRemoved, this, &AdvancedSettings::updatePollIntervalVisibility);
    connect(accountManager, &AccountManager::capabilitiesChanged, this, &AdvancedSettings::updatePollIntervalVisibility);

    // Comes last, when the children of the page, including the label added above, exist.
    customizeStyle();
}

// Defined here and not in the header, because unique_ptr needs the complete Ui struct to delete it
// and the header only declares that struct.
AdvancedSettings::~AdvancedSettings() = default;

// The preferred width is fixed at 720, while the height still comes from the page's layout.
QSize AdvancedSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

void AdvancedSettings::customizeStyle()
{
    SettingsPanelStyle::apply(this);
}

void AdvancedSettings::slotStyleChanged()
{
    SettingsPanelStyle::apply(this);
}

// Reads the stored settings into the controls, at construction and again whenever an account is
// added. Setting a control raises the same signals as a user's change, so the flag has to be set
// before the first one. Otherwise the first switch to change would make saveMiscSettings store the
// start values of controls not yet filled, such as a limit of 99.
void AdvancedSettings::loadMiscSettings()
{
    // The old value is put back at the end instead of false, so a load nested in another one does
    // not lift the outer guard early.
    const bool wasLoading = _loadingSettings;
    _loadingSettings = true;

    const ConfigFile cfg;
    _ui->newExternalStorage->setChecked(cfg.confirmExternalStorage());
    _ui->moveFilesToTrashCheckBox->setChecked(cfg.moveToTrash());
    _ui->showInExplorerNavigationPaneCheckBox->setChecked(cfg.showInExplorerNavigationPane());

    const auto [limitEnabled, limitMB] = cfg.newBigFolderSizeLimit();
    _ui->newFolderLimitCheckBox->setChecked(limitEnabled);
    // Values outside the range of the spin box are clamped, so a stored 2000000 shows as 999999.
    // The guard keeps the clamped number from being written back.
    _ui->newFolderLimitSpinBox->setValue(int(limitMB));

    const bool limitOn = _ui->newFolderLimitCheckBox->isChecked();
    _ui->existingFolderLimitCheckBox->setEnabled(limitOn);
    _ui->existingFolderLimitLabel->setEnabled(limitOn);
    // A stored notify value counts only while the limit is on. With the limit off and notify
    // stored as true, the switch is loaded as off and disabled.
    _ui->existingFolderLimitCheckBox->setChecked(limitOn && cfg.notifyExistingFoldersOverLimit());

    // Takes the state of the switch and not the stored value, so a limit that is off carries
    // through: notify reads as off here, and stop is cleared and disabled too.
    const bool notifyOn = _ui->existingFolderLimitCheckBox->isChecked();
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(notifyOn);
    _ui->stopExistingFolderNowBigSyncLabel->setEnabled(notifyOn);
    _ui->stopExistingFolderNowBigSyncCheckBox->setChecked(notifyOn && cfg.stopSyncingExistingFoldersOverLimit());

    // The setting is in milliseconds and the control in whole seconds, so the rest is dropped:
    // 30500 shows as 30. A stored 3000 gives 3, which the spin box raises to 5.
    _ui->remotePollIntervalSpinBox->setValue(int(cfg.remotePollInterval(QString()).count() / 1000));

    updatePollIntervalVisibility();
    _loadingSettings = wasLoading;
}

// Stores the group of settings as a whole, whichever control changed, and then updates which
// switches can be used. The poll interval and the navigation pane have slots of their own and are
// not written here.
void AdvancedSettings::saveMiscSettings()
{
    if (_loadingSettings)
        return;
    const bool limit = _ui->newFolderLimitCheckBox->isChecked();
    // Each value includes the one before it, so stop is not stored as on without notify, nor
    // notify without the limit. Turning the limit off stores both as false but leaves the switches
    // checked; turning it on again without a reload in between stores them as true again.
    const bool notify = limit && _ui->existingFolderLimitCheckBox->isChecked();
    const bool stop = notify && _ui->stopExistingFolderNowBigSyncCheckBox->isChecked();

    const ConfigFile cfg;
    cfg.setMoveToTrash(_ui->moveFilesToTrashCheckBox->isChecked());
    cfg.setNewBigFolderSizeLimit(limit, qint64(_ui->newFolderLimitSpinBox->value()));
    cfg.setConfirmExternalStorage(_ui->newExternalStorage->isChecked());
    cfg.setNotifyExistingFoldersOverLimit(notify);
    cfg.setStopSyncingExistingFoldersOverLimit(stop);

    // Applies the same enabling rule as loadMiscSettings; a change to the chain has to be made in
    // both places.
    _ui->existingFolderLimitCheckBox->setEnabled(limit);
    _ui->existingFolderLimitLabel->setEnabled(limit);
    _ui->stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
    _ui->stopExistingFolderNowBigSyncLabel->setEnabled(notify);
}

void AdvancedSettings::slotRemotePollIntervalChanged(int seconds)
{
    if (_loadingSettings)
        return;
    // Converts the seconds shown into the milliseconds that are stored, so 30 becomes 30000. The
    // range of the spin box keeps the result between 5000 and 999999000.
    ConfigFile().setRemotePollInterval(std::chrono::milliseconds(qint64(seconds) * 1000), QString());
}

void AdvancedSettings::slotShowInExplorerNavigationPane(bool show)
{
    // The load also sets this switch, so without the check, opening the page could write the
    // setting.
    if (!_loadingSettings)
        ConfigFile().setShowInExplorerNavigationPane(show);
}

// One account with push notifications for files is enough to hide the interval for the whole page.
// With no accounts, or none that offers it, the row is shown.
void AdvancedSettings::updatePollIntervalVisibility()
{
    bool pushForFiles = false;
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts) {
        // Entries without a state or an account are skipped. The result is a set of flags, so the
        // test picks out the one for files and ignores the others.
        if (state && state->account()
            && (state->account()->capabilities().availablePushNotifications() & Capabilities::PushFiles)) {
            pushForFiles = true;
            break;
        }
    }
    // The wrapper and the separator above it change together, so no stray line is left when the
    // row is hidden.
    _ui->horizontalLayoutWidget_remotePollInterval->setVisible(!pushForFiles);
    _ui->remotePollIntervalSeparator->setVisible(!pushForFiles);
}

// Keeps at most one editor open for this page. A further click raises the existing one.
void AdvancedSettings::slotIgnoreFilesEditor()
{
    // The guarded pointer turns null once the editor is deleted, so after a close the next click
    // creates a new one.
    if (_lastIgnoreListEditor) {
        Utility::raiseDialog(_lastIgnoreListEditor);
        return;
    }
    auto *editor = new IgnoreListEditor(this);
    _lastIgnoreListEditor = editor;
    // Deleting on close is what clears the guarded pointer. An editor that was merely hidden would
    // still be found above, and no new one would be created.
    editor->setAttribute(Qt::WA_DeleteOnClose, true);
    // Returns at once, unlike exec, so the editor is still open when this slot ends and has to be
    // allocated on the heap.
    editor->open();
}

void AdvancedSettings::slotCreateDebugArchive()
{
    // Blocks until the dialog is closed. Cancelling gives an empty URL, which is not a local file,
    // so the check below ends the slot without a message.
    const QUrl url = QFileDialog::getSaveFileUrl(this, tr("Create Debug Archive"),
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)),
        tr("Zip Archives") + QStringLiteral(" (*.zip)"));
    if (!url.isLocalFile() || url.toLocalFile().isEmpty())
        return;

    // Kept in a local variable so that it lives until the slot returns, and so for the whole of
    // DebugArchive::create. Dropping it earlier would end the access before the archive is
    // written.
    const auto access = Utility::MacSandboxSecurityScopedAccess::create(url);
    if (!access || !access->isValid()) {
        QMessageBox::critical(this, tr("Failed to Access File"),
            tr("Could not access the selected location. Please try again or choose a different location."), QMessageBox::Ok);
        return;
    }

    const QString path = url.toLocalFile();
    if (DebugArchive::create(path)) {
        QMessageBox::information(this, tr("Debug Archive Created"),
            tr("Redact information deemed sensitive before sharing! Debug archive created at %1").arg(path), QMessageBox::Ok);
    }
}

} // namespace Vyn
