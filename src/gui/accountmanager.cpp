/*
 * Keeps the list of configured accounts and moves them between memory, the "Accounts" settings
 * group and the keychain. At startup restore() checks the stored versions, builds accounts through
 * loadAccountHelper() and registers them with addAccountState(), which connects their signals and
 * starts the sign-in; addAccount() ends in the same step for a new account. Saving goes through
 * saveAccountHelper(), whose keys have to match those that loadAccountHelper() reads. Ids name the
 * settings groups, so they must be unique, also against accounts skipped as too new. Proxy
 * passwords stay out of the settings and travel through asynchronous keychain jobs.
 */
#include "accountmanager.h"

#include "creds/credentialsfactory.h"
#include "creds/webflowcredentials.h"
#include "legacyconfigimport.h"
#include "proxyauthhandler.h"
#include "ssldialogerrorhandler.h"

#include "libsync/account.h"
#include "libsync/clientproxy.h"
#include "libsync/clientsideencryption.h"
#include "libsync/configfile.h"
#include "libsync/cookiejar.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/theme.h"
#include "libsync/updatechannel.h"

#include <qt6keychain/keychain.h>

#include <QAuthenticator>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSslCertificate>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcAccountManager, "holvane.gui.account.manager", QtInfoMsg)

    const auto accountsC = QStringLiteral("Accounts");
    // Used at two levels: on the "Accounts" group as a whole and inside each account's own group.
    // Both values are compared with maxAccountsVersion.
    const auto versionC = QStringLiteral("version");
    const auto urlC = QStringLiteral("url");
    const auto authTypeC = QStringLiteral("authType");
    const auto accountManagerUserC = QStringLiteral("user");
    const auto httpUserC = QStringLiteral("http_user");
    const auto davUserC = QStringLiteral("dav_user");
    const auto displayNameC = QStringLiteral("displayName");
    const auto serverVersionC = QStringLiteral("serverVersion");
    const auto serverColorC = QStringLiteral("serverColor");
    const auto serverTextColorC = QStringLiteral("serverTextColor");
    const auto serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
    const auto desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    const auto encryptionCertificateSha256FingerprintC = QStringLiteral("encryptionCertificateSha256Fingerprint");
    const auto fileProviderDomainIdentifierC = QStringLiteral("fileProviderDomainIdentifier");
    const auto skipE2eeMetadataChecksumValidationC = QStringLiteral("skipE2eeMetadataChecksumValidation");
    const auto networkProxyTypeC = QStringLiteral("networkProxyType");
    const auto networkProxyHostNameC = QStringLiteral("networkProxyHostName");
    const auto networkProxyPortC = QStringLiteral("networkProxyPort");
    const auto networkProxyNeedsAuthC = QStringLiteral("networkProxyNeedsAuth");
    const auto networkProxyUserC = QStringLiteral("networkProxyUser");
    const auto networkUploadLimitSettingC = QStringLiteral("networkUploadLimitSetting");
    const auto networkDownloadLimitSettingC = QStringLiteral("networkDownloadLimitSetting");
    const auto networkUploadLimitC = QStringLiteral("networkUploadLimit");
    const auto networkDownloadLimitC = QStringLiteral("networkDownloadLimit");
    const auto generalC = QStringLiteral("General");
    const auto caCertsKeyC = QStringLiteral("CaCertificates");
    const auto proxyPasswordSuffixC = QStringLiteral("_proxy_password");

    using LimitSetting = Account::AccountNetworkTransferLimitSetting;

    /// Reads a transfer-limit setting, turning the retired automatic limit (-1) into "no limit".
    LimitSetting readLimitSetting(QSettings &settings, const QString &key, const char *deprecationLog)
    {
        int value = settings.value(key, 0).toInt();
        if (value == static_cast<int>(LimitSetting::LegacyGlobalLimit)) {
            qCInfo(lcAccountManager) << deprecationLog;
            // The stored value is replaced too, because migrateNetworkSettings() reads the same
            // key again later in the restore: a stored -1 is seen as 0 in both places, and the
            // message is not logged again at the next start.
            settings.setValue(key, 0);
            value = 0;
        }
        return static_cast<LimitSetting>(value);
    }
}

AccountManager *AccountManager::instance()
{
    static AccountManager manager;
    return &manager;
}

AccountManager::~AccountManager() = default;

// --- storage ------------------------------------------------------------------------------------

