/*
 * Answers a proxy's demand for credentials from memory, the keychain or a dialog, in that order.
 * The work happens inside a synchronous handler, so waiting for the keychain or the user runs a
 * nested event loop, during which another demand can enter the same handler. Two wait counters let
 * such a nested call join the running wait instead of starting a second one. The singleton holds
 * the state of one proxy at a time, and a demand from a different proxy resets it.
 */
#include "proxyauthhandler.h"

#include "proxyauthdialog.h"

#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"

#include <qt6keychain/keychain.h>

#include <QAuthenticator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSettings>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcProxy, "holvane.gui.credentials.proxy", QtInfoMsg)

ProxyAuthHandler *handlerInstance = nullptr;

/// Runs a nested event loop until the sender emits the signal; the counter tells nested calls
/// that a wait is running.
template <typename Sender, typename Signal>
void waitFor(Sender *sender, Signal signal, int &counter, QEventLoop::ProcessEventsFlags flags)
{
    // With no sender the signal could never come, and the loop would not end.
    if (!sender) {
        return;
    }
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    // A counter rather than a flag, because waits nest: with two running it is 2, and when the
    // inner one returns it is still 1 for the outer one.
    ++counter;
    loop.exec(flags);
    --counter;
}

bool isHandConfigured(QNetworkProxy::ProxyType type)
{
    return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy;
}
} // namespace

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    if (!handlerInstance) {
        handlerInstance = new ProxyAuthHandler;
        // Destroyed with the application, while its widgets still can be.
        qAddPostRoutine([] {
            delete handlerInstance;
            handlerInstance = nullptr;
        });
    }
    return handlerInstance;
}

ProxyAuthHandler::ProxyAuthHandler()
    : _dialog(new ProxyAuthDialog)
    , _configFile(std::make_unique<ConfigFile>())
{
}

