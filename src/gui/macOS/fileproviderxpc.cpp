/*
 * Keeps a table of connections to the File Provider extensions, keyed by domain, and uses it to
 * send them accounts, exclude patterns and changed file ids and to ask about their state.
 * connectToFileProviderDomains() has to fill the table first: without an entry, messages to a
 * domain are dropped and questions answered with false. Authenticating a domain also subscribes to
 * its account's state, which from then on drives further authentication and removal. The table is
 * shared between threads under a mutex; the hold-off times have no lock and belong to the GUI
 * thread.
 */
#include "fileproviderxpc.h"

#include "accountmanager.h"
#include "fileprovider.h"
#include "fileproviderdomainmanager.h"
#include "csync/excludedfiles.h"
#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/configfile.h"
#include "libsync/creds/abstractcredentials.h"
#include "platform/fileprovider/fileproviderregistry.h"

#include <QCborArray>
#include <QLoggingCategory>

namespace Vyn::Mac {

namespace {
Q_LOGGING_CATEGORY(lcFileProviderXPC, "holvane.gui.macos.fileprovider.xpc", QtInfoMsg)

// A domain whose extension did not answer is asked again only after this long, unless the caller
// insists.
constexpr qint64 fileProviderUnreachableHoldOffSeconds = 60;
} // namespace

FileProviderXPC::FileProviderXPC(QObject *parent)
    : QObject(parent)
    , _clock([] { return QDateTime::currentDateTime(); })
{
}

FileProviderXPC::~FileProviderXPC() = default;

// The clock has to be callable: the hold-off check calls it without a test, and an empty
// std::function throws.
void FileProviderXPC::setClock(const Clock &clock)
{
    _clock = clock;
}

QStringList FileProviderXPC::connectedDomainIdentifiers() const
{
    const QMutexLocker locker(&_domainServicesMutex);
    return _domainServices.keys();
}

// Returns a copy, so the lock is released before a message is sent and a slow reply does not hold
// up other threads. The copy shares ownership of the connection, which stays alive for the caller
// even when the table is replaced meanwhile. An unknown identifier gives a null service.
FileProviderXPCUtils::RemoteService FileProviderXPC::remoteService(const QString &fileProviderDomainIdentifier) const
{
    const QMutexLocker locker(&_domainServicesMutex);
    return _domainServices.value(fileProviderDomainIdentifier);
}

// Runs four stages, each fed by the one before: managers, services, connections, and the table of
// those whose extension confirmed its identifier. The old table stays in use until the new one is
// complete. A domain that drops out on the way is absent afterwards, even if it had a connection
// before.
void FileProviderXPC::connectToFileProviderDomains()
{
    qCInfo(lcFileProviderXPC) << "Connecting to file provider domains.";
    using namespace FileProviderXPCUtils;
    const auto managers = getDomainManagers();
    const auto services = getFileProviderServices(managers);
    const auto connections = connectToFileProviderServices(services);
    auto table = processClientCommunicationConnections(connections, FileProvider::instance()->service());
    // The old connections close outside the lock (closing waits for their threads).
    const QMutexLocker locker(&_domainServicesMutex);
    // After the swap the local table holds the old connections. Locals are destroyed in reverse
    // order of declaration, so the locker unlocks first and the old connections go after it.
    std::swap(_domainServices, table);
}

void FileProviderXPC::authenticateFileProviderDomains()
{
    qCInfo(lcFileProviderXPC) << "Authenticating file provider domains...";
    // Works on a copy of the identifiers: authenticateFileProviderDomain() takes the same
    // non-recursive mutex through remoteService() and would deadlock if it were held here.
    const QStringList identifiers = connectedDomainIdentifiers();
    for (const QString &identifier : identifiers)
        authenticateFileProviderDomain(identifier);
}

void FileProviderXPC::authenticateFileProviderDomain(const QString &fileProviderDomainIdentifier) const
{
    const AccountStatePtr accountState = AccountManager::instance()->accountFromFileProviderDomainIdentifier(fileProviderDomainIdentifier);
    if (!accountState) {
        qCWarning(lcFileProviderXPC) << "Account state is null for file provider domain to authenticate" << fileProviderDomainIdentifier;
        return;
    }
    // Subscribes before the credentials are checked, so an account that has none yet gets another
    // try when it reports Connected. This method runs again on such reports, and
    // Qt::UniqueConnection keeps the slot from being connected twice.
    connect(accountState.data(), &AccountState::stateChanged, this, &FileProviderXPC::slotAccountStateChanged, Qt::UniqueConnection);

    const AccountPtr account = accountState->account();
    const AbstractCredentials *credentials = account ? account->credentials() : nullptr;
    if (!credentials) {
        qCWarning(lcFileProviderXPC) << "No credentials for file provider domain" << fileProviderDomainIdentifier;
        return;
    }
    const QString user = credentials->user();
    const QString userId = account->davUser();
    const QString serverUrl = account->url().toString();
    const QString password = credentials->password();
    const QString userAgent = QString::fromUtf8(Utility::userAgentString());

    const auto remote = remoteService(fileProviderDomainIdentifier);
    // The password itself stays out of the log, which records just whether there is one.
    qCInfo(lcFileProviderXPC) << "Authenticating file provider domain with identifier" << fileProviderDomainIdentifier << "as" << user
                              << "on" << serverUrl << "with" << (password.isEmpty() ? "EMPTY PASSWORD" : "SOME PASSWORD");
    // Only a link to the domain's own extension is in the table (checked when it was made).
    FileProviderXPCUtils::send(remote, QStringLiteral("configureAccountWithUser:userId:serverUrl:password:userAgent:"),
        {user, userId, serverUrl, password, userAgent});
}

void FileProviderXPC::unauthenticateFileProviderDomain(const QString &fileProviderDomainIdentifier) const
{
    qCInfo(lcFileProviderXPC) << "Unauthenticating file provider domain with identifier" << fileProviderDomainIdentifier;
    // Without a connection send() does nothing, so a domain that is not in the table needs no
    // check here.
    FileProviderXPCUtils::send(remoteService(fileProviderDomainIdentifier), QStringLiteral("removeAccountConfig"));
}

// Learns the account from sender(), which is set only while a signal is being delivered; a direct
// call finds none and returns.
void FileProviderXPC::slotAccountStateChanged(AccountState::State state) const
{
    const auto *accountState = qobject_cast<const AccountState *>(sender());
    if (!accountState)
        return;
    const AccountPtr account = accountState->account();
    if (!account)
        return;
    const QString identifier = account->fileProviderDomainIdentifier();
    switch (state) {
    case AccountState::Connected:
        authenticateFileProviderDomain(identifier);
        // Goes to all connected domains, not just the one whose account came online.
        setIgnoreList();
        break;
    case AccountState::SignedOut:
    case AccountState::RedirectDetected:
    case AccountState::AskingCredentials:
    case AccountState::NeedToSignTermsOfService:
        unauthenticateFileProviderDomain(identifier);
        break;
    case AccountState::Disconnected:
    case AccountState::ServiceUnavailable:
    case AccountState::MaintenanceMode:
    case AccountState::NetworkError:
    case AccountState::ConfigurationError:
        // Passing troubles: the extension keeps its configuration.
        break;
    }
}

void FileProviderXPC::setIgnoreList() const
{
    ExcludedFiles excludedFiles(QStringLiteral("/"));
    ConfigFile::setupDefaultExcludeFilePaths(excludedFiles);
    // A failed read is logged, and the patterns at hand are still sent.
    if (!excludedFiles.reloadExcludeFiles())
        qCWarning(lcFileProviderXPC) << "Could not read every exclude file";
    const QStringList patterns = excludedFiles.activeExcludePatterns();
    qCInfo(lcFileProviderXPC) << "Updating ignore list with" << patterns.size() << "patterns";
    QCborArray arguments; // one argument: the list (a braced list would copy it instead)
    arguments.append(QCborArray::fromStringList(patterns));
    const QStringList identifiers = connectedDomainIdentifiers();
    for (const QString &identifier : identifiers) {
        qCInfo(lcFileProviderXPC) << "Updating ignore list of file provider domain" << identifier;
        FileProviderXPCUtils::send(remoteService(identifier), QStringLiteral("setIgnoreList:"), arguments);
    }
}

bool FileProviderXPC::fileProviderDomainReachable(const QString &fileProviderDomainIdentifier, bool retry, bool reconfigure)
{
    // With a failure recorded at 12:00:00, a call at 12:00:59 returns false without asking, and
    // one at 12:01:00 asks again. Setting either flag skips this test.
    if (!retry && !reconfigure) {
        const auto since = _unreachableSince.constFind(fileProviderDomainIdentifier);
        if (since != _unreachableSince.cend() && since->secsTo(_clock()) < fileProviderUnreachableHoldOffSeconds) {
            qCInfo(lcFileProviderXPC) << "File provider extension was unreachable less than a minute ago. Not checking again.";
            return false;
        }
    }
    const auto remote = remoteService(fileProviderDomainIdentifier);
    if (remote.isNull()) {
        qCWarning(lcFileProviderXPC) << "Could not get service for file provider domain" << fileProviderDomainIdentifier;
        return false;
    }
    // Any reply proves the extension alive, also one that carries an error.
    if (FileProviderXPCUtils::sendAndWait(remote, QStringLiteral("getFileProviderDomainIdentifierWithCompletionHandler:"))) {
        // Clears an earlier failure, which a forced check may find outdated before its minute is
        // over.
        _unreachableSince.remove(fileProviderDomainIdentifier);
        return true;
    }
    qCWarning(lcFileProviderXPC) << "Could not reach file provider domain service.";
    if (reconfigure) {
        qCWarning(lcFileProviderXPC) << "Could not reach service of file provider domain" << fileProviderDomainIdentifier
                                     << "going to attempt reconfiguring interface";
        if (!reconnectDomain(fileProviderDomainIdentifier))
            return false;
    }
    if (retry) {
        qCWarning(lcFileProviderXPC).nospace() << "Could not reach file provider domain " << fileProviderDomainIdentifier << ", retrying.";
        // Both flags are off in the second call, which limits the recursion to one level.
        return fileProviderDomainReachable(fileProviderDomainIdentifier, false, false);
    }
    _unreachableSince.insert(fileProviderDomainIdentifier, _clock());
    return false;
}

// Runs the stages of connectToFileProviderDomains() for a single domain and merges the result into
// the table instead of replacing it. If no connection comes about, the old entry stays and the
// result is still true, since false stands for a missing account alone.
bool FileProviderXPC::reconnectDomain(const QString &fileProviderDomainIdentifier)
{
    const AccountStatePtr accountState = AccountManager::instance()->accountFromFileProviderDomainIdentifier(fileProviderDomainIdentifier);
    const AccountPtr account = accountState ? accountState->account() : AccountPtr();
    if (!account) {
        qCWarning(lcFileProviderXPC) << "Could not get account for domain" << fileProviderDomainIdentifier << "during reconfigure.";
        return false;
    }
    using namespace FileProviderXPCUtils;
    Managers managers;
    if (const auto domain = FileProvider::instance()->domainManager()->domainForAccount(account.data())) {
        if (auto manager = Platform::FileProviderRegistry::shared()->managerForDomain(*domain))
            managers.append(manager);
    }
    const auto table = processClientCommunicationConnections(connectToFileProviderServices(getFileProviderServices(managers)),
        FileProvider::instance()->service());
    DomainServices replaced; // closed after the lock is released: closing waits for their threads
    {
        const QMutexLocker locker(&_domainServicesMutex);
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            // The old entry is copied out first: insert() overwrites it, and dropping the last
            // reference there would close the connection while the mutex is held.
            if (auto old = _domainServices.find(it.key()); old != _domainServices.end())
                replaced.insert(it.key(), *old);
            _domainServices.insert(it.key(), it.value());
        }
    }
    return true;
}