void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    // Collects full group names as QSettings::group() reports them, not bare account ids, since
    // restore() compares them with the group it has open. This method deletes nothing itself.
    // restore() passes one list for both parameters, so there a name means "skip" whichever
    // parameter it came through.
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    // A missing version reads as 0 and therefore passes the check below.
    const int accountsVersion = settings->value(versionC).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << maxAccountsVersion;

    if (accountsVersion > maxAccountsVersion) {
        // When the whole structure is too new, the single accounts are not looked at any more: the
        // group's name alone tells restore() to load none of them.
        deleteKeys->append(settings->group());
        return;
    }

    const auto ids = settings->childGroups();
    for (const auto &accountId : ids) {
        settings->beginGroup(accountId);
        // An account group without a version counts as version 1, unlike the outer group, where a
        // missing version reads as 0.
        const int accountVersion = settings->value(versionC, 1).toInt();
        if (accountVersion > maxAccountsVersion) {
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << accountId << "because of version" << accountVersion;
        }
        // Has to run for skipped accounts as well; otherwise the next beginGroup() would nest the
        // following account inside this one.
        settings->endGroup();
    }
}

// Loads the stored accounts and registers them one by one. The result tells the caller whether the
// settings could be used, whether there were accounts, and whether some were left out: a single
// account that is too new turns the result into AccountsRestoreSuccessWithSkipped while the others
// are still loaded. An account without a stored URL is passed over without changing the result.
AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    QStringList skipSettingsKeys;
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    // Writing is required as well, because a restore also changes the settings: readLimitSetting()
    // replaces a retired value while the account is being loaded.
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return AccountsRestoreFailure;
    }

    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        Q_EMIT accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }

    const auto accountIds = settings->childGroups();
    // A legacy import needs all three: no account group, no version key and the caller's consent.
    // save() writes the version key even for an empty account list, so settings it has written no
    // longer count as legacy.
    if (accountIds.isEmpty() && !settings->contains(versionC) && alsoRestoreLegacySettings) {
        // Closes this settings object before the importer runs. The pointer is null from here on,
        // which is why both paths below return without using it.
        settings.reset();
        if (restoreFromLegacySettings()) {
            Q_EMIT accountListInitialized();
            return AccountsRestoreSuccessFromLegacyVersion;
        }
        return AccountsNotFound;
    }

    if (accountIds.isEmpty()) {
        Q_EMIT accountListInitialized();
        return AccountsNotFound;
    }

    auto result = AccountsRestoreSuccess;
    for (const auto &accountId : accountIds) {
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            // Reserves the id of the skipped account. If "0" is too new, generateFreeAccountId()
            // passes over it and a new account gets "1", so saving that one does not overwrite the
            // group of the skipped one.
            _additionalBlockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const auto account = loadAccountHelper(*settings)) {
            // The id comes from the group name, not from a key inside the group. It has to be set
            // before addAccountState() connects wantsAccountSaved, because saveAccount() writes to
            // the group that the id names.
            account->setId(accountId);
            if (account->isPublicShareLink()) {
                // Earlier versions kept a share's password also as an app password, which its
                // password credentials never read or remove: the copy goes.
                account->deleteAppPassword();
            }
            auto *accountState = new AccountState(account);
            // The cookies are restored before addAccountState(), because that call starts the
            // sign-in. A jar of another class gives a null cast and is left alone.
            if (auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar())) {
                jar->restore(account->cookieJarPath());
            }
            addAccountState(accountState);
            // Reads its keys relative to the account's group, so it has to run before endGroup().
            migrateNetworkSettings(account, *settings);
        }
        settings->endGroup();
    }

    Q_EMIT accountListInitialized();

    // Must come after the loop: migrateNetworkSettings() copies the global proxy and limits into
    // accounts that rely on them, and clearing the global values earlier would leave nothing to
    // copy. The early returns above do not get here, so in those cases the global values stay.
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();

    return result;
}

bool AccountManager::restoreFromLegacySettings()
{
    return LegacyConfigImport::restoreFromLegacySettings(*this);
}

