/*
 * Presents the tray icon, its popup, notifications and the QML windows and dialogs of the
 * application. Windows are built from components on the engine made by setTrayEngine(); without
 * it, no window is created. A request usually runs the same way: check the user or folder, reuse a
 * window that is still known, otherwise load the component, create the object with its initial
 * properties and show it. Per-account windows are kept under the account id and leave their map
 * when destroyed. Placement goes through TrayWindowPlacement, fed with the screen under the
 * pointer and the icon's geometry.
 */
#include "systray.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "activity/activitylistmodel.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "hvtraypopup.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"
#include "macOS/foregroundbackground.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "systray_mac_common.h"
#include "systray_mac_usernotifications.h"
#include "traywindowplacement.h"
#include "tray/avatarimageprovider.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/syncstatussummary.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <memory>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace Vyn {

namespace {

Q_LOGGING_CATEGORY(lcSystray, "holvane.gui.systray", QtInfoMsg)

const QUrl activitiesWindowSource(QStringLiteral("qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml"));
const QUrl assistantWindowSource(QStringLiteral("qrc:/qml/src/gui/AssistantWindow.qml"));
const QUrl userStatusWindowSource(QStringLiteral("qrc:/qml/src/gui/UserStatusWindow.qml"));
const QUrl fileDetailsWindowSource(QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml"));
const QUrl fileActionsWindowSource(QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml"));
const QUrl callDialogSource(QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml"));
const QUrl editLocallyDialogSource(QStringLiteral("qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml"));
const QUrl tokenDiscoveryDialogSource(QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml"));
const QUrl resolveConflictsDialogSource(QStringLiteral("qrc:/qml/src/gui/ResolveConflictsDialog.qml"));
const QUrl governanceLabelsDialogSource(QStringLiteral("qrc:/qml/src/gui/GovernanceLabelsDialog.qml"));

// The search window is the type of a QML-only module, loaded by module and type name.
constexpr auto searchWindowModule = "com.holvane.desktopclient.search";
constexpr auto searchWindowModuleVersion = "254.0";
constexpr auto searchWindowType = "SearchWindow";

// Margin between a notification window and the screen edge beside a known status item.
constexpr int notificationSpacing = 20;

TrayWindowPlacement::Corner cornerFor(Systray::NotificationPosition position)
{
    switch (position) {
    case Systray::NotificationPosition::TopLeft:
        return TrayWindowPlacement::Corner::TopLeft;
    case Systray::NotificationPosition::TopRight:
        return TrayWindowPlacement::Corner::TopRight;
    case Systray::NotificationPosition::BottomLeft:
        return TrayWindowPlacement::Corner::BottomLeft;
    case Systray::NotificationPosition::BottomRight:
        return TrayWindowPlacement::Corner::BottomRight;
    case Systray::NotificationPosition::Default:
        break;
    }
    return TrayWindowPlacement::Corner::Default;
}

// Serves the log lines of the notification placement; the position itself is computed from the
// corner. An edge other than Bottom is reported as Top.
Systray::TaskBarPosition taskbarEdgeFor(Systray::NotificationPosition position)
{
    return TrayWindowPlacement::edgeFor(cornerFor(position)) == TrayWindowPlacement::Edge::Bottom
        ? Systray::TaskBarPosition::Bottom
        : Systray::TaskBarPosition::Top;
}

/// Left not right of right and top not below bottom: Qt's test of a usable rectangle.
bool isUsableGeometry(const QRect &rect)
{
    // QRect counts its last pixel as inside, so right is left + width - 1. An empty QRect() has
    // left 0 and right -1 and fails, while a rectangle of one pixel has left and right equal and
    // passes.
    return rect.left() <= rect.right() && rect.top() <= rect.bottom();
}

/// The account header of the per-account windows: avatar, name and server without its scheme.
QVariantMap accountHeader(const User *user, bool withAccentColor)
{
    QVariantMap header{
        {QStringLiteral("avatar"), user->avatarUrl()},
        {QStringLiteral("name"), user->name()},
        {QStringLiteral("server"), user->server(true)},
    };
    if (withAccentColor)
        header.insert(QStringLiteral("accentColor"), user->accentColor());
    return header;
}

// Used for new windows and for ones already open: show() alone would leave a visible window behind
// others, so it is raised too, and requestActivate() asks for the keyboard focus, which the window
// system may refuse.
void showRaiseActivate(QQuickWindow *window)
{
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace

// Created at the first call and not deleted here, so the destructor does not run by itself at
// program end. Code that the constructor calls must not call instance() again, because re-entering
// the initialisation of a local static is undefined behaviour.
Systray *Systray::instance()
{
    static Systray *tray = new Systray;
    return tray;
}

Systray::Systray()
{
    ActivityPresenter::setInstance(this);
    setUserNotificationCenterDelegate();
    checkNotificationAuth(MacNotificationAuthorizationOptions::Default);
    registerNotificationCategories(tr("Download"));

    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);
    // A new account opens the popup on it, once the hub is there. Accounts restored at start-up
    // arrive before, and a popup needs a status item to hang from.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, [this](AccountState *state) {
        connectAccount(state);
        if (_opensPopupForNewAccounts && isVisible())
            showTrayPopup();
    });
    // Windows are kept per account id: a removed account's windows would hold on to it (and
    // its timers), and come back for the next account that gets the same id.
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, [this](AccountState *accountState) {
        if (accountState && accountState->account())
            closeWindowsOfAccount(accountState->account()->id());
    });
    // Accounts that exist already send no accountAdded signal, so they are connected here, and the
    // popup stays closed for them.
    const auto accounts = AccountManager::instance()->accounts();
    for (const AccountStatePtr &state : accounts)
        connectAccount(state.data());
}

void Systray::closeWindowsOfAccount(const QString &accountId)
{
    // take() removes the entry before the window goes, and yields a null pointer for an id without
    // a window, so accounts with none, some or all of the three windows are handled alike.
    for (auto *windows : {&_activitiesWindows, &_assistantWindows, &_searchWindows}) {
        if (const QPointer<QQuickWindow> window = windows->take(accountId))
            destroyDialog(window);
    }
}

// UniqueConnection keeps one connection for an account that comes by twice, for example through
// the constructor's loop and through accountAdded; with two, one lock error would be shown twice.
// It needs a member function as the receiver and does not work with a lambda.
void Systray::connectAccount(AccountState *state)
{
    if (state && state->account())
        connect(state->account().data(), &Account::lockFileError, this, &Systray::showErrorMessageDialog, Qt::UniqueConnection);
}

Systray::~Systray()
{
    if (ActivityPresenter::instance() == this)
        ActivityPresenter::setInstance(nullptr);
}

void Systray::openSettingsWindow()
{
    Q_EMIT openSettings();
}

// --- the engine ----------------------------------------------------------------------------------

void Systray::setTrayEngine(QQmlApplicationEngine *engine)
{
    // Deleting a null pointer does nothing, so a call without an earlier engine needs no test. The
    // new engine is a child of the given one and goes away with it at the latest.
    delete _trayEngine;
    _trayEngine = new QQmlApplicationEngine(engine);
    // The engine keeps the pointer without owning the factory, which is why the factory is a
    // member: it has to live as long as the engine uses it.
    _trayEngine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    // addImportPath() puts a path at the front of the list, so the last one added here is searched
    // first and the directory beside the program last of the three.
    _trayEngine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    _trayEngine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    _trayEngine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine takes ownership of the providers, so nothing here deletes them. QML reaches each
    // one by the name given here, as the host part of an image URL.
    _trayEngine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
}

QQmlApplicationEngine *Systray::trayEngine() const
{
    return _trayEngine;
}

void Systray::showStatusItemNow()
{
    setVisible(true);
#if QT_CONFIG(xcb)
    // Qt sends its requests to the X server only when the event loop is about to wait; the
    // events queued for the first round of the loop can take a while.
    if (const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection())
        xcb_flush(x11->connection());
#endif
}

// Creates no object: it closes the popup if it is open and emits the tray icon's own activated()
// signal, so that the slots connected to it run as they do for a click, with Unknown as the
// reason.
void Systray::create()
{
    hideWindow();
    Q_EMIT activated(QSystemTrayIcon::Unknown);
}

// Returns a component that belongs to the caller, or null after logging the reason. Callers create
// their object right after the call, hence PreferSynchronous, which finishes loading before the
// constructor returns where it can. With logErrorList the list of separate errors follows the
// joined text.
QQmlComponent *Systray::loadComponent(const QUrl &source, bool logErrorList)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "No tray engine to load" << source;
        return nullptr;
    }
    auto *component = new QQmlComponent(_trayEngine, source, QQmlComponent::PreferSynchronous);
    if (component->isError()) {
        qCWarning(lcSystray) << component->errorString();
        if (logErrorList)
            qCWarning(lcSystray) << component->errors();
        delete component;
        return nullptr;
    }
    return component;
}

