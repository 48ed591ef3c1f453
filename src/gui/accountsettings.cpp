/*
 * Builds the settings page of one account and turns clicks on it into calls on the account, its
 * sync folders and its encryption object. The page is driven by signals: slotAccountStateChanged()
 * is the central refresh, which rewrites the status line, shows or hides parts and starts the
 * encryption set-up once the account is connected. Folder actions look the folder up again from
 * the tree's current row by its alias, and switches that cannot run during a sync stop it first
 * and continue when it reports its end. Most questions to the user are opened without blocking, so
 * their handlers guard against a folder that has gone meanwhile. The encryption part keeps its
 * choices as actions on one widget and rebuilds its row of buttons from them after each change.
 */
#include "accountsettings.h"

#include "accountstate.h"
#include "folder.h"
#include "foldercreationdialog.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "ignorelisttablewidget.h"
#include "networksettings.h"
#include "sslbutton.h"
#include "systray.h"
#include "tooltipupdater.h"
#include "macOS/fileprovider.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "tray/usermodel.h"
#include "csync/filesystem.h"
#include "csync/syncjournaldb.h"
#include "csync/syncjournalfilerecord.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/account.h"
#include "libsync/capabilities.h"
#include "libsync/clientsideencryption.h"
#include "libsync/configfile.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/encryptfolderjob.h"
#include "libsync/theme.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QToolTip>
#include <QVBoxLayout>

namespace Vyn {

// The threshold is info, so the qCDebug() line in showConnectionLabel() prints nothing unless a
// logging rule switches debug output on for this category.
Q_LOGGING_CATEGORY(lcAccountSettings, "holvane.gui.account.settings", QtInfoMsg)

namespace Ui {

// Holds pointers to the page's widgets and creates them in setupUi(). The widgets belong to the
// page through Qt's parent links, so destroying this struct frees none of them. The object names
// matter: customizeStyle() selects the remove button by its name in a style sheet.
struct AccountSettings
{
    QVBoxLayout *verticalLayout_2 = nullptr;
    QFrame *accountStatusPanel = nullptr;
    QVBoxLayout *accountStatusLayout = nullptr;
    QWidget *accountStatus = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    SslButton *sslButton = nullptr;
    QLabel *connectLabel = nullptr;
    // Besides holding the icon, text and buttons, this widget's own QAction list is the source
    // from which updateEncryptionMessageActions() creates the buttons. Change that list and call
    // the update, rather than adding buttons by hand.
    QWidget *encryptionMessage = nullptr;
    QVBoxLayout *encryptionMessageLayout = nullptr;
    QHBoxLayout *encryptionMessageHeaderLayout = nullptr;
    // Contains the buttons made from the actions, followed by a stretch.
    // updateEncryptionMessageActions() searches for the first spacer and inserts in front of it,
    // which keeps the buttons at the leading edge.
    QHBoxLayout *encryptionMessageButtonsLayout = nullptr;
    QLabel *encryptionMessageIcon = nullptr;
    QLabel *encryptionMessageLabel = nullptr;
    QFrame *syncFoldersPanel = nullptr;
    QVBoxLayout *syncFoldersPanelLayout = nullptr;
    QLabel *syncFoldersPanelTitle = nullptr;
    QWidget *fileProviderConflictBanner = nullptr;
    QHBoxLayout *fileProviderConflictBannerLayout = nullptr;
    QLabel *fileProviderConflictBannerIcon = nullptr;
    QLabel *fileProviderConflictBannerLabel = nullptr;
    QPushButton *fileProviderConflictResolveButton = nullptr;
    QWidget *syncFoldersPanelContents = nullptr;
    QVBoxLayout *syncFoldersLayout = nullptr;
    FolderStatusView *_folderList = nullptr;
    // The bar with the removal hint and the Cancel and Apply buttons. It is shown while check
    // boxes differ from what is stored, and slotSelectiveSyncChanged() animates its maximum
    // height.
    QWidget *selectiveSyncStatus = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    QLabel *selectiveSyncLabel = nullptr;
    QWidget *selectiveSyncButtons = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *selectiveSyncCancel = nullptr;
    QPushButton *selectiveSyncApply = nullptr;
    // The notice about folders that were left out or have grown too large.
    // refreshSelectiveSyncStatus() alone decides whether it is visible once the page is set up: it
    // shows exactly when there is a text.
    QWidget *bigFolderUi = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *selectiveSyncNotification = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QPushButton *bigFolderSyncAll = nullptr;
    QPushButton *bigFolderSyncNone = nullptr;
    QPushButton *bigFolderApply = nullptr;
    QFrame *accountShortcutsPanel = nullptr;
    QVBoxLayout *accountShortcutsPanelLayout = nullptr;
    QWidget *accountShortcutsPanelContents = nullptr;
    QGridLayout *accountShortcutsLayout = nullptr;
    QPushButton *activitiesShortcutButton = nullptr;
    QPushButton *searchShortcutButton = nullptr;
    QPushButton *userStatusShortcutButton = nullptr;
    QPushButton *assistantShortcutButton = nullptr;
    QFrame *fileProviderMaintenancePanel = nullptr;
    QHBoxLayout *fileProviderMaintenanceLayout = nullptr;
    QLabel *fileProviderMaintenanceDescription = nullptr;
    QPushButton *fileProviderResetButton = nullptr;
    QFrame *accountActionsPanel = nullptr;
    QVBoxLayout *accountActionsPanelLayout = nullptr;
    QWidget *accountActionsPanelContents = nullptr;
    QHBoxLayout *accountActionsLayout = nullptr;
    QLabel *accountActionsDescription = nullptr;
    QPushButton *_toggleSignInOutButton = nullptr;
    QPushButton *_removeAccountButton = nullptr;

    // Creates a widget as a child of parent, which then owns it, and names it. The name is read as
    // Latin-1, so it has to be a plain literal.
    template<typename W>
    static W *make(QWidget *parent, const char *name)
    {
        auto *w = new W(parent);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }

    // The horizontal policy is fixed to Preferred for every panel, and the caller chooses just the
    // vertical one, which decides how the panels share the page's height.
    static QFrame *panel(QWidget *parent, const char *name, QSizePolicy::Policy vertical)
    {
        auto *frame = make<QFrame>(parent, name);
        frame->setFrameShape(QFrame::NoFrame);
        frame->setSizePolicy(QSizePolicy::Preferred, vertical);
        return frame;
    }

    // Constructing a layout with a widget installs it as that widget's layout. A widget can have
    // one layout, so call this once for each owner and use the overload without an owner for
    // nested layouts.
    template<typename L>
    static L *layout(QWidget *owner, const char *name)
    {
        auto *l = new L(owner);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    }

    // Returns a layout without a parent. The caller must hand it to addLayout() of another layout,
    // which takes ownership and gives the widgets added to it their parent.
    template<typename L>
    static L *layout(const char *name)
    {
        auto *l = new L;
        l->setObjectName(QString::fromLatin1(name));
        return l;
    }

    // Creates everything in one pass and sets the texts at the end. It must run before any other
    // member is used, since the pointers are null until then. The vertical order built here is
    // provisional: the constructor takes the panels out and puts them back in another order.
    void setupUi(QWidget *page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("Vyn__AccountSettings"));
        page->resize(1028, 871);
        verticalLayout_2 = layout<QVBoxLayout>(page, "verticalLayout_2");
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);

        // Account status.
        accountStatusPanel = panel(page, "accountStatusPanel", QSizePolicy::Preferred);
        accountStatusLayout = layout<QVBoxLayout>(accountStatusPanel, "accountStatusLayout");
        accountStatusLayout->setContentsMargins(0, 0, 0, 0);
        accountStatus = make<QWidget>(accountStatusPanel, "accountStatus");
        gridLayout_2 = layout<QGridLayout>(accountStatus, "gridLayout_2");
        sslButton = make<SslButton>(accountStatus, "sslButton");
        sslButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        gridLayout_2->addWidget(sslButton, 0, 0);
        connectLabel = make<QLabel>(accountStatus, "connectLabel");
        connectLabel->setTextFormat(Qt::RichText);
        connectLabel->setWordWrap(true);
        // Links in this label open in the browser by themselves and emit no linkActivated. Compare
        // selectiveSyncNotification, where this is left off because its links lead to rows of the
        // tree.
        connectLabel->setOpenExternalLinks(true);
        connectLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        gridLayout_2->addWidget(connectLabel, 1, 0);
        accountStatusLayout->addWidget(accountStatus);

        encryptionMessage = make<QWidget>(accountStatusPanel, "encryptionMessage");
        encryptionMessageLayout = layout<QVBoxLayout>(encryptionMessage, "encryptionMessageLayout");
        encryptionMessageHeaderLayout = layout<QHBoxLayout>("encryptionMessageHeaderLayout");
        encryptionMessageIcon = make<QLabel>(encryptionMessage, "encryptionMessageIcon");
        encryptionMessageIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        encryptionMessageIcon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        encryptionMessageHeaderLayout->addWidget(encryptionMessageIcon);
        encryptionMessageLabel = make<QLabel>(encryptionMessage, "encryptionMessageLabel");
        encryptionMessageLabel->setWordWrap(true);
        encryptionMessageLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        encryptionMessageHeaderLayout->addWidget(encryptionMessageLabel);
        encryptionMessageLayout->addLayout(encryptionMessageHeaderLayout);
        encryptionMessageButtonsLayout = layout<QHBoxLayout>("encryptionMessageButtonsLayout");
        encryptionMessageLayout->addLayout(encryptionMessageButtonsLayout);
        accountStatusLayout->addWidget(encryptionMessage);
        verticalLayout_2->addWidget(accountStatusPanel);

        // Sync folders.
        syncFoldersPanel = panel(page, "syncFoldersPanel", QSizePolicy::Minimum);
        syncFoldersPanelLayout = layout<QVBoxLayout>(syncFoldersPanel, "syncFoldersPanelLayout");
        syncFoldersPanelTitle = make<QLabel>(syncFoldersPanel, "syncFoldersPanelTitle");
        // font() gives back the label's current font, so a copy is changed and set again. Family
        // and size stay as inherited, and just the weight differs.
        QFont bold = syncFoldersPanelTitle->font();
        bold.setWeight(QFont::Bold);
        syncFoldersPanelTitle->setFont(bold);
        syncFoldersPanelLayout->addWidget(syncFoldersPanelTitle);

        fileProviderConflictBanner = make<QWidget>(syncFoldersPanel, "fileProviderConflictBanner");
        // Starts hidden, because whether the banner applies depends on the File Provider mode and
        // on the account's folders, which updateSyncFoldersPanelVisibility() checks later.
        fileProviderConflictBanner->setVisible(false);
        fileProviderConflictBannerLayout = layout<QHBoxLayout>(fileProviderConflictBanner, "fileProviderConflictBannerLayout");
        fileProviderConflictBannerIcon = make<QLabel>(fileProviderConflictBanner, "fileProviderConflictBannerIcon");
        fileProviderConflictBannerIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        fileProviderConflictBannerIcon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        fileProviderConflictBannerLayout->addWidget(fileProviderConflictBannerIcon);
        fileProviderConflictBannerLabel = make<QLabel>(fileProviderConflictBanner, "fileProviderConflictBannerLabel");
        fileProviderConflictBannerLabel->setWordWrap(true);
        fileProviderConflictBannerLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        fileProviderConflictBannerLayout->addWidget(fileProviderConflictBannerLabel);
        fileProviderConflictResolveButton = make<QPushButton>(fileProviderConflictBanner, "fileProviderConflictResolveButton");
        fileProviderConflictResolveButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        fileProviderConflictBannerLayout->addWidget(fileProviderConflictResolveButton);
        syncFoldersPanelLayout->addWidget(fileProviderConflictBanner);

        syncFoldersPanelContents = make<QWidget>(syncFoldersPanel, "syncFoldersPanelContents");
        syncFoldersLayout = layout<QVBoxLayout>(syncFoldersPanelContents, "syncFoldersLayout");
        syncFoldersLayout->setContentsMargins(0, 0, 0, 0);
        _folderList = make<FolderStatusView>(syncFoldersPanelContents, "_folderList");
        _folderList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Without this policy the view would not emit customContextMenuRequested, and the
        // right-click menu for folders would never open.
        _folderList->setContextMenuPolicy(Qt::CustomContextMenu);
        _folderList->setAutoFillBackground(false);
        _folderList->setFrameShape(QFrame::NoFrame);
        // The view's size hint follows its contents, so it takes part in the page's height. The
        // hint has to be announced again when rows appear, vanish, expand or collapse, hence the
        // updateGeometry() connections in the constructor.
        _folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        _folderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
        _folderList->setAnimated(true);
        syncFoldersLayout->addWidget(_folderList);

        selectiveSyncStatus = make<QWidget>(syncFoldersPanelContents, "selectiveSyncStatus");
        horizontalLayout_3 = layout<QHBoxLayout>(selectiveSyncStatus, "horizontalLayout_3");
        verticalLayout_3 = layout<QVBoxLayout>("verticalLayout_3");
        selectiveSyncLabel = make<QLabel>(selectiveSyncStatus, "selectiveSyncLabel");
        selectiveSyncLabel->setTextFormat(Qt::RichText);
        selectiveSyncLabel->setWordWrap(true);
        selectiveSyncLabel->setOpenExternalLinks(true);
        selectiveSyncLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
        verticalLayout_3->addWidget(selectiveSyncLabel);
        horizontalLayout_3->addLayout(verticalLayout_3);
        selectiveSyncButtons = make<QWidget>(selectiveSyncStatus, "selectiveSyncButtons");
        horizontalLayout = layout<QHBoxLayout>(selectiveSyncButtons, "horizontalLayout");
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        selectiveSyncCancel = make<QPushButton>(selectiveSyncButtons, "selectiveSyncCancel");
        selectiveSyncCancel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
        horizontalLayout->addWidget(selectiveSyncCancel);
        selectiveSyncApply = make<QPushButton>(selectiveSyncButtons, "selectiveSyncApply");
        selectiveSyncApply->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
        horizontalLayout->addWidget(selectiveSyncApply);
        horizontalLayout_3->addWidget(selectiveSyncButtons);
        syncFoldersLayout->addWidget(selectiveSyncStatus);

