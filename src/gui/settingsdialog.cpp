/*
 * Shows the settings window: a vertical tool bar of entries on the left and a stack of their pages
 * on the right. An exclusive action group ties them together; triggering an entry runs
 * slotSwitchPage, which looks up the page in _actionGroupWidgets. Account entries come and go with
 * AccountManager's signals, while the general pages are added once in the constructor.
 * _actionForAccount leads from an account to its entry, so that avatar and name changes find it.
 * Palette and style changes pass through changeEvent, which rebuilds the style sheets and tells
 * the pages.
 */
#include "settingsdialog.h"

#include "guiutility.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "advancedsettings.h"
#include "generalsettings.h"
#include "guiutility.h"
#include "infosettings.h"
#include "systray.h"
#include "userinfo.h"
#include "libsync/account.h"
#include "libsync/avatarjob.h"
#include "libsync/theme.h"
#include "macOS/nativetitlebar.h"
#include "tray/usermodel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleOptionToolButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QWindow>

namespace Vyn {

namespace {

// Names the dynamic property in which createActionWithIcon keeps an icon's source path, so that
// customizeStyle can create the icon again for a new palette.
const char iconPathProperty[] = "iconPath";

/// The stack takes its size from the page it shows, not from its largest page.
class CurrentPageSizeStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;

    [[nodiscard]] QSize sizeHint() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->sizeHint() : QFrame::sizeHint();
    }

    [[nodiscard]] QSize minimumSizeHint() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->minimumSizeHint() : QWidget::minimumSizeHint();
    }

    [[nodiscard]] bool hasHeightForWidth() const override
    {
        const QWidget *page = currentWidget();
        return page ? page->hasHeightForWidth() : QWidget::hasHeightForWidth();
    }

    [[nodiscard]] int heightForWidth(int width) const override
    {
        const QWidget *page = currentWidget();
        if (!page)
            return QWidget::heightForWidth(width);
        return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    }
};

/// A navigation entry's button: each line of its text starts two spaces in.
class SettingsNavigationButton : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    // Only the style option is changed, so the button and its action keep the plain text. A name
    // "Ann" above a host "example.org" is drawn with two spaces before each, and an empty text
    // stays empty.
    void initStyleOption(QStyleOptionToolButton *option) const override
    {
        QToolButton::initStyleOption(option);
        if (!option->text.isEmpty()) {
            option->text = QStringLiteral("  ") + option->text;
            option->text.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
        }
    }

    void paintEvent(QPaintEvent *event) override
    {
        Q_UNUSED(event)
        QStyleOptionToolButton option;
        initStyleOption(&option);
        QPainter painter(this);
        style()->drawComplexControl(QStyle::CC_ToolButton, &option, &painter, this);
    }
};

/// Gives every navigation entry a button of its own in the tool bar.
class ToolButtonAction : public QWidgetAction
{
public:
    ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
        : QWidgetAction(parent)
    {
        setText(text);
        setIcon(icon);
    }

protected:
    // The tool bar calls this for an action added to it. Through setDefaultAction the button takes
    // its text, icon and checked state from the action, and a click triggers the action. A parent
    // that is not a tool bar gets no widget of this kind.
    QWidget *createWidget(QWidget *parent) override
    {
        auto *toolBar = qobject_cast<QToolBar *>(parent);
        if (!toolBar)
            return nullptr;
        auto *button = new SettingsNavigationButton(parent);
        button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
        button->setDefaultAction(this);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        return button;
    }
};

// Both halves of the dialog scroll only vertically. The object name is what the style sheet in
// customizeStyle matches, and the unfilled viewport lets the background from that sheet show.
QScrollArea *makeScrollArea(QWidget *parent, const QString &name)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(name);
    area->setWidgetResizable(true);
    area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->viewport()->setAutoFillBackground(false);
    return area;
}

} // namespace

