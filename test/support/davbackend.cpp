/*
 * Holds the path rules and the content reading that storage backends share. A DavContent has one
 * of three sources, and size() and readContent() test them in the same order: local file, upload
 * chunks, then bytes in memory. That order must stay the same in both, or the announced size would
 * belong to another source than the bytes delivered.
 */
#include "davbackend.h"

#include "filerange.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>

namespace Vyn::Test {

// Leaves `children` as the caller passed it when the entry is missing or is a file.
std::optional<DavEntry> DavBackend::entryAndChildren(const QString &path, QList<DavEntry> *children) const
{
    auto self = entry(path);
    if (self && self->isCollection) {
        *children = this->children(path);
    }
    return self;
}

QString davCleanPath(const QString &path)
{
    QString result = path;
    while (result.startsWith(u'/')) {
        result.remove(0, 1);
    }
    while (result.endsWith(u'/')) {
        result.chop(1);
    }
    return result;
}

int davChunkNumber(const QString &name)
{
    // Nine digits at most always fit an int, so toInt() cannot overflow. "00042" gives 42, while
    // "10001" and the ten-character "0000000042" give 0.
    if (name.isEmpty() || name.size() > 9
        || !std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return 0;
    }
    const int number = name.toInt();
    return number >= 1 && number <= 10000 ? number : 0;
}

QString davDefaultPermissions(bool collection)
{
    return collection ? QStringLiteral("RGDNVCK") : QStringLiteral("RGDNVW");
}

QString davParentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

namespace {
constexpr qint64 pieceSize = 1024 * 1024;

// A negative `expected` turns the length check off. A wrong length shows only at the end, after
// `consume` has had the bytes.
bool readDevice(QIODevice &device, qint64 expected, const std::function<bool(QByteArrayView)> &consume)
{
    qint64 total = 0;
    QByteArray buffer(pieceSize, Qt::Uninitialized); // one buffer for every piece: no fresh memory each time
    for (;;) {
        const qint64 read = device.read(buffer.data(), pieceSize);
        if (read < 0) {
            return false;
        }
        if (read == 0) {
            break;
        }
        total += read;
        // The view points into the reused buffer, so `consume` must copy whatever it wants to keep
        // beyond the call.
        if (!consume(QByteArrayView(buffer.constData(), read))) {
            return false;
        }
    }
    return expected < 0 || total == expected;
}
} // namespace

DavContent DavContent::fromFile(const QString &localFile, qint64 size, qint64 offset)
{
    DavContent content;
    content.localFile = localFile;
    content.localFileSize = size;
    content.localFileOffset = offset;
    return content;
}

DavContent DavContent::fromChunks(const QString &uploadId, const QList<DavChunk> &chunks)
{
    DavContent content;
    content.uploadId = uploadId;
    content.chunks = chunks;
    return content;
}

qint64 DavContent::size() const
{
    if (!localFile.isEmpty()) {
        return localFileSize;
    }
    if (!uploadId.isEmpty()) {
        qint64 total = 0;
        for (const DavChunk &chunk : chunks) {
            total += chunk.size;
        }
        return total;
    }
    return data.size();
}

bool DavBackend::readContent(const DavContent &content, const std::function<bool(QByteArrayView)> &consume) const
{
    if (!content.localFile.isEmpty()) {
        FileRange file(content.localFile, content.localFileOffset, content.localFileSize);
        return file.open(QIODevice::ReadOnly) && readDevice(file, content.localFileSize, consume);
    }
    if (!content.uploadId.isEmpty()) {
        for (const DavChunk &chunk : content.chunks) {
            // Chunks are opened one at a time and each is held to its listed size. If the third
            // fails, the first two have already been consumed, so the caller must discard its
            // partial result on false.
            const std::unique_ptr<QIODevice> device = openChunk(content.uploadId, chunk.name);
            if (!device || !readDevice(*device, chunk.size, consume)) {
                return false;
            }
        }
        return true;
    }
    // Empty content succeeds without a call to `consume`.
    return content.data.isEmpty() || consume(content.data);
}

} // namespace Vyn::Test