        bigFolderUi = make<QWidget>(syncFoldersPanelContents, "bigFolderUi");
        verticalLayout = layout<QVBoxLayout>(bigFolderUi, "verticalLayout");
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        // External link opening stays off on this label, so a click emits linkActivated with the
        // raw link text. slotLinkActivated() takes that text apart to find the folder, and a
        // browser could do nothing with it.
        selectiveSyncNotification = make<QLabel>(bigFolderUi, "selectiveSyncNotification");
        selectiveSyncNotification->setStyleSheet(QStringLiteral("color: red"));
        selectiveSyncNotification->setWordWrap(true);
        verticalLayout->addWidget(selectiveSyncNotification);
        horizontalLayout_2 = layout<QHBoxLayout>("horizontalLayout_2");
        // The expanding spacer takes the free width and so pushes the three buttons to the
        // trailing edge of the row.
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        bigFolderSyncAll = make<QPushButton>(bigFolderUi, "bigFolderSyncAll");
        horizontalLayout_2->addWidget(bigFolderSyncAll);
        bigFolderSyncNone = make<QPushButton>(bigFolderUi, "bigFolderSyncNone");
        horizontalLayout_2->addWidget(bigFolderSyncNone);
        bigFolderApply = make<QPushButton>(bigFolderUi, "bigFolderApply");
        horizontalLayout_2->addWidget(bigFolderApply);
        verticalLayout->addLayout(horizontalLayout_2);
        syncFoldersLayout->addWidget(bigFolderUi);
        syncFoldersPanelLayout->addWidget(syncFoldersPanelContents);
        verticalLayout_2->addWidget(syncFoldersPanel);

        // Shortcuts.
        accountShortcutsPanel = panel(page, "accountShortcutsPanel", QSizePolicy::Minimum);
        accountShortcutsPanelLayout = layout<QVBoxLayout>(accountShortcutsPanel, "accountShortcutsPanelLayout");
        accountShortcutsPanelContents = make<QWidget>(accountShortcutsPanel, "accountShortcutsPanelContents");
        accountShortcutsLayout = layout<QGridLayout>(accountShortcutsPanelContents, "accountShortcutsLayout");
        accountShortcutsLayout->setContentsMargins(0, 0, 0, 0);
        // Places each button in a grid of two columns and two rows. It captures this because the
        // contents widget and grid it uses are members that must already have been created above.
        const auto shortcut = [this](const char *name, int row, int column) {
            auto *button = make<QPushButton>(accountShortcutsPanelContents, name);
            button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
            accountShortcutsLayout->addWidget(button, row, column);
            return button;
        };
        activitiesShortcutButton = shortcut("activitiesShortcutButton", 0, 0);
        searchShortcutButton = shortcut("searchShortcutButton", 0, 1);
        userStatusShortcutButton = shortcut("userStatusShortcutButton", 1, 0);
        assistantShortcutButton = shortcut("assistantShortcutButton", 1, 1);
        accountShortcutsPanelLayout->addWidget(accountShortcutsPanelContents);
        verticalLayout_2->addWidget(accountShortcutsPanel);

        // File Provider maintenance.
        fileProviderMaintenancePanel = panel(page, "fileProviderMaintenancePanel", QSizePolicy::Preferred);
        fileProviderMaintenancePanel->setVisible(false);
        fileProviderMaintenanceLayout = layout<QHBoxLayout>(fileProviderMaintenancePanel, "fileProviderMaintenanceLayout");
        fileProviderMaintenanceDescription = make<QLabel>(fileProviderMaintenancePanel, "fileProviderMaintenanceDescription");
        fileProviderMaintenanceDescription->setWordWrap(true);
        fileProviderMaintenanceDescription->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        fileProviderMaintenanceLayout->addWidget(fileProviderMaintenanceDescription);
        fileProviderResetButton = make<QPushButton>(fileProviderMaintenancePanel, "fileProviderResetButton");
        fileProviderResetButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        fileProviderMaintenanceLayout->addWidget(fileProviderResetButton);
        verticalLayout_2->addWidget(fileProviderMaintenancePanel);

        // Account actions.
        accountActionsPanel = panel(page, "accountActionsPanel", QSizePolicy::Minimum);
        accountActionsPanelLayout = layout<QVBoxLayout>(accountActionsPanel, "accountActionsPanelLayout");
        accountActionsPanelContents = make<QWidget>(accountActionsPanel, "accountActionsPanelContents");
        accountActionsLayout = layout<QHBoxLayout>(accountActionsPanelContents, "accountActionsLayout");
        accountActionsLayout->setContentsMargins(0, 0, 0, 0);
        accountActionsDescription = make<QLabel>(accountActionsPanelContents, "accountActionsDescription");
        accountActionsDescription->setWordWrap(true);
        accountActionsDescription->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        accountActionsLayout->addWidget(accountActionsDescription);
        _toggleSignInOutButton = make<QPushButton>(accountActionsPanelContents, "_toggleSignInOutButton");
        _toggleSignInOutButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
        accountActionsLayout->addWidget(_toggleSignInOutButton);
        _removeAccountButton = make<QPushButton>(accountActionsPanelContents, "_removeAccountButton");
        _removeAccountButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
        accountActionsLayout->addWidget(_removeAccountButton);
        accountActionsPanelLayout->addWidget(accountActionsPanelContents);
        verticalLayout_2->addWidget(accountActionsPanel);

        // Absorbs the spare height below the panels so that they stay at the top. The constructor
        // inserts the panels at fixed positions from 0 upwards, which leaves this spacer last.
        verticalLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

        using Owner = ::Vyn::AccountSettings;
        // This struct is no QObject and has no tr() of its own. The alias names the page class in
        // full, because inside Ui the short name AccountSettings means this struct, and so the
        // texts are looked up in the page's translation context.
        page->setWindowTitle(Owner::tr("Form"));
        syncFoldersPanelTitle->setText(Owner::tr("Classic sync"));
        fileProviderConflictBannerLabel->setText(
            Owner::tr("File Provider is enabled, but this account still has classic sync folders. The file manager "
                      "integration stays unavailable until this is resolved."));
        fileProviderConflictResolveButton->setText(Owner::tr("Resolve…"));
        selectiveSyncLabel->setText(Owner::tr("Unchecked folders will be <b>removed</b> from your local file system "
                                              "and will not be synchronized to this computer anymore"));
        selectiveSyncCancel->setText(Owner::tr("Cancel"));
        selectiveSyncApply->setText(Owner::tr("Apply"));
        bigFolderSyncAll->setText(Owner::tr("Synchronize all"));
        bigFolderSyncNone->setText(Owner::tr("Synchronize none"));
        bigFolderApply->setText(Owner::tr("Apply manual changes"));
        // Replaced by the constructor with the window names.
        activitiesShortcutButton->setText(QStringLiteral("Activities"));
        searchShortcutButton->setText(QStringLiteral("Search"));
        userStatusShortcutButton->setText(QStringLiteral("Online status"));
        assistantShortcutButton->setText(QStringLiteral("Assistant"));
        fileProviderMaintenanceDescription->setText(
            Owner::tr("If this account's files appear stuck, missing, or out of sync in the file manager, reset its File "
                      "Provider storage. Unsynced local changes are preserved."));
        fileProviderResetButton->setText(Owner::tr("Reset File Provider Domain"));
        accountActionsDescription->setText(Owner::tr("Log out, log back in, or remove this account from the client."));
        _toggleSignInOutButton->setText(Owner::tr("Log out"));
        _removeAccountButton->setText(Owner::tr("Remove account"));
    }
};

} // namespace Ui

namespace {

// The dynamic property under which an encryption action carries its identifier.
// addActionToEncryptionMessage() uses it to find an existing action and
// removeActionFromEncryptionMessage() to find the one to drop, so both must use the same key.
const char e2eActionIdProperty[] = "id";

// True when the platform offers File Provider and the user has it switched on. The availability
// test comes first, so the stored mode is not even asked for where the feature does not exist.
bool isFileProviderModeOn()
{
    return Mac::FileProvider::available() && Mac::FileProviderSettingsController::instance()->fileProviderModeEnabled();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::AccountSettings>())
    , _model(new FolderStatusModel)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    // Has to come first: the rest of the constructor dereferences the pointers that setupUi()
    // fills in.
    _ui->setupUi(this);

    // These captions are taken from the translation contexts of the windows they open, so button
    // and window title share one translated text. They overwrite the untranslated placeholders
    // from setupUi().
    _ui->activitiesShortcutButton->setText(QCoreApplication::translate("ActivitiesWindow", "Activities"));
    _ui->userStatusShortcutButton->setText(QCoreApplication::translate("UserStatusWindow", "Online status"));
    _ui->assistantShortcutButton->setText(QCoreApplication::translate("AssistantWindow", "Assistant"));
    _ui->searchShortcutButton->setText(QCoreApplication::translate("SearchWindow", "Search"));

    // The encryption message is built inside the account status panel but shown as a panel of its
    // own, so that it can be placed separately in the page order below.
    _encryptionPanel = new QFrame(this);
    _encryptionPanel->setObjectName(QStringLiteral("encryptionPanel"));
    _encryptionPanel->setFrameShape(QFrame::NoFrame);
    _encryptionPanel->setAttribute(Qt::WA_StyledBackground, true);
    auto *encryptionPanelLayout = new QVBoxLayout(_encryptionPanel);
    encryptionPanelLayout->setContentsMargins(0, 0, 0, 0);
    encryptionPanelLayout->setSpacing(0);
    // removeWidget() detaches the message from the old layout without deleting or reparenting it.
    // Adding it to the new panel's layout then makes it a child of that panel.
    _ui->accountStatusLayout->removeWidget(_ui->encryptionMessage);
    encryptionPanelLayout->addWidget(_ui->encryptionMessage);

