#pragma once

#include <functional>

namespace Vyn::Platform {

/**
 * One sound file on the system's audio output, as the audio output plugin plays it.
 *
 * The class is abstract and defined in this header alone, so that the plugin implements it
 * without linking anything of the program. The callbacks run on the thread that made the sound.
 */
class AudioOutputSound
{
public:
    virtual ~AudioOutputSound() = default;

    /// How often play() plays the sound in a row (1 plays it once).
    virtual void setLoopCount(int count) = 0;
    /// Starts from the beginning; a sound still loading starts when it has loaded.
    virtual void play() = 0;
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isPlaying() const = 0;
    /// The output could not load or decode the sound.
    [[nodiscard]] virtual bool hasFailed() const = 0;

    /// isPlaying() changed.
    std::function<void()> playingChanged;
    /// hasFailed() became true.
    std::function<void()> failed;
};

} // namespace Vyn::Platform