// Builds an account from the group that is open in the settings; null when that group has no URL
// key. The id is not set and the account is not registered here, both of which restore() does. A
// changed auth type and its renamed keys go into the in-memory settings map only and reach the
// settings with the next save. The group open on entry is open again on return.
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const QVariant urlConfig = settings.value(urlC);
    if (!urlConfig.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " + settings.group();
        return {};
    }

    auto account = createAccount();

    QString authType = settings.value(authTypeC).toString();
    // Without a usable auth type, the user key that is present decides, in this order. A group
    // with "http_user" becomes "http" here, and further down "webflow" unless the account is a
    // public share.
    if (authType.isEmpty() || authType == QLatin1String("dummy")) {
        if (settings.contains(httpUserC)) {
            authType = QStringLiteral("http");
        } else if (settings.contains(QStringLiteral("shibboleth_shib_user"))) {
            authType = QStringLiteral("shibboleth");
        } else if (settings.contains(QStringLiteral("webflow_user"))) {
            authType = QStringLiteral("webflow");
        }
    }

    const auto *theme = Theme::instance();
    const QString overrideUrl = theme->overrideServerUrl();
    const QString forceAuth = theme->forceConfigAuthType();
    // The theme's server and auth type replace the stored ones only as a pair, and only when the
    // theme names a single server. With several override servers the stored URL is needed to tell
    // which one this account uses.
    if (!forceAuth.isEmpty() && !overrideUrl.isEmpty() && !theme->multipleOverrideServers()) {
        account->setUrl(QUrl(overrideUrl));
        authType = forceAuth;
    } else {
        account->setUrl(QUrl(urlConfig.toString()));
    }

    QVariantMap settingsMap;
    if (account->isPublicShareLink()) {
        // A public share opens with its share password, never through a browser login: it keeps
        // password credentials, whose prompt asks for that password again when the server refuses
        // it. A share that an earlier version stored as "webflow" gets them back.
        if (authType == QLatin1String("webflow")) {
            authType = QStringLiteral("http");
            settingsMap.insert(authTypeC, authType);
            const auto keys = settings.childKeys();
            for (const auto &key : keys) {
                if (key.startsWith(QLatin1String("webflow_"))) {
                    // mid(8) cuts off "webflow_", so "webflow_user" is carried over as
                    // "http_user".
                    settingsMap.insert(QStringLiteral("http_") + key.mid(8), settings.value(key));
                }
            }
        }
    } else if (authType == QLatin1String("http")) {
        // The opposite direction for ordinary accounts: password logins move to the browser login
        // and keep their stored values under the new prefix.
        authType = QStringLiteral("webflow");
        settingsMap.insert(authTypeC, authType);
        const auto keys = settings.childKeys();
        for (const auto &key : keys) {
            if (key.startsWith(QLatin1String("http_"))) {
                // mid(5) cuts off "http_", so "http_user" is carried over as "webflow_user".
                settingsMap.insert(QStringLiteral("webflow_") + key.mid(5), settings.value(key));
            }
        }
    }

    qCInfo(lcAccountManager) << "Account for" << account->url() << "using auth type" << authType;

    account->setServerVersion(settings.value(serverVersionC).toString());
    account->setServerColor(settings.value(serverColorC).value<QColor>());
    account->setServerTextColor(settings.value(serverTextColorC).value<QColor>());
    account->setServerHasValidSubscription(settings.value(serverHasValidSubscriptionC, false).toBool());
    account->setEnterpriseUpdateChannel(UpdateChannel::fromString(settings.value(desktopEnterpriseChannelC, UpdateChannel::Invalid.toString()).toString()));
    account->setSkipE2eeMetadataChecksumValidation(settings.value(skipE2eeMetadataChecksumValidationC, false).toBool());
    account->setDavUser(settings.value(davUserC).toString());
    account->setFileProviderDomainIdentifier(settings.value(fileProviderDomainIdentifierC).toString());
    // Carried in the map because saveAccountHelper() writes the map back key by key; this way
    // "user" survives a load and a save.
    settingsMap.insert(accountManagerUserC, settings.value(accountManagerUserC));
    account->setDavDisplayName(settings.value(displayNameC).toString());

    // Copies the keys already stored under the final prefix, for "webflow" those that start with
    // "webflow_". It runs after the renaming above, and insert() replaces, so when a key exists
    // under both prefixes the value stored under the new one wins over the renamed one.
    const QString authTypePrefix = authType + QLatin1Char('_');
    const auto keys = settings.childKeys();
    for (const auto &key : keys) {
        if (key.startsWith(authTypePrefix)) {
            settingsMap.insert(key, settings.value(key));
        }
    }
    account->setSettingsMap(settingsMap);

    account->setCredentials(CredentialsFactory::create(authType));

    account->setUploadLimitSetting(readLimitSetting(settings, networkUploadLimitSettingC,
                                                    "Upload limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setDownloadLimitSetting(readLimitSetting(settings, networkDownloadLimitSettingC,
                                                      "Download limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setUploadLimit(settings.value(networkUploadLimitC).toUInt());
    account->setDownloadLimit(settings.value(networkDownloadLimitC).toUInt());

    // Only starts the keychain job. The account is returned before the password has arrived, so
    // code that runs right after loading can't count on it.
    readProxyPassword(account);

    account->setEncryptionCertificateFingerprint(settings.value(encryptionCertificateSha256FingerprintC).toByteArray());

    // Nested inside the account's group, so the certificates of different accounts stay apart. The
    // matching endGroup() matters to restore(), which goes on reading this account's keys
    // afterwards.
    settings.beginGroup(generalC);
    // One value holds all approved certificates as consecutive PEM blocks, and fromData() splits
    // them again. A missing key gives empty data and thus an empty list.
    const auto certs = QSslCertificate::fromData(settings.value(caCertsKeyC).toByteArray());
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    account->setApprovedCerts(certs);
    settings.endGroup();

    return account;
}

// Applies the stored proxy and transfer limits to the account and puts the former global values in
// place where the account relied on them. It expects the account's group to be open and
// loadAccountHelper() to have run, because the limits already set on the account serve as defaults
// for missing keys.
void AccountManager::migrateNetworkSettings(const AccountPtr &account, const QSettings &settings)
{
    // A missing key reads as 0, which is DefaultProxy, so an account that never stored a proxy is
    // treated like one that follows the global setting.
    auto proxyType = static_cast<QNetworkProxy::ProxyType>(settings.value(networkProxyTypeC).toInt());
    auto proxyHost = settings.value(networkProxyHostNameC).toString();
    auto proxyPort = settings.value(networkProxyPortC).toInt();
    auto proxyNeedsAuth = settings.value(networkProxyNeedsAuthC).toBool();
    auto proxyUser = settings.value(networkProxyUserC).toString();

    ConfigFile config;
    // The global proxy is taken over only while a migration is running. All five values are
    // replaced together, so that a host from one source is never paired with the port or user of
    // the other.
    if (proxyType == QNetworkProxy::DefaultProxy && config.isMigrationInProgress()) {
        proxyType = config.proxyType();
        proxyHost = config.proxyHostName();
        proxyPort = config.proxyPort();
        proxyNeedsAuth = config.proxyNeedsAuth();
        proxyUser = config.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }
    account->setProxyType(proxyType);
    account->setProxyHostName(proxyHost);
    account->setProxyPort(proxyPort);
    account->setProxyNeedsAuth(proxyNeedsAuth);
    account->setProxyUser(proxyUser);

    const int globalUploadMode = config.useUploadLimit();
    const int globalDownloadMode = config.useDownloadLimit();

    int uploadSetting = settings.value(networkUploadLimitSettingC, static_cast<int>(account->uploadLimitSetting())).toInt();
    int downloadSetting = settings.value(networkDownloadLimitSettingC, static_cast<int>(account->downloadLimitSetting())).toInt();
    int uploadLimit = settings.value(networkUploadLimitC, account->uploadLimit()).toInt();
    int downloadLimit = settings.value(networkDownloadLimitC, account->downloadLimit()).toInt();

    constexpr int followGlobal = static_cast<int>(LimitSetting::GlobalLimit);
    // Replaces "follow the global setting" by what the global setting says at this moment. With a
    // global mode of 1 and a global limit of 500, the account gets setting 1 and limit 500 of its
    // own, and later changes to the global values no longer affect it. Upload and download are
    // decided separately.
    if (uploadSetting == followGlobal) {
        uploadLimit = config.uploadLimit();
        uploadSetting = globalUploadMode;
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadSetting << "- upload limit:" << uploadLimit;
    }
    if (downloadSetting == followGlobal) {
        downloadLimit = config.downloadLimit();
        downloadSetting = globalDownloadMode;
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadSetting << "- download limit:" << downloadLimit;
    }

    if (uploadSetting != 0) {
        account->setUploadLimitSetting(static_cast<LimitSetting>(uploadSetting));
        account->setUploadLimit(static_cast<unsigned int>(uploadLimit));
    }
    if (downloadSetting != 0) {
        account->setDownloadLimitSetting(static_cast<LimitSetting>(downloadSetting));
        account->setDownloadLimit(static_cast<unsigned int>(downloadLimit));
    }
}

// Writes the accounts in the list, each into the group named by its id. Accounts that restore()
// skipped as too new are not in the list, so their groups are not rewritten. The credentials are
// persisted only on request; the other values are written either way.
void AccountManager::save(bool saveCredentials)
{
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->setValue(versionC, maxAccountsVersion);
    for (const auto &accountState : std::as_const(_accounts)) {
        settings->beginGroup(accountState->account()->id());
        saveAccountHelper(accountState->account(), *settings, saveCredentials);
        settings->endGroup();
    }
    // Forces the write now instead of at some later point, so that the status logged next covers
    // this save.
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

// The slot behind wantsAccountSaved, connected in addAccountState(), and also called directly when
// a file provider identifier changes. It writes this one account and passes false, so a routine
// change of account data does not persist the credentials again.
void AccountManager::saveAccount(const AccountPtr &newAccountData)
{
    if (!newAccountData) {
        return;
    }
    qCDebug(lcAccountManager) << "Saving account" << newAccountData->url().toString();
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(newAccountData->id());
    saveAccountHelper(newAccountData, *settings, false);
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *accountState)
{
    if (!accountState) {
        return;
    }
    qCDebug(lcAccountManager) << "Saving account state" << accountState->account()->url().toString();
    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->beginGroup(accountState->account()->id());
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

// Writes one account into the group that is open in the settings, so the caller has to open and
// close it. A value added here also has to be read in loadAccountHelper(), or it is lost at the
// next start. Besides the settings it updates the proxy password in the keychain and the cookie
// file.
void AccountManager::saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    settings.setValue(versionC, maxAccountsVersion);
    settings.setValue(urlC, account->isPublicShareLink() ? account->publicShareLinkUrl().toString() : account->url().toString());
    settings.setValue(davUserC, account->davUser());
    settings.setValue(displayNameC, account->davDisplayName());
    settings.setValue(serverVersionC, account->serverVersion());
    settings.setValue(serverColorC, account->headerColor());
    settings.setValue(serverTextColorC, account->headerTextColor());
    settings.setValue(serverHasValidSubscriptionC, account->serverHasValidSubscription());
    settings.setValue(desktopEnterpriseChannelC, account->enterpriseUpdateChannel().toString());
    settings.setValue(encryptionCertificateSha256FingerprintC, account->encryptionCertificateFingerprint());
    settings.setValue(fileProviderDomainIdentifierC, account->fileProviderDomainIdentifier());
    // Stored only while it is on: loadAccountHelper() reads a missing key as false, so removing
    // the key is the same as switching the option off.
    if (account->skipE2eeMetadataChecksumValidation()) {
        settings.setValue(skipE2eeMetadataChecksumValidationC, true);
    } else {
        settings.remove(skipE2eeMetadataChecksumValidationC);
    }
    settings.setValue(networkProxyTypeC, static_cast<int>(account->proxyType()));
    settings.setValue(networkProxyHostNameC, account->proxyHostName());
    settings.setValue(networkProxyPortC, account->proxyPort());
    settings.setValue(networkProxyNeedsAuthC, account->proxyNeedsAuth());
    settings.setValue(networkProxyUserC, account->proxyUser());
    settings.setValue(networkUploadLimitSettingC, static_cast<int>(account->uploadLimitSetting()));
    settings.setValue(networkDownloadLimitSettingC, static_cast<int>(account->downloadLimitSetting()));
    settings.setValue(networkUploadLimitC, account->uploadLimit());
    settings.setValue(networkDownloadLimitC, account->downloadLimit());

    writeProxyPassword(account);

    // Without credentials neither the settings map nor the auth type is written, and what the
    // group already holds for them stays.
    if (auto *credentials = account->credentials()) {
        if (saveCredentials) {
            credentials->persist();
        }
        const QVariantMap settingsMap = account->settingsMap();
        for (auto it = settingsMap.cbegin(); it != settingsMap.cend(); ++it) {
            // An invalid value is skipped instead of written, so a key already stored under that
            // name keeps its old value.
            if (it.value().isValid()) {
                settings.setValue(it.key(), it.value());
            }
        }
        settings.setValue(authTypeC, credentials->authType());
        // Password accounts mirror "http_user" into "user". For accounts with "webflow_" keys
        // there is normally no such entry, and "user" keeps the value that the loop above wrote
        // from the map.
        const auto httpUser = settingsMap.value(httpUserC);
        if (httpUser.isValid()) {
            settings.setValue(accountManagerUserC, httpUser);
        }
    }

    settings.beginGroup(generalC);
    const auto certs = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << certs.count() << " unknown certs.";
    QByteArray pem;
    for (const auto &cert : certs) {
        // Plain concatenation is enough, because QSslCertificate::fromData() finds each PEM block
        // by its own begin and end marks.
        pem += cert.toPem() + '\n';
    }
    if (!pem.isEmpty()) {
        settings.setValue(caCertsKeyC, pem);
    }
    settings.endGroup();

    if (auto *manager = account->networkAccessManager()) {
        if (auto *jar = qobject_cast<CookieJar *>(manager->cookieJar())) {
            qCInfo(lcAccountManager) << "Saving cookies." << account->cookieJarPath();
            if (!jar->save(account->cookieJarPath())) {
                qCWarning(lcAccountManager) << "Failed to save cookies to" << account->cookieJarPath();
            }
        }
    }
}

// The single place that forms the keychain key. Reading, writing and deleting have to agree on it;
// a changed suffix would leave the stored passwords behind under the old key.
QString AccountManager::proxyPasswordKeychainKey(const Account &account)
{
    return account.userIdAtHostWithPort() + proxyPasswordSuffixC;
}

// Starts an asynchronous read and returns at once. On success the handler sets the password on the
// account; on failure the account's password is left as it is.
void AccountManager::readProxyPassword(const AccountPtr &account)
{
    // During a migration from the unbranded client the entry still lies under that client's
    // service name. writeProxyPassword() uses the theme's name throughout, so the next save stores
    // the password under the new one.
    const bool unbranded = ConfigFile().isUnbrandedToBrandedMigrationInProgress();
    const QString service = unbranded ? QString(ConfigFile::unbrandedAppName) : Theme::instance()->appName();
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(proxyPasswordKeychainKey(*account));
    // The handler keeps the account alive until the keychain has answered.
    connect(job, &QKeychain::Job::finished, this, [account](QKeychain::Job *finishedJob) {
        // The cast holds because this handler is connected to the read job created above and to no
        // other.
        auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(finishedJob);
        if (readJob->error() == QKeychain::NoError) {
            qCInfo(lcAccountManager) << "Read proxy password to keychain for" << account->userIdAtHostWithPort();
            account->setProxyPassword(QString::fromUtf8(readJob->binaryData()));
        } else {
            // A missing entry ends here as well, so for an account without a proxy password this
            // warning is expected.
            qCWarning(lcAccountManager) << "Failed to read proxy password to keychain" << readJob->errorString();
        }
    });
    // QKeychain jobs delete themselves once they have finished, which is why the pointer is
    // neither kept nor deleted here.
    job->start();
}

// Brings the keychain in line with the account: a non-empty proxy password is written, an empty
// one means that the entry is to be deleted. Both jobs run asynchronously and only log their
// outcome, so a failure does not reach the caller of save().
void AccountManager::writeProxyPassword(const AccountPtr &account)
{
    const QString service = Theme::instance()->appName();
    const QString key = proxyPasswordKeychainKey(*account);
    if (!account->proxyPassword().isEmpty()) {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(key);
        job->setBinaryData(account->proxyPassword().toUtf8());
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *finishedJob) {
            if (finishedJob->error() == QKeychain::NoError) {
                qCInfo(lcAccountManager) << "Saved proxy password to keychain";
            } else {
                qCWarning(lcAccountManager) << "Failed to save proxy password to keychain" << finishedJob->errorString();
            }
        });
        job->start();
    } else {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *finishedJob) {
            if (finishedJob->error() == QKeychain::NoError) {
                qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
            } else if (finishedJob->error() == QKeychain::EntryNotFound) {
                // The ordinary case for accounts that never had a proxy password, as each save of
                // such an account asks for the deletion; hence only a debug message.
                qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
            } else {
                qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << finishedJob->errorString();
            }
        });
        job->start();
    }
}