    auto *connectionSettingsButton = new QPushButton(tr("Connection settings"), _ui->accountStatus);
    connectionSettingsButton->setObjectName(QStringLiteral("connectionSettingsButton"));
    connectionSettingsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _ui->gridLayout_2->addWidget(connectionSettingsButton, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    connect(connectionSettingsButton, &QPushButton::clicked, this, &AccountSettings::showConnectionSettingsDialog);

    // The final order of the panels from top to bottom. To move a panel, change its place in this
    // list. A panel missing from the list would keep the place it has from setupUi() and upset the
    // positions used below.
    const QList<QWidget *> order{_ui->accountShortcutsPanel, _ui->syncFoldersPanel, _ui->fileProviderMaintenancePanel,
                                 _encryptionPanel, _ui->accountStatusPanel, _ui->accountActionsPanel};
    // All panels are taken out first, so that the positions in the next loop are exact. After this
    // loop just the bottom spacer is left at 0, and after the next one the six panels stand at 0
    // to 5 with the spacer at 6. The encryption panel is not in the layout yet, and removing it
    // does nothing.
    for (QWidget *w : order)
        _ui->verticalLayout_2->removeWidget(w);
    for (int i = 0; i < order.size(); ++i)
        _ui->verticalLayout_2->insertWidget(i, order.at(i));

    // The model was created without a parent, so setParent() is what ties its lifetime to the
    // page. The account state is set before the tree receives the model further down.
    _model->setAccountState(_accountState);
    _model->setParent(this);
    _delegate = new FolderStatusDelegate;
    _delegate->setParent(this);

    for (QWidget *w : {_ui->syncFoldersPanelContents, _ui->accountShortcutsPanelContents, _ui->accountActionsPanelContents}) {
        w->setAutoFillBackground(false);
        w->setAttribute(Qt::WA_StyledBackground, false);
        w->setContentsMargins(0, 0, 0, 0);
    }

    // The page opens none of these windows itself. It emits a signal with its account state and
    // leaves it to the receiver to show the right window for that account.
    connect(_ui->activitiesShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showIssuesList(_accountState); });
    connect(_ui->userStatusShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showUserStatus(_accountState); });
    connect(_ui->assistantShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showAssistant(_accountState); });
    connect(_ui->searchShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showSearch(_accountState); });
    // Sets the keyboard order row by row: activities, search, online status, assistant. Buttons
    // that are hidden for an account are skipped by Qt when the focus moves.
    setTabOrder(_ui->activitiesShortcutButton, _ui->searchShortcutButton);
    setTabOrder(_ui->searchShortcutButton, _ui->userStatusShortcutButton);
    setTabOrder(_ui->userStatusShortcutButton, _ui->assistantShortcutButton);

    // Two of the shortcuts depend on server capabilities, which may change while the account stays
    // connected, so a state change alone would not be enough to update them.
    connect(_accountState->account().data(), &Account::capabilitiesChanged, this,
            &AccountSettings::updateAccountShortcutVisibility);
    updateAccountShortcutIcons();

    connect(_ui->_toggleSignInOutButton, &QPushButton::clicked, this, &AccountSettings::slotToggleSignInState);
    connect(_ui->_removeAccountButton, &QPushButton::clicked, this, &AccountSettings::slotRemoveAccount);
    connect(this, &AccountSettings::styleChanged, _delegate, &FolderStatusDelegate::slotStyleChanged);

    FolderStatusView *tree = _ui->_folderList;
    tree->header()->hide();
    tree->setAutoFillBackground(false);
    tree->setAttribute(Qt::WA_StyledBackground, false);
    tree->viewport()->setAutoFillBackground(false);
    tree->viewport()->setAttribute(Qt::WA_StyledBackground, false);
    // The delegate paints the folder rows and also supplies the rectangles that the click handler
    // and the cursor filter test against. Replacing it with another delegate would break those hit
    // tests.
    tree->setItemDelegate(_delegate);
    tree->setModel(_model);
    tree->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    tree->setMinimumWidth(300);
    new ToolTipUpdater(tree);

    // What the folder and maintenance panels show depends on the mode, on this account's File
    // Provider state, on a running operation and on the list of folders. Each has its own signal,
    // and all of them lead to the same function, which works everything out afresh.
    auto *fpController = Mac::FileProviderSettingsController::instance();
    connect(fpController, &Mac::FileProviderSettingsController::fileProviderModeEnabledChanged, this,
            &AccountSettings::updateSyncFoldersPanelVisibility);
    connect(fpController, &Mac::FileProviderSettingsController::fileProviderModeEnabledChanged, this,
            &AccountSettings::refreshE2eEncryptionMessage);
    connect(fpController, &Mac::FileProviderSettingsController::fileProviderModeApplyFinished, this,
            &AccountSettings::refreshE2eEncryptionMessage);
    connect(fpController, &Mac::FileProviderSettingsController::fileProviderModeApplyFinished, this,
            &AccountSettings::updateSyncFoldersPanelVisibility);
    connect(FolderMan::instance(), &FolderMan::folderListChanged, this, &AccountSettings::updateSyncFoldersPanelVisibility);
    // The button calls the controller directly and nothing on the page is changed here. The banner
    // goes when one of the signals connected above reports the new situation.
    connect(_ui->fileProviderConflictResolveButton, &QPushButton::clicked, fpController,
            &Mac::FileProviderSettingsController::performStartupReconciliation);
    connect(_ui->fileProviderResetButton, &QPushButton::clicked, this, &AccountSettings::slotResetFileProviderDomain);
    connect(fpController, &Mac::FileProviderSettingsController::vfsEnabledForAccountChanged, this,
            &AccountSettings::updateSyncFoldersPanelVisibility);
    connect(fpController, &Mac::FileProviderSettingsController::operationInProgressChanged, this,
            &AccountSettings::updateSyncFoldersPanelVisibility);
    // The signals above report changes only, so the first state has to be computed by hand.
    updateSyncFoldersPanelVisibility();

    // The filter reacts to hover moves, which Qt sends to a widget only when the hover attribute
    // is set on it. Without the attributes below, the filter would be installed but never change
    // the cursor.
    auto *cursorChanger = new MouseCursorChanger(tree, _model, this);
    tree->setAttribute(Qt::WA_MouseTracking);
    tree->setAttribute(Qt::WA_Hover);
    tree->installEventFilter(cursorChanger);

    connect(tree, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(tree, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    // Opening or closing a branch can load or drop rows. That alters which folder names can be
    // offered as links in the notice, and also the height the tree asks for, so both are
    // refreshed.
    connect(tree, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(tree, &QTreeView::expanded, tree, &QWidget::updateGeometry);
    connect(tree, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(tree, &QTreeView::collapsed, tree, &QWidget::updateGeometry);
    connect(_ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);
    connect(_model, &FolderStatusModel::suggestExpand, tree, &QTreeView::expand);
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_model, &QAbstractItemModel::rowsInserted, tree, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::rowsRemoved, tree, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::modelReset, tree, &QWidget::updateGeometry);

    // The action appears in no menu. Adding it to the page is what makes its shortcut work, here
    // F6 for a normal sync of the current folder and Ctrl+F6 below for one that also asks the
    // server about everything again.
    auto *syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this,
            &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    // The bar starts out hidden with Apply disabled, and slotSelectiveSyncChanged() brings it up
    // at the first changed check box.
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
    // Hides whatever notice the refresh above may have produced. slotAccountStateChanged(), called
    // near the end of the constructor, refreshes it again in both of its branches.
    _ui->bigFolderUi->setVisible(false);
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Slots run in the order in which they were connected, so the bar is put away before the model
    // stores the choice. Cancel works the same way but has the model reload its folders, which
    // discards the changed boxes.
    connect(_ui->selectiveSyncApply, &QPushButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncApply, &QPushButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->selectiveSyncCancel, &QPushButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncCancel, &QPushButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_ui->bigFolderApply, &QPushButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->bigFolderSyncAll, &QPushButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_ui->bigFolderSyncNone, &QPushButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);
    // The model is rebuilt when the folder manager reports a new list and also when this page
    // emits folderChanged after it has added or removed a folder.
    connect(FolderMan::instance(), &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    // Setting up encryption needs a connected account. If the account is not connected yet,
    // slotAccountStateChanged() does it at the first connection, and the flag makes sure that it
    // happens once in the life of the page.
    if (_accountState->isConnected()) {
        setupE2eEncryption();
        _e2eSetupDone = true;
    } else {
        _ui->encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    }
    _ui->encryptionMessageLabel->setTextFormat(Qt::RichText);
    // Links in a label can be clicked only if its text accepts interaction, and this mode also
    // lets the user select and copy the text.
    _ui->encryptionMessageLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->encryptionMessageLabel->setOpenExternalLinks(true);
    _ui->encryptionMessageButtonsLayout->addStretch();
    setEncryptionMessageIcon({});
    // The page is not on screen during construction, so isVisible() is false and this hides the
    // panel together with the message. For a connected account that offers encryption,
    // slotAccountStateChanged() below shows it again.
    setEncryptionPanelVisible(_ui->encryptionMessage->isVisible());

    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    // Called by hand because the signal just connected fires on later changes only, and the page
    // has to show the present state from the start.
    slotAccountStateChanged();

    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);

    customizeStyle();

    // An account may have no encryption object. If it has one, the dialog shown while a hardware
    // token is searched for is handled by the tray object, not by this page.
    if (ClientSideEncryption *e2e = _accountState->account()->e2e()) {
        connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, Systray::instance(),
                &Systray::createEncryptionTokenDiscoveryDialog);
        connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, Systray::instance(),
                &Systray::destroyEncryptionTokenDiscoveryDialog);
    }
}

// Defined here and not in the class, because the unique pointer to the Ui struct needs the
// complete type to delete it, and that type exists in this source file alone.
AccountSettings::~AccountSettings() = default;

// Asks for a fixed width of 720 and takes the height from the layout, so long server names or
// translations do not widen the window that contains the page.
QSize AccountSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

QTreeView *AccountSettings::folderList() const
{
    return _ui->_folderList;
}

// ---------------------------------------------------------------------------------------------
// Status line, quota, shortcuts and account actions

void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    // A positive total gives "used of total". A total of 0 or -1 clears the text, so the status
    // line shows no quota. Another negative value, such as -2, gives the used amount without a
    // limit. The text is kept in _quotaText, since the status line is rebuilt from it on each
    // refresh.
    if (total > 0) {
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    } else if (total == 0 || total == -1) {
        _quotaText = QString();
    } else {
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    }
    // The quota is part of the "Connected to" line, so the whole status has to be composed again
    // to show it.
    slotAccountStateChanged();
}

// The central refresh for the account's state. It composes the status line, adapts the account
// buttons, and then either prepares the tree for use or collapses it. It is also called for a new
// quota, with no change of state, so everything in it must bear repetition.
void AccountSettings::slotAccountStateChanged()
{
    const AccountState::State state = _accountState->state();
    const AccountPtr account = _accountState->account();
    bool connected = false;

    // Without a connection there is no server to describe, so the folders and the certificate
    // button are not updated. connected stays false and the tree is collapsed below.
    if (state == AccountState::Disconnected) {
        showConnectionLabel(tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI())));
    } else {
        _ui->sslButton->updateAccountState(_accountState);
        const auto folders = FolderMan::instance()->map();
        for (Folder *folder : folders)
            _model->slotUpdateFolderState(folder);

        // The address goes into a rich text label, so a password in it is dropped and the rest is
        // escaped before it serves both as link target and as visible text.
        const QString server = Utility::escape(account->url().toString(QUrl::RemovePassword));
        // Both values are passed in one arg() call, which replaces all markers in a single pass.
        // With two chained calls, a percent code in the address such as %20 could be taken for a
        // marker by the second call.
        const QString serverLink = QStringLiteral("<a href=\"%1\">%2</a>").arg(server, server);
        QString serverWithUser = serverLink;
        if (AbstractCredentials *creds = account->credentials()) {
            // The display name is preferred, and the login name stands in while the display name
            // is empty. Either is text from outside and is escaped before it enters the markup.
            QString user = account->davDisplayName();
            if (user.isEmpty())
                user = creds->user();
            serverWithUser = tr("%1 as %2").arg(serverLink, Utility::escape(user));
        }
        const QString appName = Utility::escape(Theme::instance()->appNameGUI());

        switch (state) {
        case AccountState::SignedOut:
            // Tells a rejected login from a deliberate logout: the first adds an error line, which
            // also switches the label to its error look.
            if (_accountState->credentialsRejected()) {
                showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser),
                                    {tr("The server did not accept the login. Log in again to keep syncing.")});
            } else {
                showConnectionLabel(tr("Signed out from %1.").arg(serverWithUser));
            }
            break;
        case AccountState::Connected: {
            QStringList errors;
            // An unsupported server version does not stop the account from working. The warning is
            // shown in the error style, while connected still becomes true and the tree stays
            // usable.
            if (account->serverVersionUnsupported()) {
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.")
                              .arg(Utility::escape(account->serverVersion()));
            }
            // The quota text is added in brackets when there is one. It is empty until the first
            // quota arrives and whenever the total is unknown.
            showConnectionLabel(_quotaText.isEmpty() ? tr("Connected to %1.").arg(serverWithUser)
                                                     : tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText),
                                errors);
            connected = true;
            break;
        }
        case AccountState::ServiceUnavailable:
            showConnectionLabel(tr("Server %1 is temporarily unavailable.").arg(serverLink));
            break;
        case AccountState::RedirectDetected:
            showConnectionLabel(
                tr("Server %1 is currently being redirected, or your connection is behind a captive portal.").arg(serverLink));
            break;
        case AccountState::MaintenanceMode:
            showConnectionLabel(tr("Server %1 is currently in maintenance mode.").arg(serverLink));
            break;
        case AccountState::NetworkError:
            // The reasons come from the connection attempt and are passed on unescaped, since
            // showConnectionLabel() escapes each error itself. Escaping them here as well would
            // show entities to the user.
            showConnectionLabel(tr("Unable to connect to %1.").arg(appName), _accountState->connectionErrors());
            break;
        case AccountState::ConfigurationError:
            showConnectionLabel(tr("Server configuration error: %1 at %2.").arg(appName, serverLink),
                                _accountState->connectionErrors());
            break;
        case AccountState::AskingCredentials:
            showConnectionLabel(tr("Connecting to %1 …").arg(serverWithUser));
            break;
        case AccountState::NeedToSignTermsOfService:
            showConnectionLabel(tr("You need to accept the terms of service at %1.").arg(serverLink));
            break;
        // Already handled before the switch and listed so that each state has its case.
        case AccountState::Disconnected:
            break;
        }
    }

    // A public share link has no login of its own, so logging in and out is hidden and the wording
    // changes to leaving the share. slotToggleSignInState() makes the same check again.
    const bool publicShare = account->isPublicShareLink();
    _ui->_toggleSignInOutButton->setVisible(!publicShare);
    _ui->_toggleSignInOutButton->setText(_accountState->isSignedOut() ? tr("Log in") : tr("Log out"));
    _ui->_removeAccountButton->setText(publicShare ? tr("Leave share") : tr("Remove account"));
    _ui->accountActionsDescription->setText(publicShare
                                                ? tr("Remove this public share connection from the client.")
                                                : tr("Log out, log back in, or remove this account from the client."));
    updateAccountShortcutVisibility();
    // Prevents the user from opening branches while the account is offline, as their contents
    // could not be fetched. Expanding and collapsing from code still works, which the loop at the
    // end relies on.
    _ui->_folderList->setItemsExpandable(connected);

    if (connected) {
        // Unsaved check box changes may lie in closed branches, so the folders are opened to keep
        // those changes in view.
        if (_model->pendingChanges())
            doExpand();
        refreshSelectiveSyncStatus();
        if (!_e2eSetupDone) {
            setupE2eEncryption();
            _e2eSetupDone = true;
        }
        // Must follow the set-up, which hides the encryption panel while it prepares the message.
        // This call shows it again if the server offers encryption.
        checkClientSideEncryptionState();
    } else {
        // Closes the top-level rows, so no stale contents stay on screen while the account is not
        // connected. isExpanded() is asked first to avoid needless work on rows that are already
        // closed.
        for (int i = 0; i < _model->rowCount(); ++i) {
            const QModelIndex idx = _model->index(i);
            if (_ui->_folderList->isExpanded(idx))
                _ui->_folderList->setExpanded(idx, false);
        }
        refreshSelectiveSyncStatus();
    }
}

