#include "vfssuffix.h"

#include <QFileInfo>

namespace Vyn {

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

QString VfsSuffix::suffix()
{
    return QStringLiteral(".Tessvel_virtual");
}

void VfsSuffix::startImpl(const VfsSetupParams &)
{
}

Result<void> VfsSuffix::updateMetadata(const QString &filePath, const SyncFileItem &)
{
    // The placeholder carries no metadata besides its name; it only has to exist.
    if (!QFileInfo::exists(filePath))
        return Result<void>::fromError(tr("The file %1 does not exist.").arg(filePath));
    return {};
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(suffix()))
        return false;
    const QFileInfo info(filePath);
    return info.isFile() && info.size() <= 1;
}

namespace {
/// A placeholder's pin state is that of the file it stands for.
QString withoutSuffix(const QString &folderPath)
{
    return folderPath.endsWith(VfsSuffix::suffix()) ? folderPath.chopped(VfsSuffix::suffix().size()) : folderPath;
}
} // namespace

bool VfsSuffix::setItemPinState(const QString &folderPath, PinState state)
{
    return setPinStateInDb(withoutSuffix(folderPath), state);
}

std::optional<PinState> VfsSuffix::pinState(const QString &folderPath)
{
    return pinStateInDb(withoutSuffix(folderPath));
}

Vfs::AvailabilityResult VfsSuffix::availability(const QString &folderPath)
{
    return availabilityInDb(folderPath);
}

} // namespace Vyn
