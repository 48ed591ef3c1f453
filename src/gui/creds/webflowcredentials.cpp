/*
 * Holds the user name, app password and client certificates of an account that logs in through the
 * browser, and supplies them to its requests. Reading and writing the keychain are chains of
 * asynchronous jobs in which each finished step starts the next: certificate, key, CA
 * certificates, then the password. _ready tells whether a password is held; it decides whether
 * persist() writes to the keychain and whether a fetch has to read it. Keychain keys are built
 * from _user, so the name has to be loaded first. Asking the user again goes through ReAuthPrompt
 * and ends in asked().
 */
#include "webflowcredentials.h"

#include "reauthprompt.h"

#include "libsync/accessmanager.h"
#include "libsync/account.h"
#include "libsync/creds/keychainchunk.h"
#include "libsync/theme.h"

#include <qt6keychain/keychain.h>

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QSettings>
#include <QTimer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcWebFlowCredentials, "holvane.sync.credentials.webflow", QtInfoMsg)

    const auto webflowUserC = QStringLiteral("user");
    // Appended to the user name to form the key: "alice_clientKeyPEM" holds the key, and CA
    // certificates add their slot number, as in "alice_clientCaCertificatePEM0".
    const auto clientCertificatePEMC = QStringLiteral("_clientCertificatePEM");
    const auto clientKeyPEMC = QStringLiteral("_clientKeyPEM");
    const auto clientCaCertificatePEMC = QStringLiteral("_clientCaCertificatePEM");
}

/// Puts the app password (as Basic authorization) and the client certificate on the requests to the
/// account's own server.
class WebFlowCredentialsAccessManager : public AccessManager
{
public:
    explicit WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr)
        : AccessManager(parent)
        , _credentials(credentials)
    {
    }

    // Works on a copy, since the request is const. User alice with password pw gives "Basic
    // YWxpY2U6cHc="; without a password the authorization stays empty, but the certificate and key
    // are still handed over.
    QNetworkRequest prepareRequest(const QNetworkRequest &request) const override
    {
        QNetworkRequest req(request);
        if (_credentials) {
            QByteArray authorization;
            if (!_credentials->password().isEmpty())
                authorization = "Basic " + (_credentials->user().toUtf8() + ':' + _credentials->password().toUtf8()).toBase64();
            addCredentials(req, _credentials->account(), authorization, _credentials->clientSslCertificate(), _credentials->clientSslKey(),
                           _credentials->clientSslCaCertificates());
        }
        return AccessManager::prepareRequest(req);
    }

private:
    // Becomes null when the credentials are destroyed, so a manager that outlives them skips the
    // credentials step instead of using a dangling pointer.
    QPointer<const WebFlowCredentials> _credentials;
};

// Keychain jobs are never children of the credentials: the keychain may answer after the
// credentials are gone (an account removed while a write is pending), and a job deleted under the
// keychain's feet would crash. The jobs delete themselves; their connections to the credentials
// end with the credentials.

WebFlowCredentials::WebFlowCredentials() = default;

// Credentials made this way are ready at once: fetchFromKeychain() reports them without reading,
// and persist() may write them.
WebFlowCredentials::WebFlowCredentials(const QString &user, const QString &password, const QSslCertificate &certificate, const QSslKey &key,
                                       const QList<QSslCertificate> &caCertificates)
    : _user(user)
    , _password(password)
    , _clientSslKey(key)
    , _clientSslCertificate(certificate)
    , _clientSslCaCertificates(caCertificates)
    , _ready(true)
    , _credentialsValid(true)
{
}

WebFlowCredentials::~WebFlowCredentials() = default;

QString WebFlowCredentials::authType() const
{
    return QStringLiteral("webflow");
}

void WebFlowCredentials::setAccount(Account *account)
{
    AbstractCredentials::setAccount(account);
    if (_user.isEmpty()) {
        fetchUser();
    }
}

QString WebFlowCredentials::fetchUser()
{
    if (_account) {
        // Replaces _user even when the setting is missing, which leaves it empty. persist() writes
        // this setting, so a new name has to be persisted before the next fetchUser().
        _user = _account->credentialSetting(webflowUserC).toString();
    }
    return _user;
}

QString WebFlowCredentials::passwordKeychainKey(const QString &accountId, const QString &appName) const
{
    return keychainKey(_account ? _account->url().toString() : QString(), _user, accountId, appName);
}

