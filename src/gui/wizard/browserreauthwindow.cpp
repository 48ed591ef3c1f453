/*
 * Hosts the re-login page in a QML window and ties it to a BrowserReAuthController. The
 * constructor builds both, and show() displays the window before it starts the login. The
 * controller's outcome is passed on as this object's own signal, and a queued close() then closes
 * the window and schedules deletion.
 */
#include "browserreauthwindow.h"

#include "browserreauthcontroller.h"
#include "macOS/foregroundbackground.h"
#include "macOS/nativetitlebar.h"
#include "systray.h"

#include "libsync/theme.h"

#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QTimer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcBrowserReAuthWindow, "holvane.gui.browserreauthwindow", QtInfoMsg)

    const QUrl browserReAuthWindowUrl(QStringLiteral("qrc:/qml/src/gui/wizard/qml/BrowserReAuthWindow.qml"));
}

BrowserReAuthWindow::BrowserReAuthWindow(Account *account, QObject *parent)
    : ReAuthPrompt(parent)
    , _controller(new BrowserReAuthController(account, this))
{
    connect(_controller, &BrowserReAuthController::credentialsReady, this, &BrowserReAuthWindow::credentialsReady);
    connect(_controller, &BrowserReAuthController::cancelled, this, &BrowserReAuthWindow::cancelled);
    // Closing waits until the receivers of either outcome have run.
    connect(this, &BrowserReAuthWindow::credentialsReady, this, &BrowserReAuthWindow::close, Qt::QueuedConnection);
    connect(this, &BrowserReAuthWindow::cancelled, this, &BrowserReAuthWindow::close, Qt::QueuedConnection);

    QQmlApplicationEngine *engine = Systray::instance() ? Systray::instance()->trayEngine() : nullptr;
    if (!engine) {
        qCWarning(lcBrowserReAuthWindow) << "Cannot start browser re-authentication without a QML engine.";
        // A constructor cannot return failure, so the flag lets show() report cancelled instead.
        // The connections made above already exist, so close() still follows and deletes this
        // object.
        _loadFailed = true;
        return;
    }
    QQmlComponent component(engine, browserReAuthWindowUrl, QQmlComponent::PreferSynchronous);
    QObject *created = component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(_controller)}});
    if (component.isError())
        qCWarning(lcBrowserReAuthWindow) << "Failed to load QML browser re-authentication window:" << component.errors();
    _window = qobject_cast<QQuickWindow *>(created);
    if (!_window) {
        if (created)
            created->deleteLater();
        _loadFailed = true;
        return;
    }
    QQmlEngine::setObjectOwnership(_window, QQmlEngine::CppOwnership);
    // The cast is needed because QWindow::setParent() hides the QObject one and takes a window.
    // The object parent set here governs lifetime only.
    static_cast<QObject *>(_window.data())->setParent(this);
    _window->setIcon(Theme::instance()->applicationIcon());
    _window->installEventFilter(new ForegroundBackground(this));
    styleNativeTitleBar(_window, true);
    connect(_window, &QQuickWindow::colorChanged, this, [this] {
        if (_window)
            styleNativeTitleBar(_window, true);
    });
    // Coming back from the browser usually activates this window, so the login is checked at once.
    // Before start() there is no flow and pollNow() does nothing.
    connect(_window, &QWindow::activeChanged, this, [this] {
        if (_window && _window->isActive())
            _controller->pollNow();
    });
}

BrowserReAuthWindow::~BrowserReAuthWindow()
{
    // Deleted here while the controller that the page uses still exists; ~QObject would delete the
    // controller first, as the older child.
    delete _window;
}

void BrowserReAuthWindow::setInfoText(const QString &text)
{
    _controller->setInfoText(text);
}

void BrowserReAuthWindow::show()
{
    if (_loadFailed || !_window) {
        // Queued, so the caller gets its signal only after show() has returned.
        QMetaObject::invokeMethod(this, &BrowserReAuthWindow::cancelled, Qt::QueuedConnection);
        return;
    }
    _window->show();
    _window->raise();
    _window->requestActivate();
    _controller->start();
}

void BrowserReAuthWindow::close()
{
    if (_window)
        _window->close();
    deleteLater();
}

void BrowserReAuthWindow::slotShowSettingsDialog()
{
    // The delay lets the settings window come up first. With this object as context, the timer
    // does nothing once it is destroyed.
    QTimer::singleShot(100, this, [this] {
        if (!_window)
            return;
        _window->show();
        _window->raise();
        _window->requestActivate();
    });
}

} // namespace Vyn