// --- registry -----------------------------------------------------------------------------------

AccountPtr AccountManager::createAccount()
{
    auto account = Account::create();
    account->setSslErrorHandler(new SslDialogErrorHandler);
    // Proxy questions are connected only in a GUI application. Under a plain QCoreApplication the
    // cast gives null and no handler is attached to the signal.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
            &ProxyAuthHandler::handleProxyAuthenticationRequired);
    }
    return account;
}

// Registers a new account and returns its state. An id the account brings along is kept when it is
// free; an empty, used or blocked one is replaced by the smallest free number. The method does not
// save the account itself.
AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    QString id = newAccount->id();
    if (id.isEmpty() || !isAccountIdAvailable(id)) {
        id = generateFreeAccountId();
    }
    newAccount->setId(id);

    auto *accountState = new AccountState(newAccount);
    addAccountState(accountState);
    // The list has just gone from empty to its first account. For listeners that amounts to a
    // finished initialization, and it is announced after accountAdded.
    if (_accounts.size() == 1) {
        Q_EMIT accountListInitialized();
    }
    return accountState;
}

// The common last step for restored and new accounts. The order counts: the signals are connected
// before the sign-in starts, so nothing it triggers is missed, and the account is in the list
// before the subscription and update channel are worked out and before accountAdded tells the
// listeners.
void AccountManager::addAccountState(AccountState *accountState)
{
    if (!accountState) {
        return;
    }
    const auto account = accountState->account();
    connect(account.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);

    _accounts.append(AccountStatePtr(accountState));
    accountState->trySignIn();

    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();

    Q_EMIT accountAdded(accountState);
}

