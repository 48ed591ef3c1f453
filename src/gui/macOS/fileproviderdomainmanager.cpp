/*
 * Ties accounts to the File Provider domains of the registry: it adds, renames, disconnects,
 * reconnects and removes them as accounts change. The link is the domain identifier stored in the
 * account, and a lookup asks the registry for its current list instead of keeping one. The public
 * methods check their input, find the domain and hand over to MacImplementation, which turns the
 * registry's handler-based calls into blocking ones. start() wires up the removal of accounts, and
 * addDomainForAccount() wires up the state changes of one account. Clearing the quota error is the
 * exception that does not wait for its result.
 */
#include "fileproviderdomainmanager.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "fileprovider.h"
#include "fileproviderutils.h"
#include "fileproviderxpc.h"
#include "libsync/account.h"
#include "libsync/theme.h"
#include "platform/fileprovider/fileprovidermanager.h"
#include "platform/fileprovider/fileproviderregistry.h"
#include "platform/workspace/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QUuid>

namespace Vyn::Mac {

namespace {

Q_LOGGING_CATEGORY(lcMacFileProviderDomainManager, "holvane.gui.macfileproviderdomainmanager", QtInfoMsg)

using Platform::FileProviderError;
using Domain = Platform::FileProviderDomain;
using Domains = QList<Domain>;

/// The states in which the user must act on the account: its domain goes offline until then.
bool disconnectsDomain(AccountState::State state)
{
    // A false result does not mean that the domain is reconnected. SignedOut gives true and takes
    // it offline, Connected gives false and is handled by slotAccountStateChanged() itself, and a
    // state in neither group leaves the domain as it is.
    switch (state) {
    case AccountState::SignedOut:
    case AccountState::RedirectDetected:
    case AccountState::AskingCredentials:
    case AccountState::NeedToSignTermsOfService:
        return true;
    default:
        return false;
    }
}

/// Waits for one registry call whose handler reports success or an error.
bool completedWithoutError(const std::function<void(const std::function<void(const FileProviderError &)> &)> &call)
{
    // The value passed to done becomes the result of the wait, so a handler has to call it on each
    // of its paths, errors included.
    return Platform::waitForCompletion<bool>([&call](const std::function<void(bool)> &done) {
        call([done](const FileProviderError &error) { done(!error.isError()); });
    });
}

/// Deletes a domain's folder, once it resolved to a folder strictly inside the domains folder.
void removeDomainFolder(const QString &path, const QString &what)
{
    // exists() follows links and is false for a link whose target is gone. The second test keeps
    // such a link from being reported as absent and sends it on to the resolution below.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        qCInfo(lcMacFileProviderDomainManager).noquote() << "Due to lack of existence, not removing" << what << "at" << path;
        return;
    }
    // The deletion below uses the resolved path and not the given one, so that what was checked is
    // also what gets deleted. If the path does not resolve inside the domains folder, the reason
    // is logged and nothing is touched.
    const auto resolved = FileProviderUtils::resolveInsideDomainsDirectory(path);
    if (!resolved) {
        qCWarning(lcMacFileProviderDomainManager).noquote() << "Not removing" << what << "at" << path << "because" << resolved.error();
        return;
    }
    qCInfo(lcMacFileProviderDomainManager).noquote() << "Removing" << what << "at" << *resolved;
    QDir(*resolved).removeRecursively();
}

} // namespace

// The blocking layer over the registry. Its methods start a request, wait for the handler and
// return a plain value; errors are logged here and reach the caller only as an empty or false
// result, or not at all. Because of the waiting, a call holds up the thread it is made on.
class FileProviderDomainManager::MacImplementation
{
public:
    // Shared with the rest of the program and not owned, so it is not deleted here.
    Platform::FileProviderRegistry *registry = Platform::FileProviderRegistry::shared();

