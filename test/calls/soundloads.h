#pragma once

#include <QSoundEffect>
#include <QTest>
#include <QUrl>

namespace Vyn::Test {

/// Waits until Qt Multimedia's sample cache has loaded the sound file @p path. The cache loads
/// sounds one after another on a thread of its own, also after the player that asked for one is
/// gone; a load still running while the application object is destroyed reads freed memory inside
/// Qt. Called at the end of a test class that played sounds.
inline void waitForSoundLoads(const QString &path)
{
    QSoundEffect effect;
    effect.setSource(QUrl::fromLocalFile(path));
    QTRY_VERIFY_WITH_TIMEOUT(effect.status() == QSoundEffect::Ready || effect.status() == QSoundEffect::Error, 10000);
}

} // namespace Vyn::Test
