/*
 * Diverts URLs of the given schemes into a list while the object lives.
 */
#include "openedurls.h"

#include <QDesktopServices>

namespace Vyn::Test {

OpenedUrls::OpenedUrls(const QStringList &schemes)
    : _schemes(schemes)
{
    // The method is looked up by name, so open() must stay a slot taking a QUrl.
    for (const QString &scheme : std::as_const(_schemes))
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

OpenedUrls::~OpenedUrls()
{
    for (const QString &scheme : std::as_const(_schemes))
        QDesktopServices::unsetUrlHandler(scheme);
}

void OpenedUrls::open(const QUrl &url)
{
    urls.append(url);
}

} // namespace Vyn::Test
