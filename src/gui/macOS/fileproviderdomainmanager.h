#pragma once

#include "platform/fileprovider/fileprovidertypes.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace Vyn {
class Account;
class AccountState;
}

namespace Vyn::Mac {

/**
 * Keeps the File Provider domains in step with the accounts: one domain per account whose stored
 * domain identifier names it, with the account's short name as display name. It adds and removes
 * domains (with the data the extension kept for them), disconnects and reconnects them as their
 * accounts' states change, asks for re-enumeration, and tells where the user sees a domain.
 *
 * Nothing is cached: every operation asks the domain registry afresh and waits for its answer.
 * The operations may be called from any thread but the registry's worker.
 */
class FileProviderDomainManager : public QObject
{
    Q_OBJECT
public:
    using Domain = Platform::FileProviderDomain;

    explicit FileProviderDomainManager(QObject *parent = nullptr);
    ~FileProviderDomainManager() override;

    /// Follows the account manager: an account's removal removes its domain, and at exit every
    /// account's domain is disconnected.
    void start();

    /// All registered domains; empty on error.
    [[nodiscard]] QList<Domain> getDomains() const;
    /// The domain of the account, or none (also when its stored identifier is not registered).
    [[nodiscard]] std::optional<Domain> domainForAccount(const Vyn::Account *account) const;

    /// Registers a domain for the account unless its stored identifier has one, and follows the
    /// account's state from then on. Returns the identifier, or empty when none could be
    /// registered.
    QString addDomainForAccount(const Vyn::AccountState *accountState);
    /// Removes the account's domain; returns where unsynchronised items were preserved, or empty.
    QString removeDomainByAccount(const Vyn::AccountState *accountState);
    /// Removes the domain; returns where unsynchronised items were preserved, or empty.
    QString removeDomain(const Domain &domain);
    void removeAllDomains();
    /// Gives every domain the short name of its account.
    void reconcileDomainDisplayNames();

    /// Reconnects every domain, one after the other, and re-enumerates each.
    void reconnectAll();
    /// Asks for the account's working set to be enumerated again.
    void signalEnumeratorChanged(const Vyn::Account *account);
    /// The local path where the user sees the domain's root; empty when unknown.
    [[nodiscard]] QString userVisibleUrlForDomainIdentifier(const QString &domainIdentifier) const;
    /// Reveals the domain's root in the file manager.
    void openFileViewerForDomainIdentifier(const QString &domainIdentifier) const;
    /// Tells the domain its insufficient-quota error is resolved and re-enumerates it; returns
    /// before either is answered.
    void clearInsufficientQuotaErrorAndEnumerate(const QString &domainIdentifier) const;

    /// The text shown for a domain whose account must be signed in again.
    [[nodiscard]] static QString authenticationReason();
    /// The text shown for a domain while the application is not running.
    [[nodiscard]] static QString applicationClosedReason();

public Q_SLOTS:
    /// Hands server-pushed changed file ids to the account's extension, or re-enumerates the
    /// whole working set when that fails.
    void slotHandleFileIdsChanged(const Vyn::Account *account, const QList<qint64> &fileIds);

private Q_SLOTS:
    void disconnectFileProviderDomainForAccount(const Vyn::AccountState *accountState, const QString &reason);
    void reconnectFileProviderDomainForAccount(const Vyn::AccountState *accountState);
    void slotAccountStateChanged(const Vyn::AccountState *accountState);

private:
    class MacImplementation;
    std::unique_ptr<MacImplementation> _implementation;
};

} // namespace Vyn::Mac
