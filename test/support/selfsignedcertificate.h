#pragma once

#include <QSslCertificate>
#include <QSslKey>

namespace Vyn::Test {

/**
 * A self-signed TLS certificate for 127.0.0.1 and localhost (EC P-256, valid for a day),
 * generated with OpenSSL's libcrypto when first asked for and then reused by the process.
 */
class SelfSignedCertificate
{
public:
    /// The process-wide certificate; null certificate and key when generation failed.
    static const SelfSignedCertificate &instance();

    /// Generates a new certificate and key; one with @p extendedKeyUsage (OpenSSL's notation,
    /// "clientAuth"...) is only for what that names.
    static SelfSignedCertificate generate(const QString &commonName = QStringLiteral("127.0.0.1"),
                                          const char *extendedKeyUsage = nullptr);

    QSslCertificate certificate() const { return m_certificate; }
    QSslKey privateKey() const { return m_key; }
    bool isNull() const { return m_certificate.isNull() || m_key.isNull(); }

    /// Writes "<name>.crt" and "<name>.key" (PEM) into the directory; false on error.
    [[nodiscard]] bool writeTo(const QString &directory, const QString &name = QStringLiteral("server")) const;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

} // namespace Vyn::Test
