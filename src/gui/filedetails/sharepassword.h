#pragma once

#include <QString>

namespace Vyn::SharePassword {

/**
 * A new password for a share, drawn from the crypto library's secure random generator:
 * 24 printable ASCII characters ("!" to "~"), each equally likely, then for each of digits,
 * upper-case letters, lower-case letters and special characters that none of them shows, one
 * character of that class put before a random one of them. 24 to 28 characters in all, with
 * every class present; never the same state twice.
 */
[[nodiscard]] QString generate();

/// The special characters a password holds at least one of (the others are ASCII; ª, º, ´, ¨
/// and · are not).
[[nodiscard]] QStringView specialCharacters();

} // namespace Vyn::SharePassword
