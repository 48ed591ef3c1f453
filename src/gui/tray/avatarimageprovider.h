#pragma once

#include <QQuickAsyncImageProvider>

#include <chrono>

namespace Vyn {

/**
 * Avatars for QML, under "image://avatars/": "fallbackWhite" and "fallbackBlack" (the built-in
 * picture of a user without avatar), an account id (that account's avatar), or
 * "user-id=<user>/local-account:<display name>" (a server user's avatar, fetched through that
 * account).
 *
 * The engine asks on its image thread. The user list and the accounts are read on the GUI thread
 * only, and every response finishes: with a null image when there is no avatar, the request
 * fails or no answer comes within the time-out.
 */
class ImageProvider : public QQuickAsyncImageProvider
{
public:
    /// A response still waiting after this long finishes with a null image.
    static constexpr std::chrono::milliseconds defaultResponseTimeout{30000};

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    /// Test seam: the time-out of the responses made from now on.
    static void setResponseTimeoutForTesting(std::chrono::milliseconds timeout);
};

} // namespace Vyn
