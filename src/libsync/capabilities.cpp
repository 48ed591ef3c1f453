/*
 * Answers questions about a server by looking up nested keys in the map of capabilities it sent.
 * The getters lean on value(), which gives an invalid QVariant when a step of the path is missing;
 * the Qt conversions turn that into false, 0 or an empty text or list, so an absent feature needs
 * no check of its own. The direct editors are a separate list, filled after construction through
 * addDirectEditor() and searched by MIME type.
 */
#include "capabilities.h"

#include "directeditor.h"

#include "csync/utility.h"

#include <QMimeType>

namespace Vyn {

namespace {
    QVariantMap asMap(const QVariant &value)
    {
        return value.toMap();
    }
}

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

bool Capabilities::isValid() const
{
    return !_capabilities.isEmpty();
}

// Follows the keys from the outermost map inwards. An absent key, or a value on the way that can't
// be read as a map, ends the walk with an invalid QVariant. For "files", "locking" it finds
// "files" in the whole map, then "locking" in what that holds.
QVariant Capabilities::value(const QStringList &keys) const
{
    QVariant current = _capabilities;
    for (const auto &key : keys) {
        const auto map = asMap(current);
        const auto it = map.constFind(key);
        if (it == map.constEnd())
            return {};
        // The local map holds its own reference to the data, so the iterator stays valid while
        // current, which it came from, is overwritten.
        current = *it;
    }
    return current;
}

QStringList Capabilities::stringList(const QStringList &keys) const
{
    return value(keys).toStringList();
}

// sharing ---------------------------------------------------------------------------------------

bool Capabilities::shareAPI() const
{
    // Servers without the sharing app leave the key out: sharing is then off.
    return value({QStringLiteral("files_sharing"), QStringLiteral("api_enabled")}).toBool();
}

bool Capabilities::sharePublicLink() const
{
    // Public links need the sharing API as well: with "api_enabled" false the answer is false,
    // whatever "public" says.
    return shareAPI() && value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("enabled")}).toBool();
}

bool Capabilities::shareResharing() const
{
    // Read on its own, without shareAPI(): a caller that needs sharing to be on at all has to ask
    // for that too.
    return value({QStringLiteral("files_sharing"), QStringLiteral("resharing")}).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("password"), QStringLiteral("askForOptionalPassword")})
        .toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("password"), QStringLiteral("enforced")}).toBool();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("sharebymail"), QStringLiteral("password"), QStringLiteral("enforced")})
        .toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date"), QStringLiteral("enforced")})
        .toBool();
}

int Capabilities::sharePublicLinkExpireDateDays() const
{
    // The number is read whether or not "enforced" is set, and is 0 when there is no usable one;
    // the remote and internal counterparts below do the same with their own keys.
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date"), QStringLiteral("days")}).toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date_remote"), QStringLiteral("enforced")})
        .toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date_remote"), QStringLiteral("days")})
        .toInt();
}

bool Capabilities::shareInternalEnforceExpireDate() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date_internal"), QStringLiteral("enforced")})
        .toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date_internal"), QStringLiteral("days")})
        .toInt();
}

int Capabilities::shareDefaultPermissions() const
{
    const auto permissions = value({QStringLiteral("files_sharing"), QStringLiteral("default_permissions")});
    // ok separates a permission value of 0 sent by the server, which is kept, from a missing or
    // unreadable one, which falls back to the default.
    bool ok = false;
    const int result = permissions.toInt(&ok);
    return ok ? result : 31;
}

// notifications, activities, push, user status --------------------------------------------------

bool Capabilities::notificationsAvailable() const
{
    // The notifications app lists its endpoints; "list" is the one the client polls.
    return stringList({QStringLiteral("notifications"), QStringLiteral("ocs-endpoints")}).contains(QStringLiteral("list"));
}

bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

bool Capabilities::userStatus() const
{
    return value({QStringLiteral("user_status"), QStringLiteral("enabled")}).toBool();
}

bool Capabilities::userStatusSupportsEmoji() const
{
    return userStatus() && value({QStringLiteral("user_status"), QStringLiteral("supports_emoji")}).toBool();
}

bool Capabilities::userStatusSupportsBusy() const
{
    return userStatus() && value({QStringLiteral("user_status"), QStringLiteral("supports_busy")}).toBool();
}

