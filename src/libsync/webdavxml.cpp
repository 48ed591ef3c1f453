/*
 * Builds PROPFIND bodies and turns multistatus answers into Response entries, next to helpers that
 * normalise folder paths. parseMultiStatus() walks the answer as one stream of start and end
 * elements, with flags telling whether it is inside a response and inside a prop. It hands
 * property elements to readPropertyValue(), which moves the same reader on to the end of that
 * element. Values gather per propstat and reach the entry only when that propstat closes with a
 * 200 status.
 */
#include "webdavxml.h"

#include "common/boundedxmlreader.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>
#include <QXmlStreamWriter>

#include <atomic>

namespace Vyn::WebDav {

namespace {
    const QString davNs = QString::fromLatin1(davNamespace);

    // Some 200,000 entries of a folder.
    std::atomic<qint64> listingSizeLimit = 128 * 1024 * 1024;

    // The value of one property element; the reader stands on its start element.
    QVariant readPropertyValue(BoundedXmlReader &reader, bool *isCollection)
    {
        // Name and namespace are copied because they are needed after the loop, when the reader
        // has moved on.
        const QString name = reader.name().toString();
        const int level = reader.depth();
        const QString propertyNamespace = reader.namespaceUri().toString();
        QString text;
        QStringList childNames;
        QStringList childTexts;
        QVariantList childMaps;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isEndElement() && reader.depth() == level)
                break;
            if (reader.isCharacters()) {
                text += reader.text();
            } else if (reader.isStartElement()) {
                const QString childName = reader.name().toString();
                QVariantMap attributes;
                for (const auto &attribute : reader.attributes())
                    attributes.insert(attribute.name().toString(), attribute.value().toString());
                const QString childText = reader.readElementText().trimmed();
                childNames.append(childName);
                childTexts.append(childText);
                attributes.insert(QStringLiteral("tag"), childText);
                childMaps.append(attributes);
            }
        }
        // A resourcetype holding a collection element yields the text "collection" and raises the
        // flag. The flag is not lowered here, so the caller resets it for each propstat.
        if (DavProperty::resourceType.is(propertyNamespace, name)) {
            if (childNames.contains(QLatin1String("collection")))
                *isCollection = true;
            return childNames.join(QLatin1Char(' '));
        }
        if (DavProperty::systemTags.is(propertyNamespace, name))
            return childMaps;
        // Child elements win over the element's own text: two children with the texts 1 and 2 give
        // the list ("1", "2"), while an element with text alone gives a trimmed string.
        if (!childTexts.isEmpty())
            return childTexts;
        return text.trimmed();
    }
}

// The limit is one atomic value for the whole process, so it can be read and changed from
// different threads without a lock.
qint64 maxListingSize()
{
    return listingSizeLimit.load();
}

void setMaxListingSize(qint64 bytes)
{
    listingSizeLimit.store(bytes);
}