    // Returns the registry's current list. A failed request gives an empty list as well, so a
    // caller cannot tell an error from a registry without domains; only the log shows the
    // difference.
    Domains getDomains() const
    {
        qCInfo(lcMacFileProviderDomainManager) << "Getting all existing domains...";
        return Platform::waitForCompletion<Domains>([this](const std::function<void(Domains)> &done) {
            registry->getDomains([done](const Domains &domains, const FileProviderError &error) {
                if (error.isError()) {
                    qCWarning(lcMacFileProviderDomainManager) << "Could not get existing domains because of error:" << error.code << error.description;
                    done({});
                    return;
                }
                for (const Domain &domain : domains)
                    qCInfo(lcMacFileProviderDomainManager) << "Found domain:" << domain.identifier;
                if (domains.isEmpty())
                    qCInfo(lcMacFileProviderDomainManager) << "Found no existing domains.";
                done(domains);
            });
        });
    }

    // Searches a freshly requested list, so each lookup costs one blocking registry request.
    // Callers that need the domain more than once should keep the result.
    std::optional<Domain> domainWithIdentifier(const QString &identifier) const
    {
        const Domains domains = getDomains();
        const auto found = std::find_if(domains.cbegin(), domains.cend(), [&](const Domain &domain) {
            return domain.identifier == identifier;
        });
        // The domain is copied into the result, because the list it was found in ends with this
        // method.
        return found == domains.cend() ? std::nullopt : std::optional<Domain>(*found);
    }

    // Returns the identifier of the account's domain, registering a domain if needed, or an empty
    // string if the account is gone or the registration failed. Calling it again for an account
    // whose domain is registered changes nothing.
    QString addFileProviderDomain(const AccountState *accountState)
    {
        const AccountPtr account = accountState->account();
        if (!account)
            return {};
        const QString accountKey = account->userIdAtHostWithPort();
        const QString storedIdentifier = account->fileProviderDomainIdentifier();
        // A stored identifier counts only if the registry still lists it. With "A" stored and
        // listed, "A" is returned; with "A" stored but not listed, a new domain is registered and
        // its identifier replaces "A".
        if (!storedIdentifier.isEmpty() && domainWithIdentifier(storedIdentifier)) {
            qCDebug(lcMacFileProviderDomainManager) << "Domain already exists for account" << accountKey << "with identifier" << storedIdentifier;
            return storedIdentifier;
        }
        // The identifier is random and independent of the account's name, so a later rename can
        // keep it. WithoutBraces gives the plain form of 36 characters, which also serves to find
        // the domain's folders on removal.
        const Domain domain{QUuid::createUuid().toString(QUuid::WithoutBraces), account->shortcutName(), true};
        // Registering comes before storing: if it fails, the account keeps what it had stored and
        // does not point to a domain that was never added.
        if (!addDomain(domain)) {
            qCWarning(lcMacFileProviderDomainManager) << "Failed to add file provider domain for account" << accountKey << "- not persisting domain identifier.";
            return {};
        }
        // The accounts belong to the GUI thread: a worker hands the store over and waits for it.
        auto *accountManager = AccountManager::instance();
        // The account is named by its key and not by a pointer, and key and identifier are copied,
        // so the function can run on another thread.
        const auto store = [accountManager, accountKey, identifier = domain.identifier] {
            accountManager->setFileProviderDomainIdentifier(accountKey, identifier);
        };
        // A blocking queued call to the own thread would deadlock, hence the direct call there.
        // From a worker the call blocks so that the identifier is stored before it is returned;
        // the GUI thread must be free to process events meanwhile and must not be waiting for this
        // worker.
        if (QThread::currentThread() == accountManager->thread())
            store();
        else
            QMetaObject::invokeMethod(accountManager, store, Qt::BlockingQueuedConnection);
        return domain.identifier;
    }

