#include "mainbundle.h"

#include <QCoreApplication>

namespace Vyn::Platform {

QString mainBundlePath()
{
    // The AppImage runtime names the image file the program was started from.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty()) {
        return appImage;
    }
    return QCoreApplication::applicationDirPath();
}

} // namespace Vyn::Platform