QByteArray propfindBody(const QList<QByteArray> &properties)
{
    QByteArray body;
    QXmlStreamWriter writer(&body);
    writer.writeStartDocument();
    // Declared before the root is started, so that the prefix lands on propfind and serves the
    // elements inside it.
    writer.writeNamespace(davNs, QStringLiteral("d"));
    writer.writeStartElement(davNs, QStringLiteral("propfind"));
    if (properties.isEmpty()) {
        writer.writeEmptyElement(davNs, QStringLiteral("allprop"));
    } else {
        writer.writeStartElement(davNs, QStringLiteral("prop"));
        for (const auto &property : properties) {
            const QString text = QString::fromUtf8(property);
            // Split at the last colon, because a namespace URI has colons of its own: "urn:x:size"
            // becomes the namespace "urn:x" and the name "size".
            const int colon = text.lastIndexOf(QLatin1Char(':'));
            if (colon < 0)
                writer.writeEmptyElement(davNs, text);
            else
                writer.writeEmptyElement(text.left(colon), text.mid(colon + 1));
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return body;
}

// Entries are appended to the list as their response elements close, without clearing it first.
// After a failure it can therefore hold the entries read before the error, so callers must go by
// the return value.
bool parseMultiStatus(const QByteArray &xml, QList<Response> *responses, QString *error)
{
    BoundedXmlReader reader(xml);
    bool sawMultiStatus = false;
    Response current;
    bool inResponse = false;
    QVariantMap propstatProperties;
    bool propstatCollection = false;
    bool propstatOk = false;
    bool inProp = false;

    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            if (name == QLatin1String("multistatus") && reader.namespaceUri() == davNs) {
                sawMultiStatus = true;
            } else if (name == QLatin1String("response") && reader.namespaceUri() == davNs) {
                current = Response();
                inResponse = true;
            } else if (inResponse && !inProp && name == QLatin1String("href")) {
                QString href = reader.readElementText().trimmed();
                // A full URL is cut down to its path, which stays percent-encoded so that the line
                // below decodes it exactly once: "%2520" becomes "%20" and not a space.
                const QUrl url(href);
                if (url.isValid() && !url.scheme().isEmpty())
                    href = url.path(QUrl::FullyEncoded);
                current.href = QUrl::fromPercentEncoding(href.toUtf8());
            } else if (inResponse && name == QLatin1String("propstat")) {
                // The status may follow the prop element, so values are held back here until the
                // propstat ends.
                propstatProperties.clear();
                propstatCollection = false;
                propstatOk = false;
            } else if (inResponse && name == QLatin1String("prop") && reader.namespaceUri() == davNs) {
                inProp = true;
            } else if (inProp) {
                // Copied before readPropertyValue() advances the reader, which the view in name
                // does not outlast.
                const QString propertyName = name.toString();
                propstatProperties.insert(propertyName, readPropertyValue(reader, &propstatCollection));
            } else if (inResponse && name == QLatin1String("status")) {
                const QString status = reader.readElementText();
                // Matches a status line such as "HTTP/1.1 200 OK"; the leading space ties the
                // match to the start of the code.
                propstatOk = status.contains(QLatin1String(" 200"));
            }
        } else if (reader.isEndElement()) {
            const auto name = reader.name();
            if (name == QLatin1String("prop") && reader.namespaceUri() == davNs) {
                inProp = false;
            } else if (name == QLatin1String("propstat") && inResponse) {
                // Properties under another status, such as 404 for those not found, are dropped.
                // Several propstats with 200 add up in one entry.
                if (propstatOk) {
                    current.properties.insert(propstatProperties);
                    current.isCollection = current.isCollection || propstatCollection;
                }
            } else if (name == QLatin1String("response") && reader.namespaceUri() == davNs && inResponse) {
                responses->append(current);
                inResponse = false;
            }
        }
    }
    // Well-formed XML without a multistatus element fails too, whereas an empty multistatus
    // succeeds and adds no entries.
    if (reader.hasError() || !sawMultiStatus) {
        if (error) {
            *error = reader.hasError() ? QCoreApplication::translate("Vyn::WebDav", "The server's answer cannot be read: %1").arg(reader.errorString())
                                       : QCoreApplication::translate("Vyn::WebDav", "The server's answer is not a WebDAV listing.");
        }
        return false;
    }
    return true;
}

QString withoutTrailingSlash(const QString &path)
{
    QString result = path;
    // The size check keeps the root: "/a//" becomes "/a", and "//" becomes "/".
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QString syncFolderPath(const QString &remotePath)
{
    QString remote = remotePath;
    // Unlike withoutTrailingSlash(), this strips the root down to an empty string, which then gets
    // no leading slash either; "docs/" becomes "/docs".
    while (remote.endsWith(QLatin1Char('/')))
        remote.chop(1);
    if (!remote.isEmpty() && !remote.startsWith(QLatin1Char('/')))
        remote.prepend(QLatin1Char('/'));
    return remote;
}

} // namespace Vyn::WebDav