// The order matters: the group must be connected to slotSwitchPage before accounts are added,
// since accountAdded triggers its entry, and the accounts come before the fixed pages so that
// their entries stand at the top of the tool bar.
SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
{
    setupUi();

    auto *closeWindowAction = new QAction(this);
    closeWindowAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+W"), QKeySequence::NativeText));
    connect(closeWindowAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeWindowAction);

    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    _actionGroup = new QActionGroup(this);
    _actionGroup->setExclusive(true);
    connect(_actionGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    _pageStack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));

    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &accountState : accounts)
        accountAdded(accountState.data());

    _addAccountAction = createColorAwareAction(QStringLiteral(":/client/theme/add.svg"), Systray::tr("Add account"));
    _addAccountAction->setObjectName(QStringLiteral("settingsdialog_add_account"));
    // Neither checkable nor in the action group: a click opens the wizard without switching the
    // page or moving the highlight.
    _addAccountAction->setCheckable(false);
    connect(_addAccountAction, &QAction::triggered, this, [] { Q_EMIT Systray::instance()->openAccountWizard(); });
    _toolBar->addAction(_addAccountAction);
    // From now on accountAdded inserts new entries before this action; until here the anchor is
    // null and entries are simply appended.
    _accountActionsAnchor = _addAccountAction;
    updateAddAccountActionVisibility();

    auto *spacer = new QWidget;
    spacer->setFixedHeight(16);
    _toolBar->addWidget(spacer);

    addSettingsPage(QStringLiteral(":/client/theme/settings.svg"), tr("General"), new GeneralSettings(this), false);
    addSettingsPage(QStringLiteral(":/client/theme/advanced.svg"), tr("Advanced"), new AdvancedSettings(this), false);
    addSettingsPage(QStringLiteral(":/client/theme/info.svg"), tr("Info"), new InfoSettings(this), true);

    // accountAdded has just triggered each account in turn, which leaves the last one selected.
    // The first page is chosen once the event loop runs, which also gives a caller time to name
    // another through setInitialAccount.
    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    auto *showLogWindow = new QAction(this);
    showLogWindow->setShortcut(QKeySequence(QStringLiteral("F12")));
    addAction(showLogWindow);
    auto *showLogWindowToo = new QAction(this);
    showLogWindowToo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addAction(showLogWindowToo);
    connect(showLogWindow, &QAction::triggered, this, &SettingsDialog::toggleLogBrowser);
    connect(showLogWindowToo, &QAction::triggered, this, &SettingsDialog::toggleLogBrowser);

    customizeStyle();

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    adjustSize();

    // Centres the dialog in the usable area of the primary screen. For an area of 1920 by 1040 at
    // the origin and a dialog of 950 by 500, the corner is (959 - 474, 519 - 249) = (485, 270).
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        const QRect own = rect();
        move(available.center() - own.center());
    }
    // Comes last so that a saved geometry can replace the centred position.
    Utility::restoreGeometry(this);
}

SettingsDialog::~SettingsDialog() = default;

// Builds the two scroll areas. The object names set here are selectors in customizeStyle, and the
// tool bar's icon size and minimum width feed accountEntryWidth, so changing either changes where
// account names are cut.
void SettingsDialog::setupUi()
{
    setGeometry(0, 0, 950, 500);
    setMinimumSize(950, 500);
    auto *windowLayout = new QHBoxLayout(this);
    windowLayout->setContentsMargins(12, 12, 12, 12);
    windowLayout->setSpacing(12);

    QScrollArea *navigationScroll = makeScrollArea(this, QStringLiteral("settings_navigation_scroll"));
    auto *navigation = new QWidget(navigationScroll);
    navigation->setObjectName(QStringLiteral("settings_navigation"));
    // A plain QWidget draws a style sheet background only with this attribute.
    navigation->setAttribute(Qt::WA_StyledBackground, true);
    auto *navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);

    _toolBar = new QToolBar;
    _toolBar->setIconSize(QSize(32, 32));
    _toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _toolBar->setOrientation(Qt::Vertical);
    _toolBar->setMovable(false);
    _toolBar->setMinimumWidth(220);
    _toolBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    navigationLayout->addWidget(_toolBar);
    navigationLayout->addStretch(1);
    navigationScroll->setWidget(navigation);
    windowLayout->addWidget(navigationScroll, 0);

    QScrollArea *contentScroll = makeScrollArea(this, QStringLiteral("settings_content_scroll"));
    _pageStack = new CurrentPageSizeStackedWidget(contentScroll);
    _pageStack->setObjectName(QStringLiteral("settings_content"));
    contentScroll->setWidget(_pageStack);
    windowLayout->addWidget(contentScroll, 1);
}

