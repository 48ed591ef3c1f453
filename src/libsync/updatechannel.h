#pragma once

#include <QString>

#include <compare>

namespace Vyn {

/**
 * An update channel as a value. Channels are ordered from the most conservative to the most
 * adventurous: Invalid < Enterprise < Stable < Beta < Daily. toString() and fromString() read
 * back what they wrote; an unknown text is Invalid.
 */
class UpdateChannel
{
public:
    enum class Name { Invalid = 0, Enterprise = 1, Stable = 2, Beta = 3, Daily = 4 };

    static const UpdateChannel Invalid;
    static const UpdateChannel Enterprise;
    static const UpdateChannel Stable;
    static const UpdateChannel Beta;
    static const UpdateChannel Daily;

    constexpr UpdateChannel() = default;
    constexpr explicit UpdateChannel(Name name)
        : _name(name)
    {
    }

    [[nodiscard]] static UpdateChannel fromString(const QString &text);
    [[nodiscard]] static QString toString(const UpdateChannel &channel) { return channel.toString(); }
    [[nodiscard]] QString toString() const;
    [[nodiscard]] constexpr Name name() const { return _name; }
    [[nodiscard]] constexpr bool isValid() const { return _name != Name::Invalid; }

    friend constexpr auto operator<=>(const UpdateChannel &a, const UpdateChannel &b) = default;

private:
    Name _name = Name::Invalid;
};

inline constexpr UpdateChannel UpdateChannel::Invalid{UpdateChannel::Name::Invalid};
inline constexpr UpdateChannel UpdateChannel::Enterprise{UpdateChannel::Name::Enterprise};
inline constexpr UpdateChannel UpdateChannel::Stable{UpdateChannel::Name::Stable};
inline constexpr UpdateChannel UpdateChannel::Beta{UpdateChannel::Name::Beta};
inline constexpr UpdateChannel UpdateChannel::Daily{UpdateChannel::Name::Daily};

} // namespace Vyn
