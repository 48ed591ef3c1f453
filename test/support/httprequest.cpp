/*
 * Turns the raw parts of a received request into what a handler asks for: decoded path and query,
 * header values, form fields, Basic credentials and a readable body. setTarget() looks at
 * `method`, so that must be filled in first. The other methods are const and work out their answer
 * afresh on each call; those that depend on a header go through header() and so see the first of
 * several with the same name.
 */
#include "httprequest.h"

#include "filerange.h"

#include <QBuffer>
#include <QTemporaryFile>
#include <QUrl>

namespace Vyn::Test {

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &entry : headers) {
        if (name.compare(entry.first, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<QIODevice> HttpRequest::openBody() const
{
    if (!isSpooled()) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(body);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }
    // A copy that keeps only `spooledSize` still counts as spooled, so it ends here instead of
    // posing as an empty body.
    if (!bodyFile) {
        return nullptr;
    }
    // Opened by name, so the reader does not move the position of the shared `bodyFile`.
    auto file = std::make_unique<FileRange>(bodyFile->fileName(), bodyOffset, spooledSize);
    if (!file->open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    return file;
}

QUrlQuery HttpRequest::formData() const
{
    // '+' stands for a space in form data but not in a query string.
    QByteArray text = body;
    // Must come before percent-decoding, or an encoded plus would be lost: "a+b%2Bc" becomes "a
    // b%2Bc" and then "a b+c".
    text.replace('+', ' ');
    QUrlQuery form;
    for (const QByteArray &pair : text.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        // Only the first '=' separates, so "a=b=c" gives key "a" and value "b=c"; without one the
        // value is empty.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        form.addQueryItem(QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value));
    }
    return form;
}

QPair<QString, QString> HttpRequest::basicCredentials(QByteArrayView headerName) const
{
    const QByteArray value = header(headerName).trimmed();
    if (!value.toLower().startsWith("basic ")) {
        return {};
    }
    const auto decoded = QByteArray::fromBase64Encoding(value.mid(6).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    const QByteArray &text = *decoded;
    // The password may itself contain colons: "u:p:q" gives "u" and "p:q".
    const qsizetype colon = text.indexOf(':');
    if (colon < 0) {
        return {};
    }
    return {QString::fromUtf8(text.left(colon)), QString::fromUtf8(text.mid(colon + 1))};
}

void HttpRequest::setTarget(const QByteArray &requestTarget)
{
    target = requestTarget;
    QByteArray rawPath = target;
    QByteArray rawQuery;
    if (method == "CONNECT") {
        rawPath = "/";
    } else if (!rawPath.startsWith('/') && rawPath != "*") {
        const QUrl url = QUrl::fromEncoded(rawPath);
        rawPath = url.path(QUrl::FullyEncoded).toLatin1();
        rawQuery = url.query(QUrl::FullyEncoded).toLatin1();
    } else if (const qsizetype q = rawPath.indexOf('?'); q >= 0) {
        rawQuery = rawPath.mid(q + 1);
        rawPath = rawPath.left(q);
    }
    path = QUrl::fromPercentEncoding(rawPath.isEmpty() ? QByteArray("/") : rawPath);
    query = QUrlQuery(QString::fromLatin1(rawQuery));
}

bool HttpRequest::keepAlive() const
{
    const QByteArray connection = header("Connection").toLower();
    if (httpVersion == "HTTP/1.0") {
        return connection.contains("keep-alive");
    }
    return !connection.contains("close");
}

} // namespace Vyn::Test