    // Registers the domain and tells whether that worked. It serves new domains as well as
    // renames, which pass an identifier that is already registered. The domain is captured by
    // reference for the request, while the handler gets its own copy of the identifier.
    bool addDomain(const Domain &domain)
    {
        qCInfo(lcMacFileProviderDomainManager) << "Adding domain" << domain.identifier;
        return Platform::waitForCompletion<bool>([this, &domain](const std::function<void(bool)> &done) {
            registry->addDomain(domain, [done, identifier = domain.identifier](const FileProviderError &error) {
                if (error.isError()) {
                    qCWarning(lcMacFileProviderDomainManager) << "Error adding domain:" << error.code << error.description;
                    done(false);
                    return;
                }
                qCDebug(lcMacFileProviderDomainManager) << "Added domain with identifier" << identifier;
                done(true);
            });
        });
    }

    // Removes the domain from the registry and then the folders kept for it. Returns the path at
    // which the registry preserved user data; an empty string means either that nothing was
    // preserved or that the removal failed.
    QString removeDomain(const Domain &domain)
    {
        qCInfo(lcMacFileProviderDomainManager) << "Removing domain" << domain.identifier;
        return Platform::waitForCompletion<QString>([this, &domain](const std::function<void(QString)> &done) {
            registry->removeDomain(domain, Platform::FileProviderRemovalMode::PreserveDirtyUserData,
                [done, identifier = domain.identifier](const QString &preservedPath, const FileProviderError &error) {
                    // After a failed removal the log and support folders stay, since the domain
                    // may still be registered and using them.
                    if (error.isError()) {
                        qCWarning(lcMacFileProviderDomainManager) << "Error removing domain" << error.code << error.description;
                        done({});
                        return;
                    }
                    if (!preservedPath.isEmpty())
                        qCInfo(lcMacFileProviderDomainManager) << "Domain removed with preserved data at:" << preservedPath;
                    else
                        qCInfo(lcMacFileProviderDomainManager) << "Domain removed with no preserved data";
                    // Done before the result is handed over, so that the folders have been dealt
                    // with when removeDomain() returns and a caller may add a domain right after
                    // it.
                    removeFileProviderDomainData(identifier);
                    qCInfo(lcMacFileProviderDomainManager) << "Removed domain" << identifier;
                    done(preservedPath);
                });
        });
    }

    /// Deletes what the extension kept for the domain: its log and support folders. Runs in the
    /// removal's handler.
    static void removeFileProviderDomainData(const QString &identifier)
    {
        // The identifier names a folder to delete: only the form the program gives out is taken,
        // and the folder must resolve inside the domains folder.
        if (!FileProviderUtils::isDomainIdentifier(identifier)) {
            qCWarning(lcMacFileProviderDomainManager) << "Not removing the data of domain" << identifier << "- its identifier is not a UUID.";
            return;
        }
        // The two folders are handled independently: if one is absent or does not resolve, the
        // other is still tried.
        removeDomainFolder(FileProviderUtils::fileProviderDomainLogDirectory(identifier).path(), QStringLiteral("log directory"));
        removeDomainFolder(FileProviderUtils::fileProviderDomainSupportDirectory(identifier).path(), QStringLiteral("support directory"));
    }

    // The result can be null, and the callers test it before use.
    std::shared_ptr<Platform::FileProviderManager> manager(const Domain &domain) const
    {
        return registry->managerForDomain(domain);
    }

    // Takes the domain offline with a text that gives the reason. Without a manager it returns
    // quietly, and a failure is only logged, so the caller does not learn whether the domain is
    // offline.
    void disconnect(const Domain &domain, const QString &reason) const
    {
        qCInfo(lcMacFileProviderDomainManager) << "Disconnecting domain" << domain.identifier;
        const auto domainManager = manager(domain);
        if (!domainManager)
            return;
        const bool ok = completedWithoutError([&](const auto &done) {
            // The error is logged inside the handler, because completedWithoutError() passes on no
            // more than success or failure and the code and description would be lost.
            domainManager->disconnect(reason, 1, [done, domain](const FileProviderError &error) {
                if (error.isError())
                    qCWarning(lcMacFileProviderDomainManager) << "Error disconnecting domain" << domain.displayName << error.code << error.description;
                done(error);
            });
        });
        if (ok)
            qCInfo(lcMacFileProviderDomainManager) << "Successfully disconnected domain" << domain.displayName;
    }

