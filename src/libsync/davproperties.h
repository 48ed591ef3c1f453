#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace Vyn {

namespace WebDav {

    /// The namespace of the standard WebDAV properties.
    inline constexpr char davNamespace[] = "DAV:";
    /// The namespace of the file properties ("size", "permissions", "fileid", ...).
    inline constexpr char filesNamespace[] = "http://holvane.org/ns/files";
    /// The server family's own property namespace ("is-encrypted", "is-mount-root", ...).
    inline constexpr char serverNamespace[] = "http://holvane.org/ns";
    /// The Open Collaboration Services namespace ("share-permissions").
    inline constexpr char ocsNamespace[] = "http://open-collaboration-services.org/ns";

    /**
     * A WebDAV property: the namespace URI and the local name of its element. A server answers
     * a property only in its own namespace, so requests name properties by the constants of
     * DavProperty below; answers are read by local name (key()), as the jobs hand them on.
     *
     *     job->setProperties({DavProperty::resourceType, DavProperty::size});
     *     ... values.value(DavProperty::size.key()) ...
     */
    struct Property
    {
        const char *namespaceUri;
        const char *name;

        /// The local name: the key of the property's value in a parsed answer.
        [[nodiscard]] QString key() const { return QString::fromLatin1(name); }

        /// Whether the element @p elementName in the namespace @p elementNamespace is this property.
        [[nodiscard]] bool is(QStringView elementNamespace, QStringView elementName) const
        {
            return elementName == QLatin1StringView(name) && elementNamespace == QLatin1StringView(namespaceUri);
        }

        /// The form the property lists of PropfindJob, LsColJob and propfindBody take: the bare
        /// name for a standard WebDAV property, else the namespace URI, ":" and the name.
        operator QByteArray() const
        {
            if (QLatin1StringView(namespaceUri) == QLatin1StringView(davNamespace))
                return QByteArray(name);
            return QByteArray(namespaceUri) + ':' + name;
        }
    };

} // namespace WebDav

/// The WebDAV properties the client asks for, each in the namespace its servers answer it in.
namespace DavProperty {

    using WebDav::davNamespace;
    using WebDav::filesNamespace;
    using WebDav::serverNamespace;
    using WebDav::ocsNamespace;

    // Standard WebDAV properties.
    inline constexpr WebDav::Property resourceType{davNamespace, "resourcetype"};
    inline constexpr WebDav::Property etag{davNamespace, "getetag"};
    inline constexpr WebDav::Property lastModified{davNamespace, "getlastmodified"};
    inline constexpr WebDav::Property contentLength{davNamespace, "getcontentlength"};
    inline constexpr WebDav::Property quotaUsedBytes{davNamespace, "quota-used-bytes"};
    inline constexpr WebDav::Property quotaAvailableBytes{davNamespace, "quota-available-bytes"};

    // File properties.
    /// The size of a file, or of everything below a folder.
    inline constexpr WebDav::Property size{filesNamespace, "size"};
    inline constexpr WebDav::Property fileId{filesNamespace, "fileid"};
    /// The file id followed by the server's instance id.
    inline constexpr WebDav::Property id{filesNamespace, "id"};
    inline constexpr WebDav::Property permissions{filesNamespace, "permissions"};
    inline constexpr WebDav::Property checksums{filesNamespace, "checksums"};
    inline constexpr WebDav::Property privateLink{filesNamespace, "privatelink"};
    inline constexpr WebDav::Property tags{filesNamespace, "tags"};
    inline constexpr WebDav::Property ownerId{filesNamespace, "owner-id"};
    inline constexpr WebDav::Property ownerDisplayName{filesNamespace, "owner-display-name"};

    // Sharing.
    /// What the user may grant others of the item.
    inline constexpr WebDav::Property sharePermissions{ocsNamespace, "share-permissions"};

    // The server family's own properties.
    inline constexpr WebDav::Property isEncrypted{serverNamespace, "is-encrypted"};
    inline constexpr WebDav::Property isMountRoot{serverNamespace, "is-mount-root"};
    inline constexpr WebDav::Property systemTags{serverNamespace, "system-tags"};
    inline constexpr WebDav::Property lock{serverNamespace, "lock"};
    inline constexpr WebDav::Property lockOwner{serverNamespace, "lock-owner"};
    inline constexpr WebDav::Property lockOwnerDisplayName{serverNamespace, "lock-owner-displayname"};
    inline constexpr WebDav::Property lockOwnerType{serverNamespace, "lock-owner-type"};
    inline constexpr WebDav::Property lockOwnerEditor{serverNamespace, "lock-owner-editor"};
    inline constexpr WebDav::Property lockTime{serverNamespace, "lock-time"};
    inline constexpr WebDav::Property lockTimeout{serverNamespace, "lock-timeout"};
    inline constexpr WebDav::Property lockToken{serverNamespace, "lock-token"};

} // namespace DavProperty

} // namespace Vyn
