#include "fileproviderutils.h"

#include "libsync/theme.h"

#include <QStandardPaths>

namespace Vyn::Mac::FileProviderUtils {

QDir fileProviderDomainsSupportDirectory()
{
    // The state directory of the XDG base directories stands in for the application group
    // container.
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty())
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir(stateHome + QLatin1Char('/') + Theme::instance()->appName() + QStringLiteral("/File Provider Domains"));
}

} // namespace Vyn::Mac::FileProviderUtils