// --- the popup -----------------------------------------------------------------------------------

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

// Without a system tray the setting does not matter, as there is no icon to place windows by.
// Where this returns true, the positioning functions below leave the window alone and the window
// manager places it.
bool Systray::useNormalWindow() const
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return true;
    return ConfigFile().showMainDialogAsNormalWindow();
}

bool Systray::enableAddAccount() const
{
    return AccountManager::instance()->accounts().isEmpty();
}

void Systray::setIsOpen(bool isOpen)
{
    _isOpen = isOpen;
    Q_EMIT isOpenChanged();
}

// Opens the popup at the status item, or the settings where there is no tray; the position is not
// used. _isOpen changes after the platform code reports success, so a popup that could not be
// shown does not count as open and a later call tries again.
void Systray::showTrayPopup(WindowPosition position)
{
    Q_UNUSED(position)
    if (_isOpen)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        Q_EMIT openSettings();
        return;
    }
    // Called at the click on the status item: the pointer is where the user clicked.
    if (!showMacOSTrayPopup(geometry(), QCursor::pos()))
        return;
    _isOpen = true;
    Q_EMIT isOpenChanged();
    UserModel::instance()->fetchCurrentActivityModel();
}

void Systray::hideWindow()
{
    if (!_isOpen)
        return;
    hideMacOSTrayPopup();
    _isOpen = false;
    Q_EMIT isOpenChanged();
}

