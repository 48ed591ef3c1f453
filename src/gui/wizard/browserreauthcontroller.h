#pragma once

#include "creds/flow2auth.h"

#include "libsync/accountfwd.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

namespace Vyn {

/**
 * What the browser re-login window shows and does: the explanatory text and the browser login
 * flow of an existing account. It offers the same few properties and operations as the account
 * wizard's controller for its browser page, so that the window reuses that page and its footer.
 * The outcome is reported exactly once: credentialsReady or cancelled; afterwards everything is
 * ignored.
 */
class BrowserReAuthController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool authPolling READ authPolling NOTIFY authPollingChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString infoText READ infoText NOTIFY infoTextChanged)
    Q_PROPERTY(QUrl loginUrl READ loginUrl NOTIFY loginUrlChanged)
public:
    /// @p account is not owned: the account owns the credentials whose window owns this controller.
    explicit BrowserReAuthController(Account *account, QObject *parent = nullptr);

    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] bool authPolling() const { return _authPolling; }
    [[nodiscard]] bool finished() const { return _finished; }
    [[nodiscard]] QString errorText() const { return _errorText; }
    [[nodiscard]] QString infoText() const { return _infoText; }
    [[nodiscard]] QUrl loginUrl() const { return _loginUrl; }
    void setBusy(bool busy);
    void setAuthPolling(bool polling);
    void setFinished(bool finished);
    void setErrorText(const QString &text);
    void setInfoText(const QString &text);
    void setLoginUrl(const QUrl &url);

    /// The running login flow (null before start() and after the end).
    [[nodiscard]] Flow2Auth *flow() const { return _flow; }
    /// How the login link is opened (tests; default: the desktop's browser).
    void setBrowserOpener(std::function<bool(const QUrl &)> opener) { _browserOpener = std::move(opener); }

    /// Starts the login flow once; nothing while it runs, after the end or without an account.
    void start();
    Q_INVOKABLE void openBrowserLogin();
    Q_INVOKABLE void copyLoginLink();
    Q_INVOKABLE void pollNow();
    /// The user gave up: the login flow is dropped and cancelled() follows, once.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void busyChanged();
    void authPollingChanged();
    void finishedChanged();
    void errorTextChanged();
    void infoTextChanged();
    void loginUrlChanged();
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

public Q_SLOTS:
    void slotAuthResult(Vyn::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotStatusChanged(Vyn::Flow2Auth::PollStatus status, int secondsLeft);

private:
    QPointer<Account> _account; // a strong reference here would keep the account alive for ever
    QPointer<Flow2Auth> _flow;
    std::function<bool(const QUrl &)> _browserOpener;
    bool _busy = false;
    bool _authPolling = false;
    bool _finished = false;
    QString _errorText;
    QString _infoText;
    QUrl _loginUrl;
};

} // namespace Vyn
