#include "avatarimageprovider.h"

#include "accountmanager.h"
#include "usermodel.h"

#include "libsync/account.h"
#include "libsync/avatarjob.h"

#include <QCoreApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QSvgRenderer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcAvatarImageProvider, "holvane.gui.activity", QtInfoMsg)

std::atomic<qint64> responseTimeoutMsecs{ImageProvider::defaultResponseTimeout.count()};

QImage fallbackAvatar(const QString &svgPath)
{
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QSvgRenderer(svgPath).render(&painter);
    return image;
}

} // namespace

/**
 * One avatar request. The work that needs the user list or an account runs on the GUI thread;
 * its result comes back to the response's own thread as a queued call. The link between them
 * outlives the response and is cut, under its lock, when the response goes, so no call is ever
 * posted to a deleted response.
 */
class ImageResponse : public QQuickImageResponse
{
public:
    struct Link
    {
        QMutex mutex;
        ImageResponse *response = nullptr;

        /// Hands the image to the response on its thread, if the response still exists.
        void deliver(const QImage &image)
        {
            QMutexLocker locker(&mutex);
            if (!response)
                return;
            if (response->thread() == QThread::currentThread()) {
                // The response's own thread: nothing can delete it meanwhile.
                ImageResponse *target = response;
                locker.unlock();
                target->finish(image);
                return;
            }
            ImageResponse *target = response;
            QMetaObject::invokeMethod(target, [target, image] { target->finish(image); }, Qt::QueuedConnection);
        }
    };

    ImageResponse(const QString &id, const QSize &requestedSize)
        : _link(std::make_shared<Link>())
    {
        _link->response = this;

        if (id == QLatin1StringView("fallbackWhite") || id == QLatin1StringView("fallbackBlack")) {
            finish(fallbackAvatar(id == QLatin1StringView("fallbackWhite") ? QStringLiteral(":/client/theme/white/user.svg")
                                                                            : QStringLiteral(":/client/theme/black/user.svg")));
            return;
        }

        QTimer::singleShot(std::chrono::milliseconds(responseTimeoutMsecs.load()), this, [this] {
            if (!_finished)
                qCInfo(lcAvatarImageProvider) << "No avatar came in time";
            finish({});
        });

        const std::shared_ptr<Link> link = _link;
        if (id.startsWith(QLatin1StringView("user-id="))) {
            const QString rest = id.split(QLatin1Char('=')).last();
            const QStringList parts = rest.split(QStringLiteral("/local-account:"));
            const QString userId = parts.first();
            const QString accountName = parts.last();
            const int size = requestedSize.width() < 1 ? 64 : requestedSize.width();
            onGuiThread([link, userId, accountName, size] {
                const AccountStatePtr state = AccountManager::instance()->account(accountName);
                if (!state || !state->account()) {
                    qCWarning(lcAvatarImageProvider) << "Invalid account:" << accountName;
                    link->deliver({});
                    return;
                }
                const AccountPtr account = state->account();
                auto *job = new AvatarJob(account, userId, size);
                QObject::connect(job, &AvatarJob::avatarPixmap, job,
                    [link](const QImage &image) { link->deliver(AvatarJob::makeCircularAvatar(image)); });
                job->start();
            });
            return;
        }

        const int accountId = id.toInt();
        onGuiThread([link, accountId] { link->deliver(UserModel::instance()->avatarById(accountId)); });
    }

    ~ImageResponse() override
    {
        const QMutexLocker locker(&_link->mutex);
        _link->response = nullptr;
    }

    QQuickTextureFactory *textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }

    /// Stores the image and announces it, once.
    void finish(const QImage &image)
    {
        if (_finished)
            return;
        _finished = true;
        _image = image;
        Q_EMIT finished();
    }

private:
    /// Runs the work on the GUI thread: at once when this is it, else queued.
    static void onGuiThread(std::function<void()> work)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app || app->thread() == QThread::currentThread())
            work();
        else
            QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }

    std::shared_ptr<Link> _link;
    QImage _image;
    bool _finished = false;
};

QQuickImageResponse *ImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new Vyn::ImageResponse(id, requestedSize);
}

void ImageProvider::setResponseTimeoutForTesting(std::chrono::milliseconds timeout)
{
    responseTimeoutMsecs = timeout.count();
}

} // namespace Vyn