void Systray::showWindow(WindowPosition position)
{
    Q_UNUSED(position)
    Q_EMIT openSettings();
}

// The per-account windows call this once their user is checked, so a request with an invalid user
// leaves the popup open. It takes the same steps as hideWindow().
void Systray::closePopupForWindow()
{
    if (!_isOpen)
        return;
    hideMacOSTrayPopup();
    _isOpen = false;
    Q_EMIT isOpenChanged();
}

Systray::SyncControlState Systray::syncControlState() const
{
    const auto &folders = FolderMan::instance()->map();
    // Tested first: with no folders the count below is 0 and would read as nothing being paused.
    if (folders.isEmpty())
        return SyncControlState::Unavailable;
    // For three folders: 0 paused gives Pause, 3 give Resume, and 1 or 2 give PauseAndResume,
    // since both actions then have something to do.
    const auto paused = std::count_if(folders.cbegin(), folders.cend(), [](const Folder *folder) { return folder->syncPaused(); });
    if (paused == 0)
        return SyncControlState::Pause;
    if (paused == folders.size())
        return SyncControlState::Resume;
    return SyncControlState::PauseAndResume;
}

bool Systray::isActivitySurfaceVisible() const
{
    if (_isOpen || _isContextMenuVisible)
        return true;
    // A closed activities window may stay in the map until it is destroyed, so being listed is not
    // enough; it must exist and be visible.
    return std::any_of(_activitiesWindows.cbegin(), _activitiesWindows.cend(),
        [](const QPointer<QQuickWindow> &window) { return window && window->isVisible(); });
}

void Systray::setSyncIsPaused(bool syncIsPaused)
{
    const auto accounts = AccountManager::instance()->accounts();
    const auto &folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        // Folders whose account state is not, or no longer, listed by the AccountManager are left
        // as they are.
        const bool ofKnownAccount = std::any_of(accounts.cbegin(), accounts.cend(),
            [folder](const AccountStatePtr &accountState) { return accountState.data() == folder->accountState(); });
        if (!ofKnownAccount)
            continue;
        folder->setSyncPaused(syncIsPaused);
        if (syncIsPaused)
            folder->slotTerminateSync();
    }
}

void Systray::slotPauseAllFolders()
{
    setSyncIsPaused(true);
}

void Systray::slotUnpauseAllFolders()
{
    setSyncIsPaused(false);
}

// --- notifications -------------------------------------------------------------------------------

void Systray::showMessage(const QString &title, const QString &message, MessageIcon icon)
{
    // User notifications are preferred. The tray icon's own message is the fallback, shown for
    // 10000 ms, and the icon argument counts in that case alone.
    if (canOsXSendUserNotification()) {
        sendOsXUserNotification(title, message);
        return;
    }
    QSystemTrayIcon::showMessage(title, message, icon, 10000);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl)
{
    sendOsXUpdateNotification(title, message, webUrl);
}

void Systray::showMurmelMessage(const QString &title, const QString &message, const QString &token,
    const QString &replyTo, const AccountStatePtr &accountState)
{
    sendOsXMurmelNotification(title, message, token, replyTo, accountState);
}

// --- services for QML windows --------------------------------------------------------------------

void Systray::openUrlInBrowser(const QUrl &url)
{
    Utility::openBrowser(url);
}

QString Systray::richTextFromMarkdown(const QString &markdown) const
{
    return Utility::richTextFromMarkdown(markdown);
}

void Systray::openLocalFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // fromLocalFile() encodes the path, so characters such as '#' or '?' in a file name stay part
    // of the path instead of being read as parts of a URL.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        qCWarning(lcSystray) << "Could not open" << path;
}

void Systray::forceWindowInit(QQuickWindow *window) const
{
    if (!window)
        return;
    // show() creates the platform window that a fresh QWindow lacks; hiding it at once keeps it
    // from the user, and the level and the spaces can then be set on a window that exists.
    window->show();
    window->hide();
    setTrayWindowLevelAndVisibleOnAllSpaces(window);
}

void Systray::destroyDialog(QQuickWindow *window) const
{
    if (!window)
        return;
    // destroy() frees the platform window at once, so it vanishes now; the object itself goes when
    // control is back in the event loop, so code of the window that led here can still finish.
    window->destroy();
    window->deleteLater();
}

