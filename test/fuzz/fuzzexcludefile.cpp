// An exclude file (a synced folder's own one comes from the server like any other file), then the
// paths it is matched against. Input: the file's text, a NUL byte, then one path per line (a
// trailing "/" marks a folder).

#include "fuzzapplication.h"
#include "csync/excludedfiles.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vyn::Fuzz::startApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir excludeFileDir;
    const QByteArray input = Vyn::Fuzz::inputBytes(data, size);
    const qsizetype separator = input.indexOf('\0');
    const QString excludeFilePath = excludeFileDir.filePath(QStringLiteral("exclude.lst"));
    {
        QFile file(excludeFilePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(separator < 0 ? input : input.first(separator));
    }
    // Made once, as a folder does; the file is read again each time, as when it changed.
    static Vyn::ExcludedFiles excludes = [&] {
        Vyn::ExcludedFiles made;
        made.addExcludeFilePath(excludeFilePath);
        return made;
    }();
    (void)excludes.reloadExcludeFiles();
    if (separator >= 0) {
        const QStringList paths = QString::fromUtf8(input.sliced(separator + 1)).split(QLatin1Char('\n'));
        for (const QString &path : paths) {
            (void)excludes.classify(path, path.endsWith(QLatin1Char('/')));
            (void)excludes.isExcluded(QStringLiteral("/sync/") + path, QStringLiteral("/sync"), true);
        }
    }
    return 0;
}
