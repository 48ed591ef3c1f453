#include "accountsettings.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "systray.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/clientsideencryption.h"
#include "libsync/theme.h"

#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace Vyn {

Q_LOGGING_CATEGORY(lcAccountSettings, "holvane.gui.account.settings", QtInfoMsg)

namespace Ui {

struct AccountSettings
{
    QVBoxLayout *verticalLayout_2 = nullptr;
    QFrame *accountShortcutsPanel = nullptr;
    QGridLayout *accountShortcutsLayout = nullptr;
    QPushButton *activitiesShortcutButton = nullptr;
    QPushButton *searchShortcutButton = nullptr;
    QPushButton *userStatusShortcutButton = nullptr;
    QPushButton *assistantShortcutButton = nullptr;
    QFrame *syncFoldersPanel = nullptr;
    QVBoxLayout *syncFoldersPanelLayout = nullptr;
    QLabel *syncFoldersPanelTitle = nullptr;
    QWidget *syncFoldersPanelContents = nullptr;
    QVBoxLayout *syncFoldersLayout = nullptr;
    QFrame *accountStatusPanel = nullptr;
    QVBoxLayout *accountStatusLayout = nullptr;
    QLabel *connectLabel = nullptr;

    static QFrame *panel(QWidget *parent, const char *name)
    {
        auto *frame = new QFrame(parent);
        frame->setObjectName(QString::fromLatin1(name));
        frame->setFrameShape(QFrame::NoFrame);
        frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        frame->setAttribute(Qt::WA_StyledBackground, true);
        return frame;
    }

    static QPushButton *shortcut(QWidget *parent, const char *name)
    {
        auto *button = new QPushButton(parent);
        button->setObjectName(QString::fromLatin1(name));
        button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        return button;
    }

    void setupUi(QWidget *page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName(QStringLiteral("Vyn__AccountSettings"));
        verticalLayout_2 = new QVBoxLayout(page);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);
        verticalLayout_2->setSpacing(12);

        accountShortcutsPanel = panel(page, "accountShortcutsPanel");
        accountShortcutsLayout = new QGridLayout(accountShortcutsPanel);
        accountShortcutsLayout->setObjectName(QStringLiteral("accountShortcutsLayout"));
        activitiesShortcutButton = shortcut(accountShortcutsPanel, "activitiesShortcutButton");
        searchShortcutButton = shortcut(accountShortcutsPanel, "searchShortcutButton");
        userStatusShortcutButton = shortcut(accountShortcutsPanel, "userStatusShortcutButton");
        assistantShortcutButton = shortcut(accountShortcutsPanel, "assistantShortcutButton");
        accountShortcutsLayout->addWidget(activitiesShortcutButton, 0, 0);
        accountShortcutsLayout->addWidget(searchShortcutButton, 0, 1);
        accountShortcutsLayout->addWidget(userStatusShortcutButton, 1, 0);
        accountShortcutsLayout->addWidget(assistantShortcutButton, 1, 1);
        verticalLayout_2->addWidget(accountShortcutsPanel);

        syncFoldersPanel = panel(page, "syncFoldersPanel");
        syncFoldersPanelLayout = new QVBoxLayout(syncFoldersPanel);
        syncFoldersPanelLayout->setObjectName(QStringLiteral("syncFoldersPanelLayout"));
        syncFoldersPanelTitle = new QLabel(syncFoldersPanel);
        syncFoldersPanelTitle->setObjectName(QStringLiteral("syncFoldersPanelTitle"));
        QFont bold = syncFoldersPanelTitle->font();
        bold.setWeight(QFont::Bold);
        syncFoldersPanelTitle->setFont(bold);
        syncFoldersPanelLayout->addWidget(syncFoldersPanelTitle);
        syncFoldersPanelContents = new QWidget(syncFoldersPanel);
        syncFoldersPanelContents->setObjectName(QStringLiteral("syncFoldersPanelContents"));
        syncFoldersLayout = new QVBoxLayout(syncFoldersPanelContents);
        syncFoldersLayout->setObjectName(QStringLiteral("syncFoldersLayout"));
        syncFoldersLayout->setContentsMargins(0, 0, 0, 0);
        syncFoldersPanelLayout->addWidget(syncFoldersPanelContents);
        verticalLayout_2->addWidget(syncFoldersPanel);

        accountStatusPanel = panel(page, "accountStatusPanel");
        accountStatusLayout = new QVBoxLayout(accountStatusPanel);
        accountStatusLayout->setObjectName(QStringLiteral("accountStatusLayout"));
        connectLabel = new QLabel(accountStatusPanel);
        connectLabel->setObjectName(QStringLiteral("connectLabel"));
        connectLabel->setTextFormat(Qt::RichText);
        connectLabel->setWordWrap(true);
        connectLabel->setOpenExternalLinks(true);
        connectLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        accountStatusLayout->addWidget(connectLabel);
        verticalLayout_2->addWidget(accountStatusPanel);

        verticalLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

