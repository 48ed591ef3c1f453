#include "fileproviderxpc.h"

#include "csync/excludedfiles.h"
#include "libsync/configfile.h"

#include <QLoggingCategory>

namespace Vyn::Mac {

namespace {
Q_LOGGING_CATEGORY(lcFileProviderXPC, "holvane.gui.macfileproviderxpc", QtInfoMsg)
}

FileProviderXPC::FileProviderXPC(QObject *parent)
    : QObject(parent)
{
}

bool FileProviderXPC::fileProviderDomainReachable(const QString &fileProviderDomainIdentifier, bool retry, bool reconfigure)
{
    Q_UNUSED(retry)
    Q_UNUSED(reconfigure)
    // No domain has a connection to its extension here, so none can answer.
    qCDebug(lcFileProviderXPC) << "No connection to the extension of file provider domain" << fileProviderDomainIdentifier;
    return false;
}

bool FileProviderXPC::processFileIdsChanged(const QString &fileProviderDomainIdentifier, const QList<qint64> &fileIds)
{
    // No domain has a connection to its extension here, so the list cannot reach it.
    qCDebug(lcFileProviderXPC) << "No connection to forward" << fileIds.size() << "changed file ids to domain" << fileProviderDomainIdentifier;
    return false;
}

void FileProviderXPC::setIgnoreList()
{
    ExcludedFiles excludedFiles;
    ConfigFile::setupDefaultExcludeFilePaths(excludedFiles);
    if (!excludedFiles.reloadExcludeFiles()) {
        qCWarning(lcFileProviderXPC) << "Could not read every exclude file";
    }
    const QStringList patterns = excludedFiles.activeExcludePatterns();
    qCInfo(lcFileProviderXPC) << "Sending" << patterns.size() << "ignore patterns to the file provider domains";
    // No domain has a connection to its extension here, so there is nobody to send them to.
}

} // namespace Vyn::Mac