// Compares the display name exactly and returns the first match, or a null pointer. Display names
// are not checked for uniqueness here, so use accountById() where one specific account is meant.
AccountStatePtr AccountManager::account(const QString &name)
{
    for (const auto &accountState : std::as_const(_accounts)) {
        if (accountState->account()->displayName() == name) {
            return accountState;
        }
    }
    return {};
}

AccountStatePtr AccountManager::accountById(const QString &id) const
{
    // Without this check an empty id would match an account that has not been given an id yet.
    if (id.isEmpty())
        return {};
    for (const auto &accountState : std::as_const(_accounts)) {
        if (accountState->account() && accountState->account()->id() == id)
            return accountState;
    }
    return {};
}

// Finds an account by "user@host" or "user@host:port". The given id is brought into the form that
// the candidates are built in, with an internationalized host decoded to Unicode, and then
// compared as a whole string. The first match wins, null when there is none.
AccountStatePtr AccountManager::accountFromUserId(const QString &id) const
{
    QString normalizedId = id;
    // The last "@" separates the host, as a user name may contain one itself:
    // "user@mail@cloud:8443" splits into "user@mail", "cloud" and ":8443". The port part keeps its
    // colon so that it can be appended again unchanged.
    const int atIndex = id.lastIndexOf(QLatin1Char('@'));
    if (atIndex >= 0) {
        const QString userPart = id.left(atIndex);
        const QString rest = id.mid(atIndex + 1);
        const int colonIndex = rest.lastIndexOf(QLatin1Char(':'));
        const QString hostPart = colonIndex >= 0 ? rest.left(colonIndex) : rest;
        const QString portPart = colonIndex >= 0 ? rest.mid(colonIndex) : QString();
        const QString decodedHost = QUrl::fromAce(hostPart.toLatin1());
        // If the host can't be decoded, the id is compared as it was passed in.
        if (!decodedHost.isEmpty()) {
            normalizedId = userPart + QLatin1Char('@') + decodedHost + portPart;
        }
    }

    const bool compareWithPort = id.contains(QLatin1Char(':'));
    for (const auto &accountState : std::as_const(_accounts)) {
        const auto account = accountState->account();
        const QUrl url = account->url();
        QString candidate = QStringLiteral("%1@%2").arg(account->davUser(), url.host(QUrl::FullyDecoded));
        const int port = url.port();
        // The port takes part only when the caller gave one. For a server on port 8443,
        // "user@cloud:8443" matches with the port, and plain "user@cloud" matches too, because the
        // candidate is then built without it. port() is -1 when the URL names none.
        if (compareWithPort && port > 0 && port != 80 && port != 443) {
            candidate += QLatin1Char(':') + QString::number(port);
        }
        if (candidate == normalizedId) {
            return accountState;
        }
    }
    return {};
}

