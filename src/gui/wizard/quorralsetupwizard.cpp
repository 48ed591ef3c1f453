/*
 * Runs the account setup wizard in a QML window and tracks one wizard as the current one. The
 * static entry points raise or end a running wizard, then create a new one with startNew() and
 * open its window with createWindow(). Once the window is up, the controller's result, a hidden or
 * destroyed window and a changed File Provider mode all lead to finish(), which takes effect once.
 * A start that fails is ended by the entry point itself, with result 0.
 */
#include "quorralsetupwizard.h"

#include "accountmanager.h"
#include "folderman.h"
#include "macOS/fileprovidersettingscontroller.h"
#include "macOS/foregroundbackground.h"
#include "macOS/nativetitlebar.h"
#include "systray.h"
#include "wizard/accountwizardcontroller.h"

#include "libsync/theme.h"

#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QWidget>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcWizard, "holvane.gui.wizard", QtInfoMsg)

    const QUrl accountWizardWindowUrl(QStringLiteral("qrc:/qml/src/gui/wizard/qml/AccountWizardWindow.qml"));

    // Returned by reference so that callers can assign and clear it. The QPointer turns null by
    // itself when the wizard is destroyed, for instance together with its parent widget.
    QPointer<QuorralSetupWizard> &currentWizard()
    {
        static QPointer<QuorralSetupWizard> wizard;
        return wizard;
    }
}

QuorralSetupWizard::QuorralSetupWizard(QObject *parent)
    : QObject(parent)
{
    connect(Mac::FileProviderSettingsController::instance(), &Mac::FileProviderSettingsController::fileProviderModeEnabledChanged, this, [this] {
        if (currentWizard() != this || _finished)
            return;
        qCInfo(lcWizard) << "File Provider mode changed while the account wizard was open; cancelling the wizard.";
        finish(0);
    });
}

QuorralSetupWizard::~QuorralSetupWizard()
{
    // Covers a wizard destroyed without finish(), such as by its parent; after finish() the
    // pointer is already cleared.
    if (_window)
        _window->deleteLater();
}

QuorralSetupWizard *QuorralSetupWizard::current()
{
    return currentWizard();
}

QuorralSetupWizard *QuorralSetupWizard::startNew(QObject *receiver, const char *member, QWidget *parent)
{
    auto *wizard = new QuorralSetupWizard(parent);
    currentWizard() = wizard;
    // The slot comes as a string, hence the SIGNAL() form. Connecting before the window is created
    // lets the receiver hear of a failed start too.
    if (receiver)
        connect(wizard, SIGNAL(QuorralWizardDone(int)), receiver, member);
    FolderMan::instance()->setSyncEnabled(false);
    return wizard;
}

void QuorralSetupWizard::runWizard(QObject *receiver, const char *member, QWidget *parent, bool restart)
{
    if (currentWizard()) {
        if (!restart) {
            (void)bringWizardToFrontIfVisible();
            return;
        }
        // The old wizard's receiver runs inside this call, so it must come before startNew() turns
        // syncing off and registers the new wizard.
        currentWizard()->finish(0);
    }
    QuorralSetupWizard *wizard = startNew(receiver, member, parent);
    if (!wizard->startQmlWizard()) {
        Q_EMIT wizard->QuorralWizardDone(0);
        wizard->deleteLater();
        currentWizard().clear();
    }
}

void QuorralSetupWizard::runWizardForLoginFlow(QObject *receiver, const char *member, const QUrl &serverUrl, QWidget *parent)
{
    // The login link only serves the first account: once one exists, the call is ignored and a
    // running wizard is left alone.
    if (!AccountManager::instance()->accounts().isEmpty())
        return;
    if (currentWizard()) {
        qCInfo(lcWizard) << "Restarting existing setup wizard for URI login flow.";
        currentWizard()->finish(0);
    }
    QuorralSetupWizard *wizard = startNew(receiver, member, parent);
    if (!wizard->startQmlWizardForLoginFlow(serverUrl)) {
        Q_EMIT wizard->QuorralWizardDone(0);
        wizard->deleteLater();
        currentWizard().clear();
    }
}

