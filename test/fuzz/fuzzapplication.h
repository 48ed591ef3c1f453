#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace Vyn::Fuzz {

/**
 * Makes the application object that the code under test expects, once for the whole run, and
 * silences the log: a parser that warns about each broken input would otherwise spend the run
 * writing. Fatal messages still abort, which the fuzzer reports as a fault. Call it from
 * LLVMFuzzerInitialize; App is QCoreApplication or a subclass such as QGuiApplication.
 */
template<typename App = QCoreApplication>
void startApplication()
{
    if (QCoreApplication::instance())
        return;
    // Whatever the code under test writes (configuration, caches, sockets) stays in a folder of
    // the run's own, removed at its end.
    static QTemporaryDir home;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    const QString runtime = home.filePath(QStringLiteral("XDG_RUNTIME_DIR"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new App(argc, argv);
    if (qEnvironmentVariableIsEmpty("VYN_FUZZ_LOG")) {
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type == QtFatalMsg) {
                fprintf(stderr, "%s\n", qPrintable(message));
                std::abort();
            }
        });
    }
}

/// The fuzzer's input, without a copy; valid while the call lasts.
inline QByteArray inputBytes(const uint8_t *data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

/// The value at ocs/data of an OCS answer, as the jobs hand it on; null when there is none.
inline QJsonValue ocsData(const uint8_t *data, size_t size)
{
    return QJsonDocument::fromJson(inputBytes(data, size))
        .object()
        .value(QLatin1String("ocs"))
        .toObject()
        .value(QLatin1String("data"));
}

} // namespace Vyn::Fuzz