// An id is free when it belongs neither to a registered account nor to one that restore() skipped
// as too new. The second check protects settings groups that have no account in the list.
bool AccountManager::isAccountIdAvailable(const QString &id) const
{
    if (_additionalBlockedAccountIds.contains(id)) {
        return false;
    }
    return std::none_of(_accounts.cbegin(), _accounts.cend(), [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
}

// Tries 0, 1, 2 and so on, and thus fills gaps: with "0" and "2" in use and "1" blocked the result
// is "3". The loop ends because the used and blocked ids are finite.
QString AccountManager::generateFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const QString id = QString::number(i);
        if (isAccountIdAvailable(id)) {
            return id;
        }
    }
}

// Takes the account out of the list and the settings but leaves its app token, keychain entries
// and cookie file, unlike deleteAccount().
void AccountManager::removeAccountState(AccountState *accountState)
{
    removeAccountState(accountState, KeepCredentials);
}

void AccountManager::deleteAccount(AccountState *accountState)
{
    removeAccountState(accountState, ForgetCredentials);
}

// Removes the account in a fixed order: first from the list, then, if asked, its secrets, then its
// settings group, and at last the signals. The keychain key and the cookie path are taken from the
// account itself, which therefore has to outlive all of these steps.
void AccountManager::removeAccountState(AccountState *accountState, AccountRemovalMode removalMode)
{
    const auto it = std::find_if(_accounts.begin(), _accounts.end(), [accountState](const AccountStatePtr &state) { return state.data() == accountState; });
    // An account that is unknown or already removed ends here without any signal, so listeners are
    // told of a removal once.
    if (it == _accounts.end()) {
        return;
    }
    // This copy keeps the state alive after it has left the list; the signals at the end still
    // hand out the raw pointer.
    const AccountStatePtr keep = *it;
    _accounts.erase(it);

    const auto account = keep->account();
    if (removalMode == ForgetCredentials) {
        if (account->isRemoteWipeRequested()) {
            // The remote-wipe client confirms the wipe with this very token once the account is
            // gone (accountRemoved below); the server retires the token when it gets that
            // confirmation. Revoking it here first would make the confirmation fail.
            qCInfo(lcAccountManager) << "Leaving the app token to the remote wipe confirmation";
        } else {
            account->deleteAppToken();
        }
        if (auto *credentials = account->credentials()) {
            credentials->forgetSensitiveData();
            // Signing out keeps the certificate material for a later login; deleting does not.
            if (auto *webFlowCredentials = qobject_cast<WebFlowCredentials *>(credentials)) {
                webFlowCredentials->deleteAllKeychainEntries();
            }
        }
        if (account->isPublicShareLink()) {
            // The share password an earlier version kept as an app password.
            account->deleteAppPassword();
        }
        // Started without a handler: the removal goes on without waiting for the keychain, and a
        // missing entry is of no interest.
        auto *proxyPasswordJob = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
        proxyPasswordJob->setKey(proxyPasswordKeychainKey(*account));
        proxyPasswordJob->start();
        QFile::remove(account->cookieJarPath());
    }

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    // Removes the account's group with everything below it. The id must not be empty, since
    // QSettings::remove() with an empty key clears the whole group that is open.
    settings->remove(account->id());

    if (removalMode == ForgetCredentials) {
        if (auto *e2e = account->e2e()) {
            e2e->forgetSensitiveData();
        }
    }

    // Worked out again without the removed account, which may have been the only one with a
    // subscription.
    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();

    Q_EMIT accountSyncConnectionRemoved(accountState);
    Q_EMIT accountRemoved(accountState);
}

