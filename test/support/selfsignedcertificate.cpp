/*
 * Builds an EC key and a certificate signed with that same key in OpenSSL, then carries both over
 * to Qt's classes as PEM text held in memory. generate() makes a new pair on each call, while
 * instance() keeps the first one it gets for the life of the process. Failures are logged and show
 * up as a null certificate or key, so callers check isNull() before use. writeTo() stores the pair
 * as files for programs that read them from disk.
 */
#include "selfsignedcertificate.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace Vyn::Test {

namespace {
Q_LOGGING_CATEGORY(lcCertificate, "holvane.test.certificate", QtWarningMsg)

template<typename T, void (*Free)(T *)>
struct Deleter
{
    // unique_ptr calls this only for a non-null pointer, so every early return below frees just
    // what was created.
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// BIO_free() returns an int and so does not fit Deleter's parameter, a function returning void.
void freeBio(BIO *bio)
{
    BIO_free(bio);
}
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, freeBio>>;

// The data pointer leads into the BIO's own buffer; the QByteArray copies it and stays valid after
// the BIO is freed.
QByteArray bioContents(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// The certificate is given as both issuer and subject, as it signs itself. X509_add_ext() stores a
// copy, so the extension made here is still freed by its pointer; -1 appends it after those
// already there.
bool addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}
} // namespace

const SelfSignedCertificate &SelfSignedCertificate::instance()
{
    // Initialised once, even with several threads calling. A failed generation is kept as well and
    // not tried again.
    static const SelfSignedCertificate certificate = generate();
    return certificate;
}

SelfSignedCertificate SelfSignedCertificate::generate(const QString &commonName, const char *extendedKeyUsage)
{
    SelfSignedCertificate result;
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert) {
        qCWarning(lcCertificate) << "Cannot create a key or certificate";
        return result;
    }
    // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    // The mask keeps the low 31 bits, so the serial number is never negative and fits a 32-bit
    // long too.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff));
    // Starting an hour in the past keeps the certificate valid for a peer whose clock is somewhat
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Holvane tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    // The name belongs to the certificate, so the entries above changed the subject in place. The
    // issuer is set as a copy and therefore has to follow them, or the two names would differ.
    X509_set_issuer_name(cert.get(), name);
    // CA:TRUE and keyCertSign let the certificate act as its own issuer when a client adds it to
    // its trusted ones.
    const bool extensionsAdded = addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
        && addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE")
        && addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign")
        && (!extendedKeyUsage || addExtension(cert.get(), NID_ext_key_usage, extendedKeyUsage));
    // Signing comes last because the signature covers all the fields and extensions set above.
    // X509_sign() returns the signature's size, or 0 on failure.
    if (!extensionsAdded || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        qCWarning(lcCertificate) << "Cannot sign the test certificate";
        return result;
    }

    BioPtr certBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given: the key is written unencrypted, so QSslKey can read
    // it back without one.
    if (!PEM_write_bio_X509(certBio.get(), cert.get())
        || !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        qCWarning(lcCertificate) << "Cannot encode the test certificate";
        return result;
    }
    result.m_certificate = QSslCertificate(bioContents(certBio.get()), QSsl::Pem);
    result.m_key = QSslKey(bioContents(keyBio.get()), QSsl::Ec, QSsl::Pem);
    if (result.isNull()) {
        qCWarning(lcCertificate) << "Qt cannot read the generated certificate or key";
    }
    return result;
}

bool SelfSignedCertificate::writeTo(const QString &directory, const QString &name) const
{
    QFile certFile(QDir(directory).filePath(name + QStringLiteral(".crt")));
    QFile keyFile(QDir(directory).filePath(name + QStringLiteral(".key")));
    if (!certFile.open(QIODevice::WriteOnly) || !keyFile.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The access is narrowed to the owner before the key's bytes are written.
    keyFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A null certificate or key has an empty PEM form; zero bytes written then count as an error.
    return certFile.write(m_certificate.toPem()) > 0 && keyFile.write(m_key.toPem()) > 0;
}

} // namespace Vyn::Test