int Capabilities::availablePushNotifications() const
{
    if (!_capabilities.contains(QStringLiteral("notify_push")))
        return 0;
    const auto types = stringList({QStringLiteral("notify_push"), QStringLiteral("type")});
    // Types other than these three are ignored. A server that lists "files" and "notifications"
    // gives 1 | 4 = 5; one that sends "notify_push" without any of the three gives 0, just like
    // one that doesn't send it.
    int result = 0;
    if (types.contains(QStringLiteral("files")))
        result |= PushFiles;
    if (types.contains(QStringLiteral("activities")))
        result |= PushActivities;
    if (types.contains(QStringLiteral("notifications")))
        result |= PushNotifications;
    return result;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    return QUrl(value({QStringLiteral("notify_push"), QStringLiteral("endpoints"), QStringLiteral("websocket")}).toString());
}

// apps -------------------------------------------------------------------------------------------

bool Capabilities::groupFoldersAvailable() const
{
    return value({QStringLiteral("groupfolders"), QStringLiteral("hasGroupFolders")}).toBool();
}

bool Capabilities::hvAssistantEnabled() const
{
    return value({QStringLiteral("assistant"), QStringLiteral("enabled")}).toBool();
}

bool Capabilities::governanceAvailable() const
{
    return value({QStringLiteral("governance"), QStringLiteral("enabled")}).toBool();
}

bool Capabilities::clientSideEncryptionAvailable() const
{
    return value({QStringLiteral("end-to-end-encryption"), QStringLiteral("enabled")}).toBool();
}

double Capabilities::clientSideEncryptionVersion() const
{
    // Without this check, a server that names a version while encryption is switched off would
    // look usable to a caller that reads only the version.
    if (!clientSideEncryptionAvailable())
        return 0.0;
    return value({QStringLiteral("end-to-end-encryption"), QStringLiteral("api-version")}).toString().toDouble();
}

// files ------------------------------------------------------------------------------------------

int Capabilities::maxConcurrentChunkUploads() const
{
    // Servers announce it with the chunking protocol under "dav"; older ones under "files". A
    // count out of range is unknown (0), as one the server did not give.
    QVariant count = value({QStringLiteral("dav"), QStringLiteral("maxConcurrentChunkUploads")});
    // The second place is asked only when the first key is absent. A value under "dav" that is out
    // of range doesn't fall back to it, but ends as 0 below.
    if (!count.isValid())
        count = value({QStringLiteral("files"), QStringLiteral("chunked_upload"), QStringLiteral("max_parallel_count")});
    return int(Utility::serverInteger(count, 0, maxParallelUploads).value_or(0));
}

qint64 Capabilities::maxChunkSize() const
{
    QVariant size = value({QStringLiteral("dav"), QStringLiteral("maxChunkSize")});
    if (!size.isValid())
        size = value({QStringLiteral("files"), QStringLiteral("chunked_upload"), QStringLiteral("max_size")});
    return Utility::serverInteger(size, 0, Utility::maxServerSize).value_or(0);
}

bool Capabilities::chunkingNg() const
{
    const QString version = value({QStringLiteral("dav"), QStringLiteral("chunking")}).toString();
    bool ok = false;
    const double number = version.toDouble(&ok);
    // The version is compared as a number: "1.0" passes, "0.9" doesn't, and an absent key, whose
    // text is empty, fails the conversion.
    return ok && number >= 1.0;
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return value({QStringLiteral("dav"), QStringLiteral("chunkingParallelUploadDisabled")}).toBool();
}

QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> types;
    const auto list = value({QStringLiteral("checksums"), QStringLiteral("supportedTypes")}).toList();
    for (const auto &type : list) {
        // Names are brought to one form, so that " sha1" and "SHA1" both become "SHA1"; entries
        // that are blank after trimming are dropped.
        if (const QByteArray name = type.toString().toUtf8().trimmed().toUpper(); !name.isEmpty())
            types.append(name);
    }
    return types;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    // Trimmed and put in upper case as in supportedChecksumTypes(), so the result can be looked up
    // in that list directly. Nothing here checks that the list contains it.
    return value({QStringLiteral("checksums"), QStringLiteral("preferredUploadType")}).toString().toUtf8().trimmed().toUpper();
}

bool Capabilities::filesLockAvailable() const
{
    return !value({QStringLiteral("files"), QStringLiteral("locking")}).toString().isEmpty();
}

