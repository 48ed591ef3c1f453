#include "browserreauthcontroller.h"

namespace Vyn {

BrowserReAuthController::BrowserReAuthController(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void BrowserReAuthController::setInfoText(const QString &text)
{
    if (_infoText == text) {
        return;
    }
    _infoText = text;
    Q_EMIT infoTextChanged();
}

void BrowserReAuthController::start()
{
    if (_flow || _finished || !_account) {
        return;
    }
    _flow = new Flow2Auth(_account, this);
    connect(_flow, &Flow2Auth::result, this, &BrowserReAuthController::slotResult);
    connect(_flow, &Flow2Auth::statusChanged, this, &BrowserReAuthController::slotStatusChanged);
    Q_EMIT runningChanged();
    _flow->start();
}

void BrowserReAuthController::copyLink()
{
    if (_flow) {
        _flow->copyLinkToClipboard();
    }
}

void BrowserReAuthController::pollNow()
{
    if (_flow) {
        _flow->slotPollNow();
    }
}

void BrowserReAuthController::cancel()
{
    if (_flow) {
        _flow->deleteLater();
        _flow.clear();
        Q_EMIT runningChanged();
    }
    _finished = true;
    Q_EMIT cancelled();
}

void BrowserReAuthController::slotResult(Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    switch (result) {
    case Flow2Auth::LoggedIn:
        _finished = true;
        if (_flow) {
            _flow->deleteLater();
            _flow.clear();
            Q_EMIT runningChanged();
        }
        setErrorText({});
        Q_EMIT credentialsReady(user, appPassword);
        break;
    case Flow2Auth::NotSupported:
        setErrorText(tr("Could not open the browser. Copy the login link and open it in your browser."));
        break;
    case Flow2Auth::Error:
        setErrorText(errorString);
        break;
    }
}

void BrowserReAuthController::slotStatusChanged(Flow2Auth::PollStatus status, int secondsLeft)
{
    switch (status) {
    case Flow2Auth::PollCountdown:
        setStatusText(tr("Waiting for authorization") + QStringLiteral(" (%1)").arg(secondsLeft));
        break;
    case Flow2Auth::PollNow:
        setStatusText(tr("Polling for authorization"));
        break;
    case Flow2Auth::FetchingToken:
        setStatusText(tr("Starting authorization"));
        break;
    case Flow2Auth::LinkCopied:
        setStatusText(tr("Link copied to clipboard."));
        break;
    }
}

void BrowserReAuthController::setStatusText(const QString &text)
{
    if (_statusText == text) {
        return;
    }
    _statusText = text;
    Q_EMIT statusTextChanged();
}

void BrowserReAuthController::setErrorText(const QString &text)
{
    if (_errorText == text) {
        return;
    }
    _errorText = text;
    Q_EMIT errorTextChanged();
}

} // namespace Vyn