QSettings &ProxyAuthHandler::settings()
{
    // Opened on first use: every account of the GUI creates the handler, few ever meet a proxy.
    if (!_settings) {
        _settings = std::make_unique<QSettings>(ConfigFile::configFile(), QSettings::IniFormat);
        // The groups nest, so a user name lands under "Proxy/Credentials/host:8080/username".
        _settings->beginGroup(QStringLiteral("Proxy"));
        _settings->beginGroup(QStringLiteral("Credentials"));
    }
    return *_settings;
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    delete _dialog;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_dialog) {
        return;
    }

    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    // Null when the signal came from something other than an Account; the handler then goes on
    // without a manager to keep track of.
    auto *account = qobject_cast<Account *>(sender());

    // This also lifts a block: after a cancelled prompt the proxy stays blocked until a demand
    // from another host or port arrives.
    if (key != _proxy) {
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();

        // A proxy configured by hand takes its credentials from the network settings.
        if (account) {
            _blocked = isHandConfigured(account->proxyType());
        }
        if (!_blocked) {
            _blocked = isHandConfigured(_configFile->proxyType());
        }
    }

    // The authenticator is left untouched, so this handler supplies no credentials.
    if (_blocked) {
        return;
    }

    // A guarded pointer, since the manager may be destroyed while a nested loop below runs; it is
    // tested again before use.
    QPointer<QNetworkAccessManager> sendingManager;
    if (account) {
        sendingManager = account->sharedNetworkAccessManager().data();
    }
    if (!sendingManager) {
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << sender();
    }

    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    // A second request after we gave credentials means they were rejected.
    bool invalidated = false;
    // A rejection shows in either of two ways: the authenticator already carries a user, or this
    // manager was given credentials before. During a wait the test is skipped, because the
    // credentials are still being fetched and a nested call must not wipe them.
    if (!_waitingForDialog && !_waitingForKeychain
        && (!authenticator->user().isEmpty() || (sendingManager && _gaveCredentialsTo.contains(sendingManager.data())))) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        invalidated = true;
        _gaveCredentialsTo.clear();
    }

    // While the keychain is being read, _username is already filled in but the password is not, so
    // a nested call has to go in here and wait too.
    if (_username.isEmpty() || _waitingForKeychain) {
        // Rejected credentials skip the keychain, which could just return the same password again.
        if (invalidated || !getCredsFromKeychain()) {
            if (getCredsFromDialog()) {
                storeCredsInKeychain();
            } else {
                // Cancelled: answer nothing more for this proxy.
                _blocked = true;
                return;
            }
        }
    }

    qCInfo(lcProxy) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    if (sendingManager) {
        _gaveCredentialsTo.insert(sendingManager.data());
        // One manager can pass here many times; the unique connection keeps it at a single
        // notification.
        connect(sendingManager.data(), &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed, Qt::UniqueConnection);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    // The object is already being destroyed, so the pointer serves only as a key. Left in the set,
    // it could match a new manager at the same address and make its first demand look like a
    // rejection.
    _gaveCredentialsTo.remove(object);
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    // Only the first caller prepares and opens the dialog; a nested one would otherwise erase what
    // the user has typed so far.
    if (!_waitingForDialog) {
        _dialog->reset();
        _dialog->setProxyAddress(_proxy);
        _dialog->open();
    }

    // No network I/O while the dialog is up; user input and timers go on.
    if (_dialog) {
        waitFor(_dialog.data(), &QDialog::finished, _waitingForDialog, QEventLoop::ExcludeSocketNotifiers);
    }

    // Tested again because the dialog may have been deleted during the wait. Every waiting caller
    // reads the same result.
    if (_dialog && _dialog->result() == QDialog::Accepted) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from dialog";
        _username = _dialog->username();
        _password = _dialog->password();
        return true;
    }
    return false;
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    // With the dialog already open, the caller is sent on to getCredsFromDialog() to share its
    // outcome.
    if (_waitingForDialog) {
        return false;
    }

    qCDebug(lcProxy) << "trying to load" << _proxy;

    if (!_waitingForKeychain) {
        // The user name lives in the settings and the password in the keychain; without a stored
        // name there is nothing to look up.
        _username = settings().value(keychainUsernameKey()).toString();
        if (_username.isEmpty()) {
            return false;
        }

        // Cleared before the job starts, so that neither this call nor a nested one takes an
        // earlier read's outcome for the new one.
        _keychainReadDone = false;
        _keychainReadOk = false;
        _keychainEntryNotFound = false;
        _keychainReadPassword.clear();
        _keychainReadErrorString.clear();
        auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
        // Makes the job fail where no secure store is available, instead of falling back to
        // plain-text storage.
        job->setInsecureFallback(false);
        job->setKey(keychainPasswordKey());
        // Connected before any wait, so the answer is stored before a waiting loop ends.
        connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finishedJob) {
            auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(finishedJob);
            _keychainReadDone = true;
            _keychainReadOk = readJob->error() == QKeychain::NoError;
            _keychainEntryNotFound = readJob->error() == QKeychain::EntryNotFound;
            _keychainReadPassword = readJob->textData();
            _keychainReadErrorString = readJob->errorString();
        });
        _readPasswordJob = job;
        job->start();
    }

    // While we wait, a nested call may come in; it waits for this same job.
    if (!_keychainReadDone) {
        waitFor(static_cast<QKeychain::Job *>(_readPasswordJob.data()), &QKeychain::Job::finished, _waitingForKeychain, QEventLoop::AllEvents);
    }

    if (_keychainReadDone && _keychainReadOk) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from keychain";
        _password = _keychainReadPassword;
        return true;
    }

    // A name without its password is of no use, and left in place it would let a later call skip
    // the lookup and answer with an incomplete pair.
    _username.clear();
    // A missing entry is an ordinary outcome that leads to the dialog, so it is not logged as a
    // failure.
    if (_keychainReadDone && !_keychainEntryNotFound) {
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << _keychainReadErrorString;
    }
    return false;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_waitingForKeychain) {
        return;
    }

    qCInfo(lcProxy) << "storing" << _proxy;

    settings().setValue(keychainUsernameKey(), _username);
    // Writes the name to disk now, before the wait for the keychain begins.
    settings().sync();

    // Never owned: the job deletes itself once answered.
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(keychainPasswordKey());
    job->setTextData(_password);
    connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *finishedJob) {
        if (finishedJob->error() != QKeychain::NoError) {
            qCWarning(lcProxy) << "WritePasswordJob failed with" << finishedJob->errorString();
        }
    });
    // Becomes null should the job be deleted during start(); waitFor() then returns at once.
    QPointer<QKeychain::WritePasswordJob> guard(job);
    job->start();

    waitFor(guard.data(), &QKeychain::Job::finished, _waitingForKeychain, QEventLoop::AllEvents);
}

QString ProxyAuthHandler::keychainUsernameKey() const
{
    return QStringLiteral("%1/username").arg(_proxy);
}

QString ProxyAuthHandler::keychainPasswordKey() const
{
    // Includes host and port, as in "host:8080/password", so each proxy has its own keychain
    // entry.
    return QStringLiteral("%1/password").arg(_proxy);
}

} // namespace Vyn
