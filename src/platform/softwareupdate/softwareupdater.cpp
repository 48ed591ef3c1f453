/*
 * Runs one update check at a time. startCheck() applies the preconditions and sends the request;
 * feedArrived() parses the reply, picks the highest version and tells the delegate. A non-null
 * _reply marks a running check, and it is cleared before the outcome is reported, so a delegate
 * can start another check from its callback. Success and failure both end in checkFinished(),
 * while a check turned away by the preconditions emits nothing.
 */
#include "softwareupdater.h"

#include "softwareupdaterdelegate.h"

#include "common/boundedxmlreader.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
Q_LOGGING_CATEGORY(lcSoftwareUpdate, "holvane.platform.softwareupdate", QtInfoMsg)

constexpr char feedTooLargeProperty[] = "vynFeedTooLarge";

// Reads the digits at the front and ignores the rest: "5b2" gives 5 and "beta" gives 0. A number
// too large for qint64 also gives 0.
qint64 leadingNumber(QStringView part)
{
    qsizetype digits = 0;
    while (digits < part.size() && part.at(digits).isDigit()) {
        ++digits;
    }
    return part.left(digits).toLongLong();
}

// Read the items only when ok is true: after a failure they may hold the part of the feed read
// before the error.
struct ParsedFeed
{
    bool ok = false;
    QString error;
    QList<Vyn::Platform::SoftwareUpdateItem> items;
};

ParsedFeed parseFeed(const QByteArray &data)
{
    ParsedFeed feed;
    Vyn::BoundedXmlReader reader(data);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("feed")) {
        feed.error = reader.hasError() ? reader.errorString() : QStringLiteral("the root element is not \"feed\"");
        return feed;
    }
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("item")) {
            // Skips the element with all its children; otherwise the next read would descend into
            // it.
            reader.skipCurrentElement();
            continue;
        }
        Vyn::Platform::SoftwareUpdateItem item;
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("version")) {
                item.versionString = reader.readElementText().trimmed();
            } else if (reader.name() == QLatin1String("displayversion")) {
                item.displayVersionString = reader.readElementText().trimmed();
            } else {
                reader.skipCurrentElement();
            }
        }
        if (item.displayVersionString.isEmpty()) {
            item.displayVersionString = item.versionString;
        }
        // An item without a version cannot be compared, so it is dropped without failing the feed.
        if (!item.versionString.isEmpty()) {
            feed.items.append(item);
        }
    }
    // The loops stop at an error just as they do at the end of an element, so this test is what
    // tells a truncated feed from a complete one.
    if (reader.hasError()) {
        feed.error = reader.errorString();
        return feed;
    }
    feed.ok = true;
    return feed;
}
} // namespace