// Puts the message and the errors into the status label. The message is treated as markup, so
// callers must escape the parts of it that come from outside, while the errors are escaped in
// here. An empty message hides the whole status widget, including the connection settings button
// inside it.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    const QString errStyle = QStringLiteral(
        "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; border-style: solid; "
        "border-color: #aaaaaa;border-radius:5px;");
    // The link colour is fitted to the current background, and the style sheet is emptied, as
    // otherwise the red box of an earlier error would remain after the account has recovered.
    if (errors.isEmpty()) {
        QString msg = message;
        Theme::instance()->replaceLinkColorStringBackgroundAware(msg);
        _ui->connectLabel->setText(msg);
        _ui->connectLabel->setToolTip(QString());
        _ui->connectLabel->setStyleSheet(QString());
    } else {
        // Connection errors carry texts from the server: never let them become markup.
        for (QString &error : errors)
            error = Utility::escape(error);
        QString msg = message + QStringLiteral("<br>") + errors.join(QStringLiteral("<br>"));
        qCDebug(lcAccountSettings) << msg;
        // The error box has its own dark red background whatever the desktop theme is, so links
        // get one fixed light colour here and are not adapted to the theme.
        Theme::replaceLinkColorString(msg, QColor(0xc1, 0xc8, 0xe6));
        _ui->connectLabel->setText(msg);
        _ui->connectLabel->setToolTip(QString());
        _ui->connectLabel->setStyleSheet(errStyle);
    }
    _ui->accountStatus->setVisible(!message.isEmpty());
}

// Activities and search need just a connection, while online status and assistant also need the
// matching server capability. Offline, the whole panel disappears, so no empty frame is left on
// the page.
void AccountSettings::updateAccountShortcutVisibility()
{
    const bool connected = _accountState->isConnected();
    const auto caps = _accountState->account()->capabilities();
    _ui->activitiesShortcutButton->setVisible(connected);
    _ui->searchShortcutButton->setVisible(connected);
    _ui->accountShortcutsPanel->setVisible(connected);
    _ui->userStatusShortcutButton->setVisible(connected && caps.userStatus());
    _ui->assistantShortcutButton->setVisible(connected && caps.hvAssistantEnabled());
}

// The icons are coloured for the palette at the moment of the call. They do not follow a later
// change of theme, which is why slotStyleChanged() calls this again.
void AccountSettings::updateAccountShortcutIcons()
{
    const QPalette pal = palette();
    _ui->activitiesShortcutButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/activity.svg"), pal));
    _ui->userStatusShortcutButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/user.svg"), pal));
    _ui->assistantShortcutButton->setIcon(
        Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/hv-assistant-app.svg"), pal));
    _ui->searchShortcutButton->setIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/search.svg"), pal));
}

// Decides which folder panels are shown. The classic panel appears if this account has classic
// folders or if File Provider is off, so with File Provider off and no folder yet, the user can
// still add one. With both classic folders and File Provider, the banner is added; with File
// Provider alone, the panel is hidden.
void AccountSettings::updateSyncFoldersPanelVisibility()
{
    auto *controller = Mac::FileProviderSettingsController::instance();
    const bool fileProvider = isFileProviderModeOn();
    bool classic = false;
    const auto folders = FolderMan::instance()->map();
    for (const Folder *folder : folders) {
        // The folder map covers all accounts, so the owner of each folder is compared. One match
        // settles the question and ends the search.
        if (folder->accountState() == _accountState) {
            classic = true;
            break;
        }
    }
    _ui->syncFoldersPanel->setVisible(classic || !fileProvider);
    const bool banner = classic && fileProvider;
    _ui->fileProviderConflictBanner->setVisible(banner);
    // The controller knows accounts by user, host and port. slotResetFileProviderDomain() uses the
    // same key, so the button acts on the domain that was tested here.
    const bool domain = fileProvider && controller->vfsEnabledForAccount(_accountState->account()->userIdAtHostWithPort());
    _ui->fileProviderMaintenancePanel->setVisible(domain);
    // While another operation runs, the panel stays visible but the button is disabled. The slot
    // repeats this test, because an operation may begin between this update and the click.
    _ui->fileProviderResetButton->setEnabled(domain && !controller->isOperationInProgress());
    // The warning icon is drawn when the banner is first needed and kept from then on, so frequent
    // updates do not render it again.
    if (banner && _ui->fileProviderConflictBannerIcon->pixmap().isNull()) {
        const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        _ui->fileProviderConflictBannerIcon->setPixmap(
            Theme::instance()->createColorAwareIcon(QStringLiteral(":/client/theme/black/warning.svg"))
                .pixmap(size, size, QIcon::Normal, QIcon::Off));
    }
}

// Asks before resetting this account's File Provider storage. The box is opened without blocking,
// so the reset itself happens in the handler for its end and not in this function.
void AccountSettings::slotResetFileProviderDomain()
{
    if (Mac::FileProviderSettingsController::instance()->isOperationInProgress())
        return;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Reset File Provider Domain for this account?"),
                                tr("This resets the File Provider for %1 to its initial state. Use it when this "
                                   "account's files appear stuck, missing, or out of sync in the file manager.")
                                        .arg(_accountState->account()->prettyName())
                                    + QStringLiteral("\n\n")
                                    + tr("The location will briefly disappear from and reappear in the file manager. Any "
                                         "local changes that have not been uploaded yet are preserved and revealed in a "
                                         "folder in the file manager."),
                                QMessageBox::NoButton, this);
    // The question contains the account's name. As plain text, characters such as < or & in it
    // appear as they are and cannot turn into markup.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto *reset = box->addButton(tr("Reset File Provider Domain"), QMessageBox::AcceptRole);
    auto *cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Cancel is the default, so pressing Enter by habit resets nothing.
    box->setDefaultButton(cancel);
    // finished is emitted however the box ends, including by Escape, so the button that was
    // clicked is compared. Only a click on the reset button leads to the call.
    connect(box, &QMessageBox::finished, this, [this, box, reset] {
        if (box->clickedButton() == reset)
            Mac::FileProviderSettingsController::instance()->resetVfsForAccount(_accountState->account()->userIdAtHostWithPort());
    });
    box->open();
}

// One button serves both directions and the current state decides which. The caption follows later
// through the state change signal, not from here.
void AccountSettings::slotToggleSignInState()
{
    const AccountPtr account = _accountState->account();
    if (account->isPublicShareLink())
        return;
    if (_accountState->isSignedOut()) {
        // Clears the certificates refused earlier before signing in again, so the new attempt does
        // not start with those refusals in force.
        account->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOutByUi();
    }
}

void AccountSettings::slotRemoveAccount()
{
    // The result is a row in the user list, and a negative value means that the account is not
    // listed, in which case there is nothing to remove.
    const int row = UserModel::instance()->findUserIdForAccount(_accountState);
    if (row < 0)
        return;
    // The user list owns the confirmation and the removal (its QML rows offer it too).
    UserModel::instance()->removeAccount(row);
}

// Shows the network settings of this account in a dialog that is created for each call and deletes
// itself when closed.
void AccountSettings::showConnectionSettingsDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Connection settings"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    auto *settings = new NetworkSettings(_accountState->account(), dialog);
    // The settings widget brings margins of its own. They are set to zero so that they do not add
    // to the 12 pixels of the dialog around it.
    if (settings->layout())
        settings->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(settings);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // A Close button has the reject role, so it emits rejected, and there is no accept path to
    // connect.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(settings->sizeHint());
    dialog->open();
}

void AccountSettings::slotLinkActivated(const QString &link)
{
    // Takes apart a link made by refreshSelectiveSyncStatus(), which has the form
    // path?folder=alias. For example "Photos/2024?folder=3" gives the path "Photos/2024" and the
    // alias "3". A link without the separator yields a single part and is ignored.
    const QStringList parts = link.split(QStringLiteral("?folder="));
    if (parts.size() < 2)
        return;
    QString path = parts.at(0);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString alias = parts.at(1);
    Folder *folder = FolderMan::instance()->folder(alias);
    QTreeView *tree = _ui->_folderList;

    // An empty path stands for the folder's own row. It is opened before the wanted path is looked
    // up below.
    const QModelIndex folderIndex = _model->indexForPath(folder, QString());
    if (folderIndex.isValid() && !tree->isExpanded(folderIndex))
        tree->setExpanded(folderIndex, true);

    // Fails if the model has no row for this path, for instance because that branch has not been
    // loaded. The click then has no effect apart from a warning in the log.
    const QModelIndex index = _model->indexForPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    // Opens the parents from the row upwards to the top, since a row inside a closed branch can be
    // made current but not scrolled into view.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) {
        if (!tree->isExpanded(p))
            tree->setExpanded(p, true);
    }
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setCurrentIndex(index);
    tree->scrollTo(index, QAbstractItemView::EnsureVisible);
}

// Applies colours that depend on the theme. The text of the status label is read back, its link
// colour replaced and the text set again, so the state need not be evaluated. The remove button
// gets the warning colour while it is enabled; disabled, it keeps the normal grey.
void AccountSettings::customizeStyle()
{
    QString msg = _ui->connectLabel->text();
    Theme::instance()->replaceLinkColorStringBackgroundAware(msg);
    _ui->connectLabel->setText(msg);
    _ui->_removeAccountButton->setStyleSheet(QStringLiteral("QPushButton#_removeAccountButton:enabled { color: %1; }")
                                                 .arg(Theme::instance()->destructiveActionTextColor().name()));
}

// Called when the theme or palette has changed. The page updates its own colours and icons first
// and then passes the news on through styleChanged, to which the tree's delegate is connected.
void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    updateAccountShortcutIcons();
    Q_EMIT styleChanged();
}

bool AccountSettings::event(QEvent *e)
{
    // User information is fetched only while the page can be seen. By the time a show or hide
    // event arrives, isVisible() already has the new value, so one statement serves both.
    if (e->type() == QEvent::Hide || e->type() == QEvent::Show) {
        _userInfo.setActive(isVisible());
    }
    if (e->type() == QEvent::Show) {
        // With at most two top-level rows, the first is opened at once; with three or more, all
        // stay as they are. In an empty model the index is invalid and the call has no effect.
        if (_model->rowCount() <= 2)
            _ui->_folderList->setExpanded(_model->index(0, 0), true);
    }
    return QWidget::event(e);
}

// ---------------------------------------------------------------------------------------------
// Mouse cursor over the tree

MouseCursorChanger::MouseCursorChanger(QTreeView *folderList, FolderStatusModel *model, QObject *parent)
    : QObject(parent)
    , _folderList(folderList)
    , _model(model)
{
}

// Shows a hand over the parts of a folder row that react to a click, which are the list of errors
// and the options button. slotFolderListClicked() tests the same rectangles, so a new clickable
// area has to be added in both places. The event is never consumed.
bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::HoverMove) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        const QPoint pos = _folderList->mapFromGlobal(QCursor::pos());
        const QModelIndex index = _folderList->indexAt(pos);
        if (index.isValid() && _model->classify(index) == FolderStatusModel::RootFolderItem) {
            const QRect rect = _folderList->visualRect(index);
            if (FolderStatusDelegate::errorsListRect(rect).contains(pos)
                || FolderStatusDelegate::optionsButtonRect(rect, _folderList->layoutDirection()).contains(pos)) {
                shape = Qt::PointingHandCursor;
            }
        }
        // Set on every move, also outside the active areas, because otherwise the hand would
        // remain after the pointer has left them.
        _folderList->setCursor(shape);
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Folder actions

QString AccountSettings::selectedFolderAlias() const
{
    // Gives the alias of the tree's current row, or an empty string when there is none. The folder
    // actions pass it to the folder manager and stop if that finds no folder, so they need no
    // check of the selection themselves.
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid())
        return {};
    return _model->data(selected, FolderStatusModel::AliasRole).toString();
}