    // Brings the domain back online and then has its content enumerated again. These are two
    // blocking requests, one after the other.
    void reconnect(const Domain &domain) const
    {
        qCInfo(lcMacFileProviderDomainManager) << "Attempt to reconnect domain" << domain.identifier;
        const auto domainManager = manager(domain);
        if (!domainManager)
            return;
        const bool ok = completedWithoutError([&](const auto &done) {
            domainManager->reconnect([done, domain](const FileProviderError &error) {
                if (error.isError())
                    qCWarning(lcMacFileProviderDomainManager) << "Error reconnecting domain" << domain.identifier << "because of error:" << error.code << error.description;
                done(error);
            });
        });
        if (ok)
            qCInfo(lcMacFileProviderDomainManager) << "Successfully reconnected domain" << domain.identifier;
        // Runs whether or not the reconnect succeeded, so that changes from the time offline are
        // asked for. Only a missing manager, which returned above, skips it.
        signalEnumerator(domain);
    }

    // Signals the working set and not a single folder, which makes it the refresh for a change
    // whose place in the domain is not known.
    void signalEnumerator(const Domain &domain) const
    {
        qCInfo(lcMacFileProviderDomainManager) << "Signaling enumerator for domain" << domain.identifier;
        const auto domainManager = manager(domain);
        if (!domainManager)
            return;
        const bool ok = completedWithoutError([&](const auto &done) {
            domainManager->signalEnumerator(Platform::FileProviderItem::workingSet, [done](const FileProviderError &error) {
                if (error.isError())
                    qCWarning(lcMacFileProviderDomainManager) << "Error signalling" << error.description;
                done(error);
            });
        });
        if (ok)
            qCInfo(lcMacFileProviderDomainManager) << "Signaled enumerator for domain" << domain.identifier;
    }

    // Asks the manager for the path of the domain's root as the user sees it. A null domain, a
    // missing manager, an error and an empty answer all come back as an empty string, so callers
    // need a single test.
    QString getUserVisibleUrlForDomain(const Domain &domain) const
    {
        if (domain.isNull()) {
            qCWarning(lcMacFileProviderDomainManager) << "Cannot get user-visible URL for nil domain";
            return {};
        }
        qCInfo(lcMacFileProviderDomainManager) << "Getting user-visible URL for domain" << domain.identifier;
        const auto domainManager = manager(domain);
        if (!domainManager)
            return {};
        return Platform::waitForCompletion<QString>([&](const std::function<void(QString)> &done) {
            domainManager->getUserVisibleUrl(Platform::FileProviderItem::rootContainer,
                [done, identifier = domain.identifier](const QString &path, const FileProviderError &error) {
                    if (error.isError())
                        qCWarning(lcMacFileProviderDomainManager) << "Error getting user-visible URL for domain" << identifier << ":" << error.code << error.description;
                    else if (!path.isEmpty())
                        qCInfo(lcMacFileProviderDomainManager) << "Got user-visible URL for domain" << identifier << ":" << path;
                    else
                        qCWarning(lcMacFileProviderDomainManager) << "No user-visible URL returned for domain" << identifier;
                    // On an error the path is dropped even if one was delivered, so a non-empty
                    // result means that the request succeeded.
                    done(error.isError() ? QString() : path);
                });
        });
    }
};

FileProviderDomainManager::FileProviderDomainManager(QObject *parent)
    : QObject(parent)
{
    qCDebug(lcMacFileProviderDomainManager) << "Initializing...";
    // Created once and kept until destruction; the public methods still test the pointer before
    // they use it.
    _implementation = std::make_unique<MacImplementation>();
}

// Defined here, where MacImplementation is a complete type, because the unique_ptr needs the full
// type to delete it.
FileProviderDomainManager::~FileProviderDomainManager() = default;

// The reason given when an account enters one of the states of disconnectsDomain(). It is built on
// each call, so it follows the current translation and theme name.
QString FileProviderDomainManager::authenticationReason()
{
    return tr("This account is not authenticated. Please check your account state in the %1 application.").arg(Theme::instance()->appName());
}

