#include "audiooutputloader.h"

#include "audiooutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMutex>
#include <QPluginLoader>
#include <QPointer>

namespace Vyn::Platform {

namespace {

Q_LOGGING_CATEGORY(lcAudioOutputLoader, "holvane.platform.audio.loader", QtInfoMsg)

struct AudioOutputLoaderState
{
    QMutex mutex;
    // Set by setPluginPath(); empty: beside the program.
    QString pluginPath;
    // A load was tried for the current path (it is tried once, and warns at most once).
    bool tried = false;
    QPointer<QObject> root;
};

AudioOutputLoaderState &audioOutputLoaderState()
{
    static AudioOutputLoaderState state;
    return state;
}

} // namespace

QString AudioOutputLoader::pluginPathFor(const QString &programDir)
{
    // VYN_AUDIO_PLUGIN_FROM_PROGRAM: the plugin's path relative to the program's folder, the same
    // in the build tree and below an install prefix.
    return QDir::cleanPath(programDir + QLatin1Char('/') + QStringLiteral(VYN_AUDIO_PLUGIN_FROM_PROGRAM));
}

void AudioOutputLoader::setPluginPath(const QString &path)
{
    AudioOutputLoaderState &state = audioOutputLoaderState();
    const QMutexLocker lock(&state.mutex);
    state.pluginPath = path;
    state.tried = false;
    state.root.clear();
}

AudioOutput *AudioOutputLoader::output()
{
    AudioOutputLoaderState &state = audioOutputLoaderState();
    const QMutexLocker lock(&state.mutex);
    if (!state.tried) {
        state.tried = true;
        QString path = state.pluginPath;
        if (path.isEmpty() && QCoreApplication::instance())
            path = pluginPathFor(QCoreApplication::applicationDirPath());
        QPluginLoader loader(path);
        // Never unloaded: the sound library's threads may still run until the process ends.
        loader.setLoadHints(QLibrary::PreventUnloadHint);
        QObject *root = path.isEmpty() ? nullptr : loader.instance();
        if (!qobject_cast<AudioOutput *>(root)) {
            qCWarning(lcAudioOutputLoader).noquote()
                << "Sounds stay silent: the audio output plugin could not be loaded from" << path << "-"
                << (root ? QStringLiteral("it is no audio output plugin") : loader.errorString());
            return nullptr;
        }
        state.root = root;
        qCInfo(lcAudioOutputLoader) << "Loaded the audio output plugin" << path;
    }
    return qobject_cast<AudioOutput *>(state.root.data());
}

} // namespace Vyn::Platform