QScreen *Systray::currentScreen() const
{
    // screenAt() gives null where the pointer is on no screen, for example in a gap between
    // screens of different size; the primary screen then stands in. That can be null as well, and
    // the two functions below return an empty rectangle in that case.
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

QRect Systray::currentScreenRect() const
{
    const QScreen *screen = currentScreen();
    return screen ? screen->geometry() : QRect();
}

QRect Systray::currentAvailableScreenRect() const
{
    const QScreen *screen = currentScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QPoint Systray::calcTrayIconCenter() const
{
    const QRect trayGeometry = geometry();
    // An icon at x 100 to 123 and y 0 to 23 has its centre at (111, 11), as integer division drops
    // the half. Where the platform gives no geometry for the icon, the pointer stands in for it.
    if (isUsableGeometry(trayGeometry))
        return {(trayGeometry.left() + trayGeometry.right()) / 2, (trayGeometry.top() + trayGeometry.bottom()) / 2};
    return QCursor::pos(currentScreen());
}

QPoint Systray::computeNotificationReferencePoint(int spacing, NotificationPosition position) const
{
    const TrayWindowPlacement::Screen screen{currentScreenRect(), currentAvailableScreenRect()};
    const QPoint trayIconCenter = calcTrayIconCenter();
    qCDebug(lcSystray) << "screenRect:" << screen.available;
    qCDebug(lcSystray) << "taskbarScreenEdge:" << taskbarEdgeFor(position);
    qCDebug(lcSystray) << "trayIconCenter:" << trayIconCenter;
    return TrayWindowPlacement::notificationReferencePoint(screen, trayIconCenter, spacing, cornerFor(position));
}

QPoint Systray::computeNotificationPosition(int width, int height, int spacing, NotificationPosition position) const
{
    const TrayWindowPlacement::Screen screen{currentScreenRect(), currentAvailableScreenRect()};
    // Computed for the log below; the position does not depend on it but is worked out from the
    // same screen, icon centre, spacing and corner.
    const QPoint reference = computeNotificationReferencePoint(spacing, position);
    const QPoint topLeft = TrayWindowPlacement::notificationPosition(screen, calcTrayIconCenter(), QSize(width, height),
        spacing, cornerFor(position));
    qCDebug(lcSystray) << "taskbarScreenEdge:" << taskbarEdgeFor(position)
                       << "screenRect:" << screen.geometry << "windowRect (adjusted)" << QRect(topLeft, QSize(width, height))
                       << "referencePoint" << reference;
    return topLeft;
}

QRect Systray::computeWindowRect(int spacing, const QPoint &topLeft, const QPoint &bottomRight) const
{
    return TrayWindowPlacement::windowRectInside(currentScreenRect(), spacing, topLeft, bottomRight);
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (!window || useNormalWindow())
        return;
    window->setScreen(currentScreen());
    // Three cases: with a known icon TrayWindowPlacement picks the corner and keeps 20 pixels of
    // margin; GNOME without a known icon gets the top right corner without margin; elsewhere the
    // window is centred.
    if (isUsableGeometry(geometry())) {
        const QRect windowGeometry = window->geometry();
        window->setPosition(computeNotificationPosition(windowGeometry.width(), windowGeometry.height(),
            notificationSpacing, NotificationPosition::Default));
    } else if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1StringView("GNOME"))) {
        // XDG_CURRENT_DESKTOP can list several names joined by colons, such as ubuntu:GNOME, which
        // is why the test looks for GNOME inside the value.
        const QRect windowGeometry = window->geometry();
        window->setPosition(
            computeNotificationPosition(windowGeometry.width(), windowGeometry.height(), 0, NotificationPosition::TopRight));
    } else {
        positionWindowAtScreenCenter(window);
    }
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (!window || useNormalWindow())
        return;
    window->setScreen(currentScreen());
    const QRect available = currentAvailableScreenRect();
    window->setPosition(TrayWindowPlacement::centeredPosition(available, window->geometry().size()));
}

// --- per-account windows -------------------------------------------------------------------------

void Systray::setupStandaloneWindow(QQuickWindow *window)
{
    window->setIcon(Theme::instance()->applicationIcon());
    // The filter goes with the window it watches.
    window->installEventFilter(new ForegroundBackground(window));
    // The content cannot reach under the window manager's title bar here, so the title bar stays
    // the desktop's own and the window moves by it.
}

// Runs for new windows and for ones brought back, so a window that the user has moved returns to
// the centre of the screen under the pointer, unless useNormalWindow() switches placement off.
void Systray::raiseStandaloneWindow(QQuickWindow *window) const
{
    positionWindowAtScreenCenter(window);
    showRaiseActivate(window);
}