QString FileProviderDomainManager::applicationClosedReason()
{
    return tr("%1 application has been closed. Reopen to reconnect.").arg(Theme::instance()->appName());
}

// Connects the manager to the removal of accounts. It is to be called once, as FileProvider's
// constructor does: connections to lambdas are not recognised as duplicates, and a second call
// would run both handlers twice.
void FileProviderDomainManager::start()
{
    qCDebug(lcMacFileProviderDomainManager) << "Starting...";
    auto *accountManager = AccountManager::instance();
    // This signal removes the domain together with its folders, while accountRemoved below only
    // takes the domain offline and leaves it registered. Passing this as the context ends both
    // connections with the manager.
    connect(accountManager, &AccountManager::accountSyncConnectionRemoved, this, [this](AccountState *accountState) {
        removeDomainByAccount(accountState);
    });
    connect(accountManager, &AccountManager::accountRemoved, this, [this](AccountState *accountState) {
        disconnectFileProviderDomainForAccount(accountState, applicationClosedReason());
    });
    qCDebug(lcMacFileProviderDomainManager) << "Completed start.";
}

QList<FileProviderDomainManager::Domain> FileProviderDomainManager::getDomains() const
{
    return _implementation ? _implementation->getDomains() : QList<Domain>();
}

// The step from an account to its domain that the account-based methods share. A null account
// gives no domain, so callers may pass account().data() untested. An empty identifier means that
// the account has no domain and is not logged; an identifier that the registry does not list is
// logged as a warning.
std::optional<FileProviderDomainManager::Domain> FileProviderDomainManager::domainForAccount(const Account *account) const
{
    if (!_implementation || !account)
        return std::nullopt;
    const QString identifier = account->fileProviderDomainIdentifier();
    if (identifier.isEmpty())
        return std::nullopt;
    auto domain = _implementation->domainWithIdentifier(identifier);
    if (!domain) {
        qCWarning(lcMacFileProviderDomainManager) << "No file provider domain found for account" << account->userIdAtHostWithPort()
                                                  << "with expected identifier" << identifier;
    }
    return domain;
}

// Makes sure that the account has a domain and from then on lets the domain follow the account's
// state. An empty result means failure, and then nothing is connected.
QString FileProviderDomainManager::addDomainForAccount(const AccountState *accountState)
{
    if (!_implementation || !accountState)
        return {};
    const QString identifier = _implementation->addFileProviderDomain(accountState);
    if (identifier.isEmpty())
        return identifier;
    // The connection ends when either the account state or this manager is destroyed, so the
    // captured pointer is not used after its object is gone.
    connect(accountState, &AccountState::stateChanged, this, [this, accountState] {
        slotAccountStateChanged(accountState);
    });
    return identifier;
}

// Returns the path of preserved user data, or an empty string if there is no domain or nothing was
// preserved. The identifier stored in the account is not cleared here; a later
// addFileProviderDomain() finds it unlisted and registers a new domain.
QString FileProviderDomainManager::removeDomainByAccount(const AccountState *accountState)
{
    if (!_implementation || !accountState || !accountState->account())
        return {};
    const auto domain = domainForAccount(accountState->account().data());
    return domain ? _implementation->removeDomain(*domain) : QString();
}

// For callers that already hold the domain; no account is looked up, so it also works for a domain
// that no account refers to.
QString FileProviderDomainManager::removeDomain(const Domain &domain)
{
    if (!_implementation || domain.isNull())
        return {};
    return _implementation->removeDomain(domain);
}

// Goes by the registry's list and not by the accounts, so domains without an account are removed
// too. They are removed one after the other, a failure does not stop the rest, and paths of
// preserved data appear only in the log.
void FileProviderDomainManager::removeAllDomains()
{
    if (!_implementation)
        return;
    qCInfo(lcMacFileProviderDomainManager) << "Removing and wiping all domains...";
    const auto domains = _implementation->getDomains();
    for (const Domain &domain : domains)
        _implementation->removeDomain(domain);
    qCInfo(lcMacFileProviderDomainManager) << "Completed wipe of all domains.";
}

