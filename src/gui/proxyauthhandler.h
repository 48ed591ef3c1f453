#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>

class QAuthenticator;
class QNetworkProxy;
class QSettings;

namespace Vyn {

class ConfigFile;
class ProxyAuthDialog;

/**
 * Answers proxies that demand credentials on behalf of every account.
 *
 * The network stack goes on as soon as the request signal has been delivered, so the handler
 * fills in the authenticator before it returns: from memory, from the keychain or by asking the
 * user in ProxyAuthDialog, waiting for the keychain and the dialog in nested event loops.
 * It keeps one set of credentials per proxy (host and port) and stores them for later runs: the
 * user name in the settings file, the password in the keychain only. Credentials given to a
 * network access manager that asks again were rejected and are asked anew. After Cancel, or for
 * a proxy configured by hand, it stops answering for that proxy.
 */
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    /// The handler; created on first use (with a QApplication), destroyed with the application.
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

public Q_SLOTS:
    /// Connected to Account::proxyAuthenticationRequired; the sender is the account.
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private Q_SLOTS:
    void slotSenderDestroyed(QObject *object);

private:
    ProxyAuthHandler();

    bool getCredsFromKeychain();
    bool getCredsFromDialog();
    void storeCredsInKeychain();
    /// The user names per proxy in the settings file.
    QSettings &settings();
    [[nodiscard]] QString keychainUsernameKey() const;
    [[nodiscard]] QString keychainPasswordKey() const;

    QString _proxy;
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;

    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    /// The keychain read in progress. Keychain jobs are never owned: they delete themselves once
    /// answered, and their answer lands in the fields below while this handler exists.
    QPointer<QObject> _readPasswordJob;
    bool _keychainReadDone = false;
    bool _keychainReadOk = false;
    bool _keychainEntryNotFound = false;
    QString _keychainReadPassword;
    QString _keychainReadErrorString;
    std::unique_ptr<ConfigFile> _configFile;
    /// The network access managers that were given the current credentials.
    QSet<QObject *> _gaveCredentialsTo;
};

} // namespace Vyn