void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    QTreeView *tv = _ui->_folderList;
    const QModelIndex index = tv->indexAt(pos);
    if (!index.isValid())
        return;
    // Folders inside a sync folder have a menu of their own, and rows of other kinds, such as the
    // one for adding a folder, have none.
    const auto kind = _model->classify(index);
    if (kind == FolderStatusModel::SubFolderItem) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    if (kind != FolderStatusModel::RootFolderItem)
        return;

    // The menu's slots do not receive the clicked row but read the current one through
    // selectedFolderAlias(). Without this line, a menu opened from the options button or by a
    // right click could act on another folder.
    tv->setCurrentIndex(index);
    const QString alias = _model->data(index, FolderStatusModel::AliasRole).toString();
    const bool folderPaused = _model->data(index, FolderStatusModel::PausedRole).toBool();
    const bool folderConnected = _model->data(index, FolderStatusModel::ConnectedRole).toBool();
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;

    auto *menu = new QMenu(tv);
    // popup() returns at once, so the menu cannot live on the stack and has to free itself after
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);

    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this, &AccountSettings::slotEditCurrentIgnoredFiles);
    QAction *createFolder = menu->addAction(tr("Create new folder"));
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    // A new folder needs an existing parent on disk, which may be missing if the drive is not
    // mounted or the directory was removed.
    createFolder->setEnabled(QFile::exists(folder->path()));

    // Choosing what to sync means nothing more than opening the tree with its check boxes, so the
    // entry is left out when the row is open already or the folder does not support the choice.
    if (!tv->isExpanded(index) && folder->supportsSelectiveSync()) {
        QAction *ac = menu->addAction(tr("Choose what to sync"));
        ac->setEnabled(folderConnected);
        connect(ac, &QAction::triggered, this, &AccountSettings::doExpand);
    }

    if (folderPaused) {
        // Resume and pause both call the same slot, which inverts the current state. The false
        // does not mean "disable": it says that a running sync must not be stopped without asking.
        connect(menu->addAction(tr("Resume sync")), &QAction::triggered, this, [this] { slotEnableCurrentFolder(false); });
    } else {
        QAction *ac = menu->addAction(folder->isSyncRunning() ? tr("Restart sync") : tr("Force sync now"));
        ac->setEnabled(folderConnected);
        connect(ac, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
        connect(menu->addAction(tr("Pause sync")), &QAction::triggered, this, [this] { slotEnableCurrentFolder(false); });
    }
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this,
            &AccountSettings::slotRemoveCurrentFolder);

    const Theme *theme = Theme::instance();
    // If the theme enforces virtual files, keeping everything local and switching the feature off
    // are greyed out. Freeing up local space remains possible, as it does not contradict that
    // rule.
    if (folder->virtualFilesEnabled()) {
        QMenu *availability = menu->addMenu(tr("Availability"));
        QAction *local = availability->addAction(Utility::vfsPinActionText());
        local->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(local, &QAction::triggered, this, [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
                [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });
        QAction *disable = menu->addAction(tr("Disable virtual file support …"));
        disable->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(disable, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
    }

    const Vfs::Mode mode = bestAvailableVfsMode();
    // The offer needs several things at once: the theme allows it, the folder does not use virtual
    // files yet, and the path supports the best mode found. The Windows mode is offered to
    // everyone, the other modes only if experimental options are shown, and these carry a note in
    // the entry's text.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && !folder->virtualFilesEnabled()
        && mode != Vfs::Off && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        QAction *enable = menu->addAction(
            tr("Enable virtual file support %1 …").arg(mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)")));
        // The root of a drive, such as D:\, cannot be turned into a folder with virtual files, so
        // the entry is visible but disabled there.
        enable->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enable, &QAction::triggered, this, &AccountSettings::slotEnableVfsCurrentFolder);
    }

    menu->popup(tv->mapToGlobal(pos));
}

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &pos)
{
    Q_UNUSED(pos)
    QMenu menu;
    const QString fileName = _model->data(idx, FolderStatusModel::LocalPathRole).toString();
    // Can be null when the model has no details for the row. The encryption and availability
    // entries are then left out, while the others work from the local path.
    const FolderStatusModel::SubFolderInfo *info = _model->infoForIndex(idx);

    QAction *open = menu.addAction(tr("Open folder"));
    connect(open, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);
    open->setEnabled(QFile::exists(fileName));

    // Encryption is offered for a folder that is not encrypted, has no encrypted ancestor and is
    // not mounted storage. The two parent tests limit it to the first level: a direct child has a
    // parent row but no grandparent, while a folder one level deeper has both and is refused.
    const bool encryptionAvailable = _accountState->account()->capabilities().clientSideEncryptionAvailable();
    if (info && encryptionAvailable && !info->_encrypted && !_model->isAnyAncestorEncrypted(idx) && !info->_isMounted
        && idx.parent().isValid() && !idx.parent().parent().isValid()) {
        // The tree may be rebuilt while the menu is open: look the entry up again when chosen.
        const QPersistentModelIndex persistent(idx);
        connect(menu.addAction(tr("Encrypt")), &QAction::triggered, this, [this, persistent] {
            if (persistent.isValid())
                slotMarkSubfolderEncrypted(_model->infoForIndex(persistent));
        });
    }
    connect(menu.addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
            &AccountSettings::slotEditCurrentLocalIgnoredFiles);
    QAction *create = menu.addAction(tr("Create new folder"));
    connect(create, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    create->setEnabled(QFile::exists(fileName));

    if (info && info->_syncFolder && info->_syncFolder->virtualFilesEnabled()) {
        Folder *folder = info->_syncFolder;
        // The relative path ends with a slash, which the journal lookup does not expect, so
        // "Docs/Work/" becomes "Docs/Work".
        QString path = info->_relativePath;
        path.chop(1);
        SyncJournalFileRecord rec;
        // For an encrypted folder, the path from the tree may be the scrambled name used on the
        // server. If the journal has a record under that name, its local path is used for the pin
        // state; otherwise the record stays invalid and the path is kept as it is.
        if (!folder->journalDb().getFileRecordByE2eMangledName(path, &rec)) {
            qCWarning(lcAccountSettings) << "Could not get file record by E2E Mangled Name from local DB" << path;
        }
        if (rec.isValid())
            path = rec.path();
        QMenu *availability = menu.addMenu(tr("Availability"));
        connect(availability->addAction(Utility::vfsPinActionText()), &QAction::triggered, this,
                [this, folder, path] { slotSetSubFolderAvailability(folder, path, PinState::AlwaysLocal); });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
                [this, folder, path] { slotSetSubFolderAvailability(folder, path, PinState::OnlineOnly); });
    }
    // exec() blocks until the menu closes, so the menu may live on the stack. Other events are
    // still processed meanwhile, and that is why the encrypt entry holds a persistent index.
    menu.exec(QCursor::pos());
}

void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    QTreeView *tree = _ui->_folderList;
    // The row for adding a folder looks like a button that is narrower than the row, so a click
    // counts only if it falls inside the drawn button.
    if (indx.data(FolderStatusModel::AddFolderRowRole).toBool()) {
        const QPoint pos = tree->mapFromGlobal(QCursor::pos());
        QStyleOptionViewItem opt;
        opt.initFrom(tree);
        const QRect rowRect = tree->visualRect(indx);
        const QSize size = tree->itemDelegateForIndex(indx)->sizeHint(opt, indx);
        // Mirrors the button's rectangle for right-to-left layouts. In a row 400 wide with a
        // button 120 wide, the button covers 0 to 119 from left to right and 280 to 399 in the
        // mirrored case.
        const QRect button = QStyle::visualRect(opt.direction, rowRect, QRect(rowRect.topLeft(), size));
        if (button.contains(pos)) {
            // When adding is not possible, the row is disabled and its tool tip, which holds the
            // reason, is shown at once instead of after a delay.
            if (_model->flags(indx) & Qt::ItemIsEnabled) {
                slotAddFolder();
            } else {
                QToolTip::showText(QCursor::pos(), _model->data(indx, Qt::ToolTipRole).toString(), this);
            }
        }
        return;
    }
    if (_model->classify(indx) != FolderStatusModel::RootFolderItem)
        return;
    const QPoint pos = tree->mapFromGlobal(QCursor::pos());
    const QRect rowRect = tree->visualRect(indx);
    // The position is already in the coordinates of the tree, as the context menu slot expects, so
    // the options button simply opens the same menu as a right click.
    if (FolderStatusDelegate::optionsButtonRect(rowRect, layoutDirection()).contains(pos)) {
        slotCustomContextMenuRequested(pos);
        return;
    }
    // The error area leads to the list of issues, except when the folder lacks its access
    // permission. That can be repaired right here, so the repair is started in its place.
    if (FolderStatusDelegate::errorsListRect(rowRect).contains(pos)) {
        Folder *folder = FolderMan::instance()->folder(_model->data(indx, FolderStatusModel::AliasRole).toString());
        if (folder && folder->needsSandboxBookmark()) {
            slotFixSandboxBookmark(folder);
        } else {
            Q_EMIT showIssuesList(_accountState);
        }
        return;
    }
    // A click elsewhere on the row opens or closes it, but only when connected, in line with
    // setItemsExpandable() in slotAccountStateChanged().
    if (_accountState->state() == AccountState::Connected)
        tree->setExpanded(indx, !tree->isExpanded(indx));
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = selectedFolderAlias();
    if (!alias.isEmpty())
        Q_EMIT openFolderAlias(alias);
}

// Opens the directory in the system's file manager. The kind of row is checked because the slot
// works on the current row, and other kinds need not have a local path of this sort.
void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubFolderItem)
        return;
    const QString fileName = _model->data(selected, FolderStatusModel::LocalPathRole).toString();
    if (!fileName.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    Folder *folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!folder)
        return;
    openIgnoredFilesDialog(folder->path());
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubFolderItem)
        return;
    openIgnoredFilesDialog(_model->data(selected, FolderStatusModel::LocalPathRole).toString());
}

// Edits the exclude list that lies inside the given directory. The file name is appended without a
// separator, so the path must end with a slash: "/home/me/Sync/" gives
// "/home/me/Sync/.sync-exclude.lst". An empty path is refused, as it would name a file in the
// working directory.
void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    if (absFolderPath.isEmpty())
        return;
    const QString ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    // No parent, as the dialog edits a file of its own; it frees itself when closed.
    auto *dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *table = new IgnoreListTableWidget(dialog);
    table->readIgnoreFile(ignoreFile, false);
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    // Runs for both buttons. The list is written only for the one with the accept role, and the
    // dialog closes either way, so Cancel leaves the file untouched.
    connect(buttons, &QDialogButtonBox::clicked, dialog, [buttons, table, ignoreFile, dialog](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
            table->slotWriteIgnoreFile(ignoreFile);
        dialog->close();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    dialog->open();
}

// Works for a sync folder as well as for a folder inside it. The new folder is created in the
// directory of the current row, with the trailing slash removed before the path goes to the
// dialog.
void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const auto kind = _model->classify(selected);
    if (kind != FolderStatusModel::RootFolderItem && kind != FolderStatusModel::SubFolderItem)
        return;
    const FolderStatusModel::SubFolderInfo *info = _model->infoForIndex(selected);
    if (!info || !info->_syncFolder)
        return;
    Folder *folder = info->_syncFolder;
    QString fileName = kind == FolderStatusModel::SubFolderItem
        ? _model->data(selected, FolderStatusModel::LocalPathRole).toString()
        : folder->path();
    if (fileName.endsWith(QLatin1Char('/')))
        fileName.chop(1);
    if (fileName.isEmpty())
        return;
    auto *dialog = new FolderCreationDialog(fileName, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The sync folder may be removed while the dialog is open. The guarded pointer turns null in
    // that case, and the notification is dropped.
    QPointer<Folder> guard(folder);
    // Reports the new path as a change, so the folder takes notice of it without depending on its
    // file watcher.
    connect(dialog, &FolderCreationDialog::folderCreated, this, [guard](const QString &fullFolderPath) {
        if (guard)
            guard->slotWatchedPathChanged(fullFolderPath, Folder::ChangeReason::Other);
    });
    dialog->open();
}

// Opens the top-level rows only. Deeper levels keep their state, so no more contents than
// necessary are requested.
void AccountSettings::doExpand()
{
    for (int i = 0; i < _model->rowCount(); ++i) {
        const QModelIndex idx = _model->index(i);
        if (!_ui->_folderList->isExpanded(idx))
            _ui->_folderList->setExpanded(idx, true);
    }
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (Folder *folder = FolderMan::instance()->folder(selectedFolderAlias()))
        FolderMan::instance()->scheduleFolder(folder);
}

// A more thorough form of slotScheduleCurrentFolder(). It forgets the recorded errors so that
// failed items are tried again, and has the next sync query the server in full. Both must be done
// before the sync is scheduled, or that run could start without them.
void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (Folder *folder = FolderMan::instance()->folder(selectedFolderAlias())) {
        folder->slotWipeErrorBlacklist();
        if (!folder->journalDb().forceRemoteDiscoveryNextSync())
            qCWarning(lcAccountSettings) << "Could not force remote discovery for" << folder->alias();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (Folder *folder = FolderMan::instance()->folder(selectedFolderAlias()))
        FolderMan::instance()->forceSyncForFolder(folder);
}

// Switches the current folder between paused and running. With terminate false, a busy folder
// leads to a question first, and a Yes calls this function again with true. Calling it once with
// true skips the question.
void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = selectedFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    // Without permission to reach the directory, resuming would be pointless, so the user is asked
    // to grant access and the paused state is left alone.
    if (folder->needsSandboxBookmark()) {
        slotFixSandboxBookmark(folder);
        return;
    }
    const bool currentlyPaused = folder->syncPaused();
    // The question is asked only on the way to pausing, since resuming interrupts nothing. The
    // function returns after opening the box, and nothing has changed up to that point.
    if (!currentlyPaused && !terminate && folder->isBusy()) {
        auto *box = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
                                    tr("The syncing operation is running.<br/>Do you want to terminate it?"),
                                    QMessageBox::Yes | QMessageBox::No, this);
        box->setDefaultButton(QMessageBox::Yes);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // A Yes button makes the box emit accepted, while No and Escape do not, so no further
        // check of the button is needed.
        connect(box, &QMessageBox::accepted, this, [this] { slotEnableCurrentFolder(true); });
        box->open();
        return;
    }
    // The sync is stopped before the folder is marked as paused. The test for being busy is
    // repeated, because the sync may have ended while the question was open.
    if (terminate && folder->isBusy())
        folder->slotTerminateSync();
    folder->setSyncPaused(!currentlyPaused);
    _model->slotUpdateFolderState(folder);
}

// Removes the sync connection after a confirmation and leaves the files alone. The path is escaped
// for the message, which is written as markup.
void AccountSettings::slotRemoveCurrentFolder()
{
    Folder *folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!folder)
        return;
    qCInfo(lcAccountSettings) << "Remove Folder alias " << folder->alias();
    auto *box = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
                                tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
                                   "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
                                    .arg(Utility::escape(folder->shortGuiLocalPath())),
                                QMessageBox::NoButton, this);
    auto *yesButton = box->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    box->addButton(tr("Cancel"), QMessageBox::NoRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<Folder> guard(folder);
    connect(box, &QMessageBox::finished, this, [this, box, yesButton, guard] {
        // The guard covers a folder that was removed by other means while the box was open. The
        // signal comes after the removal, so the model reloads a list that no longer contains the
        // folder.
        if (box->clickedButton() == yesButton && guard) {
            FolderMan::instance()->removeFolder(guard);
            Q_EMIT folderChanged();
        }
    });
    box->open();
}

