#pragma once

#include "libsync/account.h"

#include <QObject>
#include <QPointer>

class QQmlEngine;
class QQuickWindow;

namespace Vyn {

class BrowserReAuthController;

/**
 * The browser re-login window of one account: shown when the server rejected the account's app
 * password. It runs the login flow and reports the new login name and app password once
 * (credentialsReady), or that the user gave up (cancelled); either way it then closes and
 * deletes itself.
 */
class BrowserReAuthWindow : public QObject
{
    Q_OBJECT
public:
    /// @p account is not owned (see BrowserReAuthController).
    BrowserReAuthWindow(Account *account, QObject *parent = nullptr);
    ~BrowserReAuthWindow() override;

    void setInfoText(const QString &text);
    /// Shows and raises the window and starts the login; without a window reports cancelled().
    void show();

    [[nodiscard]] BrowserReAuthController *controller() const { return _controller; }
    [[nodiscard]] bool isLoaded() const { return !_window.isNull(); }

Q_SIGNALS:
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

private:
    void finish();

    BrowserReAuthController *_controller = nullptr;
    QQmlEngine *_engine = nullptr;
    QPointer<QQuickWindow> _window;
    bool _loadFailed = false;
    bool _finished = false;
};

} // namespace Vyn
