#pragma once

#include <QObject>
#include <QSslKey>
#include <QString>

class QWidget;

namespace Vyn {

/**
 * An account's end-to-end encryption on this device. This client does not offer end-to-end
 * encryption: it is never initialised and set-up always ends at once without keys.
 */
class ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    explicit ClientSideEncryption(QObject *parent = nullptr);

    /// Whether this build can set end-to-end encryption up on a device: it cannot.
    [[nodiscard]] static constexpr bool isSupported() { return false; }
    bool isInitialized() const { return _initializedForTesting; }
    /// Test seam: report end-to-end encryption as set up on this device.
    void setInitializedForTesting(bool initialized) { _initializedForTesting = initialized; }
    /// Ends with initializationFinished(false), after this call returns.
    void initialize(QWidget *settingsDialog = nullptr);
    QString getMnemonic() const { return {}; }
    bool userCertificateNeedsMigration() const { return false; }
    QSslKey getPublicKey() const { return {}; }
    /// Nothing to migrate without keys.
    void migrateCertificate();
    /// Ends with sensitiveDataForgotten(), after this call returns.
    void forgetSensitiveData();

Q_SIGNALS:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();

private:
    bool _initializedForTesting = false;
};

} // namespace Vyn
