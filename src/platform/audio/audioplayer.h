#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace Vyn::Platform {

class AudioPlayerPrivate;

/**
 * Plays one sound file (WAV) on the system's default audio output.
 *
 * A player is made for one file and checks it at once; play() starts from the beginning and
 * repeats the sound numberOfLoops() more times. When the last repetition has ended by itself,
 * didFinishPlaying() is emitted once, on the player's thread; stop() ends playing without it.
 * A sound the output cannot decode ends at once as unsuccessful, and so does every sound when the
 * audio output plugin cannot be loaded (one warning says so; isOutputAvailable() is then false).
 */
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    /// A player for the file, or null with the reason in `errorString` when the file is missing,
    /// unreadable or no WAV sound.
    [[nodiscard]] static std::unique_ptr<AudioPlayer> createWithContentsOfFile(const QString &path, QString *errorString);
    ~AudioPlayer() override;

    /// Whether the system has an audio output to play on.
    [[nodiscard]] static bool isOutputAvailable();

    /// How often the sound repeats after its first play: 0 plays it once.
    void setNumberOfLoops(int loops);
    [[nodiscard]] int numberOfLoops() const;
    /// Loads the sound so that play() starts without delay.
    void prepareToPlay();
    void play();
    void stop();
    [[nodiscard]] bool isPlaying() const;

Q_SIGNALS:
    /// The sound ended by itself (not after stop()).
    void didFinishPlaying(bool successfully);

private:
    explicit AudioPlayer(const QString &path);

    std::unique_ptr<AudioPlayerPrivate> d;
};

} // namespace Vyn::Platform
