/*
 * Takes one account from command line values to a stored, optionally syncing account, and ends the
 * process with a result line. Control runs from handleAccountSetupFromCommandLine() through the
 * user name request and a PROPFIND to the success step, which registers the account, waits for the
 * keychain and then adds the sync folder; without an app password the two requests are left out.
 * Failures on the way meet in printAccountSetupFromCommandLineStatusAndExit(), which rolls back
 * once _account exists. The steps are chained by signals, so the job needs a running event loop
 * and has to stay alive until it deletes itself.
 */
#include "accountsetupfromcommandlinejob.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "creds/webflowcredentials.h"

#include "csync/filesystem.h"
#include "csync/pinstate.h"
#include "csync/syncjournaldb.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/davproperties.h"
#include "libsync/jsonapijob.h"
#include "libsync/propfindjob.h"
#include "libsync/theme.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

#include <cstdio>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcAccountSetupFromCommandLineJob, "holvane.gui.accountsetupfromcommandlinejob", QtInfoMsg)

int keychainWaitTimeoutMs = 30000;

// Hidden entries are not listed because QDir::Hidden is absent, so a folder that holds nothing but
// hidden files still counts as empty. QDir::System adds entries such as sockets and broken links,
// which do make it non-empty.
bool containsVisibleEntries(const QString &path)
{
    return !QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty();
}

// Whether a local folder given on the command line is, holds or lies inside a sync folder: two
// sync connections on one tree would each take the other's files for their own.
bool overlapsSyncFolder(const QString &path, const QUrl &serverUrl)
{
    // The first test catches a path that belongs to a known sync folder; the verdict below adds a
    // path that contains one or is already synced with this server. Other verdicts are not an
    // overlap and let the path pass.
    FolderMan *folderMan = FolderMan::instance();
    if (folderMan->folderForPath(path))
        return true;
    const auto verdict = folderMan->checkPathValidityForNewFolder(path, serverUrl).first;
    return verdict == FolderMan::PathContainsSyncFolder || verdict == FolderMan::PathInsideSyncFolder
        || verdict == FolderMan::PathAlreadySyncedForServer;
}
} // namespace

// Stores the values and does nothing else; work starts with handleAccountSetupFromCommandLine().
AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl,
    QString localDirPath, bool isVfsEnabled, QString remoteDirPath, QObject *parent)
    : QObject(parent)
    , _appPassword(std::move(appPassword))
    , _userId(std::move(userId))
    , _serverUrl(std::move(serverUrl))
    , _localDirPath(std::move(localDirPath))
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(std::move(remoteDirPath))
{
}

AccountSetupFromCommandLineJob::~AccountSetupFromCommandLineJob() = default;

void AccountSetupFromCommandLineJob::setKeychainWaitTimeout(int milliseconds)
{
    // The value is shared by all jobs of the process and is read when the success step builds its
    // timer, so a change reaches a job that has not come that far.
    keychainWaitTimeoutMs = milliseconds;
}

// Runs the checks that need no server, cheapest first, and creates the account after all of them
// have passed. Until then _account is null, so a failure here has nothing to roll back.
bool AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    // The id is made of the user id and the bare host: two server URLs that differ in port or path
    // count as the same account here.
    const QString accountId = QStringLiteral("%1@%2").arg(_userId, _serverUrl.host());
    if (AccountManager::instance()->accountFromUserId(accountId)) {
        printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Account %1 already exists!").arg(_userId), true);
        return false;
    }

    if (ConfigFile().macFileProviderModeEnabled()) {
        if (!_localDirPath.isEmpty()) {
            qCInfo(lcAccountSetupFromCommandLineJob) << "Ignoring the given local folder, File Provider mode is enabled";
            // The empty path is what later tells finishAccountSetup() to finish without a sync
            // folder.
            _localDirPath.clear();
        }
    } else {
        if (_localDirPath.isEmpty()) {
            // A default path has already been through the folder manager's validity check, so the
            // overlap test below is needed just for a path the user gave.
            _localDirPath = defaultLocalDirPath();
        } else if (overlapsSyncFolder(_localDirPath, serverUrlWithUser())) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Local folder %1 overlaps an existing sync folder!").arg(QDir::toNativeSeparators(_localDirPath)), true);
            return false;
        }
        // Still empty here means that the search for a default found nothing usable.
        if (_localDirPath.isEmpty()) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Could not determine a local folder to sync into. Please pass one with --localdirpath."), true);
            return false;
        }
        // This also covers a default path, because a configured override may name an existing
        // folder. A folder that does not exist passes and is created in setupLocalSyncFolder().
        if (QFileInfo(_localDirPath).isDir() && containsVisibleEntries(_localDirPath)) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Local folder %1 already exists and is non-empty!").arg(QDir::toNativeSeparators(_localDirPath)), true);
            return false;
        }
    }

    auto *credentials = new WebFlowCredentials(_userId, _appPassword);
    // From here on _account is set, and a failure goes through rollBack().
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setCredentialSetting(QStringLiteral("user"), _userId);
    _account->setUrl(_serverUrl);
    // Kept because the account may give another key later on; rollBack() asks again and deletes
    // both entries when they differ.
    _initialAppPasswordKey = _account->appPasswordKeychainKey();

    if (!_appPassword.isEmpty()) {
        fetchUserName();
    } else {
        // Without an app password there is nothing to ask the server with, so the user id from the
        // command line serves as the DAV user and the account is stored unchecked.
        _account->setDavUser(_userId);
        // The end of this step is printed from the event loop, like every other road.
        QTimer::singleShot(0, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    }
    return true;
}

