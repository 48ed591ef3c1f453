#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QIODevice;

namespace Vyn {

class Capabilities;

/**
 * Content checksums as the server exchanges them: "TYPE:hex" in the "OC-Checksum" header and
 * in the "checksums" property, several separated by spaces, e.g. "SHA1:2aae6c35... MD5:...".
 * Known types: SHA1, MD5, SHA256 and ADLER32; hex in lower case.
 *
 * Add data piece by piece, then take result():
 *
 *     Checksums sum("SHA1");
 *     sum.addData(piece);
 *     const QByteArray header = sum.result(); // "SHA1:..."
 */
class Checksums
{
public:
    /// A checksum of @p type; isValid() is false for a type this client does not know.
    explicit Checksums(const QByteArray &type);

    [[nodiscard]] static bool isSupported(const QByteArray &type);
    /// The type to send with uploads to a server with @p capabilities: its preferred upload
    /// type, else the first of its types this client knows; empty when there is none.
    [[nodiscard]] static QByteArray uploadType(const Capabilities &capabilities);
    /// The "TYPE:hex" entry of @p type in a header; empty when the header holds none.
    [[nodiscard]] static QByteArray find(const QByteArray &header, const QByteArray &type);
    /// The first entry of a header whose type this client knows; empty when there is none.
    [[nodiscard]] static QByteArray firstSupported(const QByteArray &header);
    /// The type of a "TYPE:hex" entry, in upper case.
    [[nodiscard]] static QByteArray typeOf(const QByteArray &checksum);
    /// Whether two "TYPE:hex" entries are the same checksum (type and hex case ignored).
    [[nodiscard]] static bool equal(const QByteArray &a, const QByteArray &b);
    /**
     * "TYPE:hex" of the file at @p path; empty when it cannot be read or the type is unknown.
     * Stops early, returning empty, once @p cancel is set.
     */
    [[nodiscard]] static QByteArray ofFile(const QString &path, const QByteArray &type,
                                           const std::atomic<bool> *cancel = nullptr);
    /// Like ofFile(), of what is left to read of an open @p device; @p progress hears after
    /// each piece how many bytes were read in all.
    [[nodiscard]] static QByteArray ofDevice(QIODevice &device, const QByteArray &type,
                                             const std::atomic<bool> *cancel = nullptr,
                                             const std::function<void(qint64 bytesRead)> &progress = {});

    [[nodiscard]] bool isValid() const { return _valid; }
    [[nodiscard]] QByteArray type() const { return _type; }
    void addData(const char *data, qint64 size);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    /// "TYPE:hex" of what was added.
    [[nodiscard]] QByteArray result() const;

private:
    QByteArray _type;
    bool _valid = false;
    bool _adler = false;
    std::unique_ptr<QCryptographicHash> _hash;
    unsigned long _adlerValue = 1;
};

} // namespace Vyn
