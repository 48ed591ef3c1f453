#pragma once

#include <QString>

namespace Vyn::Platform {

class AudioOutput;

/**
 * Finds and loads the audio output plugin, at the first sound rather than at the start.
 *
 * The plugin lies at the same place relative to the program in the build tree and where
 * `cmake --install` puts both. Once loaded it stays loaded until the process ends: its sound
 * library keeps threads of its own.
 */
class AudioOutputLoader
{
public:
    /// The plugin's output, loaded at the first call; null when the plugin cannot be loaded, which
    /// one warning reports (sounds then stay silent).
    [[nodiscard]] static AudioOutput *output();

    /// The plugin file for a program that lies in @p programDir.
    [[nodiscard]] static QString pluginPathFor(const QString &programDir);

    /// output() loads the plugin from @p path from now on, or from beside the program again when
    /// @p path is empty. A plugin loaded before stays loaded.
    static void setPluginPath(const QString &path);
};

} // namespace Vyn::Platform