namespace Vyn::Platform {

SoftwareUpdater::SoftwareUpdater(SoftwareUpdaterDelegate *delegate, QObject *parent)
    : QObject(parent)
    , _delegate(delegate)
    , _network(new QNetworkAccessManager(this))
    , _hostVersion(QCoreApplication::applicationVersion())
{
}

SoftwareUpdater::~SoftwareUpdater()
{
    if (_reply) {
        // abort() emits finished() at once, which would call feedArrived() and the delegate during
        // destruction, so the signals are cut first.
        _reply->disconnect(this);
        _reply->abort();
    }
}

void SoftwareUpdater::start()
{
    _started = true;
}

void SoftwareUpdater::setUserAgentString(const QString &userAgent)
{
    _userAgent = userAgent;
}

void SoftwareUpdater::setHostVersion(const QString &version)
{
    _hostVersion = version;
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool enabled)
{
    _automaticChecks = enabled;
}

void SoftwareUpdater::checkForUpdates()
{
    startCheck(SoftwareUpdateCheck::UserInitiated);
}

void SoftwareUpdater::checkForUpdatesInBackground()
{
    startCheck(SoftwareUpdateCheck::Background);
}

int SoftwareUpdater::compareVersions(const QString &a, const QString &b)
{
    // Parts compare as numbers, not text: "1.10" is newer than "1.9" because 10 > 9, and "1.2"
    // equals "1.2.0".
    const auto partsA = QStringView(a).split(QLatin1Char('.'));
    const auto partsB = QStringView(b).split(QLatin1Char('.'));
    const auto count = std::max(partsA.size(), partsB.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 left = i < partsA.size() ? leadingNumber(partsA.at(i)) : 0;
        const qint64 right = i < partsB.size() ? leadingNumber(partsB.at(i)) : 0;
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    return 0;
}

void SoftwareUpdater::startCheck(SoftwareUpdateCheck check)
{
    if (!_started) {
        qCInfo(lcSoftwareUpdate) << "Updater not started, ignoring the update check";
        return;
    }
    if (sessionInProgress()) {
        qCInfo(lcSoftwareUpdate) << "An update check is already running";
        return;
    }
    // Asked last, so the delegate is consulted only about a check that could really run.
    if (!_delegate || !_delegate->mayPerformUpdateCheck(check)) {
        qCInfo(lcSoftwareUpdate) << "Update check refused";
        return;
    }

    const QUrl feedUrl(_delegate->updateFeedUrl());
    // QUrl accepts a relative address as valid, so the scheme is tested as well.
    if (!feedUrl.isValid() || feedUrl.scheme().isEmpty()) {
        abortWithError(SoftwareUpdateError::InvalidFeedUrl, tr("The update feed address is not valid."));
        return;
    }

    QNetworkRequest request(feedUrl);
    if (!_userAgent.isEmpty()) {
        request.setHeader(QNetworkRequest::UserAgentHeader, _userAgent);
    }
    QNetworkReply *reply = _network->get(request);
    _reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 while the size is unknown, so the bytes received are tested too. A size
        // announced above the limit stops the download early.
        if (received > maxFeedSize || total > maxFeedSize) {
            // Must be set before abort(), which emits finished() at once and so runs
            // feedArrived(), where the mark is read.
            reply->setProperty(feedTooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &SoftwareUpdater::feedArrived);
}

void SoftwareUpdater::feedArrived()
{
    QNetworkReply *reply = _reply;
    _reply.clear();
    if (!reply) {
        return;
    }
    // This slot runs inside the reply's own signal, so the reply must not be deleted directly.
    reply->deleteLater();

    // Tested before error(), because an aborted reply also carries an error and would be reported
    // as unreachable.
    if (reply->property(feedTooLargeProperty).toBool()) {
        abortWithError(SoftwareUpdateError::FeedTooLarge, tr("The update feed is too large."));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        abortWithError(SoftwareUpdateError::FeedUnreachable,
                       tr("The update feed could not be loaded: %1").arg(reply->errorString()));
        return;
    }

    // The read is capped as well, so the parser never gets more than maxFeedSize bytes.
    const ParsedFeed feed = parseFeed(reply->read(maxFeedSize));
    if (!feed.ok) {
        abortWithError(SoftwareUpdateError::InvalidFeed, tr("The update feed is not valid: %1").arg(feed.error));
        return;
    }

    // The delegate is not owned and was tested for null only when the check started, so it must
    // outlive the running check.
    _delegate->didFinishLoadingFeed();

    const SoftwareUpdateItem *best = nullptr;
    for (const auto &item : feed.items) {
        // The strict comparison keeps the first of several equal versions. The pointer stays valid
        // because the feed is const and local.
        if (!best || compareVersions(item.versionString, best->versionString) > 0) {
            best = &item;
        }
    }
    if (best && compareVersions(best->versionString, _hostVersion) > 0) {
        _delegate->didFindValidUpdate(*best);
    } else {
        _delegate->didNotFindUpdate();
    }
    Q_EMIT checkFinished();
}

void SoftwareUpdater::abortWithError(SoftwareUpdateError::Code code, const QString &description)
{
    qCWarning(lcSoftwareUpdate).noquote() << "Update check failed:" << description;
    if (_delegate) {
        _delegate->didAbortWithError(SoftwareUpdateError{code, description});
    }
    Q_EMIT checkFinished();
}

} // namespace Vyn::Platform
