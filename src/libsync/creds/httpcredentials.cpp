/*
 * Keeps a user name, a password and an optional client certificate, adds them to the account's
 * requests, and moves them to and from the keychain. Reading and writing are chains of
 * asynchronous jobs in which each finished handler starts the next: certificate bundle,
 * certificate password, then account password. A password missing under the current entry name is
 * looked up once more under the old one, and moved if found. _ready says whether the held password
 * may be used; it short-cuts fetching and keeps persist() from overwriting a stored password with
 * an empty one.
 */
#include "httpcredentials.h"

#include "accessmanager.h"
#include "account.h"
#include "keychainchunk.h"

#include <qt6keychain/keychain.h>

#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcHttpCredentials, "holvane.sync.credentials.http", QtInfoMsg)

    const QString clientCertBundleKeySuffix = QStringLiteral("_clientCertificatePKCS12");
    // Appended to the user name to form the entry name, as in "ann_clientCertificatePassword".
    // Entries already stored are not found if a suffix changes.
    const QString clientCertPasswordKeySuffix = QStringLiteral("_clientCertificatePassword");

    /// Puts the credentials on requests to the account's own scheme, host and port only.
    class HttpCredentialsAccessManager : public AccessManager
    {
    public:
        explicit HttpCredentialsAccessManager(const HttpCredentials *credentials)
            : _credentials(credentials)
        {
        }

        QNetworkRequest prepareRequest(const QNetworkRequest &originalRequest) const override
        {
            QNetworkRequest request(originalRequest);
            // The caller of createQNAM() owns the manager, which may outlive the credentials. The
            // QPointer is then null and the request goes on without them.
            if (_credentials) {
                // An "Authorization" header that the caller set stays.
                const QByteArray authorization = request.hasRawHeader("Authorization") ? QByteArray() : _credentials->authorizationHeader();
                // The values are read anew for each request, so a changed password takes effect
                // without a new manager. The client certificate is passed on even when the caller
                // set its own header.
                addCredentials(request, _credentials->account(), authorization, _credentials->clientSslCertificate(), _credentials->clientSslKey());
            }
            return AccessManager::prepareRequest(request);
        }

    private:
        QPointer<const HttpCredentials> _credentials;
    };
}

HttpCredentials::HttpCredentials() = default;

// Marks the credentials ready at once, even with an empty password, so a later fetchFromKeychain
// leaves the keychain alone and just reports fetched(). A bundle that cannot be read is logged and
// does not change that.
HttpCredentials::HttpCredentials(const QString &user, const QString &password, const QByteArray &clientCertBundle,
                                 const QByteArray &clientCertPassword)
    : _user(user)
    , _password(password)
    , _ready(true)
    , _clientCertBundle(clientCertBundle)
    , _clientCertPassword(clientCertPassword)
{
    if (!_clientCertBundle.isEmpty() && !unpackClientCertBundle())
        qCWarning(lcHttpCredentials) << "Could not read the client certificate bundle";
}

QString HttpCredentials::authType() const
{
    return QStringLiteral("http");
}

QByteArray HttpCredentials::authorizationHeader() const
{
    // A public share without a password is opened with its token and an empty password.
    if (_password.isEmpty() && !(_account && _account->isPublicShareLink()))
        return {};
    // User ann with password pw encodes "ann:pw" and gives "Basic YW5uOnB3".
    return QByteArrayLiteral("Basic ") + (_user.toUtf8() + ':' + _password.toUtf8()).toBase64();
}

QNetworkAccessManager *HttpCredentials::createQNAM() const
{
    return new HttpCredentialsAccessManager(this);
}

bool HttpCredentials::unpackClientCertBundle()
{
    QBuffer buffer(&_clientCertBundle);
    buffer.open(QIODevice::ReadOnly);
    // Filled as locals and copied to the members only after a successful import, so a failure
    // leaves the earlier key and certificates untouched.
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> caCertificates;
    if (!QSslCertificate::importPkcs12(&buffer, &key, &certificate, &caCertificates, _clientCertPassword))
        return false;
    _clientSslKey = key;
    _clientSslCertificate = certificate;
    _clientSslCaCertificates = caCertificates;
    return true;
}

// Chooses between the two entry names. The old form passes an empty account id, giving "ann:S"
// instead of "ann:S:3". Without an account the result is empty.
QString HttpCredentials::passwordKey(bool oldForm) const
{
    if (!_account)
        return {};
    return keychainKey(_account->url().toString(), _user, oldForm ? QString() : _account->id(), _keychainAppName);
}

// Deferred through the event loop so that fetched() never arrives while fetchFromKeychain is still
// running.
void HttpCredentials::emitFetched()
{
    QTimer::singleShot(0, this, &HttpCredentials::fetched);
}

