#pragma once

#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariantList>

namespace Vyn {

/**
 * A possible or actual recipient of a share: a user, a group, an e-mail address, a federated
 * user, a team, a conversation, or an entry of the sharee search that stands for the global
 * lookup. A value with gadget properties, held through ShareePtr.
 */
class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith READ shareWith)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(QString iconUrlColoured READ iconUrlColoured)
    Q_PROPERTY(Vyn::Sharee::Type type READ type)

public:
    /// The server's share types from 0 to 10; 999 and 1000 are the search list's lookup entries.
    enum Type {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Team = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    Sharee() = default;
    /// An icon URL loses its colour ending ("/black", "/white"); the colour comes from the theme.
    Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl = {});

    /// The display name with a suffix that names the kind of recipient.
    [[nodiscard]] QString format() const;
    [[nodiscard]] QString shareWith() const { return _shareWith; }
    [[nodiscard]] QString displayName() const { return _displayName; }
    [[nodiscard]] Type type() const { return _type; }
    [[nodiscard]] QString iconUrl() const { return _iconUrl; }
    /// The icon drawn in the theme's colour; empty unless the icon is kept colourful.
    [[nodiscard]] QString iconUrlColoured() const { return _iconUrlColoured; }

    void setDisplayName(const QString &displayName);
    /// Replaces the plain icon URL; the coloured one is not recomputed.
    void setIconUrl(const QString &iconUrl);
    void setType(Type type) { _type = type; }
    /// Keeps the coloured icon URL in step with the theme from now on (true) or no more.
    void setIsIconColourful(bool isIconColourful);
    /// Recomputes the coloured icon URL from the theme; true when it changed.
    bool updateIconUrl();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColour;
    Type _type = Invalid;
    QString _iconUrl;
    bool _isIconColourful = false;
};

using ShareePtr = QSharedPointer<Sharee>;

/// The recipients as QML holds them: one variant with a ShareePtr each.
[[nodiscard]] QVariantList shareeVariants(const QList<ShareePtr> &sharees);

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::ShareePtr)