// Brings the names in the registry in line with the accounts. If a domain is registered as "Work"
// and its account's shortcutName() is now "Office", the same identifier is registered again with
// "Office".
void FileProviderDomainManager::reconcileDomainDisplayNames()
{
    if (!_implementation)
        return;
    qCInfo(lcMacFileProviderDomainManager) << "Reconciling file provider domain display names...";
    const auto domains = _implementation->getDomains();
    for (const Domain &domain : domains) {
        const AccountStatePtr accountState = AccountManager::instance()->accountFromFileProviderDomainIdentifier(domain.identifier);
        const AccountPtr account = accountState ? accountState->account() : AccountPtr();
        // A domain without an account has no name to compare with and is left as it is.
        if (!account)
            continue;
        const QString shortName = account->shortcutName();
        // Equal names are skipped, which saves a blocking registry request for each unchanged
        // domain.
        if (domain.displayName == shortName)
            continue;
        qCInfo(lcMacFileProviderDomainManager) << "Updating display name for domain" << domain.identifier << "from" << domain.displayName << "to" << shortName;
        // Adding a registered identifier again only renames its domain.
        _implementation->addDomain(Domain{domain.identifier, shortName, true});
    }
    qCInfo(lcMacFileProviderDomainManager) << "Finished reconciling file provider domain display names.";
}

// Runs on each state change of an account connected in addDomainForAccount(). It needs the account
// only for the log, so a null account is tolerated here and later yields no domain.
void FileProviderDomainManager::slotAccountStateChanged(const AccountState *accountState)
{
    const AccountState::State state = accountState->state();
    const AccountPtr account = accountState->account();
    qCDebug(lcMacFileProviderDomainManager) << "Account state changed for account:" << (account ? account->displayName() : QString())
                                            << "changing connection status of file provider domain.";
    // For example, SignedOut disconnects the domain with the authentication reason, and a later
    // change to Connected reconnects it. States in between cause no registry request.
    if (disconnectsDomain(state))
        disconnectFileProviderDomainForAccount(accountState, authenticationReason());
    else if (state == AccountState::Connected)
        reconnectFileProviderDomainForAccount(accountState);
}

void FileProviderDomainManager::disconnectFileProviderDomainForAccount(const AccountState *accountState, const QString &reason)
{
    if (!_implementation || !accountState)
        return;
    // The account may be null; domainForAccount() then finds nothing and the method ends without
    // effect.
    if (const auto domain = domainForAccount(accountState->account().data()))
        _implementation->disconnect(*domain, reason);
}

void FileProviderDomainManager::reconnectFileProviderDomainForAccount(const AccountState *accountState)
{
    if (!_implementation || !accountState)
        return;
    if (const auto domain = domainForAccount(accountState->account().data()))
        _implementation->reconnect(*domain);
}

// Works through the registry's list without looking at the accounts or their states. Each domain
// is waited for in turn, and a failure is logged without stopping the loop.
void FileProviderDomainManager::reconnectAll()
{
    if (!_implementation)
        return;
    qCInfo(lcMacFileProviderDomainManager) << "Attempt to reconnect all domains...";
    const auto domains = _implementation->getDomains();
    for (const Domain &domain : domains)
        _implementation->reconnect(domain);
    qCInfo(lcMacFileProviderDomainManager) << "Finished reconnecting all domains.";
}

// Has the account's whole working set enumerated again; a null account or one without a domain is
// ignored.
void FileProviderDomainManager::signalEnumeratorChanged(const Account *account)
{
    if (!_implementation)
        return;
    if (const auto domain = domainForAccount(account))
        _implementation->signalEnumerator(*domain);
}