void HttpCredentials::fetchFromKeychain(const QString &appName)
{
    // Set before any job has run: it tells that a fetch was started, not that it ended or found
    // something.
    _wasFetched = true;
    _keychainAppName = appName;
    if (_user.isEmpty() && _account)
        _user = _account->credentialSetting(QStringLiteral("user")).toString();

    // With a password already held, or without the account or user needed to form an entry name,
    // there is nothing to read, but fetched() still has to follow.
    if (_ready || !_account || _user.isEmpty()) {
        emitFetched();
        return;
    }

    // The certificate bundle first (absent for most accounts), then its password, then the password.
    auto *bundleJob = new KeychainChunk::ReadJob(_account, _user + clientCertBundleKeySuffix, _keychainMigration, this);
    bundleJob->setAppName(_keychainAppName);
    bundleJob->setEntryNotFoundExpected(true);
    connect(bundleJob, &KeychainChunk::ReadJob::finished, this, [this](KeychainChunk::ReadJob *job) {
        // A missing or unreadable bundle does not end the fetch; the account password is read in
        // either case.
        if (job->error() != QKeychain::NoError || job->binaryData().isEmpty()) {
            fetchPassword();
            return;
        }
        _clientCertBundle = job->binaryData();
        auto *passwordJob = new KeychainChunk::ReadJob(_account, _user + clientCertPasswordKeySuffix, _keychainMigration, this);
        passwordJob->setAppName(_keychainAppName);
        passwordJob->setEntryNotFoundExpected(true);
        connect(passwordJob, &KeychainChunk::ReadJob::finished, this, [this](KeychainChunk::ReadJob *certPasswordJob) {
            if (certPasswordJob->error() == QKeychain::NoError)
                _clientCertPassword = certPasswordJob->binaryData();
            // Has to come after the certificate password is stored, because the import decrypts
            // the bundle with it.
            if (!unpackClientCertBundle())
                qCWarning(lcHttpCredentials) << "Could not read the client certificate bundle from the keychain";
            fetchPassword();
        });
        passwordJob->start();
    });
    bundleJob->start();
}

// Reads under the name that _keychainMigration selects, so the same method serves the first
// attempt and the retry under the old form.
void HttpCredentials::fetchPassword()
{
    auto *job = new QKeychain::ReadPasswordJob(keychainServiceName());
    // With the fallback off, QtKeychain reports an error when no keychain is available instead of
    // using unencrypted storage.
    job->setInsecureFallback(false);
    job->setKey(passwordKey(_keychainMigration));
    connect(job, &QKeychain::Job::finished, this, &HttpCredentials::slotReadPasswordJobDone);
    job->start();
}

// Ends in a retry under the old name or in fetched(). Before fetched() is emitted, _ready,
// _password and _fetchErrorString are brought in line with the outcome, so receivers can read them
// directly.
void HttpCredentials::slotReadPasswordJobDone(QKeychain::Job *incomingJob)
{
    auto *job = static_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    job->deleteLater();

    // The flag limits this to one retry: a second EntryNotFound arrives with it set and falls
    // through to the cases below.
    if (job->error() == QKeychain::EntryNotFound && !_keychainMigration) {
        // Entries written before accounts had ids are found under the old form.
        _keychainMigration = true;
        fetchPassword();
        return;
    }

    // A public share without a password is opened with its token alone: an empty password, or
    // none stored at all, is all it needs.
    const bool publicShare = _account && _account->isPublicShareLink();
    if (job->error() == QKeychain::EntryNotFound && publicShare) {
        _keychainMigration = false;
        _password.clear();
        _ready = true;
        _fetchErrorString.clear();
    } else if (job->error() == QKeychain::NoError) {
        _password = job->textData();
        // An empty stored password counts as usable only for a public share.
        _ready = !_password.isEmpty() || publicShare;
        _fetchErrorString.clear();
        if (_keychainMigration && _ready) {
            // Cleared so that later reads use the current name. For that reason the deletion below
            // asks for the old form explicitly instead of passing the flag.
            _keychainMigration = false;
            persist();
            auto *deleteOld = new QKeychain::DeletePasswordJob(keychainServiceName());
            deleteOld->setInsecureFallback(false);
            deleteOld->setKey(passwordKey(true));
            connect(deleteOld, &QKeychain::Job::finished, deleteOld, &QObject::deleteLater);
            deleteOld->start();
            qCInfo(lcHttpCredentials) << "Migrated the password entry of" << _user;
        }
    } else {
        _ready = false;
        _password.clear();
        // A missing entry leaves the error text empty, which tells "nothing stored" apart from a
        // keychain that failed.
        _fetchErrorString = job->error() == QKeychain::EntryNotFound ? QString() : job->errorString();
        if (!_fetchErrorString.isEmpty())
            qCWarning(lcHttpCredentials) << "Could not read the password:" << _fetchErrorString;
    }
    Q_EMIT fetched();
}

