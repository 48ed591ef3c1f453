/*
 * Computes content checksums and picks entries out of checksum headers. An object wraps either a
 * QCryptographicHash or a running zlib Adler-32 value, chosen once in the constructor, and
 * addData() and result() branch on that choice. ofFile() opens a file and hands it to ofDevice(),
 * which feeds such an object piece by piece. The header functions share one splitter, and types
 * are compared in upper case throughout.
 */
#include "checksums.h"

#include "capabilities.h"

#include <QFile>

#include <zlib.h>

#include <optional>

namespace Vyn {

namespace {
// Covers the types QCryptographicHash computes. ADLER32 is not among them, so the constructor and
// isSupported() test for it separately.
std::optional<QCryptographicHash::Algorithm> algorithmOf(const QByteArray &type)
{
    const QByteArray upper = type.toUpper();
    if (upper == "SHA1")
        return QCryptographicHash::Sha1;
    if (upper == "MD5")
        return QCryptographicHash::Md5;
    if (upper == "SHA256")
        return QCryptographicHash::Sha256;
    return std::nullopt;
}

QList<QByteArray> entries(const QByteArray &header)
{
    QByteArray normalised = header;
    normalised.replace(',', ' ');
    QList<QByteArray> result;
    for (const QByteArray &part : normalised.split(' ')) {
        const qsizetype colon = part.indexOf(':');
        // Both sides of the colon must hold something: "SHA1:" and ":2aae" are dropped, as are the
        // empty parts that ", " leaves behind.
        if (colon > 0 && colon + 1 < part.size())
            result.append(part);
    }
    return result;
}
} // namespace

Checksums::Checksums(const QByteArray &type)
    : _type(type.toUpper())
{
    if (_type == "ADLER32") {
        _valid = true;
        _adler = true;
        // With a null buffer zlib returns the start value, 1, so a checksum of no data is
        // "ADLER32:00000001".
        _adlerValue = adler32(0L, nullptr, 0);
    } else if (const auto algorithm = algorithmOf(_type)) {
        _valid = true;
        _hash = std::make_unique<QCryptographicHash>(*algorithm);
    }
}

bool Checksums::isSupported(const QByteArray &type)
{
    return type.toUpper() == "ADLER32" || algorithmOf(type).has_value();
}

QByteArray Checksums::uploadType(const Capabilities &capabilities)
{
    const QByteArray preferred = capabilities.preferredUploadChecksumType();
    if (isSupported(preferred))
        return preferred;
    // The server's order decides among the types known here.
    for (const QByteArray &type : capabilities.supportedChecksumTypes()) {
        if (isSupported(type))
            return type;
    }
    return {};
}

QByteArray Checksums::find(const QByteArray &header, const QByteArray &type)
{
    for (const QByteArray &entry : entries(header)) {
        if (typeOf(entry) == type.toUpper())
            return entry;
    }
    return {};
}

QByteArray Checksums::firstSupported(const QByteArray &header)
{
    for (const QByteArray &entry : entries(header)) {
        if (isSupported(typeOf(entry)))
            return entry;
    }
    return {};
}

QByteArray Checksums::typeOf(const QByteArray &checksum)
{
    const qsizetype colon = checksum.indexOf(':');
    return colon > 0 ? checksum.left(colon).toUpper() : QByteArray();
}

bool Checksums::equal(const QByteArray &a, const QByteArray &b)
{
    // Two empty checksums are not equal: a missing checksum must not pass for a match.
    return !a.isEmpty() && a.toLower() == b.toLower();
}

QByteArray Checksums::ofFile(const QString &path, const QByteArray &type, const std::atomic<bool> *cancel)
{
    QFile file(path);
    if (!isSupported(type) || !file.open(QIODevice::ReadOnly))
        return {};
    return ofDevice(file, type, cancel);
}

QByteArray Checksums::ofDevice(QIODevice &device, const QByteArray &type, const std::atomic<bool> *cancel,
                                const std::function<void(qint64 bytesRead)> &progress)
{
    Checksums sum(type);
    if (!sum.isValid())
        return {};
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // Tested before each piece of 1 MiB, so a cancel takes effect after at most one more read.
        // Cancelling and read errors both return empty, never the checksum of a part of the file.
        if (cancel && cancel->load())
            return {};
        const qint64 read = device.read(buffer.data(), buffer.size());
        if (read < 0)
            return {};
        if (read == 0)
            break;
        sum.addData(buffer.constData(), read);
        total += read;
        if (progress)
            progress(total);
    }
    return sum.result();
}

void Checksums::addData(const char *data, qint64 size)
{
    if (!_valid)
        return;
    if (!_adler) {
        _hash->addData(QByteArrayView(data, size));
        return;
    }
    // zlib takes at most 4 GiB at a time.
    while (size > 0) {
        // The length has to fit zlib's uInt. 2.5 GiB goes as 1, 1 and 0.5 GiB, each call carrying
        // on from the value before it.
        const auto piece = static_cast<uInt>(qMin<qint64>(size, 1 << 30));
        _adlerValue = adler32(_adlerValue, reinterpret_cast<const Bytef *>(data), piece);
        data += piece;
        size -= piece;
    }
}

QByteArray Checksums::result() const
{
    if (!_valid)
        return {};
    // number() drops leading zeros, so the Adler value is padded to its full eight digits; equal()
    // compares text and would otherwise miss a match.
    const QByteArray hex = _adler ? QByteArray::number(quint32(_adlerValue), 16).rightJustified(8, '0')
                                  : _hash->result().toHex();
    return _type + ':' + hex;
}

} // namespace Vyn