// Resolves the identifier to a domain first, so an unknown one is logged and gives an empty
// string, the same result as a failed path request.
QString FileProviderDomainManager::userVisibleUrlForDomainIdentifier(const QString &domainIdentifier) const
{
    if (!_implementation || domainIdentifier.isEmpty())
        return {};
    const auto domain = _implementation->domainWithIdentifier(domainIdentifier);
    if (!domain) {
        qCWarning(lcMacFileProviderDomainManager) << "No file provider domain found with identifier" << domainIdentifier;
        return {};
    }
    return _implementation->getUserVisibleUrlForDomain(*domain);
}

// An empty path covers each failure above, already logged where it matters, and then no file
// manager is opened.
void FileProviderDomainManager::openFileViewerForDomainIdentifier(const QString &domainIdentifier) const
{
    const QString path = userVisibleUrlForDomainIdentifier(domainIdentifier);
    if (!path.isEmpty())
        Platform::Workspace::revealInFileManager(path);
}

// Tells the system that the quota error is over and then asks for a new enumeration. Both requests
// run on after the method has returned, so their failures show up only in the log.
void FileProviderDomainManager::clearInsufficientQuotaErrorAndEnumerate(const QString &domainIdentifier) const
{
    if (!_implementation || domainIdentifier.isEmpty())
        return;
    const auto domain = _implementation->domainWithIdentifier(domainIdentifier);
    if (!domain) {
        qCWarning(lcMacFileProviderDomainManager) << "No file provider domain found with identifier" << domainIdentifier << "— cannot clear insufficient-quota error.";
        return;
    }
    const auto manager = _implementation->manager(*domain);
    if (!manager) {
        qCWarning(lcMacFileProviderDomainManager) << "No NSFileProviderManager for domain" << domainIdentifier << "— cannot clear insufficient-quota error.";
        return;
    }
    // The error is identified by its code; no description is needed to report it as resolved.
    const auto error = FileProviderError::make(FileProviderError::InsufficientQuota, {});
    qCInfo(lcMacFileProviderDomainManager) << "Clearing insufficient-quota error and signalling working-set enumerator for domain" << domainIdentifier;
    // Nobody waits: the handlers keep their own copies of the identifier and the manager.
    manager->signalErrorResolved(error, [manager, domainIdentifier](const FileProviderError &resolveError) {
        if (resolveError.isError())
            qCWarning(lcMacFileProviderDomainManager) << "Failed to clear insufficient-quota error for domain" << domainIdentifier << ":" << resolveError.description;
        // Sent from within the first handler, so that the enumeration starts only after the error
        // was dealt with. It is sent even if clearing the error failed.
        manager->signalEnumerator(Platform::FileProviderItem::workingSet, [domainIdentifier](const FileProviderError &signalError) {
            if (signalError.isError())
                qCWarning(lcMacFileProviderDomainManager) << "Failed to signal working-set enumerator for domain" << domainIdentifier << ":" << signalError.description;
        });
    });
}

// Passes changed file IDs to the extension, which can restrict the refresh to them. If that is not
// possible, the domain is refreshed as a whole, so the change is not lost.
void FileProviderDomainManager::slotHandleFileIdsChanged(const Account *account, const QList<qint64> &fileIds)
{
    if (!_implementation || !account)
        return;
    qCInfo(lcMacFileProviderDomainManager) << "Received file ID changes for account" << account->displayName();
    const auto domain = domainForAccount(account);
    if (!domain) {
        qCWarning(lcMacFileProviderDomainManager) << "No domain found for account" << account->displayName();
        return;
    }
    // For the IDs 12 and 57, a client that accepts them ends the matter here. If there is no
    // client, as before configureXPC(), or it returns false, the IDs are dropped and the working
    // set is signalled instead.
    if (FileProviderXPC *xpc = FileProvider::instance()->xpc(); xpc && xpc->processFileIdsChanged(domain->identifier, fileIds))
        return;
    qCWarning(lcMacFileProviderDomainManager) << "Could not forward file ID changes to domain" << domain->identifier << "refreshing without filtering.";
    _implementation->signalEnumerator(*domain);
}

} // namespace Vyn::Mac