// Shows the activities of one account, in one window per account; a negative index means the
// current user. A second request finds the window by account id, loads its summary for the account
// again and raises it. Both ways end with a refresh of the activities.
void Systray::showActivitiesWindow(int userIndex)
{
    UserModel *users = UserModel::instance();
    if (userIndex < 0)
        userIndex = users->currentUserId();
    User *user = users->user(userIndex);
    if (!user) {
        qCWarning(lcSystray) << "Invalid user index for activities window:" << userIndex;
        return;
    }
    const AccountStatePtr accountState = user->accountState();
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open activities window without an account state";
        return;
    }
    closePopupForWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open activities window as no tray engine was available";
        return;
    }

    // The id is the key because it belongs to the account, while the user index is a row in the
    // model.
    const QString key = user->account()->id();
    if (QQuickWindow *window = _activitiesWindows.value(key)) {
        if (auto *summary = window->property("syncStatusModel").value<SyncStatusSummary *>())
            summary->loadForAccount(accountState);
        raiseStandaloneWindow(window);
        user->refreshActivities();
        return;
    }

    // Freed at the end of the function; the window created from it stays and belongs to the C++
    // side, so it has to be deleted explicitly.
    const std::unique_ptr<QQmlComponent> component(loadComponent(activitiesWindowSource, true));
    if (!component)
        return;

    // The tray object as parent keeps the summary alive independently of the window, so it must be
    // deleted explicitly: on the failure path below, or through the window's destroyed signal.
    auto *summary = new SyncStatusSummary(this);
    summary->loadForAccount(accountState);
    QObject *created = component->createWithInitialProperties({
        {QStringLiteral("account"), accountHeader(user, true)},
        {QStringLiteral("activityUser"), QVariant::fromValue(user)},
        {QStringLiteral("activityModel"), QVariant::fromValue(user->getActivityModel())},
        {QStringLiteral("syncStatusModel"), QVariant::fromValue(summary)},
    });
    auto *window = qobject_cast<QQuickWindow *>(created);
    // The cast gives null both when nothing was created and when the root element is not a window;
    // in the second case the object exists and is deleted here. The other per-account windows
    // follow the same pattern.
    if (!window) {
        qCWarning(lcSystray) << "Activities window resulted in creation of object that was not a window!";
        if (created)
            created->deleteLater();
        summary->deleteLater();
        return;
    }

    _activitiesWindows.insert(key, window);
    setupStandaloneWindow(window);
    // destroyed() arrives when the object is no longer a QQuickWindow, so the handler works with a
    // copy of the key and not with the window.
    connect(window, &QObject::destroyed, this, [this, key] { _activitiesWindows.remove(key); });
    connect(window, &QObject::destroyed, summary, &QObject::deleteLater);
    raiseStandaloneWindow(window);
    user->refreshActivities();
}

void Systray::showAssistantWindow(int userIndex)
{
    UserModel *users = UserModel::instance();
    if (userIndex < 0)
        userIndex = users->currentUserId();
    User *user = users->user(userIndex);
    if (!user || !user->isHvAssistantEnabled()) {
        qCWarning(lcSystray) << "Not opening assistant window for account without assistant support:" << userIndex;
        return;
    }
    closePopupForWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open assistant window as no tray engine was available";
        return;
    }

    const QString key = user->account()->id();
    if (QQuickWindow *window = _assistantWindows.value(key)) {
        raiseStandaloneWindow(window);
        return;
    }

    const std::unique_ptr<QQmlComponent> component(loadComponent(assistantWindowSource, true));
    if (!component)
        return;
    QObject *created = component->createWithInitialProperties({
        {QStringLiteral("userIndex"), userIndex},
        {QStringLiteral("currentUser"), QVariant::fromValue(user)},
    });
    auto *window = qobject_cast<QQuickWindow *>(created);
    if (!window) {
        qCWarning(lcSystray) << "Assistant window resulted in creation of object that was not a window!";
        if (created)
            created->deleteLater();
        return;
    }

    _assistantWindows.insert(key, window);
    setupStandaloneWindow(window);
    connect(window, &QObject::destroyed, this, [this, key] { _assistantWindows.remove(key); });
    raiseStandaloneWindow(window);
}

