/*
 * Translates item permissions between the server's letters, the flag bits in memory and the number
 * kept in the journal. One letter table serves both parsing and printing, so the two cannot drift
 * apart. A value that came from a server string is known, even when it grants nothing.
 */
#include "remotepermissions.h"

namespace Vyn {

namespace {
struct Letter
{
    char letter;
    RemotePermissions::Permissions permission;
};

constexpr Letter letters[] = {
    {'G', RemotePermissions::CanRead},
    {'W', RemotePermissions::CanWrite},
    {'D', RemotePermissions::CanDelete},
    {'N', RemotePermissions::CanRename},
    {'V', RemotePermissions::CanMove},
    {'C', RemotePermissions::CanAddFile},
    {'K', RemotePermissions::CanAddSubDirectories},
    {'R', RemotePermissions::CanReshare},
    {'S', RemotePermissions::IsShared},
    {'M', RemotePermissions::IsMounted},
    {'m', RemotePermissions::IsMountedSub},
};
} // namespace

RemotePermissions RemotePermissions::fromServerString(const QString &value,
                                                      MountedPermissionAlgorithm algorithm,
                                                      const QMap<QString, QString> &otherProperties)
{
    // "WD" becomes 0x1 | 0x4 | 0x8 = 0xd. Letters without a table entry are skipped, and an empty
    // string gives 0x1: known, with nothing granted.
    RemotePermissions perm;
    perm._value = notNullMask;
    for (const QChar c : value) {
        for (const auto &l : letters) {
            if (c == QLatin1Char(l.letter))
                perm._value |= (1u << l.permission);
        }
    }
    if (algorithm == MountedPermissionAlgorithm::UseMountRootProperty && perm.hasPermission(IsMounted)
        && otherProperties.value(QStringLiteral("is-mount-root")) != QLatin1String("true")) {
        // Only the mount root itself is "mounted"; everything inside it is a mounted sub-item.
        perm.unsetPermission(IsMounted);
        perm.setPermission(IsMountedSub);
    }
    return perm;
}

RemotePermissions RemotePermissions::fromDbValue(qint64 value)
{
    RemotePermissions perm;
    // The flags fit into 16 bits; a number outside 1 to 0xffff leaves the value null.
    if (value > 0 && value <= 0xffff)
        perm._value = static_cast<quint16>(value) | notNullMask;
    return perm;
}

qint64 RemotePermissions::toDbValue() const
{
    return isNull() ? -1 : qint64(_value);
}

QString RemotePermissions::toString() const
{
    QString result;
    // Letters come out in table order, so "DW" parses and prints as "WD".
    for (const auto &l : letters) {
        if (hasPermission(l.permission))
            result.append(QLatin1Char(l.letter));
    }
    return result;
}

} // namespace Vyn
