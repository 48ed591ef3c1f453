#pragma once

#include <QQuickAsyncImageProvider>

namespace Vyn {

/**
 * Images for the tray's QML windows that are not plain files: theme icons of the program's
 * resources (":/client..."), the desktop's icon for a local file (":/fileicon" and the path), and
 * icons on an account's server, fetched with that account's credentials and optionally recoloured.
 *
 * The id after "image://tray-image-provider/" is one or more candidates separated by ";", tried
 * in turn while a server answers with nothing; a last "/"-segment that is a colour recolours an
 * SVG from the server.
 */
class TrayImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

} // namespace Vyn