bool Capabilities::filesLockTypeAvailable() const
{
    return value({QStringLiteral("files"), QStringLiteral("api-feature-lock-type")}).toBool();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    // This and the three lists that follow are passed on without trimming or a change of case, so
    // how names are compared with them is up to the caller.
    return stringList({QStringLiteral("files"), QStringLiteral("forbidden_filename_characters")});
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return stringList({QStringLiteral("files"), QStringLiteral("forbidden_filename_basenames")});
}

QStringList Capabilities::forbiddenFilenames() const
{
    return stringList({QStringLiteral("files"), QStringLiteral("forbidden_filenames")});
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return stringList({QStringLiteral("files"), QStringLiteral("forbidden_filename_extensions")});
}

QString Capabilities::directEditingUrl() const
{
    return value({QStringLiteral("files"), QStringLiteral("directEditing"), QStringLiteral("url")}).toString();
}

QString Capabilities::directEditingEtag() const
{
    return value({QStringLiteral("files"), QStringLiteral("directEditing"), QStringLiteral("etag")}).toString();
}

bool Capabilities::hasClientIntegration() const
{
    return !asMap(_capabilities.value(QStringLiteral("client_integration"))).isEmpty();
}

QList<QVariantMap> Capabilities::fileActionsByMimeType(const QMimeType &mimeType) const
{
    // "client_integration" holds, per app, a "context-menu" list of actions. An action applies when
    // its "mimetype_filters" (comma-separated; "text/" matches every text type) match the type, or
    // when it has no filter.
    QList<QVariantMap> result;
    // A QVariantMap iterates in key order, so the actions come out sorted by app key and, within
    // an app, in the server's order.
    const auto apps = asMap(_capabilities.value(QStringLiteral("client_integration")));
    const QString typeName = mimeType.name();
    for (const auto &app : apps) {
        const auto actions = asMap(app).value(QStringLiteral("context-menu")).toList();
        for (const auto &actionValue : actions) {
            const auto action = asMap(actionValue);
            const auto filters = action.value(QStringLiteral("mimetype_filters")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
            // An absent or empty filter text splits into no parts, so such an action starts out as
            // matching.
            bool matches = filters.isEmpty();
            for (auto filter : filters) {
                filter = filter.trimmed();
                // A blank part must not be compared: it would equal the empty name of an invalid
                // QMimeType.
                if (filter.isEmpty())
                    continue;
                // For "text/plain" the filters "text/plain" and "text/" match, but "text" doesn't:
                // only a filter ending in a slash is taken as a prefix. The comparison is
                // case-sensitive.
                if (filter == typeName || (filter.endsWith(QLatin1Char('/')) && typeName.startsWith(filter))) {
                    matches = true;
                    break;
                }
            }
            if (!matches)
                continue;
            // Copies just these five keys and fixes their types, so one the server left out
            // arrives as an empty text or map, not as an invalid value.
            result.append({
                {QStringLiteral("name"), action.value(QStringLiteral("name")).toString()},
                {QStringLiteral("url"), action.value(QStringLiteral("url")).toString()},
                {QStringLiteral("method"), action.value(QStringLiteral("method")).toString()},
                {QStringLiteral("icon"), action.value(QStringLiteral("icon")).toString()},
                {QStringLiteral("params"), asMap(action.value(QStringLiteral("params")))},
            });
        }
    }
    return result;
}

// direct editing ---------------------------------------------------------------------------------

void Capabilities::addDirectEditor(const QSharedPointer<DirectEditor> &editor)
{
    // Null editors are kept out, because the look-ups below call into each entry without a check.
    if (editor)
        _directEditors.append(editor);
}

void Capabilities::clearDirectEditors()
{
    // Drops this object's references. A raw pointer handed out by the look-ups stays valid only
    // while some other QSharedPointer, such as the one in a copy of this object, still holds the
    // editor.
    _directEditors.clear();
}

// The first editor in the list that handles the type wins, so the order of the addDirectEditor()
// calls sets the preference.
DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    for (const auto &editor : _directEditors) {
        if (editor->hasMimetype(mimeType))
            return editor.data();
    }
    return nullptr;
}

// The same first-match search by optional types. Neither look-up falls back to the other, so a
// caller that accepts both kinds has to ask twice.
DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    for (const auto &editor : _directEditors) {
        if (editor->hasOptionalMimetype(mimeType))
            return editor.data();
    }
    return nullptr;
}

} // namespace Vyn
