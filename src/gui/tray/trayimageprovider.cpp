#include "trayimageprovider.h"

#include "accountmanager.h"
#include "libsync/account.h"

#include <QColor>
#include <QFileIconProvider>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QQuickTextureFactory>
#include <QSvgRenderer>
#include <QThread>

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

    QQuickTextureFactory *textureFactory() const override { return QQuickTextureFactory::textureFactoryForImage(_image); }

    void setImageAndEmitFinished(const QImage &image = {})
    {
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
        // The request belongs on the thread of the account's network access; the answer comes
        // back to this response's thread, as long as the response still exists.
        const QPointer<AsyncImageResponse> self(this);
        const QSharedPointer<QNetworkAccessManager> manager = account->sharedNetworkAccessManager();
        auto issue = [self, account, url, manager] {
            if (!self)
                return;
            QNetworkReply *reply = account->sendRawRequest(QByteArrayLiteral("GET"), url);
            QObject::connect(reply, &QNetworkReply::finished, self.data(), [self, reply, manager] {
                if (self)
                    self->processNetworkReply(reply);
                reply->deleteLater();
            });
        };
        if (manager && manager->thread() != QThread::currentThread())
            QMetaObject::invokeMethod(manager.data(), issue, Qt::QueuedConnection);
        else
            issue();
    }

    void processNetworkReply(QNetworkReply *reply)
    {
        if (!reply) {
            setImageAndEmitFinished();
            return;
        }
        const QByteArray body = reply->readAll();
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
};

namespace Vyn {

QQuickImageResponse *TrayImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new AsyncImageResponse(id, requestedSize);
}

} // namespace Vyn