void Systray::showSearchWindow(int userIndex)
{
    UserModel *users = UserModel::instance();
    if (userIndex < 0)
        userIndex = users->currentUserId();
    User *user = users->user(userIndex);
    if (!user) {
        qCWarning(lcSystray) << "Invalid user index for search window:" << userIndex;
        return;
    }
    closePopupForWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open search window as no tray engine was available";
        return;
    }
    const AccountStatePtr accountState = user->accountState();
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open search window without an account state";
        return;
    }

    const QString key = user->account()->id();
    if (QQuickWindow *window = _searchWindows.value(key)) {
        raiseStandaloneWindow(window);
        return;
    }

    // A type of a QML-only module: the component imports the module and names the type.
    auto component = std::make_unique<QQmlComponent>(_trayEngine);
    // Builds a two-line QML source in memory: an import of the module with its version, then the
    // type name followed by {} for an object with default properties. loadComponent() takes a URL
    // and does not fit here.
    component->setData(QStringLiteral("import %1 %2\n%3 {}\n")
                           .arg(QLatin1StringView(searchWindowModule), QLatin1StringView(searchWindowModuleVersion),
                               QLatin1StringView(searchWindowType))
                           .toUtf8(),
        QUrl());
    if (component->isError()) {
        qCWarning(lcSystray) << component->errorString();
        qCWarning(lcSystray) << component->errors();
        return;
    }

    // Owned by the account state, so the results model goes with the account even while the window
    // is open; the connections below delete it earlier when the window goes.
    auto *model = new UnifiedSearchResultsListModel(accountState.data(), accountState.data());
    QObject *created = component->createWithInitialProperties({
        {QStringLiteral("account"), accountHeader(user, false)},
        {QStringLiteral("searchModel"), QVariant::fromValue(model)},
    });
    auto *window = qobject_cast<QQuickWindow *>(created);
    if (!window) {
        qCWarning(lcSystray) << "Search window resulted in creation of object that was not a window!";
        if (created)
            created->deleteLater();
        model->deleteLater();
        return;
    }

    _searchWindows.insert(key, window);
    setupStandaloneWindow(window);
    connect(window, &QObject::destroyed, this, [this, key] { _searchWindows.remove(key); });
    // The account state may have deleted the model by the time the window is hidden; the guard is
    // null then, where a plain pointer would dangle.
    const QPointer<UnifiedSearchResultsListModel> guardedModel(model);
    connect(window, &QObject::destroyed, model, &QObject::deleteLater);
    // A closed search window is gone with its results; the next one starts empty.
    connect(window, &QWindow::visibleChanged, window, [window, guardedModel](bool visible) {
        if (visible)
            return;
        if (guardedModel)
            guardedModel->deleteLater();
        window->deleteLater();
    });
    // When the account state goes, close() hides the window, and the handler above then deletes
    // it.
    connect(accountState.data(), &QObject::destroyed, window, &QWindow::close);
    raiseStandaloneWindow(window);
}

// One window serves all accounts, so it is kept in a single pointer and not by account id. A
// negative index is refused here instead of standing for the current user, and so is an account
// that is not connected or whose server has no user status.
void Systray::showUserStatusWindow(int userIndex)
{
    UserModel *users = UserModel::instance();
    if (userIndex < 0 || userIndex >= users->rowCount()) {
        qCWarning(lcSystray) << "Invalid user index for user status window:" << userIndex;
        return;
    }
    if (!users->isUserConnected(userIndex)
        || !users->data(users->index(userIndex), UserModel::ServerHasUserStatusRole).toBool()) {
        qCDebug(lcSystray) << "Not opening user status window for disconnected or unsupported account:" << userIndex;
        return;
    }
    closePopupForWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open user status window as no tray engine was available";
        return;
    }

    if (_userStatusWindow) {
        // The open window is switched to the requested account through its property before it is
        // raised.
        _userStatusWindow->setProperty("userIndex", userIndex);
        raiseStandaloneWindow(_userStatusWindow);
        return;
    }

    const std::unique_ptr<QQmlComponent> component(loadComponent(userStatusWindowSource, true));
    if (!component)
        return;
    QObject *created = component->createWithInitialProperties({{QStringLiteral("userIndex"), userIndex}});
    auto *window = qobject_cast<QQuickWindow *>(created);
    if (!window) {
        qCWarning(lcSystray) << "User status window resulted in creation of object that was not a window!";
        if (created)
            created->deleteLater();
        return;
    }

    _userStatusWindow = window;
    setupStandaloneWindow(window);
    connect(window, &QObject::destroyed, this, [this] { _userStatusWindow.clear(); });
    raiseStandaloneWindow(window);
}

// --- file windows --------------------------------------------------------------------------------

bool Systray::raiseDialogs()
{
    return raiseFileDetailDialogs();
}

// Tidies the list while walking it: entries whose window is gone are dropped, hidden windows are
// destroyed, and windows for another path are forgotten. The result is therefore true when a
// matching visible window was raised. With visible windows for two files and a hidden one for a
// third, asking for the third destroys that one, forgets the two and returns false, so that
// createFileDetailsDialog() makes a new one.
bool Systray::raiseFileDetailDialogs(const QString &localPath)
{
    if (_fileDetailsDialogs.isEmpty())
        return false;

    for (auto it = _fileDetailsDialogs.begin(); it != _fileDetailsDialogs.end();) {
        QQuickWindow *window = *it;
        if (!window) {
            it = _fileDetailsDialogs.erase(it);
            continue;
        }
        if (!window->isVisible()) {
            // A dialog that the user closed is just hidden, so this is where it is finally
            // released.
            window->destroy();
            window->deleteLater();
            it = _fileDetailsDialogs.erase(it);
            continue;
        }
        if (!localPath.isEmpty() && window->property("localPath").toString() != localPath) {
            // Left open, but no longer brought forward with the others.
            it = _fileDetailsDialogs.erase(it);
            continue;
        }
        showRaiseActivate(window);
        ++it;
    }
    return !_fileDetailsDialogs.isEmpty();
}

