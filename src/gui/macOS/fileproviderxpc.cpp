#include "fileproviderxpc.h"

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

} // namespace Vyn::Mac
