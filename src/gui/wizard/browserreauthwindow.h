#pragma once

#include "creds/reauthprompt.h"
#include "libsync/accountfwd.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

namespace Vyn {

class BrowserReAuthController;

/**
 * The browser re-login window of one account, shown when the server rejected the account's app
 * password. It runs the browser login for that account and reports the new login name and app
 * password (credentialsReady) or that the user gave up (cancelled), once; then it closes and
 * deletes itself.
 */
class BrowserReAuthWindow : public ReAuthPrompt
{
    Q_OBJECT
public:
    /// @p account is not owned (see BrowserReAuthController).
    BrowserReAuthWindow(Account *account, QObject *parent = nullptr);
    ~BrowserReAuthWindow() override;

    void setInfoText(const QString &text) override;
    /// Shows and raises the window and starts the login; without a window cancelled() follows.
    void show() override;
    /// Closes the window and deletes this object later.
    void close();

    [[nodiscard]] BrowserReAuthController *controller() const { return _controller; }
    [[nodiscard]] QQuickWindow *window() const { return _window; }

public Q_SLOTS:
    /// Brings the re-login window back in front of the settings window (the application
    /// connects it to its isShowingSettingsDialog).
    void slotShowSettingsDialog();

private:
    BrowserReAuthController *_controller = nullptr;
    QPointer<QQuickWindow> _window;
    bool _loadFailed = false;
};

} // namespace Vyn