QNetworkAccessManager *WebFlowCredentials::createQNAM() const
{
    qCInfo(lcWebFlowCredentials) << "Get QNAM";
    auto *manager = new WebFlowCredentialsAccessManager(this);
    connect(manager, &QNetworkAccessManager::authenticationRequired, this, &WebFlowCredentials::slotAuthentication);
    connect(manager, &QNetworkAccessManager::finished, this, &WebFlowCredentials::slotFinished);
    return manager;
}

void WebFlowCredentials::slotAuthentication(QNetworkReply *reply, QAuthenticator *authenticator)
{
    Q_UNUSED(reply)
    if (!_ready || !_credentialsValid) {
        // Leaving the authenticator untouched makes Qt fail the request with an authentication
        // error, which stillValid() then recognises.
        return;
    }
    qCDebug(lcWebFlowCredentials) << "Requires authentication";
    authenticator->setUser(_user);
    authenticator->setPassword(_password);
    // A second challenge is not answered with the same password.
    _credentialsValid = false;
}

void WebFlowCredentials::slotFinished(QNetworkReply *reply)
{
    qCDebug(lcWebFlowCredentials) << "request finished" << reply->request().url() << "with request id" << reply->request().rawHeader("X-Request-ID");
    if (reply->error() == QNetworkReply::NoError) {
        // After a successful request slotAuthentication() may answer a challenge with this
        // password again.
        _credentialsValid = true;
        if (_account) {
            _account->writeAppPasswordOnce(_password);
        }
    }
}

bool WebFlowCredentials::stillValid(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcWebFlowCredentials) << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
        qCWarning(lcWebFlowCredentials) << reply->errorString();
    }
    // Only a rejected login counts as invalid. A timeout or a server error is logged above but
    // still returns true.
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

// --- asking the user ----------------------------------------------------------------------------

void WebFlowCredentials::askFromUser()
{
    if (_askDialog) {
        // One prompt at a time: a second request brings up the open one, and its asked() answers
        // both.
        _askDialog->show();
        return;
    }
    if (!_account) {
        // Without a prompt asked() is still emitted, so that a caller waiting for it can go on.
        Q_EMIT asked();
        return;
    }

    _askDialog = ReAuthPrompt::create(_account, this);
    if (!_askDialog) {
        qCWarning(lcWebFlowCredentials) << "No window to log in again in";
        Q_EMIT asked();
        return;
    }
    _askDialog->setInfoText(
        tr("You have been logged out of your account %1 at %2. Please login again.").arg(_account->prettyName(), _account->url().toDisplayString()));
    connect(_askDialog, &ReAuthPrompt::credentialsReady, this, &WebFlowCredentials::slotAskFromUserCredentialsProvided);
    connect(_askDialog, &ReAuthPrompt::cancelled, this, &WebFlowCredentials::slotAskFromUserCancelled);
    _askDialog->show();
    qCInfo(lcWebFlowCredentials) << "User needs to reauth!";
}

void WebFlowCredentials::slotAskFromUserCredentialsProvided(const QString &user, const QString &pass)
{
    // Only the current prompt is heard. Once the pointer is cleared below, further signals of that
    // prompt are dropped and asked() cannot follow twice.
    if (!_askDialog || sender() != _askDialog) {
        return;
    }
    // Forgets the prompt, which deletes itself. Doing so before asked() lets a slot that asks
    // again get a new prompt instead of the finished one.
    _askDialog.clear();
    qCInfo(lcWebFlowCredentials) << "Obtained a new password";
    _user = user;
    _password = pass;
    // Has to be set before persist(), which otherwise leaves the keychain untouched. asked() does
    // not wait for the writes to finish.
    _ready = true;
    _credentialsValid = true;
    persist();
    Q_EMIT asked();
}

void WebFlowCredentials::slotAskFromUserCancelled()
{
    if (!_askDialog || sender() != _askDialog) {
        return;
    }
    _askDialog.clear();
    qCInfo(lcWebFlowCredentials) << "User cancelled reauth!";
    Q_EMIT asked();
}

// --- storing ------------------------------------------------------------------------------------