        using Owner = ::Vyn::AccountSettings;
        page->setWindowTitle(Owner::tr("Form"));
        activitiesShortcutButton->setText(Owner::tr("Activities"));
        searchShortcutButton->setText(Owner::tr("Search"));
        userStatusShortcutButton->setText(Owner::tr("Online status"));
        assistantShortcutButton->setText(Owner::tr("Assistant"));
        syncFoldersPanelTitle->setText(Owner::tr("Classic sync"));
    }
};

} // namespace Ui

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::AccountSettings>())
    , _accountState(accountState)
{
    _ui->setupUi(this);

    connect(_ui->activitiesShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showIssuesList(_accountState); });
    connect(_ui->searchShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showSearch(_accountState); });
    connect(_ui->userStatusShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showUserStatus(_accountState); });
    connect(_ui->assistantShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showAssistant(_accountState); });

    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    FolderMan *folderMan = FolderMan::instance();
    connect(folderMan, &FolderMan::folderListChanged, this, &AccountSettings::slotFoldersChanged);
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &AccountSettings::slotFoldersChanged);

    // The busy dialog is up exactly while the account looks for certificates on a USB token.
    if (ClientSideEncryption *e2e = _accountState->account()->e2e()) {
        connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, Systray::instance(),
                &Systray::createEncryptionTokenDiscoveryDialog);
        connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, Systray::instance(),
                &Systray::destroyEncryptionTokenDiscoveryDialog);
    }

    slotFoldersChanged();
    slotAccountStateChanged();
    customizeStyle();
}

AccountSettings::~AccountSettings() = default;

QSize AccountSettings::sizeHint() const
{
    return {720, QWidget::sizeHint().height()};
}

void AccountSettings::customizeStyle()
{
    slotAccountStateChanged();
}

void AccountSettings::slotStyleChanged()
{
    customizeStyle();
}

void AccountSettings::slotFoldersChanged()
{
    QLayoutItem *item = nullptr;
    while ((item = _ui->syncFoldersLayout->takeAt(0))) {
        delete item->widget();
        delete item;
    }
    int shown = 0;
    const auto folders = FolderMan::instance()->map();
    for (const Folder *folder : folders) {
        if (folder->accountState() != _accountState)
            continue;
        auto *row = new QLabel(_ui->syncFoldersPanelContents);
        row->setObjectName(QStringLiteral("folderRow_") + folder->alias());
        row->setTextFormat(Qt::RichText);
        row->setWordWrap(true);
        row->setText(tr("<b>%1</b><br/>%2 \u2192 %3")
                         .arg(Utility::escape(QDir(folder->cleanPath()).dirName()), Utility::escape(folder->shortGuiLocalPath()),
                              Utility::escape(folder->remotePathTrailingSlash())));
        _ui->syncFoldersLayout->addWidget(row);
        ++shown;
    }
    if (shown == 0) {
        auto *none = new QLabel(tr("No folder is synchronised with this account."), _ui->syncFoldersPanelContents);
        none->setObjectName(QStringLiteral("noFoldersLabel"));
        _ui->syncFoldersLayout->addWidget(none);
    }
    Q_EMIT folderChanged();
}

void AccountSettings::slotAccountStateChanged()
{
    const AccountPtr account = _accountState->account();
    const QString server = Utility::escape(account->url().toString(QUrl::RemovePassword));
    const QString serverLink = QStringLiteral("<a href=\"%1\">%2</a>").arg(server, server);
    QString user = account->davDisplayName();
    if (user.isEmpty())
        user = account->davUser();
    const QString serverWithUser = user.isEmpty() ? serverLink : tr("%1 as %2").arg(serverLink, Utility::escape(user));

    QString message;
    QStringList errors;
    switch (_accountState->state()) {
    case AccountState::SignedOut:
        message = tr("Signed out from %1.").arg(serverWithUser);
        break;
    case AccountState::Disconnected:
        message = tr("No %1 connection configured.").arg(Utility::escape(Theme::instance()->appNameGUI()));
        break;
    case AccountState::Connected:
        message = tr("Connected to %1.").arg(serverWithUser);
        break;
    case AccountState::ServiceUnavailable:
        message = tr("Server %1 is temporarily unavailable.").arg(serverLink);
        break;
    case AccountState::RedirectDetected:
        message = tr("Server %1 is currently being redirected, or your connection is behind a captive portal.").arg(serverLink);
        break;
    case AccountState::MaintenanceMode:
        message = tr("Server %1 is currently in maintenance mode.").arg(serverLink);
        break;
    case AccountState::NetworkError:
        message = tr("Unable to connect to %1.").arg(Utility::escape(Theme::instance()->appNameGUI()));
        errors = _accountState->connectionErrors();
        break;
    case AccountState::ConfigurationError:
        message = tr("Server configuration error: %1 at %2.").arg(Utility::escape(Theme::instance()->appNameGUI()), serverLink);
        errors = _accountState->connectionErrors();
        break;
    case AccountState::AskingCredentials:
        message = tr("Connecting to %1 \u2026").arg(serverWithUser);
        break;
    case AccountState::NeedToSignTermsOfService:
        message = tr("You need to accept the terms of service at %1.").arg(serverLink);
        break;
    }

    if (!errors.isEmpty()) {
        QString text = message + QStringLiteral("<br>") + errors.join(QStringLiteral("<br>"));
        Theme::replaceLinkColorString(text, QColor(0xc1, 0xc8, 0xe6));
        _ui->connectLabel->setText(text);
        _ui->connectLabel->setStyleSheet(QStringLiteral(
            "color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; border-style: solid; "
            "border-color: #aaaaaa;border-radius:5px;"));
    } else {
        Theme::instance()->replaceLinkColorStringBackgroundAware(message);
        _ui->connectLabel->setText(message);
        _ui->connectLabel->setStyleSheet(QString());
    }
    qCDebug(lcAccountSettings) << "Account status of" << account->displayName() << _accountState->state();
}

} // namespace Vyn