// Runs a change of the virtual files mode when no sync is active on the folder. An idle folder is
// switched at once, while a running sync is stopped and the change follows its end. Because of
// that delay, the function passed in must check that the folder still exists, and it has to clear
// the pending flag set here.
void AccountSettings::runVfsSwitch(Folder *folder, const std::function<void()> &switchVfs)
{
    if (folder->isSyncRunning()) {
        // Each switch waits for its own folder: another folder's switch meanwhile keeps its own
        // connection.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(folder, &Folder::syncFinished, this, [connection, switchVfs] {
            // Makes the connection work once. Otherwise each later sync of this folder would
            // repeat the switch when it finished.
            disconnect(*connection);
            switchVfs();
        });
        // The connection and the pending flag are in place before the sync is stopped, so its end
        // cannot be missed even if it comes during the call.
        folder->setVfsOnOffSwitchPending(true);
        folder->slotTerminateSync();
        _ui->_folderList->doItemsLayout();
    } else {
        switchVfs();
    }
}

void AccountSettings::slotDisableVfsCurrentFolder()
{
    QPointer<Folder> folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!folder)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
                                tr("This action will disable virtual file support. As a consequence contents of folders "
                                   "that are currently marked as \"available online only\" will be downloaded.\n\n"
                                   "The only advantage of disabling virtual file support is that the selective sync "
                                   "feature will become available again.\n\n"
                                   "This action will abort any currently running synchronization."));
    auto *acceptButton = box->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, acceptButton, folder] {
        // The box has no parent and no delete-on-close attribute, so it is freed here.
        // deleteLater() acts after this handler, and the box can still be asked for the clicked
        // button.
        box->deleteLater();
        if (box->clickedButton() != acceptButton || !folder)
            return;
        runVfsSwitch(folder, [this, folder] {
            if (!folder)
                return;
            qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
            folder->setVirtualFilesEnabled(false);
            folder->setVfsOnOffSwitchPending(false);
            // Every file is to be present locally from now on, so the root is pinned that way. The
            // block list is emptied too, so the next run covers the whole folder, and the full
            // local search finds the placeholders that need their contents.
            folder->setRootPinState(PinState::AlwaysLocal);
            if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}))
                qCWarning(lcAccountSettings) << "Could not clear the block list of" << folder->alias();
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            _ui->_folderList->doItemsLayout();
        });
    });
    box->open();
}

void AccountSettings::slotEnableVfsCurrentFolder()
{
    QPointer<Folder> folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!folder)
        return;
    Utility::askExperimentalVirtualFilesFeature(this, [this, folder](bool enable) {
        if (!enable || !folder)
            return;
        runVfsSwitch(folder, [this, folder] {
            if (!folder)
                return;
            qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
            bool ok = false;
            // The old block list is read before it is emptied, because its entries are needed
            // further down to treat the folders that used to be left out.
            const QStringList oldBlacklist =
                folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
            if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {}))
                qCWarning(lcAccountSettings) << "Could not clear the block list of" << folder->alias();
            folder->setVirtualFilesEnabled(true);
            folder->setVfsOnOffSwitchPending(false);
            folder->setRootPinState(PinState::Unspecified);
            // Folders that were blocked must now appear as virtual ones. Each is marked for a new
            // look at the server, and one that exists on disk is pinned as online only, so
            // clearing the list does not lead to a download of everything that had been excluded.
            for (const QString &entry : oldBlacklist) {
                (void)folder->journalDb().schedulePathForRemoteDiscovery(entry.toUtf8());
                // Block-list entries are relative to the sync folder: look for them inside it.
                if (FileSystem::fileExists(folder->path() + entry)) {
                    if (!folder->vfs()->setItemPinState(entry, PinState::OnlineOnly))
                        qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
                }
            }
            folder->slotNextSyncFullLocalDiscovery();
            FolderMan::instance()->scheduleFolder(folder);
            _ui->_folderList->doItemsLayout();
            // Selective sync has no use with virtual files, so a bar with unsaved choices is taken
            // away.
            _ui->selectiveSyncStatus->setVisible(false);
        });
    });
}

void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    // The menu passes just these two values, and other pin states are not meant to be chosen by
    // hand.
    if (state != PinState::OnlineOnly && state != PinState::AlwaysLocal)
        qCCritical(lcAccountSettings) << "state == PinState::OnlineOnly || state == PinState::AlwaysLocal";
    Folder *folder = FolderMan::instance()->folder(selectedFolderAlias());
    if (!folder)
        return;
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

// The path is relative to the sync folder, without a trailing slash. Setting the pin state changes
// just a mark, so the path is also registered for the local search and a sync is requested to
// carry it out.
void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder)
        return;
    if (!folder->vfs()->setItemPinState(path, state))
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

// Syncing is paused for all folders while the wizard is open. Both of its outcomes lead to a slot
// that switches it on again, so another way of closing the wizard would have to do the same.
void AccountSettings::slotAddFolder()
{
    FolderMan::instance()->setSyncEnabled(false);
    auto *wizard = new FolderWizard(_accountState->account(), this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(wizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(wizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    wizard->open();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true);
}

void AccountSettings::slotFolderWizardAccepted()
{
    // The wizard is found through sender(), so this slot works only when called by the wizard's
    // signal.
    auto *folderWizard = qobject_cast<FolderWizard *>(sender());
    if (!folderWizard)
        return;
    auto *folderMan = FolderMan::instance();
    qCInfo(lcAccountSettings) << "Folder wizard completed";

    FolderDefinition definition;
    // The local path is a registered field of the wizard, while the target path and the other
    // choices are read as dynamic properties. Both paths are brought into the form used by folder
    // definitions before they are stored.
    definition.localPath = FolderDefinition::prepareLocalPath(folderWizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(folderWizard->property("targetPath").toString());
    const bool useVirtualFiles = folderWizard->property("useVirtualFiles").toBool();
    if (useVirtualFiles)
        definition.virtualFilesMode = bestAvailableVfsMode();

    const QString shownPath = Utility::escape(QDir::toNativeSeparators(definition.localPath));
    {
        // A directory that does not exist yet is created here together with its missing parents,
        // because mkpath(".") refers to the directory the object stands for.
        QDir dir(definition.localPath);
        if (!dir.exists()) {
            qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
            if (!dir.mkpath(QStringLiteral("."))) {
                QMessageBox::warning(this, tr("Folder creation failed"),
                                     tr("<p>Could not create local folder <i>%1</i>.</p>").arg(shownPath));
                // This exit skips the normal end of the function, so syncing has to be switched on
                // again here as well.
                folderMan->setSyncEnabled(true);
                return;
            }
        }
        FileSystem::setFolderMinimumPermissions(definition.localPath);
        Utility::setupFavLink(definition.localPath);
    }

    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    const QStringList selectiveSyncBlackList = folderWizard->property("selectiveSyncBlackList").toStringList();

    folderMan->setSyncEnabled(true);
    Folder *folder = folderMan->addFolder(_accountState, definition);
    if (folder) {
        if (definition.virtualFilesMode != Vfs::Off && useVirtualFiles)
            folder->setRootPinState(PinState::OnlineOnly);
        // The lists are written before any sync is scheduled, so that the first run already leaves
        // out what the user deselected. If writing the block list fails, the second list is not
        // attempted.
        if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, selectiveSyncBlackList)
            || !folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")})) {
            qCWarning(lcAccountSettings) << "Could not write the selective sync lists of" << folder->alias();
        }
        folderMan->scheduleAllFolders();
        Q_EMIT folderChanged();
    } else {
        QMessageBox::warning(this, tr("Folder creation failed"),
                             tr("<p>Could not add the folder sync connection for <i>%1</i>.</p>").arg(shownPath));
    }
}

// Regains access to a sync folder in the macOS sandbox. The user picks the directory again, access
// is taken, a lasting bookmark is made and tried out, and only then handed to the folder. A
// failure at any step shows a message and leaves the folder as it was.
void AccountSettings::slotFixSandboxBookmark(Folder *folder)
{
    if (!folder || !folder->needsSandboxBookmark())
        return;
    // Brought into the same form as the chosen path below, so that a missing trailing slash does
    // not make equal directories look different.
    const QString expected = FolderDefinition::prepareLocalPath(folder->path());
    const QUrl url = QFileDialog::getExistingDirectoryUrl(this, tr("Grant access to sync folder"),
                                                          QUrl::fromLocalFile(expected), QFileDialog::ShowDirsOnly);
    if (url.isEmpty())
        return;
    // This access lasts until the function ends. It has to be held while the bookmark is created,
    // since the sandbox otherwise denies the directory.
    auto access = Utility::MacSandboxSecurityScopedAccess::create(url);
    if (!access || !access->isValid()) {
        QMessageBox::warning(this, tr("Access Error"), tr("Could not acquire access to the selected folder. Please try again."));
        return;
    }
    const QString chosen = FolderDefinition::prepareLocalPath(url.toLocalFile());
    // Another directory is refused even if access to it was granted, because the journal and
    // settings of the folder belong to the original place.
    if (chosen != expected) {
        QMessageBox::warning(this, tr("Wrong Folder"),
                             tr("Please select the original sync folder: %1").arg(QDir::toNativeSeparators(expected)));
        return;
    }
    const QByteArray bookmark = Utility::createSecurityScopedBookmarkData(chosen);
    if (bookmark.isEmpty()) {
        QMessageBox::warning(this, tr("Bookmark Error"),
                             tr("Could not create a security bookmark for the folder. Please try again."));
        return;
    }
    // The new bookmark is resolved straight away. That proves it usable and provides the lasting
    // access, which then moves to the folder together with the data.
    auto persistent = Utility::MacSandboxPersistentAccess::createFromBookmarkData(bookmark);
    if (!persistent || !persistent->isValid()) {
        QMessageBox::warning(this, tr("Bookmark Error"), tr("Could not resolve the security bookmark. Please try again."));
        return;
    }
    folder->applySandboxBookmark(bookmark, std::move(persistent));
    FolderMan::instance()->scheduleFolder(folder);
    _model->slotUpdateFolderState(folder);
}

// ---------------------------------------------------------------------------------------------
// Selective-sync bar, big-folder notice, encrypted folders

void AccountSettings::slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                               const QList<int> &roles)
{
    // Reacts to a changed check box; other data changes in the model are ignored. The first row of
    // the range is enough, because the decision rests on the model's pending changes as a whole.
    Q_UNUSED(bottomRight)
    if (!roles.contains(Qt::CheckStateRole))
        return;
    const FolderStatusModel::SubFolderInfo *info = _model->infoForIndex(topLeft);
    if (!info)
        return;
    // The note says that unchecked folders are removed from the disk, so it appears when a box was
    // cleared and not when one was only ticked.
    if (_model->pendingChanges() && _accountState->isConnected() && info->_checkState == Qt::Unchecked)
        _ui->selectiveSyncLabel->show();

    const bool showWarning = _model->pendingChanges();
    const bool wasVisible = _ui->selectiveSyncStatus->isVisible();
    if (showWarning)
        _ui->selectiveSyncStatus->setVisible(true);
    _ui->selectiveSyncApply->setEnabled(true);
    _ui->selectiveSyncButtons->setVisible(true);

    // The animation runs only when the bar has to appear or vanish. On the first change the bar is
    // hidden and changes are pending, so it grows from 0 to its natural height; on the next change
    // it is visible already and nothing moves.
    if (showWarning != wasVisible) {
        QWidget *bar = _ui->selectiveSyncStatus;
        const QSize hint = bar->sizeHint();
        if (showWarning)
            bar->setMaximumHeight(0);
        // No start value is given, so the animation begins at the present maximum height, which
        // was set to 0 above when the bar is to open.
        auto *animation = new QPropertyAnimation(bar, "maximumHeight", bar);
        animation->setEndValue(showWarning ? hint.height() : 0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        connect(animation, &QAbstractAnimation::finished, bar, [bar, showWarning] {
            // The limit is lifted after the animation. If it stayed at the animated height, the
            // bar could not grow for a longer text or a narrower window.
            bar->setMaximumHeight(QWIDGETSIZE_MAX);
            if (!showWarning)
                bar->hide();
        });
    }
}

// Returns the bar to its initial state at once, without animation. Apply and Cancel both use it,
// and what happens to the changed boxes is decided by the model's slots connected alongside.
void AccountSettings::slotHideSelectiveSyncWidget()
{
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
}

// Rebuilds the notice about large folders from the journals of this account's folders. It keeps
// nothing between calls, so it can be called at any time, and it hides the notice if no undecided
// folder is left.
void AccountSettings::refreshSelectiveSyncStatus()
{
    _ui->bigFolderUi->setVisible(false);
    QString notSynced;
    QString grown;
    const QString separator = QStringLiteral(", ");
    const auto folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList undecided = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        QStringList blocked = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // Brings the list into sorted order for the repeated lookups below.
        blocked.sort();
        for (const QString &it : undecided) {
            QString name = it;
            if (name.endsWith(QLatin1Char('/')))
                name.chop(1);
            // The model is asked without the trailing slash. Only a name that has a row becomes a
            // link, since slotLinkActivated() could not find the others.
            const QModelIndex index = _model->indexForPath(folder, name);
            // Folder names come from the server: escaped whether or not they become links.
            const QString item = index.isValid() ? QStringLiteral("<a href=\"%1?folder=%2\">%1</a>")
                                                       .arg(Utility::escape(name), Utility::escape(folder->alias()))
                                                 : Utility::escape(name);
            // Undecided folders fall into two groups. One that is also on the block list was not
            // synced; one that is not on it is synced but has grown over the limit. With "Big/"
            // and "Old/" undecided and just "Big/" blocked, "Big" goes to the first text and "Old"
            // to the second.
            QString &target = SyncJournalDb::findPathInSelectiveSyncList(blocked, Utility::trailingSlashPath(it)) ? notSynced
                                                                                                                 : grown;
            if (!target.isEmpty())
                target += separator;
            target += item;
        }
    }

    const ConfigFile cfg;
    QString message;
    if (!notSynced.isEmpty()) {
        // The reason given depends on which checks are enabled: size alone when external storage
        // needs no confirmation, both when the size limit is on too, and external storage alone
        // otherwise.
        if (!cfg.confirmExternalStorage()) {
            message = tr("There are folders that were not synchronized because they are too big: ");
        } else if (cfg.newBigFolderSizeLimit().first) {
            message = tr("There are folders that were not synchronized because they are too big or external storages: ");
        } else {
            message = tr("There are folders that were not synchronized because they are external storages: ");
        }
        message += notSynced;
    }
    if (!grown.isEmpty()) {
        if (!message.isEmpty())
            message += QLatin1Char('\n');
        message += tr("There are folders that have grown in size beyond %1MB: %2")
                       .arg(QString::number(cfg.newBigFolderSizeLimit().second), grown);
    }
    _ui->selectiveSyncNotification->setText(message);
    _ui->bigFolderUi->setVisible(!message.isEmpty());
}