void WebFlowCredentials::persist()
{
    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "_user is unset, nothing to persist ...";
        return;
    }
    if (!_account) {
        qCWarning(lcWebFlowCredentials) << "No account, nothing to persist";
        return;
    }

    // The name is saved even when no password is held, because fetchUser() reads it back from
    // here.
    _account->setCredentialSetting(webflowUserC, _user);

    if (!_ready) {
        // Nothing was read from the keychain yet (or the read failed, or the user signed out):
        // writing now would put an empty app password over the stored one.
        qCInfo(lcWebFlowCredentials) << "No app password held, the keychain entries stay as they are";
        // Emitted from the event loop, so it comes after persist() has returned.
        QTimer::singleShot(0, this, &WebFlowCredentials::credentialsPersisted);
        return;
    }

    if (!_clientSslCertificate.isNull()) {
        auto *job = new KeychainChunk::WriteJob(_account, _user + clientCertificatePEMC, _clientSslCertificate.toPem());
        connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientCertPEMJobDone);
        job->start();
    } else {
        // A step with nothing to write calls the next slot directly with a null job, so the chain
        // still reaches the password.
        slotWriteClientCertPEMJobDone(nullptr);
    }
}

void WebFlowCredentials::slotWriteClientCertPEMJobDone(KeychainChunk::WriteJob *)
{
    if (!_clientSslKey.isNull()) {
        auto *job = new KeychainChunk::WriteJob(_account, _user + clientKeyPEMC, _clientSslKey.toPem());
        connect(job, &KeychainChunk::WriteJob::finished, this, &WebFlowCredentials::slotWriteClientKeyPEMJobDone);
        job->start();
    } else {
        slotWriteClientKeyPEMJobDone(nullptr);
    }
}

void WebFlowCredentials::slotWriteClientKeyPEMJobDone(KeychainChunk::WriteJob *)
{
    _clientSslCaCertificatesWriteQueue.clear();
    if (_clientSslCaCertificates.isEmpty()) {
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }
    _clientSslCaCertificatesWriteQueue = _clientSslCaCertificates;
    writeSingleClientCaCertPEM();
}

void WebFlowCredentials::writeSingleClientCaCertPEM()
{
    if (_clientSslCaCertificatesWriteQueue.isEmpty()) {
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }

    const QSslCertificate cert = _clientSslCaCertificatesWriteQueue.takeFirst();
    // The slot number is the count of certificates already taken, less one. With three
    // certificates the first call leaves two in the queue: 3 - 2 - 1 = 0; the next calls give 1
    // and 2.
    const int index = static_cast<int>(_clientSslCaCertificates.count() - _clientSslCaCertificatesWriteQueue.count()) - 1;
    // Slots run from 0 to maxClientCaCertificates - 1, the range that reading and
    // deleteAllKeychainEntries() cover as well. Certificates beyond it are dropped, but the
    // password is still written.
    if (index >= maxClientCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while writing slot" << index << "cutting off after"
                                        << maxClientCaCertificates << "certs";
        _clientSslCaCertificatesWriteQueue.clear();
        slotWriteClientCaCertsPEMJobDone(nullptr);
        return;
    }

    auto *job = new KeychainChunk::WriteJob(_account, _user + clientCaCertificatePEMC + QString::number(index), cert.toPem());
    connect(job, &KeychainChunk::WriteJob::finished, this, [this](KeychainChunk::WriteJob *writeJob) {
        if (writeJob && writeJob->error() != QKeychain::NoError) {
            qCWarning(lcWebFlowCredentials) << "Error while writing client CA cert" << writeJob->errorString();
        }
        writeSingleClientCaCertPEM();
    });
    job->start();
}

void WebFlowCredentials::slotWriteClientCaCertsPEMJobDone(KeychainChunk::WriteJob *)
{
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    // With the fallback off, QtKeychain reports an error where no keychain is available instead of
    // storing the password in plain text.
    job->setInsecureFallback(false);
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotWriteJobDone);
    job->setKey(passwordKeychainKey(_account->id(), QString()));
    job->setTextData(_password);
    job->start();
}

void WebFlowCredentials::slotWriteJobDone(QKeychain::Job *job)
{
    delete job->settings();
    if (job->error() != QKeychain::NoError) {
        qCWarning(lcWebFlowCredentials) << "Error while writing password" << job->errorString();
    }
    // Tells that the chain has ended, after a failed password write too; it does not promise that
    // the password was stored.
    Q_EMIT credentialsPersisted();
}

// --- forgetting ---------------------------------------------------------------------------------

void WebFlowCredentials::invalidateToken()
{
    if (!_account) {
        return;
    }
    // Drops the session without forgetting the login: _password and the keychain entries are left
    // alone here.
    _account->clearCookieJar();
    // Clear the network layer's cache from the event loop, not from inside a reply handler.
    QTimer::singleShot(0, _account, &Account::clearQNAMCache);
}

