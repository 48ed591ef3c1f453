#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace Vyn {

/**
 * The permissions the server grants on one item, as a set of flag bits.
 *
 * Bit 0 tells whether the permissions are known at all; an item without it (a "null"
 * value) is treated as permitting everything by callers that care.
 */
class RemotePermissions
{
public:
    enum Permissions {
        CanRead = 1, // 0x02
        CanWrite = 2, // 0x04
        CanDelete = 3, // 0x08
        CanRename = 4, // 0x10
        CanMove = 5, // 0x20
        CanAddFile = 6, // 0x40
        CanAddSubDirectories = 7, // 0x80
        CanReshare = 8, // 0x100
        IsShared = 9, // 0x200
        IsMounted = 10, // 0x400
        IsMountedSub = 11, // 0x800
    };

    /// How to tell mounted sub-items apart from mount roots.
    enum class MountedPermissionAlgorithm {
        UseMountRootProperty = 0, ///< the server sends "is-mount-root"
        WildGuessMountedSubProperty = 1, ///< the server does not; every "M" item counts as mounted
    };

    RemotePermissions() = default;

    /// Parses the server's permission letters ("WDNVCKR" and so on).
    static RemotePermissions fromServerString(const QString &value,
                                              MountedPermissionAlgorithm algorithm,
                                              const QMap<QString, QString> &otherProperties);
    /// Reads the value stored in the journal (-1 or 0 is null).
    static RemotePermissions fromDbValue(qint64 value);
    /// The value to store in the journal; a null value is stored as -1.
    [[nodiscard]] qint64 toDbValue() const;
    /// The permission letters of this value.
    [[nodiscard]] QString toString() const;

    [[nodiscard]] bool isNull() const { return !(_value & notNullMask); }
    [[nodiscard]] bool hasPermission(Permissions p) const { return _value & (1u << p); }
    void setPermission(Permissions p) { _value |= (1u << p) | notNullMask; }
    void unsetPermission(Permissions p) { _value &= ~(1u << p); }
    [[nodiscard]] quint16 rawValue() const { return _value; }

    friend bool operator==(const RemotePermissions &a, const RemotePermissions &b) { return a._value == b._value; }

private:
    static constexpr quint16 notNullMask = 0x1;
    quint16 _value = 0;
};

} // namespace Vyn