QWidget *SettingsDialog::currentPage() const
{
    return _pageStack->currentWidget();
}

QAction *SettingsDialog::createActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath)
{
    auto *action = new ToolButtonAction(icon, text, this);
    action->setCheckable(true);
    if (!iconPath.isEmpty())
        action->setProperty(iconPathProperty, iconPath);
    return action;
}

QAction *SettingsDialog::createColorAwareAction(const QString &iconPath, const QString &text)
{
    return createActionWithIcon(Theme::createColorAwareIcon(iconPath, palette()), text, iconPath);
}

// Registers a page that is not tied to one account: its entry, the page and the mapping
// slotSwitchPage needs. The page's type decides which slotStyleChanged is connected;
// followsAccounts has an effect only for InfoSettings, whose update channels are then reloaded
// when accounts or capabilities change.
void SettingsDialog::addSettingsPage(const QString &iconPath, const QString &title, QWidget *page, bool followsAccounts)
{
    QAction *action = createColorAwareAction(iconPath, title);
    _actionGroup->addAction(action);
    _toolBar->addAction(action);
    page->setObjectName(QStringLiteral("settingsPage_") + title);
    _pageStack->addWidget(page);

    if (auto *general = qobject_cast<GeneralSettings *>(page)) {
        connect(this, &SettingsDialog::styleChanged, general, &GeneralSettings::slotStyleChanged);
    } else if (auto *advanced = qobject_cast<AdvancedSettings *>(page)) {
        connect(this, &SettingsDialog::styleChanged, advanced, &AdvancedSettings::slotStyleChanged);
    } else if (auto *info = qobject_cast<InfoSettings *>(page)) {
        connect(this, &SettingsDialog::styleChanged, info, &InfoSettings::slotStyleChanged);
        if (followsAccounts) {
            AccountManager *accountManager = AccountManager::instance();
            connect(accountManager, &AccountManager::accountAdded, info, &InfoSettings::loadUpdateChannelsList);
            connect(accountManager, &AccountManager::accountRemoved, info, &InfoSettings::loadUpdateChannelsList);
            connect(accountManager, &AccountManager::capabilitiesChanged, info, &InfoSettings::loadUpdateChannelsList);
        }
    }
    _actionGroupWidgets.insert(action, page);
}

int SettingsDialog::accountEntryWidth() const
{
    // The room beside the icon on a navigation button of the narrowest tool bar: its width less
    // the button's padding (12 on each side), the icon, the gap after the icon and the two spaces
    // each line starts with. A width taken from the tool bar's height, as it was before, came to
    // a few pixels while the bar was still empty, and the first account's name and server were
    // elided to nothing until its display name changed, which for an account that cannot reach
    // its server never happens.
    const QFontMetrics metrics{QFont()};
    // With a space 4 pixels wide and two spaces 8, this is 220 - 24 - 32 - 8 - 16 = 140 pixels.
    const int width = _toolBar->minimumWidth() - 2 * 12 - _toolBar->iconSize().width() - 2 * metrics.horizontalAdvance(QLatin1Char(' '))
        - 2 * metrics.horizontalAdvance(QStringLiteral("  "));
    // At least 1, because accountEntryIconText reads 0 or less as no limit and would stop
    // shortening the texts.
    return qMax(1, width);
}

// Builds the two-line label, name above host. The port appears only when the URL has one other
// than 80 or 443 (url.port() is -1 when absent), as in "example.org:8443", and is added before
// shortening so that it counts towards the width. Hosts lose their middle, names their end.
QString SettingsDialog::accountEntryIconText(const Account *account, int maxWidth)
{
    QString name = account->prettyName();
    const QUrl url = account->url();
    QString host = url.host(QUrl::FullyDecoded);
    const int port = url.port();
    if (port > 0 && port != 80 && port != 443)
        host += QLatin1Char(':') + QString::number(port);
    if (maxWidth > 0) {
        const QFontMetrics metrics{QFont()};
        host = metrics.elidedText(host, Qt::ElideMiddle, maxWidth);
        name = metrics.elidedText(name, Qt::ElideRight, maxWidth);
    }
    // Filling both places in one arg call keeps a "%2" inside a name from being replaced by the
    // host.
    return QStringLiteral("%1\n%2").arg(name, host);
}

