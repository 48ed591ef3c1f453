#pragma once

#include "scriptedaccountstate.h"
#include "temporaryconfigdir.h"
#include "testaccount.h"

#include "accountmanager.h"
#include "libsync/account.h"
#include "macOS/fileproviderutils.h"
#include "platform/fileprovider/fileproviderregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

namespace Vyn::Test {

/// Writes @p contents to a new file at @p path, making its folders; false when that fails.
inline bool writeFile(const QString &path, const QByteArray &contents = QByteArrayLiteral("data"))
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

/**
 * A fresh configuration directory, an empty domain registry of the program and no folders of the
 * domains, for each test; accounts made through it are registered with the account manager and
 * removed again by reset().
 */
class FileProviderFixture
{
public:
    [[nodiscard]] bool start()
    {
        reset();
        auto *registry = Platform::FileProviderRegistry::shared();
        registry->waitForIdle();
        return _config.start() && QDir(registry->storageDirectory()).removeRecursively()
            && Mac::FileProviderUtils::fileProviderDomainsSupportDirectory().removeRecursively()
            && QDir().mkpath(Mac::FileProviderUtils::fileProviderDomainsSupportDirectory().path());
    }

    void reset()
    {
        for (const auto &state : std::as_const(_states)) {
            if (AccountManager::instance()->accounts().contains(AccountStatePtr(state.data())))
                AccountManager::instance()->removeAccountState(state.data());
        }
        _states.clear();
        Platform::FileProviderRegistry::shared()->waitForIdle();
    }

    /// A connected account of @p user on @p host, registered with the account manager, with the
    /// domain identifier stored on it.
    ScriptedAccountState::Ptr addAccount(const QString &user, const QString &host = QStringLiteral("127.0.0.1:1"),
        const QString &domainIdentifier = {})
    {
        auto account = makeAccount(QUrl(QStringLiteral("http://") + host), Login{user, QStringLiteral("pw")});
        account->setFileProviderDomainIdentifier(domainIdentifier);
        auto state = ScriptedAccountState::connected(account);
        AccountManager::instance()->addAccountState(state.data());
        _states.append(state);
        return state;
    }

    /// The program's registry; a second one over the same folder stands for another run.
    [[nodiscard]] static Platform::FileProviderRegistry *registry() { return Platform::FileProviderRegistry::shared(); }
    [[nodiscard]] static QString domainsDirectory() { return Mac::FileProviderUtils::fileProviderDomainsSupportDirectory().path(); }
    [[nodiscard]] const TemporaryConfigDir &config() const { return _config; }

private:
    TemporaryConfigDir _config;
    QList<ScriptedAccountState::Ptr> _states;
};

/// The registered domains, waited for.
inline QList<Platform::FileProviderDomain> domainsOf(Platform::FileProviderRegistry *registry)
{
    using Domains = QList<Platform::FileProviderDomain>;
    return Platform::waitForCompletion<Domains>([registry](const std::function<void(Domains)> &done) {
        registry->getDomains([done](const Domains &domains, const Platform::FileProviderError &) { done(domains); });
    });
}

/// The identifiers of the registered domains, waited for.
inline QStringList registeredIdentifiers(Platform::FileProviderRegistry *registry = Platform::FileProviderRegistry::shared())
{
    QStringList identifiers;
    const auto domains = domainsOf(registry);
    for (const auto &domain : domains)
        identifiers.append(domain.identifier);
    return identifiers;
}

/// A fresh domain identifier of the form the program gives out.
inline QString newDomainIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

/// The key by which the File Provider code names the account of @p state.
inline QString accountKey(const ScriptedAccountState::Ptr &state)
{
    return state->account()->userIdAtHostWithPort();
}

/// Registers @p domain directly, as another run or the extension would have; false on error.
inline bool registerDomain(Platform::FileProviderRegistry *registry, const Platform::FileProviderDomain &domain)
{
    return Platform::waitForCompletion<bool>([&](const std::function<void(bool)> &done) {
        registry->addDomain(domain, [done](const Platform::FileProviderError &error) { done(!error.isError()); });
    });
}

} // namespace Vyn::Test