// Starts from the configured override or else the theme's folder name, makes it absolute and lets
// the folder manager look for a free variant. The result is checked once more before it is
// returned.
QString AccountSetupFromCommandLineJob::defaultLocalDirPath() const
{
    const QString overrideLocalDir = ConfigFile().overrideLocalDir();
    QString folder = overrideLocalDir.isEmpty() ? Theme::instance()->defaultClientFolder() : overrideLocalDir;
    if (folder.isEmpty())
        return {};
    // A relative name is placed in the home directory: "Files" becomes the home path followed by
    // "/Files".
    if (QDir::isRelativePath(folder))
        folder = QDir::homePath() + QLatin1Char('/') + folder;

    // A folder set by the override may exist already, whereas the theme's default must not, so
    // that the set-up does not take over a directory the user already has.
    const auto strategy = overrideLocalDir.isEmpty() ? FolderMan::RequireMissingPath : FolderMan::AcceptExistingPath;
    const QString path = FolderMan::instance()->findGoodPathForNewSyncFolder(folder, serverUrlWithUser(), strategy);
    // The search falls back to the folder it started from when no candidate will do; that one
    // is no better than the others.
    const bool usable = FolderMan::instance()->checkPathValidityForNewFolder(path, serverUrlWithUser()).first == FolderMan::PathUsable
        && (strategy == FolderMan::AcceptExistingPath || !FileSystem::fileExists(path));
    return usable ? path : QString();
}

QUrl AccountSetupFromCommandLineJob::serverUrlWithUser() const
{
    // Works on a copy, so _serverUrl stays without the user name and the account URL does not get
    // one from here.
    QUrl url = _serverUrl;
    url.setUserName(_userId);
    return url;
}

bool AccountSetupFromCommandLineJob::localSyncFolderRequired() const
{
    return !ConfigFile().macFileProviderModeEnabled();
}

// Asks the server who the app password belongs to. The id in the answer becomes the DAV user,
// which may differ from the login name on the command line, and the PROPFIND follows from the
// handler.
void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        // The OCS v1 API reports success as 100, so an ordinary HTTP 200 is not the value to
        // compare with here.
        if (statusCode != 100) {
            printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Could not fetch username."), true);
            return;
        }
        const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
        _account->setDavUser(data.value(QStringLiteral("id")).toString());
        _account->setDavDisplayName(data.value(QStringLiteral("display-name")).toString());
        checkLastModifiedWithPropfind();
    });
    job->start();
}