// Creates the entry and page of an account, both for those known at start and for later ones. The
// page goes to the front of the stack, but only the tool bar's order is visible; lookups go
// through the maps and not through stack positions.
void SettingsDialog::accountAdded(AccountState *accountState)
{
    const AccountPtr account = accountState->account();
    const bool multi = Theme::instance()->multiAccount();
    const QString title = multi ? account->displayName() : tr("Account");

    QAction *action = createColorAwareAction(QStringLiteral(":/client/theme/account.svg"), title);
    if (multi) {
        action->setToolTip(Utility::asPlainText(account->displayName()));
        // The button shows the icon text, so the two-line label goes there while text() keeps the
        // plain name.
        action->setIconText(accountEntryIconText(account.data(), accountEntryWidth()));
    }
    if (_accountActionsAnchor) {
        _toolBar->insertAction(_accountActionsAnchor, action);
    } else {
        _toolBar->addAction(action);
    }

    auto *page = new AccountSettings(accountState, this);
    page->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    _pageStack->insertWidget(0, page);
    _actionGroup->addAction(action);
    _actionGroupWidgets.insert(action, page);
    _actionForAccount.insert(account.data(), action);

    // Group and maps must be filled before this point: updateAccountAvatar finds the entry through
    // _actionForAccount, and trigger() leads to slotSwitchPage, which looks the page up in
    // _actionGroupWidgets.
    updateAccountAvatar(account.data());
    action->trigger();

    connect(page, &AccountSettings::folderChanged, this, &SettingsDialog::folderChanged);
    connect(page, &AccountSettings::openFolderAlias, this, &SettingsDialog::openFolderAlias);
    connect(page, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    connect(page, &AccountSettings::showUserStatus, this, &SettingsDialog::showUserStatus);
    connect(page, &AccountSettings::showAssistant, this, &SettingsDialog::showAssistant);
    connect(page, &AccountSettings::showSearch, this, &SettingsDialog::showSearch);
    connect(account.data(), &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(account.data(), &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    connect(this, &SettingsDialog::styleChanged, page, &AccountSettings::slotStyleChanged);

    // The display name and avatar it stores reach the entry through the account's signals.
    auto *userInfo = new UserInfo(accountState, false, true, this);
    // Connected before the fetch starts; the object serves one fetch and then deletes itself, with
    // the dialog as its parent in the meantime.
    connect(userInfo, &UserInfo::fetchedLastInfo, userInfo, &QObject::deleteLater);
    userInfo->setActive(true);
    userInfo->slotFetchInfo();

    updateAddAccountActionVisibility();
}

// Looks for the account's page among all entries, skipping pages that are not AccountSettings. The
// erased iterator must not be advanced, hence the break right after it. With the last account gone
// the dialog hides.
void SettingsDialog::accountRemoved(AccountState *accountState)
{
    for (auto it = _actionGroupWidgets.begin(); it != _actionGroupWidgets.end(); ++it) {
        auto *page = qobject_cast<AccountSettings *>(it.value());
        if (!page || page->accountState() != accountState)
            continue;
        QAction *action = it.key();
        // Taken out of the tool bar first, so that the walk over the bar's actions in
        // showFirstPage does not find this entry.
        _toolBar->removeAction(action);
        if (_pageStack->currentWidget() == page)
            showFirstPage();
        action->deleteLater();
        page->deleteLater();
        _actionGroupWidgets.erase(it);
        break;
    }
    if (accountState->account())
        _actionForAccount.remove(accountState->account().data());
    // A removed account is never shown first.
    if (_accountToShowFirst == accountState)
        _accountToShowFirst = nullptr;

    updateAddAccountActionVisibility();
    if (AccountManager::instance()->accounts().isEmpty())
        hide();
}

// The constructor reaches this through accountAdded before the action exists, hence the null
// check. Whether another account may be added can change with the accounts, so adding and removing
// both call it.
void SettingsDialog::updateAddAccountActionVisibility()
{
    if (_addAccountAction)
        _addAccountAction->setVisible(Systray::instance()->enableAddAccount());
}

// A requested account goes first and is forgotten after one use, so later calls fall back to the
// top entry. Actions without a page, such as the add-account entry and the spacer, are passed
// over.
void SettingsDialog::showFirstPage()
{
    if (_accountToShowFirst) {
        showAccount(_accountToShowFirst);
        _accountToShowFirst = nullptr;
        return;
    }
    const auto actions = _toolBar->actions();
    for (QAction *action : actions) {
        if (_actionGroupWidgets.contains(action)) {
            action->trigger();
            return;
        }
    }
}

void SettingsDialog::showAccount(AccountState *accountState)
{
    if (!accountState || !accountState->account())
        return;
    if (QAction *action = _actionForAccount.value(accountState->account().data()))
        action->activate(QAction::Trigger);
}

// Takes effect at the next showFirstPage, normally the delayed one from the constructor, and does
// not switch the page by itself.
void SettingsDialog::setInitialAccount(AccountState *accountState)
{
    _accountToShowFirst = accountState;
}

// A negative result means that the user model has no such account; the callers below then do
// nothing.
int SettingsDialog::userIndexForAccount(AccountState *accountState) const
{
    return UserModel::instance()->findUserIdForAccount(accountState);
}

void SettingsDialog::showIssuesList(AccountState *accountState)
{
    const int row = userIndexForAccount(accountState);
    if (row < 0)
        return;
    UserModel::instance()->setCurrentUserId(row);
    Systray::instance()->showActivitiesWindow(row);
}

void SettingsDialog::showUserStatus(AccountState *accountState)
{
    const int row = userIndexForAccount(accountState);
    if (row >= 0)
        Systray::instance()->showUserStatusWindow(row);
}

void SettingsDialog::showAssistant(AccountState *accountState)
{
    const int row = userIndexForAccount(accountState);
    if (row >= 0)
        Systray::instance()->showAssistantWindow(row);
}

void SettingsDialog::showSearch(AccountState *accountState)
{
    const int row = userIndexForAccount(accountState);
    if (row >= 0)
        Systray::instance()->showSearchWindow(row);
}

// The stack's size hints come from its current page, so they change with it. updateGeometry
// announces this on the stack and on its parent, which is the scroll area's viewport.
void SettingsDialog::slotSwitchPage(QAction *action)
{
    _pageStack->setCurrentWidget(_actionGroupWidgets.value(action));
    _pageStack->updateGeometry();
    if (QWidget *parent = _pageStack->parentWidget())
        parent->updateGeometry();
    Q_EMIT currentPageChanged();
}

// Leaves the icon as it is while the account has no avatar, so the generic account icon stays
// until accountChangedAvatar brings one.
void SettingsDialog::updateAccountAvatar(const Account *account)
{
    if (!account)
        return;
    QAction *action = _actionForAccount.value(account);
    if (!action)
        return;
    const QImage avatar = account->avatar();
    if (avatar.isNull())
        return;
    action->setIcon(QIcon(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatar))));
}

void SettingsDialog::slotAccountAvatarChanged()
{
    updateAccountAvatar(qobject_cast<Account *>(sender()));
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    const auto *account = qobject_cast<Account *>(sender());
    if (!account)
        return;
    QAction *action = _actionForAccount.value(account);
    if (!action)
        return;
    // Both texts are needed: an icon text that was set explicitly no longer follows setText, so
    // the button would keep the old name.
    action->setText(account->displayName());
    action->setIconText(accountEntryIconText(account, accountEntryWidth()));
}

// Rebuilds both style sheets and the icons from the current palette. setStyleSheet causes
// StyleChange events, which bring changeEvent back here; the flag ends that recursion.
void SettingsDialog::customizeStyle()
{
    if (_styleUpdateInProgress)
        return;
    _styleUpdateInProgress = true;

    // The horizontal padding of 12 pixels is the 12 that accountEntryWidth subtracts for each
    // side; the two must stay equal.
    _toolBar->setStyleSheet(QStringLiteral(
        "QToolBar { background: transparent; margin: 0; padding: 0; border: none; spacing: 0; } "
        "QToolBar QToolButton { background: transparent; border: none; margin: 0; padding: 8px 12px; font-size: 14px; "
        "border-radius: 8px; } "
        "QToolBar QToolBarExtension { padding: 0; } "
        "QToolBar QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); }"));

    const QString windowColor = QGuiApplication::palette().color(QPalette::Window).name();
    const QString panelColor = Theme::instance()->settingsPanelColor(QGuiApplication::palette()).name();
    QColor separator = palette().color(QPalette::Mid);
    separator.setAlpha(48);
    const QString separatorColor = QStringLiteral("rgba(%1, %2, %3, %4)")
                                       .arg(separator.red())
                                       .arg(separator.green())
                                       .arg(separator.blue())
                                       .arg(separator.alpha());

    const QString styleTemplate = QStringLiteral(
        "#Settings { background: %3; border-radius: 0; }"
        "#settings_navigation_scroll { background: %2; border-radius: 12px; padding: 4px; }"
        "#settings_navigation { background: transparent; border: none; padding: 0px; }"
        "#settings_content, #settings_content_scroll { background: %3; border-radius: 12px; }"
        "#generalGroupBox, #fileProviderGroupBox, #notificationsGroupBox, #advancedGroupBox, #syncBehaviorGroupBox,"
        "#advancedActionsGroupBox, #aboutAndUpdatesGroupBox, #updatesGroupBox { background: %2; border: none; "
        "border-radius: 12px; margin: 0px; padding: 0px; }"
        "#accountShortcutsPanel, #accountStatusPanel, #encryptionPanel, #syncFoldersPanel,#fileProviderMaintenancePanel, "
        "#accountActionsPanel { background: %2; border: none; border-radius: 12px; margin: 0px; padding: 6px; }"
        "#generalGroupBox QLabel, #fileProviderGroupBox QLabel, #notificationsGroupBox QLabel, #advancedGroupBox QLabel,"
        "#syncBehaviorGroupBox QLabel, #advancedActionsGroupBox QLabel,#aboutAndUpdatesGroupBox QLabel, #updatesGroupBox "
        "QLabel { margin: 0px; padding: 0px; }"
        "#advancedGroupBox QSpinBox, #updatesGroupBox QComboBox { min-height: 18px; max-height: 20px; }"
        "#startupSeparator, #serverNotificationsSeparator, #chatNotificationsSeparator,#callNotificationsSeparator, "
        "#existingFolderLimitSeparator,#stopExistingFolderNowBigSyncSeparator, #remotePollIntervalSeparator,"
        "#moveFilesToTrashSeparator, #showInExplorerNavigationPaneSeparator,#updateControlsSeparator { color: %1; "
        "background: %1; border: none; min-height: 1px; max-height: 1px; }");
    // The arguments follow the place numbers: %1 is the separator, %2 the panels, %3 the window
    // and content background.
    setStyleSheet(styleTemplate.arg(separatorColor, panelColor, windowColor));

    QList<QAction *> actions = _actionGroup->actions();
    if (_addAccountAction)
        actions.append(_addAccountAction);
    for (QAction *action : std::as_const(actions)) {
        const QIcon icon = Theme::createColorAwareIcon(action->property(iconPathProperty).toString(), palette());
        action->setIcon(icon);
        if (auto *button = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action)))
            button->setIcon(icon);
    }

    _styleUpdateInProgress = false;
}

// windowHandle() is null until the native window exists, so calls before the first show do nothing
// and showEvent makes up for them.
void SettingsDialog::styleTitleBar()
{
    if (QWindow *window = windowHandle())
        styleNativeTitleBar(window, false, palette().color(QPalette::Window));
}

bool SettingsDialog::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    // QWidget::event does not hand this event type to changeEvent, so it is passed on here.
    if (event->type() == QEvent::ApplicationPaletteChange)
        changeEvent(event);
    return result;
}

void SettingsDialog::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        customizeStyle();
        Q_EMIT styleChanged();
        styleTitleBar();
        break;
    case QEvent::ActivationChange:
        // ActivationChange arrives both on becoming active and on ceasing to be; only the first is
        // reported.
        if (isActiveWindow())
            Q_EMIT onActivate();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    styleTitleBar();
}

void SettingsDialog::accept()
{
    Utility::saveGeometry(this);
    QDialog::accept();
}

// Closing the window or pressing Escape also ends here, because QDialog turns both into reject().
void SettingsDialog::reject()
{
    Utility::saveGeometry(this);
    QDialog::reject();
}

} // namespace Vyn