void HttpCredentials::askFromUser()
{
    // Nothing to ask with in the library; the program's credentials show a prompt.
    QTimer::singleShot(0, this, &HttpCredentials::asked);
}

bool HttpCredentials::stillValid(QNetworkReply *reply)
{
    if (!reply)
        return true;
    // Checks the raw status as well as Qt's error code, so a 401 counts as a refusal even if the
    // reply reports a different error.
    return reply->error() != QNetworkReply::AuthenticationRequiredError
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 401;
}

// Saves the user name in the account's settings and the secrets in the keychain. A failed write is
// logged and the chain goes on, so credentialsPersisted() means that the writes have ended, not
// that they succeeded.
void HttpCredentials::persist()
{
    if (_user.isEmpty() || !_account) {
        qCWarning(lcHttpCredentials) << "No user, nothing to persist";
        return;
    }
    _account->setCredentialSetting(QStringLiteral("user"), _user);
    if (!_ready) {
        // No password was read or entered yet: writing now would put an empty one over the stored one.
        qCInfo(lcHttpCredentials) << "No password held, the keychain entries stay as they are";
        QTimer::singleShot(0, this, &HttpCredentials::credentialsPersisted);
        return;
    }

    // The last step of both paths below. It reads _password when it runs, which is after the
    // certificate writes, not when persist() was called.
    auto writePassword = [this] {
        auto *job = new QKeychain::WritePasswordJob(keychainServiceName());
        job->setInsecureFallback(false);
        job->setKey(passwordKey(false));
        job->setTextData(_password);
        connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *finishedJob) {
            finishedJob->deleteLater();
            if (finishedJob->error() != QKeychain::NoError)
                qCWarning(lcHttpCredentials) << "Error while writing the password:" << finishedJob->errorString();
            Q_EMIT credentialsPersisted();
        });
        job->start();
    };

    if (_clientCertBundle.isEmpty()) {
        writePassword();
        return;
    }
    auto *bundleJob = new KeychainChunk::WriteJob(_account, _user + clientCertBundleKeySuffix, _clientCertBundle, this);
    // Using this as the context drops the handler when the credentials are destroyed, so the
    // captured pointer is not used afterwards.
    connect(bundleJob, &KeychainChunk::WriteJob::finished, this, [this, writePassword](KeychainChunk::WriteJob *job) {
        if (job->error() != QKeychain::NoError)
            qCWarning(lcHttpCredentials) << "Error while writing the client certificate:" << job->errorString();
        auto *passwordJob = new KeychainChunk::WriteJob(_account, _user + clientCertPasswordKeySuffix, _clientCertPassword, this);
        connect(passwordJob, &KeychainChunk::WriteJob::finished, this, [writePassword](KeychainChunk::WriteJob *certPasswordJob) {
            if (certPasswordJob->error() != QKeychain::NoError)
                qCWarning(lcHttpCredentials) << "Error while writing the client certificate password:" << certPasswordJob->errorString();
            writePassword();
        });
        passwordJob->start();
    });
    bundleJob->start();
}

void HttpCredentials::invalidateToken()
{
    // The check keeps the last real password when this method is called twice in a row; the second
    // call finds _password already empty.
    if (!_password.isEmpty())
        _previousPassword = _password;
    _password.clear();
    _ready = false;

    if (!_account)
        return;
    // A refused password must not come back from the keychain at the next start.
    const QString key = passwordKey(false);
    if (!key.isEmpty()) {
        auto *job = new QKeychain::DeletePasswordJob(keychainServiceName());
        job->setInsecureFallback(false);
        job->setKey(key);
        // The job is its own context, so it is cleaned up even if the credentials are gone by
        // then.
        connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        job->start();
    }
    // Cookies can carry a login session of their own, so they are dropped together with the
    // password.
    _account->clearCookieJar();
    QPointer<Account> account(_account);
    // The cache is cleared from the event loop, after the current call chain has returned. The
    // guarded pointer covers an account deleted in the meantime.
    QTimer::singleShot(0, _account, [account] {
        if (account)
            account->clearQNAMCache();
    });
}

void HttpCredentials::forgetSensitiveData()
{
    invalidateToken();
    // Must follow invalidateToken(), which has just copied the password into this member.
    _previousPassword.clear();
    if (!_account || _user.isEmpty())
        return;
    // Without a parent: the deletions must run to their end even when these credentials go first.
    auto *bundleJob = new KeychainChunk::DeleteJob(_account, _user + clientCertBundleKeySuffix, false);
    bundleJob->start();
    auto *passwordJob = new KeychainChunk::DeleteJob(_account, _user + clientCertPasswordKeySuffix, false);
    passwordJob->start();
}

} // namespace Vyn
