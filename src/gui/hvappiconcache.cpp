/*
 * Keeps decoded icons in a hash beside a list of their keys in order of use, and fetches missing
 * ones. download() records the caller as a waiter and starts a job only for the first one; both
 * outcomes of the job lead to finish(), which removes the waiters and, for a decoded icon, stores
 * it and calls them. Each stored key stands once in _recency.
 */
#include "hvappiconcache.h"

#include "traypopupimageutils.h"

#include "libsync/account.h"
#include "libsync/iconjob.h"

#include <QLoggingCategory>

namespace Vyn::Mac {

static Q_LOGGING_CATEGORY(lcAppIconCache, "holvane.gui.tray.appiconcache", QtInfoMsg)

HVAppIconCache *HVAppIconCache::instance()
{
    static HVAppIconCache cache;
    return &cache;
}

HVAppIconCache::HVAppIconCache(int capacity, QObject *parent)
    : QObject(parent)
    , _capacity(qMax(1, capacity))
{
}

QImage HVAppIconCache::image(const QString &key)
{
    const auto it = _images.constFind(key);
    if (it == _images.constEnd())
        return {};
    // Moves the key to the end: with a, b, c listed, a hit on a leaves b, c, a, and b is the next
    // to go.
    _recency.removeOne(key);
    _recency.append(key);
    return it.value();
}

void HVAppIconCache::insert(const QString &key, const QImage &icon)
{
    if (key.isEmpty() || icon.isNull())
        return;
    if (_images.contains(key))
        _recency.removeOne(key);
    _images.insert(key, icon);
    _recency.append(key);
    while (_images.size() > _capacity)
        _images.remove(_recency.takeFirst());
}

void HVAppIconCache::download(const AccountPtr &account, const QUrl &url, const QString &key, const QSize &pixelSize,
    double devicePixelRatio, QObject *context, IconHandler onIcon)
{
    if (key.isEmpty() || !account)
        return;
    // Has to be read before the append, because operator[] creates the entry that marks the key as
    // running.
    const bool running = _waiting.contains(key);
    _waiting[key].append(Waiter{context, std::move(onIcon)});
    if (running) {
        qCDebug(lcAppIconCache) << "Joining the running download of" << url;
        return;
    }

    auto *job = new IconJob(account, url);
    connect(job, &IconJob::jobFinished, this, [this, key, pixelSize, devicePixelRatio](const QByteArray &data) {
        QImage icon = TrayPopupImageUtils::qImageFromImageData(data, pixelSize);
        if (icon.isNull())
            qCInfo(lcAppIconCache) << "An app icon did not decode:" << key;
        else
            icon.setDevicePixelRatio(devicePixelRatio);
        finish(key, icon);
    });
    connect(job, &IconJob::error, this, [this, key](QNetworkReply::NetworkError error) {
        qCInfo(lcAppIconCache) << "An app icon could not be downloaded:" << key << error;
        finish(key, QImage());
    });
}

void HVAppIconCache::finish(const QString &key, const QImage &icon)
{
    // Taken out on failure too; an entry left behind would make later requests wait for a job that
    // is over.
    const QList<Waiter> waiters = _waiting.take(key);
    if (icon.isNull())
        return;
    insert(key, icon);
    for (const Waiter &waiter : waiters) {
        if (waiter.context && waiter.onIcon)
            waiter.onIcon(icon);
    }
}

} // namespace Vyn::Mac
