#include "browserreauthwindow.h"

#include "browserreauthcontroller.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcBrowserReAuth, "holvane.gui.wizard.browserreauth", QtInfoMsg)

    const auto windowUrl = QStringLiteral("qrc:/qml/src/gui/wizard/qml/BrowserReAuthWindow.qml");
}

BrowserReAuthWindow::BrowserReAuthWindow(Account *account, QObject *parent)
    : QObject(parent)
    , _controller(new BrowserReAuthController(account, this))
    , _engine(new QQmlEngine(this))
{
    auto *context = new QQmlContext(_engine->rootContext(), this);
    context->setContextProperty(QStringLiteral("controller"), _controller);

    QQmlComponent component(_engine, QUrl(windowUrl));
    QObject *object = component.isReady() ? component.create(context) : nullptr;
    _window = qobject_cast<QQuickWindow *>(object);
    if (!_window) {
        qCWarning(lcBrowserReAuth) << "Could not create the browser re-login window:" << component.errorString();
        delete object;
        _loadFailed = true;
    } else {
        _window->setParent(nullptr);
        QQmlEngine::setObjectOwnership(_window, QQmlEngine::CppOwnership);
    }

    // No window outlives the application: when it quits, the QML window and its engine go, even
    // while the account (which owns this object) stays for a request still under way.
    if (auto *application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, [this] {
            delete _window;
            delete std::exchange(_engine, nullptr);
        });
    }

    connect(_controller, &BrowserReAuthController::credentialsReady, this, [this](const QString &user, const QString &appPassword) {
        Q_EMIT credentialsReady(user, appPassword);
        finish();
    });
    connect(_controller, &BrowserReAuthController::cancelled, this, [this] {
        Q_EMIT cancelled();
        finish();
    });
}

BrowserReAuthWindow::~BrowserReAuthWindow()
{
    delete _window;
}

void BrowserReAuthWindow::setInfoText(const QString &text)
{
    _controller->setInfoText(text);
}

void BrowserReAuthWindow::show()
{
    if (_loadFailed || !_window) {
        if (_finished) {
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (_finished) {
                    return;
                }
                Q_EMIT cancelled();
                finish();
            },
            Qt::QueuedConnection);
        return;
    }
    _window->show();
    _window->raise();
    _window->requestActivate();
    _controller->start();
}

void BrowserReAuthWindow::finish()
{
    if (_finished) {
        return;
    }
    _finished = true;
    if (_window) {
        _window->close();
    }
    deleteLater();
}

} // namespace Vyn