void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    // Brings back encrypted folders that were blocked while the keys were missing. If the keys are
    // still not there, the function returns early and stays connected, so the next finished
    // attempt calls it again.
    const AccountPtr account = _accountState->account();
    ClientSideEncryption *e2e = account->e2e();
    if (!e2e || !e2e->isInitialized())
        return;
    // The keys are available now, so the work is needed once and later signals are not wanted.
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
               &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);

    const auto folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        if (folder->accountState() != _accountState)
            continue;
        bool ok = false;
        const QStringList foldersToRemoveFromBlacklist =
            folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok);
        if (foldersToRemoveFromBlacklist.isEmpty())
            continue;
        QStringList blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (blackList.isEmpty())
            continue;
        const qsizetype sizeBefore = blackList.size();
        // With a block list of "A/" and "B/" and "B/" marked for return, the new list is "A/". If
        // no marked entry was on the list, its size is unchanged and the folder is skipped without
        // restarting its sync.
        for (const QString &path : foldersToRemoveFromBlacklist)
            blackList.removeAll(path);
        if (blackList.size() == sizeBefore)
            continue;
        // Every folder of the account gets its folders back, also those after a running one.
        if (folder->isSyncRunning())
            folderTerminateSyncAndUpdateBlackList(blackList, folder, foldersToRemoveFromBlacklist);
        else
            updateBlackListAndScheduleFolderSync(blackList, folder, foldersToRemoveFromBlacklist);
    }
}

void AccountSettings::folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, Folder *folder,
                                                            const QStringList &foldersToRemoveFromBlacklist)
{
    // Stops the running sync and updates the block list after it has ended, since a running sync
    // works with the old list. The alias serves as key for the waiting connection, so a second
    // request for the same folder is turned away while the first is pending.
    const QString alias = folder->alias();
    if (_pendingTerminations.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    QPointer<Folder> guard(folder);
    _pendingTerminations.insert(alias, connect(folder, &Folder::syncFinished, this,
                                               [this, alias, blackList, guard, foldersToRemoveFromBlacklist] {
                                                   // The connection is removed before the update.
                                                   // Otherwise the end of the sync scheduled by that
                                                   // update would call this handler again with an old
                                                   // list.
                                                   const auto it = _pendingTerminations.find(alias);
                                                   if (it != _pendingTerminations.end()) {
                                                       disconnect(it.value());
                                                       _pendingTerminations.erase(it);
                                                   }
                                                   if (guard)
                                                       updateBlackListAndScheduleFolderSync(blackList, guard,
                                                                                            foldersToRemoveFromBlacklist);
                                               }));
    // Stopping comes last, when the connection already exists, so the end of the sync cannot slip
    // by unnoticed.
    folder->slotTerminateSync();
}

// Stores the shortened block list and starts a sync that fetches the returned folders. It must not
// be called during a sync of the folder, which the two callers ensure.
void AccountSettings::updateBlackListAndScheduleFolderSync(const QStringList &blackList, Folder *folder,
                                                           const QStringList &foldersToRemoveFromBlacklist) const
{
    SyncJournalDb &journal = folder->journalDb();
    // The list of folders to return is cleared only if the block list was saved. After a failure
    // it remains and can be used at another attempt.
    if (!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList)
        || !journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, {})) {
        qCWarning(lcAccountSettings) << "Could not update the block list of" << folder->alias();
    }
    // Marks each returned folder so that the next sync asks the server about it again, as the
    // journal does not reflect contents that were left out so far.
    for (const QString &path : foldersToRemoveFromBlacklist)
        (void)journal.schedulePathForRemoteDiscovery(path.toUtf8());
    FolderMan::instance()->scheduleFolder(folder);
}

// ---------------------------------------------------------------------------------------------
// End-to-end encryption panel

void AccountSettings::setupE2eEncryption()
{
    // Prepares the encryption panel for a connected account. The callers run it once for each page
    // and guard it with _e2eSetupDone, as a second run would add the connections again.
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (!e2e)
        return;
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
            &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    // With the keys loaded already, the finished panel can be shown directly and no new attempt is
    // started.
    if (e2e->isInitialized()) {
        slotE2eEncryptionMnemonicReady();
        return;
    }
    setupE2eEncryptionMessage();
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this, e2e] {
        if (!e2e->getPublicKey().isNull()) {
            _ui->encryptionMessageLabel->setText(
                tr("End-to-end encryption has been initialized on this account with another device.<br>Enter the "
                   "unique mnemonic to have the encrypted folders synchronize on this device as well."));
        }
    });
    // This attempt starts by itself, so it may load existing keys but not create new ones.
    // Creating them is left to slotE2eEncryptionGenerateKeys(), which runs when the user asks for
    // it. The flag has to be set before initialize().
    _accountState->account()->setE2eEncryptionKeysGenerationAllowed(false);
    e2e->initialize(this);
}

void AccountSettings::setupE2eEncryptionMessage()
{
    // Prepares the panel for an account without keys and leaves it hidden.
    // checkClientSideEncryptionState() must follow to show it, as refreshE2eEncryptionMessage()
    // and forgetE2eEncryption() do.
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg"), palette()));
    setEncryptionPanelVisible(false);
    // With File Provider on, the text explains the limitation and no set-up button is added.
    if (isFileProviderModeOn()) {
        _ui->encryptionMessageLabel->setText(tr("The File Provider extension does not support end-to-end encryption yet."));
        return;
    }
    _ui->encryptionMessageLabel->setText(
        tr("This account supports end-to-end encryption, but it needs to be set up first."));
    QAction *action = addActionToEncryptionMessage(tr("Set up encryption"), QStringLiteral("setup_encryption"));
    // If the action existed already, it is returned instead of a new one. The unique connection
    // then keeps one click from starting the set-up twice.
    connect(action, &QAction::triggered, this, &AccountSettings::slotE2eEncryptionGenerateKeys, Qt::UniqueConnection);
}

// Shows the panel when the server offers encryption. It does not hide it in the opposite case, so
// hiding remains the task of the code that prepares the message.
void AccountSettings::checkClientSideEncryptionState()
{
    const bool available = _accountState->account()->capabilities().clientSideEncryptionAvailable();
    qCInfo(lcAccountSettings) << "Account" << _accountState->account()->displayName() << "Client Side Encryption"
                              << (available ? "true" : "false");
    if (available)
        setEncryptionPanelVisible(true);
}

// Needed when the File Provider mode changes, since text and button differ between the modes. The
// old set-up action is removed first, because in File Provider mode no new one takes its place.
// Once the keys are loaded, the panel no longer depends on the mode and is left alone.
void AccountSettings::refreshE2eEncryptionMessage()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (e2e && e2e->isInitialized())
        return;
    removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
    setupE2eEncryptionMessage();
    checkClientSideEncryptionState();
}

// Starts the set-up at the user's request. Unlike the automatic attempt in setupE2eEncryption(),
// it may generate keys and may ask for the mnemonic, and both permissions are given before
// initialize() is called. The outcome arrives in slotE2eEncryptionInitializationFinished().
void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if (!e2e)
        return;
    if (!ClientSideEncryption::isSupported()) {
        auto *box = new QMessageBox(QMessageBox::Information, tr("End-to-end encryption"),
                                    tr("This version of %1 cannot set up end-to-end encryption.")
                                        .arg(Theme::instance()->appNameGUI()),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
            &AccountSettings::slotE2eEncryptionInitializationFinished, Qt::UniqueConnection);
    _accountState->account()->setE2eEncryptionKeysGenerationAllowed(true);
    _accountState->account()->setAskUserForMnemonic(true);
    e2e->initialize(this);
}

void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    // Each attempt by the user connects this slot anew, so it is released after one result.
    // Automatic attempts therefore do not end up here.
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
               &AccountSettings::slotE2eEncryptionInitializationFinished);
    if (e2e->isInitialized()) {
        removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
        slotE2eEncryptionMnemonicReady();
        // The mnemonic is shown without being asked for only if it was created just now, as the
        // user has to write it down. When existing keys were unlocked, the user has typed it
        // already.
        if (isNewMnemonicGenerated)
            displayMnemonic(e2e->getMnemonic());
        Q_EMIT _accountState->account()->wantsFoldersSynced();
    }
    // Withdrawn after success and failure alike, so a later automatic attempt does not surprise
    // the user with a question.
    _accountState->account()->setAskUserForMnemonic(false);
}

// Sets the panel up for an account whose keys are loaded. Actions are found again by their
// identifier, so a repeated call leaves one button for each.
void AccountSettings::slotE2eEncryptionMnemonicReady()
{
    ClientSideEncryption *e2e = _accountState->account()->e2e();
    const AccountPtr account = _accountState->account();
    QAction *forget = addActionToEncryptionMessage(tr("Forget encryption setup"), QStringLiteral("forget_encryption"));
    connect(forget, &QAction::triggered, this, [this, account] { forgetEncryptionOnDeviceForAccount(account); },
            Qt::UniqueConnection);
    if (e2e->userCertificateNeedsMigration())
        slotE2eEncryptionCertificateNeedMigration();
    // The mnemonic may be missing even though the keys work, for example when it was not stored on
    // this device, and then there is nothing to display.
    if (!e2e->getMnemonic().isEmpty()) {
        QAction *show = addActionToEncryptionMessage(tr("Display mnemonic"), QStringLiteral("display_mnemonic"));
        connect(show, &QAction::triggered, this, [this, e2e] { displayMnemonic(e2e->getMnemonic()); }, Qt::UniqueConnection);
    }
    _ui->encryptionMessageLabel->setText(tr("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end "
                                            "encrypt any new files added to it."));
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/lock.svg"), palette()));
    setEncryptionPanelVisible(true);
}

void AccountSettings::slotE2eEncryptionCertificateNeedMigration()
{
    const AccountPtr account = _accountState->account();
    QAction *migrate = addActionToEncryptionMessage(tr("Migrate certificate to a new one"), QStringLiteral("migrate_certificate"));
    connect(migrate, &QAction::triggered, this, [this, account] { migrateCertificateForAccount(account); },
            Qt::UniqueConnection);
}

void AccountSettings::migrateCertificateForAccount(const AccountPtr &account)
{
    // actions() returns a copy of the list, so entries can be removed during the loop. They are
    // freed with deleteLater(), since this function runs from the triggered signal of one of them
    // and deleting it directly would destroy the sender during its own signal.
    const auto actions = _ui->encryptionMessage->actions();
    for (QAction *action : actions) {
        _ui->encryptionMessage->removeAction(action);
        action->deleteLater();
    }
    updateEncryptionMessageActions();
    account->e2e()->migrateCertificate();
    // The new certificate needs the same steps as a first set-up, including the permissions and
    // the handler for the result, so that path is used again.
    slotE2eEncryptionGenerateKeys();
}

void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &account) const
{
    // Asks and then waits for the answer in place, so the dialog can live on the stack. Nothing is
    // removed yet: on OK the encryption object forgets its data and its signal leads to
    // forgetE2eEncryption().
    QMessageBox dialog;
    dialog.setWindowTitle(tr("Forget the end-to-end encryption on this device"));
    dialog.setTextFormat(Qt::PlainText);
    dialog.setText(tr("Do you want to forget the end-to-end encryption settings for %1 on this device?").arg(account->davUser()));
    dialog.setInformativeText(tr("Forgetting end-to-end encryption will remove the sensitive data and all the encrypted "
                                 "files from this device.<br>However, the encrypted files will remain on the server "
                                 "and all your other devices, if configured."));
    dialog.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    dialog.setDefaultButton(QMessageBox::Ok);
    dialog.adjustSize();
    if (dialog.exec() != QMessageBox::Ok)
        return;
    ClientSideEncryption *e2e = account->e2e();
    // Connected before the call below, so the signal is received even if it is emitted straight
    // away.
    connect(e2e, &ClientSideEncryption::sensitiveDataForgotten, this, &AccountSettings::forgetE2eEncryption,
            Qt::UniqueConnection);
    e2e->forgetSensitiveData();
}

