/*
 * Computes checksums piece by piece, through QCryptographicHash or, for ADLER32, through two
 * running sums kept here. The constructor settles which way is used, and addData() and hex()
 * follow it. Check isValid() before using a result, since an unknown type still hashes, as SHA-1.
 */
#include "davchecksum.h"

namespace Vyn::Test {

namespace {
// ADLER32 and unknown types also get SHA-1, because m_hash needs some algorithm to be constructed.
QCryptographicHash::Algorithm algorithmOf(const QByteArray &type)
{
    if (type == "MD5") {
        return QCryptographicHash::Md5;
    }
    if (type == "SHA256") {
        return QCryptographicHash::Sha256;
    }
    return QCryptographicHash::Sha1;
}

// Adler-32: sums modulo 65521; at most 5552 bytes fit between two reductions without overflow.
constexpr quint32 adlerBase = 65521;
constexpr qsizetype adlerBlock = 5552;
} // namespace

DavChecksum::DavChecksum(const QByteArray &type)
    : m_type(type.toUpper())
    , m_valid(isSupported(m_type))
    , m_adler(m_type == "ADLER32")
    , m_hash(algorithmOf(m_type))
{
}

bool DavChecksum::isSupported(const QByteArray &type)
{
    const QByteArray upper = type.toUpper();
    return upper == "SHA1" || upper == "MD5" || upper == "ADLER32" || upper == "SHA256";
}

QByteArray DavChecksum::of(const QByteArray &type, QByteArrayView data)
{
    DavChecksum checksum(type);
    if (!checksum.isValid()) {
        return {};
    }
    checksum.addData(data);
    return checksum.result();
}

std::optional<QList<QPair<QByteArray, QByteArray>>> DavChecksum::parse(const QByteArray &header)
{
    QList<QPair<QByteArray, QByteArray>> result;
    for (const QByteArray &item : header.simplified().split(' ')) {
        if (item.isEmpty()) {
            continue;
        }
        const qsizetype colon = item.indexOf(':');
        // One bad item such as ":abc" or "SHA1:" rejects the whole header. Types are not checked
        // against isSupported().
        if (colon <= 0 || colon == item.size() - 1) {
            return std::nullopt;
        }
        result.append({item.left(colon).toUpper(), item.mid(colon + 1).toLower()});
    }
    return result;
}

void DavChecksum::addData(QByteArrayView data)
{
    if (!m_adler) {
        m_hash.addData(data);
        return;
    }
    const auto *bytes = reinterpret_cast<const uchar *>(data.data());
    qsizetype left = data.size();
    while (left > 0) {
        const qsizetype block = qMin(left, adlerBlock);
        for (qsizetype i = 0; i < block; ++i) {
            m_adlerA += bytes[i];
            m_adlerB += m_adlerA;
        }
        // Both sums are below the base again after each block, so data may be split between calls
        // anywhere.
        m_adlerA %= adlerBase;
        m_adlerB %= adlerBase;
        bytes += block;
        left -= block;
    }
}

QByteArray DavChecksum::hex() const
{
    if (m_adler) {
        // For the single byte "a" (97) both sums are 98, or 0x62; the number prints as "620062"
        // and is padded to "00620062".
        return QByteArray::number((m_adlerB << 16) | m_adlerA, 16).rightJustified(8, '0');
    }
    return m_hash.result().toHex();
}

} // namespace Vyn::Test
