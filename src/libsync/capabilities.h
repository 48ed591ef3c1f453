#pragma once

#include <QList>
#include <QSharedPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

class QMimeType;

namespace Vyn {

class DirectEditor;

/**
 * The features a server declares for an account, read from the "capabilities" object of the
 * server's capabilities reply. A default-constructed object is invalid: every getter then gives
 * its "not available" answer.
 *
 * Copies are cheap and share the direct editors, so a copy keeps answering the editor look-ups.
 */
class Capabilities
{
public:
    Capabilities() = default;
    explicit Capabilities(const QVariantMap &capabilities);

    /// False until the server's capabilities were fetched (or when it sent none).
    bool isValid() const;
    QVariantMap raw() const { return _capabilities; }

    // sharing
    bool shareAPI() const;
    bool sharePublicLink() const;
    bool shareResharing() const;
    bool sharePublicLinkAskOptionalPassword() const;
    bool sharePublicLinkEnforcePassword() const;
    bool shareEmailPasswordEnforced() const;
    bool sharePublicLinkEnforceExpireDate() const;
    int sharePublicLinkExpireDateDays() const;
    bool shareRemoteEnforceExpireDate() const;
    int shareRemoteExpireDateDays() const;
    bool shareInternalEnforceExpireDate() const;
    int shareInternalExpireDateDays() const;
    /// Permission bits given to new shares; 31 (all, including share bit 16) when the server says nothing.
    int shareDefaultPermissions() const;

    // notifications, activities, push, user status
    bool notificationsAvailable() const;
    bool hasActivities() const;
    bool userStatus() const;
    bool userStatusSupportsEmoji() const;
    bool userStatusSupportsBusy() const;
    enum PushNotificationType { PushFiles = 1, PushActivities = 2, PushNotifications = 4 };
    /// Bit set of PushNotificationType.
    int availablePushNotifications() const;
    /// The push server's WebSocket address, empty when none.
    QUrl pushNotificationsWebSocketUrl() const;

    // apps
    bool groupFoldersAvailable() const;
    bool hvAssistantEnabled() const;
    bool governanceAvailable() const;
    bool clientSideEncryptionAvailable() const;
    double clientSideEncryptionVersion() const;

    // files
    /// How many chunks of one upload may be sent at once; 0 when the server sets no number, or
    /// one above maxParallelUploads.
    int maxConcurrentChunkUploads() const;
    /// The most uploads at once the client takes from a server.
    static constexpr int maxParallelUploads = 1000;
    /// The largest chunk the server takes, in bytes; 0 when it sets no limit, or one out of range.
    qint64 maxChunkSize() const;
    /// Whether the server takes uploads in numbered chunks ("dav"/"chunking" 1.0 or later).
    bool chunkingNg() const;
    /// Whether the server wants the chunks of one upload sent one after the other.
    bool chunkingParallelUploadDisabled() const;
    /// The checksum types the server knows ("checksums"/"supportedTypes"), in its order.
    QList<QByteArray> supportedChecksumTypes() const;
    /// The checksum type the server prefers for uploads; empty when it names none.
    QByteArray preferredUploadChecksumType() const;
    bool filesLockAvailable() const;
    bool filesLockTypeAvailable() const;
    QStringList forbiddenFilenameCharacters() const;
    QStringList forbiddenFilenameBasenames() const;
    QStringList forbiddenFilenames() const;
    QStringList forbiddenFilenameExtensions() const;
    QString directEditingUrl() const;
    QString directEditingEtag() const;
    bool hasClientIntegration() const;
    /// Server-declared actions for files of this type: maps with "name", "url", "method", "icon", "params".
    QList<QVariantMap> fileActionsByMimeType(const QMimeType &mimeType) const;

    // direct editing
    void addDirectEditor(const QSharedPointer<DirectEditor> &editor);
    void clearDirectEditors();
    QList<QSharedPointer<DirectEditor>> directEditors() const { return _directEditors; }
    /// The editor that handles this type, or null. The capabilities keep ownership.
    DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType) const;
    DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;

private:
    QVariant value(const QStringList &keys) const;
    QStringList stringList(const QStringList &keys) const;

    QVariantMap _capabilities;
    QList<QSharedPointer<DirectEditor>> _directEditors;
};

} // namespace Vyn
