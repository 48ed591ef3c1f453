#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QSharedPointer>
#include <QUrl>

#include <functional>

namespace Vyn {
class Account;
using AccountPtr = QSharedPointer<Account>;
}

namespace Vyn::Mac {

/**
 * The downloaded icons of the server apps that the tray's apps popup shows, for the whole
 * process, by the key TrayPopupImageUtils::remoteAppIconCacheKey (account, pixel size, URL).
 *
 * Bounded: past its capacity the icon used least recently leaves. A download runs once per key
 * at a time: whoever asks for a key that is being downloaded waits for that download. Failed
 * downloads are not remembered, so the next request tries again. GUI thread only.
 */
class HVAppIconCache : public QObject
{
    Q_OBJECT
public:
    /// Icons kept by the process-wide cache: every app of a few accounts at two pixel sizes.
    static constexpr int defaultCapacity = 128;

    /// Called with the decoded icon when a download succeeded.
    using IconHandler = std::function<void(const QImage &icon)>;

    /// The process-wide cache, made on first use and kept until the process exits.
    static HVAppIconCache *instance();

    explicit HVAppIconCache(int capacity = defaultCapacity, QObject *parent = nullptr);

    /// The icon stored under @p key (marking it as just used); null when there is none.
    [[nodiscard]] QImage image(const QString &key);
    [[nodiscard]] bool contains(const QString &key) const { return _images.contains(key); }
    /// Stores the icon, replacing one of the same key; the least recently used icon leaves when
    /// the cache is full. Null images and empty keys are not stored.
    void insert(const QString &key, const QImage &icon);
    [[nodiscard]] int size() const { return int(_images.size()); }
    [[nodiscard]] int capacity() const { return _capacity; }

    /**
     * Downloads the icon at @p url for @p key with the account's IconJob, decodes it at
     * @p pixelSize with @p devicePixelRatio, stores it and hands it to @p onIcon, unless
     * @p context is gone by then. A download of that key already running is joined instead of
     * starting another. Nothing happens for an empty key; on failure @p onIcon is not called.
     */
    void download(const AccountPtr &account, const QUrl &url, const QString &key, const QSize &pixelSize,
        double devicePixelRatio, QObject *context, IconHandler onIcon);
    /// Keys being downloaded now.
    [[nodiscard]] int downloadsRunning() const { return int(_waiting.size()); }

private:
    struct Waiter
    {
        QPointer<QObject> context;
        IconHandler onIcon;
    };

    void finish(const QString &key, const QImage &icon);

    int _capacity;
    QHash<QString, QImage> _images;
    /// Keys from least to most recently used.
    QList<QString> _recency;
    QHash<QString, QList<Waiter>> _waiting;
};

} // namespace Vyn::Mac