bool QuorralSetupWizard::bringWizardToFrontIfVisible()
{
    QuorralSetupWizard *wizard = currentWizard();
    if (!wizard || !wizard->_window || wizard->_finished)
        return false;
    // A hidden window means the wizard is over, though the queued visibleChanged handler may not
    // have run yet, so it is ended here.
    if (!wizard->_window->isVisible()) {
        wizard->finish(0);
        return false;
    }
    wizard->_window->show();
    wizard->_window->raise();
    wizard->_window->requestActivate();
    return true;
}

bool QuorralSetupWizard::startQmlWizard()
{
    return createWindow(false, {});
}

bool QuorralSetupWizard::startQmlWizardForLoginFlow(const QUrl &serverUrl)
{
    return createWindow(true, serverUrl);
}

bool QuorralSetupWizard::createWindow(bool loginFlow, const QUrl &loginFlowServerUrl)
{
    QQmlApplicationEngine *engine = Systray::instance() ? Systray::instance()->trayEngine() : nullptr;
    if (!engine) {
        qCWarning(lcWizard) << "Cannot start QML account wizard without a QML engine.";
        return false;
    }
    _controller = new AccountWizardController(this);
    if (loginFlow) {
        if (!_controller->setServerUrlForLoginFlow(loginFlowServerUrl)) {
            qCWarning(lcWizard) << "Cannot start QML account wizard for URI login flow with an unconfigured server URL.";
            _controller->deleteLater();
            _controller = nullptr;
            return false;
        }
        _controller->submitServerUrl();
    }

    // The launcher hears of the end before the window's own handler closes the window, so that
    // the window's close does not end the wizard with 0 first.
    connect(_controller, &AccountWizardController::finished, this, &QuorralSetupWizard::finish);

    QQmlComponent component(engine, accountWizardWindowUrl, QQmlComponent::PreferSynchronous);
    QObject *created = component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(_controller)}});
    if (component.isError())
        qCWarning(lcWizard) << "Failed to load QML account wizard:" << component.errors();
    _window = qobject_cast<QQuickWindow *>(created);
    // Null covers both a failed load and a root object that is not a window; the latter exists and
    // has to be deleted.
    if (!_window) {
        if (created)
            created->deleteLater();
        _controller->deleteLater();
        _controller = nullptr;
        return false;
    }
    QQmlEngine::setObjectOwnership(_window, QQmlEngine::CppOwnership);
    _window->setIcon(Theme::instance()->applicationIcon());
    _window->installEventFilter(new ForegroundBackground(this));

    // Queued: the window's own handler of the controller's end closes it before the launcher
    // hears of that end (QML handlers run first), and the end must count, not the close.
    connect(
        _window, &QWindow::visibleChanged, this,
        [this](bool visible) {
            if (!visible)
                finish(0);
        },
        Qt::QueuedConnection);
    // Catches a window deleted from elsewhere. _window already reads null by then, so finish()
    // does not touch the dying object.
    connect(_window, &QObject::destroyed, this, [this] { finish(0); });

    qCInfo(lcWizard) << "Showing the account wizard";
    _window->show();
    _window->raise();
    _window->requestActivate();
    styleNativeTitleBar(_window, true);
    connect(_window, &QQuickWindow::colorChanged, this, [this] {
        if (_window)
            styleNativeTitleBar(_window, true);
    });
    return true;
}

void QuorralSetupWizard::finish(int result)
{
    if (_finished)
        return;
    // Set before anything else, because the receiver and the closing window can lead back here.
    // After finish(1), the finish(0) from the hidden window returns at the check above, and the
    // receiver gets only the 1.
    _finished = true;
    if (Systray::instance())
        Systray::instance()->setIsOpen(false);
    Q_EMIT QuorralWizardDone(result);
    if (_window) {
        _window->deleteLater();
        _window.clear();
    }
    // The receiver may have started another wizard during the signal: runWizard() with restart
    // calls finish(0) on this one, which returns at once, and startNew() registers the new one.
    // The comparison keeps that new entry.
    if (currentWizard() == this)
        currentWizard().clear();
    // Deferred because this can run inside a signal of the controller, which is a child of this
    // object and must outlive its own emit.
    deleteLater();
}

} // namespace Vyn
