#pragma once

#include "abstractnetworkjob.h"

#include <QImage>

namespace Vyn {

/**
 * Fetches a user's avatar at a size in pixels. Ends with exactly one avatarPixmap, carrying a
 * null image when there is none or the request failed.
 */
class AvatarJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    AvatarJob(const AccountPtr &account, const QString &userId, int size, QObject *parent = nullptr);
    void start() override;

    /// The image cut to a circle (the largest centred square, with transparent corners).
    static QImage makeCircularAvatar(const QImage &baseAvatar);

Q_SIGNALS:
    void avatarPixmap(const QImage &image);

protected:
    bool finished() override;

private:
    QUrl _avatarUrl;
};

} // namespace Vyn