void Systray::createFileDetailsDialog(const QString &localPath)
{
    if (raiseFileDetailDialogs(localPath)) {
        qCDebug(lcSystray) << "Reopening an existing file details dialog for " << localPath;
        return;
    }
    qCDebug(lcSystray) << "Opening new file details dialog for " << localPath;
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "as no tray engine was available";
        return;
    }
    const Folder *folder = FolderMan::instance()->folderForPath(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "no responsible folder found";
        return;
    }

    const std::unique_ptr<QQmlComponent> component(loadComponent(fileDetailsWindowSource, false));
    if (!component)
        return;
    QObject *created = component->createWithInitialProperties({
        {QStringLiteral("accountState"), QVariant::fromValue(folder->accountState())},
        {QStringLiteral("localPath"), localPath},
    });
    auto *window = qobject_cast<QQuickWindow *>(created);
    if (!window) {
        qCWarning(lcSystray) << "File details dialog window resulted in creation of object that was not a window!";
        if (created)
            created->deleteLater();
        return;
    }
    _fileDetailsDialogs.append(window);
    showRaiseActivate(window);
}

bool Systray::hasWindow(FileManagerWindow window)
{
    QUrl source;
    switch (window) {
    case FileManagerWindow::FileDetails:
        source = fileDetailsWindowSource;
        break;
    case FileManagerWindow::FileActions:
        source = fileActionsWindowSource;
        break;
    case FileManagerWindow::GovernanceLabels:
        source = governanceLabelsDialogSource;
        break;
    }
    // For qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml the path part starts at /qml, and the
    // colon in front turns it into the resource path that QFileInfo reads. This tells whether the
    // QML file is built in without loading it.
    return QFileInfo::exists(QLatin1Char(':') + source.path());
}

void Systray::createShareDialog(const QString &localPath)
{
    // The dialog has to exist first, because the signal reaches the slots connected at that moment
    // and a dialog created later would miss it.
    createFileDetailsDialog(localPath);
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file details dialog for " << localPath;
    createFileDetailsDialog(localPath);
    Q_EMIT showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::showFileActionsDialog(const QString &localPath)
{
    createFileActionsDialog(localPath);
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file actions view in tray for " << localPath;
    createFileActionsDialog(localPath);
}

void Systray::slotShowFileProviderFileActionsDialog(const QString &fileId, const QString &localPath,
    const QString &remoteItemPath, const QString &fileProviderDomainIdentifier)
{
    createFileProviderFileActionsDialog(fileId, localPath, remoteItemPath, fileProviderDomainIdentifier);
}

void Systray::createFileActionsDialog(const QString &localPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "as no tray engine was available";
        return;
    }
    const Folder *folder = FolderMan::instance()->folderForPath(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no responsible folder found";
        return;
    }
    createFileActionsDialogWithAccountState(localPath, folder->accountState(), QString(), QString());
}

void Systray::createFileProviderFileActionsDialog(const QString &fileId, const QString &localPath,
    const QString &remoteItemPath, const QString &fileProviderDomainIdentifier)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "as no tray engine was available";
        return;
    }
    // The account is found by the domain identifier and not through a sync folder, so the local
    // path need not lie in one.
    const AccountStatePtr accountState =
        AccountManager::instance()->accountFromFileProviderDomainIdentifier(fileProviderDomainIdentifier);
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath
                             << "no account found for domain identifier" << fileProviderDomainIdentifier;
        return;
    }
    createFileActionsDialogWithAccountState(localPath, accountState.data(), fileId, remoteItemPath);
}

// Both routes to the file actions end here. The window is not remembered, so each call opens a new
// one, also for the same file.
void Systray::createFileActionsDialogWithAccountState(const QString &localPath, AccountState *accountState,
    const QString &fileId, const QString &remoteItemPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "as no tray engine was available";
        return;
    }
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no account state provided";
        return;
    }
    const std::unique_ptr<QQmlComponent> component(loadComponent(fileActionsWindowSource, true));
    if (!component)
        return;
    QObject *created = component->createWithInitialProperties({
        {QStringLiteral("accountState"), QVariant::fromValue(accountState)},
        {QStringLiteral("fileId"), fileId},
        {QStringLiteral("remoteItemPath"), remoteItemPath},
        {QStringLiteral("shortLocalPath"), QFileInfo(localPath).fileName()},
        {QStringLiteral("localPath"), localPath},
    });
    auto *window = qobject_cast<QQuickWindow *>(created);
    if (!window) {
        qCWarning(lcSystray) << "File Actions dialog window resulted in creation of object that was not a window!";
        if (created)
            created->deleteLater();
        return;
    }
    showRaiseActivate(window);
}

