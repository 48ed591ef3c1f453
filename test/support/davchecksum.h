#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QPair>

#include <optional>

namespace Vyn::Test {

/**
 * A checksum as the server family exchanges them: "TYPE:hex" in the "OC-Checksum" header and in
 * the "checksums" property, e.g. "SHA1:2aae6c35c94fcfb415dbe95f408b9ce91ee846ed". Types: SHA1,
 * MD5, ADLER32 and SHA256 (names case-insensitive, hex in lower case).
 *
 *     DavChecksum sum("SHA1");
 *     sum.addData(piece1);
 *     sum.addData(piece2);
 *     sum.result(); // "SHA1:..."
 */
class DavChecksum
{
public:
    /// A checksum of this type; isValid() is false for a type it does not know.
    explicit DavChecksum(const QByteArray &type);

    static bool isSupported(const QByteArray &type);
    /// "TYPE:hex" of `data`; empty for an unknown type.
    static QByteArray of(const QByteArray &type, QByteArrayView data);
    /// The "TYPE:hex" items of a header value such as "SHA1:abc MD5:def", as (upper-case type,
    /// lower-case hex) pairs; nullopt when an item is not of that form.
    static std::optional<QList<QPair<QByteArray, QByteArray>>> parse(const QByteArray &header);

    bool isValid() const { return m_valid; }
    QByteArray type() const { return m_type; }
    void addData(QByteArrayView data);
    /// Lower-case hex of what was added.
    QByteArray hex() const;
    /// "TYPE:hex"
    QByteArray result() const { return m_type + ':' + hex(); }

private:
    QByteArray m_type;
    bool m_valid = false;
    bool m_adler = false;
    QCryptographicHash m_hash;
    quint32 m_adlerA = 1;
    quint32 m_adlerB = 0;
};

} // namespace Vyn::Test
