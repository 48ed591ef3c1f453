#pragma once

#include "creds/flow2auth.h"

#include "libsync/account.h"

#include <QObject>
#include <QPointer>

namespace Vyn {

/**
 * What the browser re-login window shows and does: the explanatory text, the login flow of the
 * account with its countdown and link, and the user's cancel.
 */
class BrowserReAuthController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString infoText READ infoText WRITE setInfoText NOTIFY infoTextChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
public:
    /// @p account is not owned: the account owns the credentials whose window owns this controller.
    explicit BrowserReAuthController(Account *account, QObject *parent = nullptr);

    [[nodiscard]] QString infoText() const { return _infoText; }
    void setInfoText(const QString &text);
    [[nodiscard]] QString statusText() const { return _statusText; }
    [[nodiscard]] QString errorText() const { return _errorText; }
    [[nodiscard]] bool isRunning() const { return !_flow.isNull(); }
    [[nodiscard]] bool isFinished() const { return _finished; }
    [[nodiscard]] Flow2Auth *flow() const { return _flow; }

    /// Starts the login flow once; later calls while it runs or after it ended do nothing.
    Q_INVOKABLE void start();
    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void pollNow();
    /// The user gave up: the login flow is dropped and cancelled() follows.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void infoTextChanged();
    void statusTextChanged();
    void errorTextChanged();
    void runningChanged();
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

private:
    void slotResult(Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft);
    void setStatusText(const QString &text);
    void setErrorText(const QString &text);

    QPointer<Account> _account; // a strong reference here would keep the account alive for ever
    QPointer<Flow2Auth> _flow;
    QString _infoText;
    QString _statusText;
    QString _errorText;
    bool _finished = false;
};

} // namespace Vyn