// Sends a small authenticated request to the DAV root to see whether the credentials work. It runs
// again with the new account URL after a redirect that the failure slot could interpret.
void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    // The redirect has to come back as an answer: the failure slot reads its target to correct the
    // account URL, and a followed redirect would hide it.
    job->setFollowRedirects(false);
    job->setProperties({DavProperty::lastModified});
    connect(job, &PropfindJob::result, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

// Sorts a failed PROPFIND into a redirect that corrects the account URL, a missing path that
// counts as success, and real errors. It relies on sender(), so it works when called through the
// job's signal and not directly.
void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Cannot check for authed redirects. This slot should be invoked from PropfindJob!"), true);
        return;
    }
    QNetworkReply *reply = job->reply();

    QString errorMessage;
    const QUrl redirectTarget = reply ? reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl() : QUrl();
    if (!redirectTarget.isEmpty()) {
        // A redirect target may be relative; resolving it against the request URL gives the full
        // address.
        const QUrl target = reply->url().resolved(redirectTarget);
        qCInfo(lcAccountSetupFromCommandLineJob) << "Authed request was redirected to" << target.toString();
        static const QString expectedPathEnding = QLatin1Char('/') + _account->davPath();
        QString path = target.path();
        // davPath() ends with "/"; the target may or may not.
        const QString ending = path.endsWith(QLatin1Char('/')) ? expectedPathEnding : expectedPathEnding.chopped(1);
        // What precedes the DAV path is the server's base URL. With a DAV path of "dav/u1/", a
        // target path of "/cloud/dav/u1" is compared with "/dav/u1" and leaves "/cloud"; with a
        // slash at the end, the result is the same.
        if (path.endsWith(ending)) {
            path.chop(ending.size());
            QUrl newUrl = target;
            newUrl.setPath(path);
            qCInfo(lcAccountSetupFromCommandLineJob) << "Setting account url to" << newUrl.toString();
            _account->setUrl(newUrl);
            checkLastModifiedWithPropfind();
            // No status is printed here, as the new request brings its own result.
            return;
        }
        errorMessage = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the server is misconfigured.")
                           .arg(Utility::escape(target.toString()));
    } else if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
        // A 404 says that the path was not found, not that the credentials were refused, so the
        // set-up goes on. The success step does not use sender() and can be called directly.
        accountSetupFromCommandLinePropfindHandleSuccess();
        return;
    } else if (reply && reply->error() != QNetworkReply::NoError) {
        // The credentials decide whether the error means they were refused; otherwise the text
        // comes from the body of the server's answer.
        if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
            errorMessage = tr("Access forbidden by server. To verify that you have proper access, <a href=\"%1\">click here</a> to access the service with your browser.")
                               .arg(Utility::escape(_account->url().toString()));
        } else {
            errorMessage = job->errorStringParsingBody();
        }
    } else {
        // Reached without a reply, or with one that carries neither a redirect nor a network error
        // and still could not be used.
        errorMessage = tr("There was an invalid response to an authenticated WebDAV request");
    }
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.").arg(_account->displayName(), errorMessage), true);
}

// Registers the account, saves it and goes on when the credentials are in the keychain or the wait
// has run out. Ending the process earlier could lose them while they are still being written.
void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    AccountState *accountState = AccountManager::instance()->addAccount(_account);
    // Remembered so that rollBack() can take the account out again; the QPointer turns null if the
    // state is deleted in between.
    _accountState = accountState;

    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(keychainWaitTimeoutMs);
    // The timer is the context object, so this connection disappears with it and a later save of
    // the credentials does not end the set-up again.
    connect(_account->credentials(), &AbstractCredentials::credentialsPersisted, timer, [this, timer, accountState] {
        // After a timeout the timer is inactive but not yet deleted; a signal arriving in that gap
        // must not finish the set-up twice.
        if (!timer->isActive())
            return;
        timer->stop();
        timer->deleteLater();
        finishAccountSetup(accountState);
    });
    connect(timer, &QTimer::timeout, this, [this, timer, accountState] {
        qCWarning(lcAccountSetupFromCommandLineJob) << "Timed out waiting for the credentials to be written to the keychain,"
                                                    << "the account may have to be authenticated again";
        timer->deleteLater();
        finishAccountSetup(accountState);
    });
    // Started before save(), because the handler above ignores the signal while the timer is
    // inactive, and the signal could come during the save.
    timer->start();
    AccountManager::instance()->save(true);
}