void WebFlowCredentials::forgetSensitiveData()
{
    _password.clear();
    // From here on persist() leaves the keychain alone, and the next fetchFromKeychain() reads it
    // instead of reporting the held values.
    _ready = false;
    fetchUser();
    if (!_account) {
        return;
    }

    _account->deleteAppPassword();

    const QString key = passwordKeychainKey(_account->id(), _keychainAppName);
    if (key.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "InvalidateToken: User is empty, bailing out!";
        return;
    }

    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();

    invalidateToken();
    deleteKeychainEntries(false);
}

void WebFlowCredentials::deleteKeychainEntries(bool oldKeychainEntries)
{
    const auto startDeleteJob = [this, oldKeychainEntries](const QString &key) {
        auto *job = new KeychainChunk::DeleteJob(_account, key, oldKeychainEntries);
        job->start();
    };

    startDeleteJob(_user);

    // The certificate material stays for a later login, unless the server ordered a wipe.
    if (_account->isRemoteWipeRequested()) {
        startDeleteJob(_user + clientKeyPEMC);
        startDeleteJob(_user + clientCertificatePEMC);
        for (int i = 0; i < _clientSslCaCertificates.count(); ++i) {
            startDeleteJob(_user + clientCaCertificatePEMC + QString::number(i));
        }
    }
}

void WebFlowCredentials::deleteAllKeychainEntries()
{
    if (!_account || _user.isEmpty()) {
        // There is nothing to delete, but the signal is still sent, and only after this function
        // has returned.
        QTimer::singleShot(0, this, &WebFlowCredentials::keychainEntriesDeleted);
        return;
    }
    // The copies of oneDone share this counter, which lives until the last of them is gone. It
    // counts one password job, three chunk jobs and one job per possible CA slot; the last to
    // finish brings it to 0. Errors are not looked at, so a job that found no entry counts as
    // done.
    auto pending = QSharedPointer<int>::create(0);
    const auto oneDone = [this, pending] {
        if (--*pending == 0) {
            Q_EMIT keychainEntriesDeleted();
        }
    };

    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(passwordKeychainKey(_account->id(), _keychainAppName));
    ++*pending;
    connect(job, &QKeychain::Job::finished, this, oneDone);
    job->start();

    QStringList chunkKeys{_user, _user + clientKeyPEMC, _user + clientCertificatePEMC};
    // The stored CA certificates may not be loaded: remove every index that can exist.
    for (int i = 0; i < maxClientCaCertificates; ++i) {
        chunkKeys.append(_user + clientCaCertificatePEMC + QString::number(i));
    }
    for (const QString &key : std::as_const(chunkKeys)) {
        auto *chunkJob = new KeychainChunk::DeleteJob(_account, key, false);
        ++*pending;
        connect(chunkJob, &KeychainChunk::DeleteJob::finished, this, oneDone);
        chunkJob->start();
    }
}

// --- fetching -----------------------------------------------------------------------------------

void WebFlowCredentials::fetchFromKeychain(const QString &appName)
{
    _wasFetched = true;
    // Kept because the read jobs and the password keys of later steps use the same application
    // name.
    _keychainAppName = appName;
    fetchUser();

    // Held credentials win over stored ones: nothing is read, and fetched() is emitted before this
    // function returns.
    if (_ready) {
        Q_EMIT fetched();
        return;
    }

    qCInfo(lcWebFlowCredentials) << "Fetch from keychain!";
    fetchFromKeychainHelper();
}

KeychainChunk::ReadJob *WebFlowCredentials::makeReadJob(const QString &key)
{
    // _keychainMigration is passed to the job, so the second round looks for the certificate
    // entries in the old form too.
    auto *job = new KeychainChunk::ReadJob(_account, key, _keychainMigration);
    job->setAppName(_keychainAppName);
    job->setEntryNotFoundExpected(true);
    return job;
}

