#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <optional>

namespace Vyn {

template <typename T>
using Optional = std::optional<T>;

enum class ClearAtType { Period = 0, EndOf = 1, Timestamp = 2 };

/// When a status message clears itself.
struct ClearAt
{
    ClearAtType _type = ClearAtType::Period;
    quint64 _timestamp = 0; ///< seconds since the epoch, for Timestamp
    int _period = 0; ///< seconds, for Period
    QString _endof; ///< "day" or "week", for EndOf

    friend bool operator==(const ClearAt &, const ClearAt &) = default;
};

/// A user's status: online state, message, emoji and when the message clears.
class UserStatus
{
    Q_GADGET
    // What QML rows read of a status.
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)
    Q_PROPERTY(Vyn::UserStatus::OnlineStatus state READ state CONSTANT)
    Q_PROPERTY(bool messagePredefined READ messagePredefined CONSTANT)
public:
    enum class OnlineStatus : quint8 { Online = 0, DoNotDisturb = 1, Away = 2, Busy = 3, Offline = 4, Invisible = 5 };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state, bool messagePredefined,
               const Optional<ClearAt> &clearAt = {});

    QString id() const { return _id; }
    QString message() const { return _message; }
    QString icon() const { return _icon; }
    OnlineStatus state() const { return _state; }
    bool messagePredefined() const { return _messagePredefined; }
    Optional<ClearAt> clearAt() const { return _clearAt; }

    void setId(const QString &id) { _id = id; }
    void setMessage(const QString &message) { _message = message; }
    void setIcon(const QString &icon) { _icon = icon; }
    void setState(OnlineStatus state) { _state = state; }
    void setMessagePredefined(bool predefined) { _messagePredefined = predefined; }
    void setClearAt(const Optional<ClearAt> &clearAt) { _clearAt = clearAt; }

    /// The server's word for a state ("online", "dnd", "away", "busy", "offline", "invisible").
    static QString stateToString(OnlineStatus state);
    static OnlineStatus stringToState(const QString &text);

    friend bool operator==(const UserStatus &, const UserStatus &) = default;

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::UserStatus)
