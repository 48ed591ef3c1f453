/*
 * Maps virtual-files modes to and from their stored texts, decides which modes can be used, and
 * creates the matching plug-in object. It also supplies the pin state and availability logic that
 * plug-ins share, all of it working on the journal handed over in start(). Until start() has
 * stored a journal, those helpers report failure instead of touching the database. Factory and
 * mode queries each switch over the same modes, so a new mode has to be added to all of them.
 */
#include "vfs.h"

#include "syncjournaldb.h"
#include "vfsoff.h"
#include "vfssuffix.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcVfs, "holvane.sync.vfs", QtInfoMsg)
} // namespace

QString Vfs::modeToString(Mode mode)
{
    switch (mode) {
    case Off:
        return QStringLiteral("off");
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    }
    return QStringLiteral("off");
}

Result<Vfs::Mode> Vfs::modeFromString(const QString &text)
{
    // Compares against modeToString(), so both directions share one spelling; the match is exact,
    // and "Suffix" or an empty text gives the error.
    for (const Mode mode : {Off, WithSuffix, WindowsCfApi}) {
        if (text == modeToString(mode))
            return mode;
    }
    return Result<Mode>::fromError(QStringLiteral("Unknown virtual files mode \"%1\"").arg(text));
}

Result<void> Vfs::checkAvailability(const QString &path, Mode mode)
{
    switch (mode) {
    case Off:
        return {};
    case WithSuffix:
        if (!QFileInfo(path).isDir())
            return Result<void>::fromError(tr("The folder %1 does not exist.").arg(QDir::toNativeSeparators(path)));
        return {};
    case WindowsCfApi:
        break;
    }
    return Result<void>::fromError(tr("This virtual files mode is not available on this system."));
}

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

void Vfs::start(const VfsSetupParams &params)
{
    // Stored before startImpl() runs, so the journal helpers already work inside it.
    _setupParams = params;
    qCInfo(lcVfs) << "Starting" << modeToString(mode()) << "plug-in for" << params.filesystemPath;
    startImpl(params);
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    if (!_setupParams.journal)
        return false;
    // The wipe covers the path itself too, so it must come before the new state is set. If the
    // second step fails, the old states are already gone.
    const QByteArray path = folderPath.toUtf8();
    // A new state for a folder replaces whatever was set below it.
    if (!_setupParams.journal->wipePinStateForPathAndBelow(path))
        return false;
    return _setupParams.journal->setPinStateForPath(path, state);
}

std::optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    if (!_setupParams.journal)
        return std::nullopt;
    return _setupParams.journal->effectivePinStateForPath(folderPath.toUtf8());
}

Vfs::AvailabilityResult Vfs::availabilityInDb(const QString &folderPath)
{
    auto *journal = _setupParams.journal;
    if (!journal)
        return AvailabilityError::DbError;
    const auto pin = journal->effectivePinStateForPath(folderPath.toUtf8());
    if (!pin)
        return AvailabilityError::DbError;

    bool hydrated = false;
    bool dehydrated = false;
    // Folders set neither flag; only files and placeholders count.
    auto look = [&](const SyncJournalFileRecord &rec) {
        if (rec.isVirtualFile())
            dehydrated = true;
        else if (rec._type == ItemTypeFile)
            hydrated = true;
    };
    // The root "" skips the lookup of its own record, so it never yields NoSuchItem.
    if (!folderPath.isEmpty()) {
        SyncJournalFileRecord rec;
        if (!journal->getFileRecord(folderPath, &rec))
            return AvailabilityError::DbError;
        if (!rec.isValid())
            return AvailabilityError::NoSuchItem;
        look(rec);
    }
    if (!journal->getFilesBelowPath(folderPath.toUtf8(), look))
        return AvailabilityError::DbError;

    // A pin is reported only while no file contradicts it: AlwaysLocal with one placeholder and
    // two downloaded files falls through to Mixed.
    if (*pin == PinState::AlwaysLocal && !dehydrated)
        return VfsItemAvailability::AlwaysLocal;
    if (*pin == PinState::OnlineOnly && !hydrated)
        return VfsItemAvailability::OnlineOnly;
    if (hydrated && dehydrated)
        return VfsItemAvailability::Mixed;
    if (dehydrated)
        return VfsItemAvailability::AllDehydrated;
    // Also the result for a folder without files, unless its pin already decided above.
    return VfsItemAvailability::AllHydrated;
}

bool isVfsPluginAvailable(Vfs::Mode mode)
{
    switch (mode) {
    case Vfs::Off:
    case Vfs::WithSuffix:
        return true;
    case Vfs::WindowsCfApi:
        break;
    }
    return false;
}

Vfs::Mode bestAvailableVfsMode()
{
    // Listed in order of preference; as WindowsCfApi is unavailable, this yields WithSuffix.
    for (const auto mode : {Vfs::WindowsCfApi, Vfs::WithSuffix}) {
        if (isVfsPluginAvailable(mode))
            return mode;
    }
    return Vfs::Off;
}

std::unique_ptr<Vfs> createVfsFromPlugin(Vfs::Mode mode)
{
    switch (mode) {
    case Vfs::Off:
        return std::make_unique<VfsOff>();
    case Vfs::WithSuffix:
        return std::make_unique<VfsSuffix>();
    case Vfs::WindowsCfApi:
        break;
    }
    // Callers must be ready for null here.
    qCWarning(lcVfs) << "No virtual files plug-in for mode" << Vfs::modeToString(mode);
    return nullptr;
}

} // namespace Vyn