bool FileProviderXPC::fileProviderDomainHasDirtyUserData(const QString &fileProviderDomainIdentifier) const
{
    qCInfo(lcFileProviderXPC) << "Checking for dirty user data in file provider domain" << fileProviderDomainIdentifier;
    const auto remote = remoteService(fileProviderDomainIdentifier);
    if (remote.isNull()) {
        qCWarning(lcFileProviderXPC) << "Could not get service for file provider domain" << fileProviderDomainIdentifier;
        return false;
    }
    const auto reply = FileProviderXPCUtils::sendAndWait(remote, QStringLiteral("hasDirtyUserDataWithCompletionHandler:"));
    // No reply and a first element that is not a boolean both count as not dirty, since toBool()
    // falls back to false.
    const bool dirty = reply && reply->at(0).toBool();
    qCInfo(lcFileProviderXPC) << "File provider domain" << fileProviderDomainIdentifier << (dirty ? "has" : "does not have") << "dirty user data";
    return dirty;
}

bool FileProviderXPC::processFileIdsChanged(const QString &fileProviderDomainIdentifier, const QList<qint64> &fileIds) const
{
    const auto remote = remoteService(fileProviderDomainIdentifier);
    if (remote.isNull()) {
        qCWarning(lcFileProviderXPC) << "Could not get service for file provider domain" << fileProviderDomainIdentifier;
        return false;
    }
    QCborArray ids;
    for (const qint64 id : fileIds)
        ids.append(id);
    // The list is wrapped once more because the outer array holds the arguments: ids 7 and 9
    // travel as [[7, 9]], one argument.
    QCborArray arguments;
    arguments.append(ids);
    const auto reply = FileProviderXPCUtils::sendAndWait(remote, QStringLiteral("processFileIdsChanged:completionHandler:"), arguments);
    // Also reached when the connection breaks, not just after the timeout.
    if (!reply) {
        qCWarning(lcFileProviderXPC) << "Timed out while forwarding file ID changes to file provider domain" << fileProviderDomainIdentifier;
        return false;
    }
    return reply->at(0).toBool();
}

} // namespace Vyn::Mac
