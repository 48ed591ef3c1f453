#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Vyn::Test {

/**
 * Builds a WebDAV 207 multistatus document.
 *
 *     MultiStatus ms;
 *     ms.addResponse("/remote.php/dav/files/u/a b/",
 *                    {{MultiStatus::davNs, "getetag", "\"e1\""},
 *                     MultiStatus::Property::collection()},
 *                    {{MultiStatus::ocNs, "checksums", {}}}); // second list: 404 propstat
 *     server.setRoute("PROPFIND", "/x", HttpResponse::multiStatus(ms.toXml()));
 *
 * Hrefs are given decoded and written percent-encoded. The prefixes "d", "oc", "nc" and "ocs"
 * are declared for the four namespaces below; any other namespace gets a prefix of its own.
 */
class MultiStatus
{
public:
    static constexpr char davNs[] = "DAV:";
    /// Namespace of the server's file properties (fileid, id, permissions, size, share-types).
    static constexpr char ocNs[] = "http://holvane.org/ns/files";
    /// Namespace of the server's newer properties (has-preview, is-encrypted, lock...).
    static constexpr char ncNs[] = "http://holvane.org/ns";
    /// Open Collaboration Services namespace (share-permissions).
    static constexpr char ocsNs[] = "http://open-collaboration-services.org/ns";

    /// A child element with text, e.g. {ocNs, "checksum", "SHA1:..."}.
    struct TextElement
    {
        QString namespaceUri;
        QString name;
        QString text;
    };

    struct Property
    {
        QString namespaceUri;
        QString name;
        QString value;
        /// Empty child elements written instead of a text value, e.g. {DAV:, collection}.
        QList<QPair<QString, QString>> childElements;
        /// Child elements with text, written after `childElements` instead of a text value.
        QList<TextElement> textElements = {};

        /// resourcetype with a <d:collection/> child.
        static Property collection();
    };

    /// One <d:response>: `found` in a 200 propstat, `missing` (values ignored) in a 404 one.
    void addResponse(const QString &href, const QList<Property> &found, const QList<Property> &missing = {});
    /// A <d:response> with only a <d:status> (e.g. 404 for a member that vanished).
    void addStatusResponse(const QString &href, int status);

    bool isEmpty() const { return m_responses.isEmpty(); }
    QByteArray toXml() const;

private:
    struct Response
    {
        QString href;
        QList<Property> found;
        QList<Property> missing;
        int status = 0;
    };
    QList<Response> m_responses;
};

} // namespace Vyn::Test