// The client counts as subscribed when at least one account's server is; an empty list gives
// false. The configuration is written only when the answer has changed.
void AccountManager::updateServerHasValidSubscriptionConfig()
{
    const bool hasValidSubscription =
        std::any_of(_accounts.cbegin(), _accounts.cend(), [](const AccountStatePtr &state) { return state->account()->serverHasValidSubscription(); });
    ConfigFile config;
    if (config.serverHasValidSubscription() != hasValidSubscription) {
        config.setServerHasValidSubscription(hasValidSubscription);
    }
}

// Picks the greatest channel, by UpdateChannel's own ordering, among the accounts whose server has
// a subscription. Accounts without one are passed over even if they name a channel. When none
// qualifies, Invalid is stored, which also replaces the channel of an account that was removed.
void AccountManager::updateServerDesktopEnterpriseUpdateChannel()
{
    UpdateChannel channel = UpdateChannel::Invalid;
    for (const auto &accountState : std::as_const(_accounts)) {
        const auto account = accountState->account();
        if (!account->serverHasValidSubscription()) {
            continue;
        }
        const auto accountChannel = account->enterpriseUpdateChannel();
        if (accountChannel > channel) {
            channel = accountChannel;
        }
    }
    ConfigFile().setDesktopEnterpriseChannel(channel.toString());
}

