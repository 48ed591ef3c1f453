/*
 * Collects responses in memory and writes them as one XML document on request. The add methods
 * only append; toXml() walks the list and picks one of two forms for each response: a bare status,
 * or properties grouped by status in propstat blocks. Building the document leaves the list
 * unchanged, so more responses can be added and toXml() called again.
 */
#include "multistatus.h"

#include "httpresponse.h"

#include <QUrl>
#include <QXmlStreamWriter>

namespace Vyn::Test {

namespace {
void writeStatus(QXmlStreamWriter &xml, int status)
{
    xml.writeTextElement(QString::fromLatin1(MultiStatus::davNs), QStringLiteral("status"),
                         QStringLiteral("HTTP/1.1 %1 %2")
                             .arg(status)
                             .arg(QString::fromLatin1(HttpResponse::reasonPhrase(status))));
}

void writePropStat(QXmlStreamWriter &xml, const QList<MultiStatus::Property> &properties, int status)
{
    const QString dav = QString::fromLatin1(MultiStatus::davNs);
    xml.writeStartElement(dav, QStringLiteral("propstat"));
    xml.writeStartElement(dav, QStringLiteral("prop"));
    for (const auto &property : properties) {
        // Outside status 200 only the name is written, whatever value was given. A found property
        // with no content gets the same empty element.
        if (status != 200
            || (property.value.isEmpty() && property.childElements.isEmpty() && property.textElements.isEmpty())) {
            xml.writeEmptyElement(property.namespaceUri, property.name);
            continue;
        }
        xml.writeStartElement(property.namespaceUri, property.name);
        // Child elements take precedence: with at least one of either kind, the text value is
        // ignored.
        if (property.childElements.isEmpty() && property.textElements.isEmpty()) {
            xml.writeCharacters(property.value);
        } else {
            for (const auto &[ns, name] : property.childElements) {
                xml.writeEmptyElement(ns, name);
            }
            for (const MultiStatus::TextElement &element : property.textElements) {
                xml.writeTextElement(element.namespaceUri, element.name, element.text);
            }
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    writeStatus(xml, status);
    xml.writeEndElement();
}
} // namespace

MultiStatus::Property MultiStatus::Property::collection()
{
    Property property{QString::fromLatin1(davNs), QStringLiteral("resourcetype"), {}, {}};
    property.childElements.append({QString::fromLatin1(davNs), QStringLiteral("collection")});
    return property;
}

void MultiStatus::addResponse(const QString &href, const QList<Property> &found, const QList<Property> &missing)
{
    // Status 0 marks a response that carries propstats; toXml() tests for it.
    m_responses.append({href, found, missing, 0});
}

void MultiStatus::addStatusResponse(const QString &href, int status)
{
    m_responses.append({href, {}, {}, status});
}

QByteArray MultiStatus::toXml() const
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    const QString dav = QString::fromLatin1(davNs);
    // Declared before the first start element, the namespaces land on the root, and the elements
    // below share their prefixes.
    xml.writeNamespace(dav, QStringLiteral("d"));
    xml.writeNamespace(QString::fromLatin1(ocNs), QStringLiteral("oc"));
    xml.writeNamespace(QString::fromLatin1(ncNs), QStringLiteral("nc"));
    xml.writeNamespace(QString::fromLatin1(ocsNs), QStringLiteral("ocs"));
    xml.writeStartElement(dav, QStringLiteral("multistatus"));
    for (const Response &response : m_responses) {
        xml.writeStartElement(dav, QStringLiteral("response"));
        // The slash is excluded from encoding to keep the path separators: "/a b/" becomes
        // "/a%20b/". An href that is already encoded would be encoded twice, %20 turning into
        // %2520.
        xml.writeTextElement(dav, QStringLiteral("href"),
                             QString::fromLatin1(QUrl::toPercentEncoding(response.href, "/")));
        if (response.status != 0) {
            writeStatus(xml, response.status);
        } else {
            // With both lists empty an empty 200 block is still written, so this form always has a
            // propstat; with only missing properties the 404 block stands alone.
            if (!response.found.isEmpty() || response.missing.isEmpty()) {
                writePropStat(xml, response.found, 200);
            }
            if (!response.missing.isEmpty()) {
                writePropStat(xml, response.missing, 404);
            }
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

} // namespace Vyn::Test