// Returns the panel to the state before the set-up. Actions, text and icon are cleared first, so
// nothing of the old state remains when the message for an account without keys is built.
void AccountSettings::forgetE2eEncryption()
{
    const auto actions = _ui->encryptionMessage->actions();
    for (QAction *action : actions) {
        _ui->encryptionMessage->removeAction(action);
        action->deleteLater();
    }
    updateEncryptionMessageActions();
    _ui->encryptionMessageLabel->setText(QString());
    setEncryptionMessageIcon({});
    setupE2eEncryptionMessage();
    checkClientSideEncryptionState();
    const AccountPtr account = _accountState->account();
    // The local copies of encrypted files are removed only after checking that the keys are really
    // gone. With keys still loaded, the files stay.
    if (!account->e2e()->isInitialized())
        FolderMan::instance()->removeE2eFiles(account);
}

// Shows the mnemonic in a read-only field and returns when the dialog is closed. The dialog lives
// on the stack and owns the widgets inside it, so nothing has to be freed.
void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    QDialog widget;
    widget.setObjectName(QStringLiteral("Dialog"));
    widget.setModal(false);
    widget.resize(588, 131);
    widget.setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    widget.setSizeGripEnabled(false);
    auto *gridLayout = new QGridLayout(&widget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    auto *verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(7);
    verticalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    auto *label = new QLabel(&widget);
    label->setObjectName(QStringLiteral("label"));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    verticalLayout->addWidget(label);
    verticalLayout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *textEdit = new QTextEdit(&widget);
    textEdit->setObjectName(QStringLiteral("mnemonicTextEdit"));
    textEdit->setReadOnly(true);
    textEdit->setAcceptRichText(false);
    textEdit->setLineWrapMode(QTextEdit::WidgetWidth);
    textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalLayout->addWidget(textEdit);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, &widget);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::accepted, &widget, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, &widget, &QDialog::reject);
    verticalLayout->addWidget(buttonBox);
    gridLayout->addLayout(verticalLayout, 0, 0);

    widget.setWindowTitle(tr("End-to-end encryption mnemonic"));
    label->setText(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words. "
                      "Please note it down and keep it safe. You will need it to set-up the synchronization of "
                      "encrypted folders on your other devices."));
    QFont monospace(QStringLiteral("Monospace"));
    // The style hint makes Qt choose another fixed-width font where the named one is not
    // installed.
    monospace.setStyleHint(QFont::TypeWriter);
    textEdit->setFont(monospace);
    textEdit->setText(mnemonic);
    textEdit->setStyleSheet(QStringLiteral("QTextEdit{ color: black; background: lightgrey; border-style: inset;}"));
    const QFontMetricsF fm(textEdit->font());
    // Leaves room for two lines of text: twice the frame, two line heights and twice the document
    // margin, rounded up. With a frame of 1, a line spacing of 17.3 and a margin of 4, that is 2 +
    // 34.6 + 8 = 44.6, so 45 pixels.
    textEdit->setFixedHeight(int(std::ceil(2 * textEdit->frameWidth() + 2 * fm.lineSpacing()
                                           + 2 * textEdit->document()->documentMargin())));
    textEdit->setFocus();
    // The whole text is selected, so it can be copied right away, and the centring below applies
    // to all of it.
    textEdit->selectAll();
    textEdit->setAlignment(Qt::AlignCenter);
    widget.resize(widget.size().expandedTo(widget.sizeHint()));
    widget.exec();
}

// Returns the action with this identifier or creates it. For an existing action the title passed
// in is not applied, so remove it first to change its text. Buttons are rebuilt only if an action
// was added.
QAction *AccountSettings::addActionToEncryptionMessage(const QString &actionTitle, const QString &actionId)
{
    const auto actions = _ui->encryptionMessage->actions();
    for (QAction *action : actions) {
        if (action->property(e2eActionIdProperty) == actionId)
            return action;
    }
    auto *action = new QAction(actionTitle, this);
    if (!actionId.isEmpty())
        action->setProperty(e2eActionIdProperty, actionId);
    _ui->encryptionMessage->addAction(action);
    updateEncryptionMessageActions();
    return action;
}

void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    // Stops at the first match, which is enough as identifiers are kept unique when actions are
    // added. An unknown identifier has no effect.
    const auto actions = _ui->encryptionMessage->actions();
    for (QAction *action : actions) {
        if (action->property(e2eActionIdProperty) == actionId) {
            _ui->encryptionMessage->removeAction(action);
            action->deleteLater();
            updateEncryptionMessageActions();
            return;
        }
    }
}

// Makes the row of buttons match the actions of the message widget. All old buttons are dropped
// and new ones created, which keeps their order equal to that of the actions. It has to be called
// after each change to the action list.
void AccountSettings::updateEncryptionMessageActions()
{
    QHBoxLayout *layout = _ui->encryptionMessageButtonsLayout;
    for (QPushButton *button : std::as_const(_encryptionMessageButtons)) {
        layout->removeWidget(button);
        // Deleted later and not at once, because the click on such a button may be what led to
        // this call.
        button->deleteLater();
    }
    _encryptionMessageButtons.clear();

    // Finds the stretch at the end of the row, or adds one if there is none yet. With the stretch
    // at 0 and two actions, the buttons go to 0 and 1 and the stretch moves to 2.
    int position = -1;
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->spacerItem()) {
            position = i;
            break;
        }
    }
    if (position < 0) {
        layout->addStretch(0);
        position = layout->count() - 1;
    }
    const auto actions = _ui->encryptionMessage->actions();
    for (QAction *action : actions) {
        auto *button = new QPushButton(_ui->encryptionMessage);
        // Copies what the action shows to its button. It runs once now and again whenever the
        // action changes, so code elsewhere can simply alter the action.
        const auto sync = [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        };
        sync();
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // The button is the context of this connection, so the connection ends with the button and
        // the lambda cannot touch a deleted one.
        connect(action, &QAction::changed, button, sync);
        layout->insertWidget(position++, button);
        _encryptionMessageButtons.insert(action, button);
    }
}

// An empty icon hides the label as well, so that no gap is left before the text. Other icons are
// drawn at the small icon size of the current style.
void AccountSettings::setEncryptionMessageIcon(const QIcon &icon)
{
    if (icon.isNull()) {
        _ui->encryptionMessageIcon->clear();
        _ui->encryptionMessageIcon->setVisible(false);
        return;
    }
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    _ui->encryptionMessageIcon->setPixmap(icon.pixmap(size, size, QIcon::Normal, QIcon::Off));
    _ui->encryptionMessageIcon->setVisible(true);
}

// Message and surrounding panel are switched together. Hiding the message alone would leave an
// empty panel on the page.
void AccountSettings::setEncryptionPanelVisible(bool visible)
{
    _ui->encryptionMessage->setVisible(visible);
    if (_encryptionPanel)
        _encryptionPanel->setVisible(visible);
}

// Checks one condition after another and explains the first that is not met in a box that waits
// for the user. Since other events run meanwhile, the entry passed in may be gone afterwards,
// which is why the caller keeps its own copies.
bool AccountSettings::canEncryptOrDecrypt(const FolderStatusModel::SubFolderInfo *folderInfo)
{
    // A folder without an identifier from the server has not been synced yet and cannot be
    // encrypted there. The text depends on whether the sync failed, had a problem or has just not
    // run.
    if (folderInfo->_serverFileId.isEmpty()) {
        const SyncResult::Status status = folderInfo->_syncFolder->syncResult().status();
        QMessageBox msgBox;
        if (status == SyncResult::Error) {
            msgBox.setText(tr("The folder has a sync error. Encryption of this folder will be possible once it has synced "
                              "successfully"));
        } else if (status == SyncResult::Problem) {
            msgBox.setText(tr("The folder has a minor sync problem. Encryption of this folder will be possible once it "
                              "has synced successfully"));
        } else {
            msgBox.setText(tr("Please wait for the folder to sync before trying to encrypt it."));
        }
        msgBox.exec();
        return false;
    }

    ClientSideEncryption *e2e = _accountState->account()->e2e();
    if ((!e2e || !e2e->isInitialized()) && !ClientSideEncryption::isSupported()) {
        QMessageBox msgBox;
        msgBox.setText(tr("You cannot encrypt this folder because this version of %1 cannot set up end-to-end encryption.")
                           .arg(Theme::instance()->appNameGUI()));
        msgBox.exec();
        return false;
    }
    // If the user agrees, the set-up is started, but the answer is still no: the keys become ready
    // later, and the folder has to be chosen again then.
    if (!e2e || !e2e->isInitialized()) {
        QMessageBox msgBox;
        msgBox.setText(tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on this "
                          "device.\nWould you like to do this now?"));
        msgBox.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        msgBox.setDefaultButton(QMessageBox::Ok);
        if (msgBox.exec() == QMessageBox::Ok)
            slotE2eEncryptionGenerateKeys();
        return false;
    }

    // Hidden files are contents too: encrypting would leave them behind unencrypted.
    const QDir folderPath(folderInfo->_syncFolder->path() + folderInfo->_relativePath);
    if (!folderPath.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty()) {
        QMessageBox msgBox;
        msgBox.setText(tr("You cannot encrypt a folder with contents, please remove the files.\nWait for the new "
                          "sync, then encrypt it."));
        msgBox.exec();
        return false;
    }
    return true;
}

void AccountSettings::slotMarkSubfolderEncrypted(const FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !folderInfo->_syncFolder)
        return;
    // The checks below may wait for the user, and the tree may be rebuilt meanwhile: keep copies.
    const QPointer<Folder> syncFolder = folderInfo->_syncFolder;
    const QString alias = syncFolder->alias();
    const QString path = folderInfo->_relativePath;
    const QByteArray fileId = folderInfo->_serverFileId;
    if (!canEncryptOrDecrypt(folderInfo) || !syncFolder)
        return;
    // Runs after the user has confirmed the warning, which does not block. It therefore holds
    // copies and looks the folder up again by its alias, as the folder may have been removed in
    // the meantime.
    const auto encryptFolder = [this, alias, path, fileId] {
        Folder *folder = FolderMan::instance()->folder(alias);
        if (!folder) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias << "does not exist anymore";
            QMessageBox::warning(nullptr, tr("Encryption failed"),
                                 tr("Could not encrypt folder because the folder does not exist anymore"));
            return;
        }
        const QString directory = Utility::noTrailingSlashPath(path);
        auto *job = new EncryptFolderJob(_accountState->account(), &folder->journalDb(), directory, directory,
                                         folder->remotePath(), fileId);
        job->setParent(this);
        // The job carries the folder and path along, so that slotEncryptFolderFinished() knows
        // which part of the tree to reload. The path keeps its original form here, while the job
        // itself gets it without the trailing slash.
        job->setProperty("folder", QVariant::fromValue(folder));
        job->setProperty("path", path);
        connect(job, &EncryptFolderJob::finished, this, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    };
    Folder *folder = syncFolder;
    // The Windows mode for virtual files gets a warning of its own, since encrypted files are not
    // downloaded there on demand. Both warnings continue with the same function.
    if (folder->virtualFilesEnabled() && folder->vfs() && folder->vfs()->mode() == Vfs::WindowsCfApi)
        showEnableE2eeWithVirtualFilesWarningDialog(encryptFolder);
    else
        showEnableE2eeWarningDialog(encryptFolder);
}

void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    // The job is taken from sender(), so this slot can only serve a job's finished signal.
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job)
        return;
    if (!job->errorString().isEmpty())
        Utility::showPlainTextWarning(nullptr, tr("Warning"), job->errorString());
    auto *folder = job->property("folder").value<Folder *>();
    // Reloads the children of the parent row, because the encrypted state is shown on the entry
    // itself and has to be fetched again. If the row has vanished, there is nothing to reload.
    const QModelIndex index = _model->indexForPath(folder, job->property("path").toString());
    if (index.isValid())
        _model->resetAndFetch(index.parent());
    job->deleteLater();
}

namespace {

// Common part of the two warnings below. The box is opened without blocking and frees itself, and
// the function passed in runs only if the user confirms.
void showE2eeWarning(const QString &text, const QString &informativeText, Qt::TextFormat format,
                     const std::function<void()> &onAccept)
{
    auto *box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(text);
    box->setTextFormat(format);
    box->setInformativeText(informativeText);
    box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    // The standard buttons keep their roles and just get clearer captions, so confirming still
    // emits accepted and cancelling does not.
    box->button(QMessageBox::Cancel)->setText(AccountSettings::tr("Do not encrypt folder"));
    box->button(QMessageBox::Ok)->setText(AccountSettings::tr("Encrypt folder"));
    QObject::connect(box, &QMessageBox::accepted, onAccept);
    box->open();
}

} // namespace

// The text contains bold markup, so rich text is requested explicitly.
void showEnableE2eeWarningDialog(const std::function<void()> &onAccept)
{
    showE2eeWarning(AccountSettings::tr("End-to-end Encryption"),
                    AccountSettings::tr("This will encrypt your folder and all files within it. These files will no "
                                        "longer be accessible without your encryption mnemonic key. \n<b>This process "
                                        "is not reversible. Are you sure you want to proceed?</b>"),
                    Qt::RichText, onAccept);
}

// The text has no markup, so the format is left for Qt to detect. It advises keeping the folder
// available locally.
void showEnableE2eeWithVirtualFilesWarningDialog(const std::function<void()> &onAccept)
{
    showE2eeWarning(AccountSettings::tr("End-to-end Encryption with Virtual Files"),
                    AccountSettings::tr("You seem to have the Virtual Files feature enabled on this folder. At the "
                                        "moment, it is not possible to implicitly download virtual files that are "
                                        "end-to-end encrypted. To get the best experience with virtual files and "
                                        "end-to-end encryption, make sure the encrypted folder is marked with \"Make "
                                        "always available locally\"."),
                    Qt::AutoText, onAccept);
}

} // namespace Vyn