// --- dialogs -------------------------------------------------------------------------------------

void Systray::createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification.id
                       << "with text: " << callNotification.subject;
    // A call is announced once: its id stays in the set, so the same notification coming in again
    // opens no second dialog.
    if (!_trayEngine || _notifiedCallIds.contains(callNotification.id))
        return;

    const MurmelNotificationData &murmel = callNotification.murmelNotificationData;
    const QVariantMap murmelNotificationData{
        {QStringLiteral("conversationToken"), murmel.conversationToken},
        {QStringLiteral("messageId"), murmel.messageId},
        {QStringLiteral("messageSent"), murmel.messageSent},
        {QStringLiteral("userAvatar"), murmel.userAvatar},
    };
    QVariantList links;
    for (const ActivityLink &link : callNotification.links) {
        links.append(QVariantMap{
            {QStringLiteral("imageSource"), link.imageSource},
            {QStringLiteral("imageSourceHovered"), link.imageSourceHovered},
            {QStringLiteral("label"), link.label},
            {QStringLiteral("link"), link.link},
            {QStringLiteral("primary"), link.primary},
            // A string, so that QML can compare it.
            {QStringLiteral("verb"), QString::fromLatin1(link.verb)},
        });
    }

    const std::unique_ptr<QQmlComponent> component(loadComponent(callDialogSource, false));
    if (!component)
        return;
    // The dialog shows, places and rings by itself once it is complete.
    component->createWithInitialProperties({
        {QStringLiteral("accountState"), QVariant::fromValue(accountState.data())},
        {QStringLiteral("murmelNotificationData"), murmelNotificationData},
        {QStringLiteral("links"), links},
        {QStringLiteral("subject"), callNotification.subject},
        {QStringLiteral("link"), callNotification.link},
    });
    // Marked after the component has loaded, so a failed load leaves the id free for another
    // attempt.
    _notifiedCallIds.insert(callNotification.id);
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    // One dialog at a time: while it is open, a request for another file name changes nothing.
    if (_editLocallyLoadingDialog)
        return;
    qCDebug(lcSystray) << "Opening a file local editing dialog...";
    const std::unique_ptr<QQmlComponent> component(loadComponent(editLocallyDialogSource, false));
    if (!component)
        return;
    _editLocallyLoadingDialog = component->createWithInitialProperties({{QStringLiteral("fileName"), fileName}});
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (!_editLocallyLoadingDialog)
        return;
    qCDebug(lcSystray) << "Closing a file local editing dialog...";
    _editLocallyLoadingDialog->deleteLater();
    // Cleared at once, because the object lives until the event loop deletes it and a new request
    // in between would find the old dialog and open none.
    _editLocallyLoadingDialog.clear();
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
    if (_tokenDiscoveryDialog)
        return;
    qCDebug(lcSystray) << "Opening an encryption token discovery dialog...";
    const std::unique_ptr<QQmlComponent> component(loadComponent(tokenDiscoveryDialogSource, false));
    if (!component)
        return;
    _tokenDiscoveryDialog = component->create();
}

void Systray::destroyEncryptionTokenDiscoveryDialog()
{
    if (!_tokenDiscoveryDialog)
        return;
    qCDebug(lcSystray) << "Closing an encryption token discovery dialog...";
    _tokenDiscoveryDialog->deleteLater();
    _tokenDiscoveryDialog.clear();
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    const std::unique_ptr<QQmlComponent> component(loadComponent(resolveConflictsDialogSource, false));
    if (!component)
        return;
    QObject *created = component->createWithInitialProperties({{QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts)}});
    if (!created)
        return;
    // No member keeps this dialog. The application object as parent deletes it at the end of the
    // program at the latest, and each call makes a new one.
    created->setParent(QCoreApplication::instance());
    if (auto *window = qobject_cast<QQuickWindow *>(created))
        showRaiseActivate(window);
}

void Systray::createGovernanceLabelsDialog(const AccountPtr &account, const QString &fileName, const QString &fileId)
{
    const std::unique_ptr<QQmlComponent> component(loadComponent(governanceLabelsDialogSource, false));
    if (!component)
        return;
    QObject *created = component->createWithInitialProperties({
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("account"), QVariant::fromValue(account)},
        {QStringLiteral("fileId"), fileId},
    });
    if (!created)
        return;
    // Owned by the application as the conflicts dialog is, so several label dialogs can be open
    // side by side.
    created->setParent(QCoreApplication::instance());
    if (auto *window = qobject_cast<QQuickWindow *>(created))
        showRaiseActivate(window);
}

} // namespace Vyn
