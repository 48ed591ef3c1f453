#pragma once

#include <QStringList>

namespace Vyn {

class AccountManager;

/**
 * The import of an earlier desktop client's configuration, run by AccountManager::restore when
 * the client starts without accounts.
 *
 * Finds a legacy settings file ("quorral.cfg", and "holvane.cfg" for a branded theme), asks which
 * of its accounts to take over (unless the theme or forceLegacyImport says not to ask), copies a
 * fixed set of general settings, records where the file was found and adds each chosen account
 * through the account manager's normal reader.
 */
namespace LegacyConfigImport {

/// The legacy files to try, in order, for the given current settings file.
[[nodiscard]] QStringList candidatePaths(const QString &currentSettingsFile, bool branded);

/// Runs the import into the manager; true when at least one account was added.
[[nodiscard]] bool restoreFromLegacySettings(AccountManager &manager);

} // namespace LegacyConfigImport

} // namespace Vyn
