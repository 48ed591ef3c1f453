/*
 * Downloads a user's avatar with a GET and, separately, crops an image to a circle. The
 * constructor fixes the URL, start() sends the request, and finished() decodes the reply and emits
 * the result. finished() emits the image uncropped, so a receiver that wants a circle calls
 * makeCircularAvatar() itself.
 */
#include "avatarjob.h"

#include "account.h"

#include <QPainter>
#include <QPainterPath>

namespace Vyn {

AvatarJob::AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
    setErrorAfterFinished(true);
    _avatarUrl = joinUrlPath(account->url(), QStringLiteral("index.php/avatar/%1/%2").arg(userId, QString::number(size)));
}

void AvatarJob::start()
{
    sendRequest("GET", _avatarUrl);
    AbstractNetworkJob::start();
}

QImage AvatarJob::makeCircularAvatar(const QImage &baseAvatar)
{
    if (baseAvatar.isNull())
        return {};
    const int dim = qMin(baseAvatar.width(), baseAvatar.height());
    QImage avatar(dim, dim, QImage::Format_ARGB32_Premultiplied);
    avatar.fill(Qt::transparent);

    QPainter painter(&avatar);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addEllipse(0, 0, dim, dim);
    painter.setClipPath(path);
    // Centres the square on the longer side: an image of 100 x 60 gives dim 60 and a source
    // starting at x 20, y 0.
    const QRect source((baseAvatar.width() - dim) / 2, (baseAvatar.height() - dim) / 2, dim, dim);
    painter.drawImage(QRect(0, 0, dim, dim), baseAvatar, source);
    painter.end();
    return avatar;
}

bool AvatarJob::finished()
{
    QImage image;
    if (reply()->error() == QNetworkReply::NoError && httpStatusCode() == 200) {
        const QByteArray mimeType = reply()->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        // A reply without a content type is still tried.
        if (mimeType.startsWith("image/") || mimeType.isEmpty())
            image.loadFromData(replyBody());
    }
    Q_EMIT avatarPixmap(image);
    return true;
}

} // namespace Vyn
