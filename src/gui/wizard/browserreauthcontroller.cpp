/*
 * Runs one browser login for an existing account and turns the flow's signals into property
 * changes and a single outcome. start() creates the flow; its status reports switch between
 * polling and busy, and its result either shows an error and leaves the login open, or ends it.
 * The operations and slots check _finished first, so whatever arrives after success or cancel() is
 * dropped.
 */
#include "browserreauthcontroller.h"

#include "libsync/account.h"
#include "wizard/accountwizardcontroller.h"

#include <QCoreApplication>

namespace Vyn {

BrowserReAuthController::BrowserReAuthController(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void BrowserReAuthController::setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void BrowserReAuthController::setAuthPolling(bool polling)
{
    if (_authPolling == polling)
        return;
    _authPolling = polling;
    Q_EMIT authPollingChanged();
}

void BrowserReAuthController::setFinished(bool finished)
{
    if (_finished == finished)
        return;
    _finished = finished;
    Q_EMIT finishedChanged();
}

void BrowserReAuthController::setErrorText(const QString &text)
{
    if (_errorText == text)
        return;
    _errorText = text;
    Q_EMIT errorTextChanged();
}

void BrowserReAuthController::setInfoText(const QString &text)
{
    if (_infoText == text)
        return;
    _infoText = text;
    Q_EMIT infoTextChanged();
}

void BrowserReAuthController::setLoginUrl(const QUrl &url)
{
    if (_loginUrl == url)
        return;
    _loginUrl = url;
    Q_EMIT loginUrlChanged();
}

void BrowserReAuthController::start()
{
    // _flow doubles as the mark of a running login, so a second call neither replaces the flow nor
    // connects its signals twice.
    if (_finished || _flow || !_account)
        return;
    _flow = new Flow2Auth(_account.data(), this);
    if (_browserOpener)
        _flow->setBrowserOpenerForTesting(_browserOpener);
    // Queued, so the result is handled after the flow's emitting code has returned. It can
    // therefore still arrive after cancel() has deleted the flow, and the _finished check in
    // slotAuthResult() drops it.
    connect(_flow, &Flow2Auth::result, this, &BrowserReAuthController::slotAuthResult, Qt::QueuedConnection);
    connect(_flow, &Flow2Auth::statusChanged, this, &BrowserReAuthController::slotStatusChanged);
    _flow->start();
}

void BrowserReAuthController::openBrowserLogin()
{
    if (!_flow || _finished)
        return;
    setErrorText({});
    _flow->openBrowser();
}

void BrowserReAuthController::copyLoginLink()
{
    if (!_flow || _finished)
        return;
    setErrorText({});
    _flow->copyLinkToClipboard();
}

void BrowserReAuthController::pollNow()
{
    if (!_flow || _finished)
        return;
    _flow->slotPollNow();
}

void BrowserReAuthController::cancel()
{
    if (_finished)
        return;
    delete _flow;
    setAuthPolling(false);
    setBusy(false);
    // Must be set before cancelled() is emitted: a receiver that calls back into this object then
    // finds it ended.
    setFinished(true);
    Q_EMIT cancelled();
}

void BrowserReAuthController::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    Q_UNUSED(secondsLeft)
    if (_finished)
        return;
    if (_flow)
        setLoginUrl(_flow->authorisationLink());
    switch (status) {
    case Flow2Auth::PollCountdown:
    case Flow2Auth::PollNow:
    case Flow2Auth::LinkCopied:
        setAuthPolling(true);
        setBusy(false);
        break;
    case Flow2Auth::FetchingToken:
        setAuthPolling(false);
        setBusy(true);
        break;
    }
}

void BrowserReAuthController::slotAuthResult(Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    if (_finished)
        return;
    switch (result) {
    // _finished stays false and the flow is kept, so the user can open the browser again or
    // cancel.
    case Flow2Auth::Error:
        setAuthPolling(false);
        setBusy(false);
        setErrorText(errorString);
        break;
    case Flow2Auth::LoggedIn:
        setAuthPolling(false);
        setBusy(false);
        setFinished(true);
        if (_flow)
            _flow->deleteLater();
        Q_EMIT credentialsReady(user, appPassword);
        break;
    // Unlike in the other two cases, authPolling keeps its value here, as the user may still open
    // the link by hand.
    case Flow2Auth::NotSupported:
        setBusy(false);
        setErrorText(AccountWizardController::tr("Unable to open the Browser, please copy the link to your Browser."));
        break;
    }
}

} // namespace Vyn