void WebFlowCredentials::fetchFromKeychainHelper()
{
    if (!_account) {
        _ready = false;
        Q_EMIT fetched();
        return;
    }
    auto *job = makeReadJob(_user + clientCertificatePEMC);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCertPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCertPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    // A missing or unreadable certificate does not stop the chain; _clientSslCertificate then
    // keeps its value and the key is read next.
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        const auto sslCertificateList = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
        if (!sslCertificateList.isEmpty()) {
            _clientSslCertificate = sslCertificateList.first();
        }
    }

    auto *job = makeReadJob(_user + clientKeyPEMC);
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientKeyPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientKeyPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob && readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
        QByteArray clientKeyPEM = readJob->binaryData();
        // QSslKey has to be told the algorithm and is null when the data does not match, so RSA,
        // DSA and EC are tried in turn.
        _clientSslKey = QSslKey(clientKeyPEM, QSsl::Rsa);
        if (_clientSslKey.isNull()) {
            _clientSslKey = QSslKey(clientKeyPEM, QSsl::Dsa);
        }
        if (_clientSslKey.isNull()) {
            _clientSslKey = QSslKey(clientKeyPEM, QSsl::Ec);
        }
        if (_clientSslKey.isNull()) {
            qCWarning(lcWebFlowCredentials) << "Could not load SSL key into Qt!";
        }
        clientKeyPEM.fill('\0');
    } else if (readJob && readJob->error() != QKeychain::EntryNotFound) {
        qCWarning(lcWebFlowCredentials) << "Unable to read client key" << readJob->errorString();
    }

    // The list's length selects the next slot, so reading has to start from an empty list;
    // otherwise the second round would continue after the first round's certificates.
    _clientSslCaCertificates.clear();
    readSingleClientCaCertPEM();
}

void WebFlowCredentials::readSingleClientCaCertPEM()
{
    // With two certificates loaded the next slot is 2. At the limit no further slot is read, and
    // the null job below leads straight to the password.
    if (_clientSslCaCertificates.count() >= maxClientCaCertificates) {
        qCWarning(lcWebFlowCredentials) << "Maximum client CA cert count exceeded while reading, ignoring after" << maxClientCaCertificates;
        slotReadClientCaCertsPEMJobDone(nullptr);
        return;
    }
    auto *job = makeReadJob(_user + clientCaCertificatePEMC + QString::number(_clientSslCaCertificates.count()));
    connect(job, &KeychainChunk::ReadJob::finished, this, &WebFlowCredentials::slotReadClientCaCertsPEMJobDone);
    job->start();
}

void WebFlowCredentials::slotReadClientCaCertsPEMJobDone(KeychainChunk::ReadJob *readJob)
{
    if (readJob) {
        if (readJob->error() == QKeychain::NoError && !readJob->binaryData().isEmpty()) {
            const auto certs = QSslCertificate::fromData(readJob->binaryData(), QSsl::Pem);
            if (!certs.isEmpty()) {
                // Appending moves the count on, so the call below asks for the next slot. The
                // other outcomes, a null job included, fall through to the password.
                _clientSslCaCertificates.append(certs.first());
                readSingleClientCaCertPEM();
                return;
            }
            // A slot without a certificate ends the reading, or it would be read again without end.
        } else if (readJob->error() != QKeychain::EntryNotFound) {
            qCWarning(lcWebFlowCredentials) << "Unable to read client CA cert slot" << _clientSslCaCertificates.count() << readJob->errorString();
        }
    }

    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    // The old form was stored without the account id, so the second round passes an empty one.
    job->setKey(passwordKeychainKey(_keychainMigration ? QString() : _account->id(), _keychainAppName));
    connect(job, &QKeychain::Job::finished, this, &WebFlowCredentials::slotReadPasswordJobDone);
    job->start();
}

void WebFlowCredentials::slotReadPasswordJobDone(QKeychain::Job *incomingJob)
{
    auto *job = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    const QKeychain::Error error = job ? job->error() : QKeychain::OtherError;

    // The flag stops a loop: a second miss, now with _keychainMigration set, goes on to the result
    // below.
    if (error == QKeychain::EntryNotFound && !_keychainMigration) {
        // Not stored in the current form: try the form written without the account id.
        _keychainMigration = true;
        fetchFromKeychainHelper();
        return;
    }

    if (_user.isEmpty()) {
        qCWarning(lcWebFlowCredentials) << "Strange: User is empty!";
    }

    if (error == QKeychain::NoError) {
        _password = job->textData();
        _ready = true;
        _credentialsValid = true;
        persist();
    } else if (error == QKeychain::EntryNotFound && _account && _account->isPublicShareLink()) {
        // A public share without a password may have nothing stored: its token alone opens it.
        // Nothing was found to migrate either.
        _password.clear();
        _ready = true;
        _credentialsValid = true;
        _keychainMigration = false;
    } else {
        _ready = false;
    }

    // Emitted for success and failure alike; the receiver has to look at the ready state.
    Q_EMIT fetched();

    if (_keychainMigration && _ready) {
        // Reset so that later reads use the current form again. Writing the new entries is started
        // before the old ones are deleted.
        _keychainMigration = false;
        persist();
        deleteKeychainEntries(true);
        qCInfo(lcWebFlowCredentials) << "Migrated old keychain entries";
    }
}

} // namespace Vyn
