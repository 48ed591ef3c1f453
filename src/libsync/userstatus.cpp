/*
 * Carries the constructors of the status value and the mapping between its online states and the
 * server's words. The two directions mirror each other for the declared states, and both fall back
 * to online instead of reporting an error.
 */
#include "userstatus.h"

namespace Vyn {

UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state, bool messagePredefined,
                       const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QString UserStatus::stateToString(OnlineStatus state)
{
    switch (state) {
    case OnlineStatus::Online:
        return QStringLiteral("online");
    case OnlineStatus::DoNotDisturb:
        return QStringLiteral("dnd");
    case OnlineStatus::Away:
        return QStringLiteral("away");
    case OnlineStatus::Busy:
        return QStringLiteral("busy");
    case OnlineStatus::Offline:
        return QStringLiteral("offline");
    case OnlineStatus::Invisible:
        return QStringLiteral("invisible");
    }
    // Reached only by a value outside the enumerators, such as one cast from 9.
    return QStringLiteral("online");
}

UserStatus::OnlineStatus UserStatus::stringToState(const QString &text)
{
    if (text == QLatin1String("dnd"))
        return OnlineStatus::DoNotDisturb;
    if (text == QLatin1String("away"))
        return OnlineStatus::Away;
    if (text == QLatin1String("busy"))
        return OnlineStatus::Busy;
    if (text == QLatin1String("offline"))
        return OnlineStatus::Offline;
    if (text == QLatin1String("invisible"))
        return OnlineStatus::Invisible;
    // Covers "online" itself as well as empty and unknown words. The comparisons are
    // case-sensitive, so "DND" also ends up here.
    return OnlineStatus::Online;
}

} // namespace Vyn
