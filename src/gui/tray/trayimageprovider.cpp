#include "trayimageprovider.h"

#include "accountmanager.h"
#include "libsync/abstractnetworkjob.h"
#include "libsync/account.h"
#include "libsync/networkerrortext.h"

#include <QColor>
#include <QFileIconProvider>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMutex>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QSvgRenderer>
#include <QThread>

#include <memory>
#include <utility>

namespace {

/**
 * The network request of a response. The response lives on the image reader's thread, the
 * request on the thread of the account's network access; they meet here, under the lock.
 */
struct PendingImageFetch
{
    QMutex mutex;
    /// The request while it runs; set and cleared on its own thread.
    QPointer<QNetworkReply> reply;
    /// The response went or was cancelled: the answer is not wanted any more.
    bool abandoned = false;
};

} // namespace

// One request to the provider: works through the candidates of the id until one gives an image.
class AsyncImageResponse : public QQuickImageResponse
{
public:
    AsyncImageResponse(const QString &id, const QSize &requestedSize)
        : _requestedSize(requestedSize)
    {
        if (id.isEmpty()) {
            setImageAndEmitFinished({});
            return;
        }
        QString sources = id;
        const QStringList segments = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!segments.isEmpty()) {
            const QColor color = QColor::fromString(segments.last());
            if (color.isValid()) {
                _color = color;
                sources.remove(QLatin1Char('/') + segments.last());
            }
        }
        _candidates = sources.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (_candidates.isEmpty()) {
            setImageAndEmitFinished({});
            return;
        }
        processNextImage();
    }

    ~AsyncImageResponse() override { abandonFetch(); }

    QQuickTextureFactory *textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }

    /// The reader gave up on the image: the request ends, and so does the response, which the
    /// reader deletes only once it finished.
    void cancel() override
    {
        abandonFetch();
        setImageAndEmitFinished();
    }

    void setImageAndEmitFinished(const QImage &image = {})
    {
        if (_finished)
            return;
        _finished = true;
        _image = image;
        Q_EMIT finished();
    }

    void processNextImage()
    {
        if (_index < 0 || _index >= _candidates.size()) {
            setImageAndEmitFinished();
            return;
        }
        const QString candidate = _candidates.at(_index);

        if (candidate.startsWith(QLatin1StringView(":/client"))) {
            setImageAndEmitFinished(QIcon(candidate).pixmap(_requestedSize, QIcon::Normal, QIcon::Off).toImage());
            return;
        }
        if (candidate.startsWith(QLatin1StringView(":/fileicon"))) {
            const QString path = candidate.mid(10);
            setImageAndEmitFinished(_iconProvider.icon(QFileInfo(path)).pixmap(_requestedSize, QIcon::Normal, QIcon::Off).toImage());
            return;
        }

        const QUrl url(candidate, QUrl::TolerantMode);
        const Vyn::AccountPtr account = accountServing(url);
        if (!account || !url.isValid() || url.scheme().isEmpty()) {
            setImageAndEmitFinished();
            return;
        }

        ++_index;
        // The request belongs on the thread of the account's network access. There the answer is
        // read and the request freed, whether or not this response still waits for it; the body
        // comes back to this response's thread while the response wants it.
        auto fetch = std::make_shared<PendingImageFetch>();
        _fetch = fetch;
        const QSharedPointer<QNetworkAccessManager> manager = account->sharedNetworkAccessManager();
        auto issue = [this, fetch, account, url, manager] {
            const QMutexLocker lock(&fetch->mutex);
            if (fetch->abandoned)
                return;
            QNetworkReply *reply = account->sendRawRequest(QByteArrayLiteral("GET"), url);
            fetch->reply = reply;
            // An image is read whole: no more of it than of any answer.
            Vyn::NetworkErrorText::limitAnswer(reply, Vyn::AbstractNetworkJob::defaultMaxAnswerSize);
            QObject::connect(reply, &QNetworkReply::finished, reply, [this, fetch, reply] {
                const QByteArray body = reply->readAll();
                reply->deleteLater();
                const QMutexLocker lock(&fetch->mutex);
                fetch->reply = nullptr;
                // Not abandoned: the response exists, as its destructor abandons first.
                if (!fetch->abandoned)
                    QMetaObject::invokeMethod(this, [this, body] { processNetworkReply(body); }, Qt::QueuedConnection);
            });
        };
        if (manager && manager->thread() != QThread::currentThread())
            QMetaObject::invokeMethod(manager.data(), issue, Qt::QueuedConnection);
        else
            issue();
    }

    /// Ends the running request, on its own thread; its answer is dropped.
    void abandonFetch()
    {
        const std::shared_ptr<PendingImageFetch> fetch = std::exchange(_fetch, nullptr);
        if (!fetch)
            return;
        const QMutexLocker lock(&fetch->mutex);
        fetch->abandoned = true;
        if (fetch->reply)
            QMetaObject::invokeMethod(fetch->reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    }

    void processNetworkReply(const QByteArray &body)
    {
        _fetch.reset();
        if (body.isEmpty() || body == "[]") {
            processNextImage();
            return;
        }

        const QMimeType type = QMimeDatabase().mimeTypeForData(body);
        if (type.isValid() && type.inherits(QStringLiteral("image/svg+xml"))) {
            QSvgRenderer renderer;
            if (!renderer.load(body)) {
                processNextImage();
                return;
            }
            QImage painted(_requestedSize, QImage::Format_ARGB32);
            painted.fill(Qt::transparent);
            {
                QPainter painter(&painted);
                const QSize natural = renderer.defaultSize();
                if (natural.isValid() && _requestedSize.isValid()) {
                    const QSize fitted = natural.scaled(_requestedSize, Qt::KeepAspectRatio);
                    const QPoint offset((_requestedSize.width() - fitted.width()) / 2, (_requestedSize.height() - fitted.height()) / 2);
                    renderer.render(&painter, QRectF(offset, fitted));
                } else {
                    renderer.render(&painter);
                }
            }
            if (!_color.isValid()) {
                setImageAndEmitFinished(painted);
                return;
            }
            QImage colored(_requestedSize, QImage::Format_ARGB32);
            colored.fill(_color);
            {
                QPainter painter(&colored);
                painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                painter.drawImage(0, 0, painted);
            }
            setImageAndEmitFinished(colored);
            return;
        }

        const QImage decoded = QImage::fromData(body);
        if (decoded.isNull() || _requestedSize.width() < 0 || _requestedSize.height() < 0) {
            setImageAndEmitFinished(decoded);
            return;
        }
        setImageAndEmitFinished(decoded.scaled(_requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }

private:
    /// The first account whose server the URL is on: the same scheme, host and port, and a path
    /// below the account's. Only there may the account's credentials go.
    static Vyn::AccountPtr accountServing(const QUrl &url)
    {
        if (!url.isValid())
            return {};
        const auto accounts = Vyn::AccountManager::instance()->accounts();
        for (const Vyn::AccountStatePtr &accountState : accounts) {
            const Vyn::AccountPtr account = accountState ? accountState->account() : Vyn::AccountPtr();
            if (!account)
                continue;
            const QUrl server = account->url();
            QString serverPath = server.path();
            if (!serverPath.endsWith(QLatin1Char('/')))
                serverPath += QLatin1Char('/');
            if (server.scheme() == url.scheme() && server.host() == url.host() && server.port() == url.port()
                && (url.path() + QLatin1Char('/')).startsWith(serverPath)) {
                return account;
            }
        }
        return {};
    }

    QImage _image;
    QStringList _candidates;
    QSize _requestedSize;
    QColor _color;
    QFileIconProvider _iconProvider;
    int _index = 0;
    std::shared_ptr<PendingImageFetch> _fetch;
    bool _finished = false;
};

namespace Vyn {

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

} // namespace Vyn