void AccountSetupFromCommandLineJob::finishAccountSetup(AccountState *accountState)
{
    if (!_localDirPath.isEmpty()) {
        setupLocalSyncFolder(accountState);
        return;
    }
    qCInfo(lcAccountSetupFromCommandLineJob) << "Set up a new account without a folder.";
    printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

// Creates the directory where needed, describes it to the folder manager and opens it for a full
// sync. The account state must already be registered, since the folder is added to it.
void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    if (!QFileInfo::exists(_localDirPath)) {
        qCInfo(lcAccountSetupFromCommandLineJob) << "Creating folder" << _localDirPath;
        if (!QDir().mkpath(_localDirPath)) {
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Folder creation failed. Could not create local folder %1").arg(QDir::toNativeSeparators(_localDirPath)), true);
            return;
        }
    }
    FileSystem::setFolderMinimumPermissions(_localDirPath);
    Utility::setupFavLink(_localDirPath);

    FolderMan *folderMan = FolderMan::instance();
    FolderDefinition definition;
    definition.alias = QString::number(folderMan->map().size());
    definition.localPath = FolderDefinition::prepareLocalPath(_localDirPath);
    // Without a remote folder the whole account is synced, from its root.
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();

    // Sync is switched off before the folder is added, so that it does not start before the pin
    // state and the selective sync list below are in place. Nothing in this job switches it on
    // again.
    folderMan->setSyncEnabled(false);
    // The folder manager removes a journal left in the folder by an earlier set-up, so that the
    // new folder does not take stale records for its own sync history.
    Folder *folder = folderMan->addFolder(accountState, definition);
    if (!folder) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.").arg(_account->displayName()), true);
        return;
    }

    // With virtual files, the root is pinned as online only, so content is not downloaded until it
    // is needed.
    if (definition.virtualFilesMode != Vfs::Off)
        folder->setRootPinState(PinState::OnlineOnly);
    // Without it, big folders wait for the user's decision instead of syncing at once.
    if (!folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")}))
        qCWarning(lcAccountSetupFromCommandLineJob) << "Could not allow every folder of" << definition.localPath;

    qCInfo(lcAccountSetupFromCommandLineJob).noquote() << QStringLiteral("Folder %1 setup from command line success.").arg(definition.localPath);
    printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

// Removes the account first, then deletes the keychain entries, which finish asynchronously. A
// shared counter tracks them, and done runs when it drops to zero.
void AccountSetupFromCommandLineJob::rollBack(std::function<void()> done)
{
    // Out of the registry and the settings file, without revoking the app password on the server:
    // the user handed it to us and may still use it elsewhere.
    if (_accountState) {
        qCInfo(lcAccountSetupFromCommandLineJob) << "Removing the account that could not be set up";
        AccountManager::instance()->removeAccountState(_accountState, AccountManager::KeepCredentials);
        _accountState.clear();
    }

    // With two different keys and web flow credentials the counter climbs from 1 for the hold to
    // 4; releasing the hold leaves 3, and the third answer runs done. It is shared because the
    // handlers outlive this call.
    auto pending = QSharedPointer<int>::create(0);
    const auto oneDone = [pending, done] {
        if (--*pending == 0)
            done();
    };
    const auto deleteEntry = [&](const QString &key) {
        if (key.isEmpty())
            return;
        auto *job = new QKeychain::DeletePasswordJob(AbstractCredentials::keychainServiceName());
        job->setInsecureFallback(false);
        job->setKey(key);
        ++*pending;
        // QKeychain emits finished for a failed deletion as well, so a missing entry does not keep
        // the job waiting.
        connect(job, &QKeychain::Job::finished, this, oneDone);
        job->start();
    };
    ++*pending; // held until every deletion has started
    deleteEntry(_account->appPasswordKeychainKey());
    if (_initialAppPasswordKey != _account->appPasswordKeychainKey())
        deleteEntry(_initialAppPasswordKey);
    if (auto *credentials = qobject_cast<WebFlowCredentials *>(_account->credentials())) {
        ++*pending;
        // Connected before the deletion starts, so that an immediate answer is counted too;
        // single-shot, so that a repeated signal does not lower the counter twice.
        connect(credentials, &WebFlowCredentials::keychainEntriesDeleted, this, oneDone, Qt::SingleShotConnection);
        credentials->deleteAllKeychainEntries();
    }
    // Releases the hold. If no deletion is pending, done runs right here.
    oneDone();
}

// The common end of every road: prints one line, announces the result, rolls back if needed and
// schedules the end of the process.
void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(const QString &message, bool isError)
{
    if (_ended)
        return;
    // Set before anything else happens, so that results arriving during the signal or the
    // roll-back do not print a second line.
    _ended = true;

    const QByteArray line = message.toUtf8() + '\n';
    if (isError) {
        qCWarning(lcAccountSetupFromCommandLineJob).noquote() << message;
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        // Flushed at once, so that a script reading the stream has the line before the process
        // ends.
        std::fflush(stderr);
    } else {
        qCInfo(lcAccountSetupFromCommandLineJob).noquote() << message;
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
    Q_EMIT finished(!isError, message);

    // The credentials may have reached the keychain already (the first request that works
    // stores the app password, the success step all of them): a failed set-up leaves nothing
    // behind, and the application ends once the keychain has let go of them.
    // The job ends first and the application after it: a job deleted later once the event loop
    // has stopped would never go, and with it the account it holds.
    const auto end = [this, isError] {
        // The zero timer lets the calling slots return before the job is deleted. It also makes an
        // early failure work before the event loop runs, when exit() would have no effect.
        QTimer::singleShot(0, this, [this, isError] {
            // The application is the context here, because the job is already being destroyed;
            // isError is captured by value for the same reason.
            connect(this, &QObject::destroyed, QCoreApplication::instance(), [isError] {
                if (isError)
                    QCoreApplication::exit(1);
                else
                    QCoreApplication::quit();
            });
            deleteLater();
        });
    };
    // Without an account the failure came from the first checks, before anything was stored.
    if (isError && _account)
        rollBack(end);
    else
        end();
}

} // namespace Vyn