void AccountManager::setFileProviderDomainIdentifier(const QString &accountUserIdAtHost, const QString &identifier)
{
    const auto accountState = accountFromUserId(accountUserIdAtHost);
    if (!accountState) {
        return;
    }
    const auto account = accountState->account();
    // An unchanged identifier ends here, which spares a full save of the account with its keychain
    // job.
    if (account->fileProviderDomainIdentifier() == identifier) {
        return;
    }
    account->setFileProviderDomainIdentifier(identifier);
    saveAccount(account);
}

AccountStatePtr AccountManager::accountFromFileProviderDomainIdentifier(const QString &identifier) const
{
    // Accounts without a file provider domain hold an empty identifier, so an empty search text
    // would otherwise return the first of those.
    if (identifier.isEmpty()) {
        return {};
    }
    for (const auto &accountState : std::as_const(_accounts)) {
        if (accountState->account()->fileProviderDomainIdentifier() == identifier) {
            return accountState;
        }
    }
    return {};
}

// Lets go of all accounts without touching their settings, tokens or keychain entries, so the next
// restore() can load them again. The list is cleared before the first signal, so a slot that asks
// this manager already finds it empty, while the copy keeps the states alive until each one's two
// signals have been sent.
void AccountManager::shutdown()
{
    const auto accountsCopy = _accounts;
    _accounts.clear();
    for (const auto &accountState : accountsCopy) {
        Q_EMIT accountRemoved(accountState.data());
        Q_EMIT removeAccountFolders(accountState.data());
    }
}

// Emits the change signal only when the value really differs, so setting the same value again does
// not wake the listeners. The flag is held in memory and is not written to the settings here.
void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    if (_forceLegacyImport == forceLegacyImport) {
        return;
    }
    _forceLegacyImport = forceLegacyImport;
    Q_EMIT forceLegacyImportChanged();
}

} // namespace Vyn
