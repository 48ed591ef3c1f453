/*
 * Lists a folder and its direct entries with a WebDAV PROPFIND and hands the result on through
 * signals. finished() checks the answer and passes its body to a thread of SyncWorkerPool, where
 * readListing() turns the XML into a Listing. Back on the job's thread, deliver() stores the
 * folder details, emits the entries one by one, then the subfolders, then success, and ends the
 * job. An answer that is not a 207 or cannot be parsed leads to finishedWithError instead.
 */
#include "lscoljob.h"

#include "syncworkerpool.h"
#include "csync/utility.h"
#include "webdavxml.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcLsColJob, "holvane.sync.networkjob.lscol", QtInfoMsg)

    QString propertyText(const QVariant &value)
    {
        // A string list becomes "a,b". A list of maps gives the "tag" value of each map, joined
        // the same way; anything else is left to QVariant's own conversion.
        if (value.typeId() == QMetaType::QStringList)
            return value.toStringList().join(QLatin1Char(','));
        if (value.typeId() == QMetaType::QVariantList) {
            QStringList texts;
            for (const auto &item : value.toList())
                texts.append(item.toMap().value(QStringLiteral("tag")).toString());
            return texts.join(QLatin1Char(','));
        }
        return value.toString();
    }
}

LsColJob::LsColJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    setErrorAfterFinished(true);
    // The body is held whole in memory for the parser, so its size is capped.
    setMaxAnswerSize(WebDav::maxListingSize());
}

void LsColJob::start()
{
    QNetworkRequest request;
    // Depth 1 asks for the folder itself and its direct children, which is why readListing() has
    // to tell the two apart.
    request.setRawHeader("Depth", "1");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    sendRequest("PROPFIND", makeDavUrl(path()), request, WebDav::propfindBody(_properties));
    AbstractNetworkJob::start();
}

/// What the worker makes of a listing answer: everything the signals hand on, in their order.
struct LsColJob::Listing
{
    bool ok = false;
    QString error; ///< why the answer could not be read, when it could not
    QStringList hrefs; ///< without trailing "/", in the server's order
    QList<QMap<QString, QString>> properties; ///< of each entry of hrefs
    QHash<QString, FolderInfo> folderInfos;
    QStringList folders; ///< the listed folder first
};

// Runs on a worker thread and works on its arguments alone. When parsing fails, ok stays false and
// only the error is filled in.
LsColJob::Listing LsColJob::readListing(const QByteArray &body, const QString &listedPath)
{
    Listing listing;
    QList<WebDav::Response> responses;
    if (!WebDav::parseMultiStatus(body, &responses, &listing.error))
        return listing;
    listing.ok = true;

    QString listedFolder;
    listing.hrefs.reserve(responses.size());
    listing.properties.reserve(responses.size());
    for (const auto &response : std::as_const(responses)) {
        const QString href = WebDav::withoutTrailingSlash(response.href);
        listing.hrefs.append(href);
        // Appended together with the href, so that both lists share their indexes; deliver()
        // relies on that.
        QMap<QString, QString> &properties = listing.properties.emplaceBack();
        for (auto it = response.properties.cbegin(); it != response.properties.cend(); ++it)
            properties.insert(it.key(), propertyText(it.value()));

        FolderInfo info;
        const QString size = properties.value(DavProperty::size.key(), properties.value(DavProperty::contentLength.key()));
        // The size property wins over the content length. Where serverInteger() yields no number,
        // -1 stands for an unknown size.
        info.size = Utility::serverInteger(size, 0, Utility::maxServerSize).value_or(-1);
        info.fileId = properties.value(DavProperty::fileId.key()).toUtf8();
        listing.folderInfos.insert(href, info);

        // Compared without the trailing slash, but kept as the server wrote it: for "/a", the
        // answers "/a/", "/a/b/" and the file "/a/c" give the folders "/a/" and "/a/b/".
        if (href == listedPath)
            listedFolder = response.href;
        else if (response.isCollection)
            listing.folders.append(response.href);
    }
    if (listedFolder.isEmpty() && !responses.isEmpty()) {
        // The server named the folder differently (for example with other escaping): it comes first.
        listedFolder = responses.first().href;
        // Taken out here because it is put in front below and would otherwise be listed twice.
        listing.folders.removeOne(listedFolder);
    }
    if (!listedFolder.isEmpty())
        listing.folders.prepend(listedFolder);
    return listing;
}

bool LsColJob::finished()
{
    if (reply()->error() != QNetworkReply::NoError || httpStatusCode() != 207) {
        if (reply()->error() == QNetworkReply::NoError)
            qCWarning(lcLsColJob) << "The listing answer is not a multistatus; HTTP" << httpStatusCode();
        Q_EMIT finishedWithError(reply());
        return true;
    }
    // The worker gets copies only: when the job goes first, its answer is dropped with the
    // watcher, and the worker touches nothing that went.
    auto *watcher = new QFutureWatcher<Listing>(this);
    // Connected before setFuture(), so that even a very quick worker's result is noticed. The
    // listing is a local copy, so it outlives the job if a receiver deletes that during deliver().
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Listing listing = watcher->result();
        watcher->deleteLater();
        deliver(listing);
    });
    const QString listedPath = WebDav::withoutTrailingSlash(reply()->url().path(QUrl::FullyDecoded));
    watcher->setFuture(QtConcurrent::run(SyncWorkerPool::instance(), &LsColJob::readListing, replyBody(), listedPath));
    // The job is not done yet: deliver() calls endJob() once the worker's result has been handed
    // on.
    return false;
}

void LsColJob::deliver(const Listing &listing)
{
    if (!listing.ok) {
        qCWarning(lcLsColJob) << "The listing answer cannot be read; HTTP" << httpStatusCode() << listing.error;
        // Set before the signal, so that it is in place when receivers run; the reply itself
        // carries no network error in this case.
        _listingError = listing.error;
        Q_EMIT finishedWithError(reply());
        endJob();
        return;
    }
    _folderInfos = listing.folderInfos;
    // A receiver may delete the job from any of these signals.
    const QPointer<LsColJob> guard(this);
    for (qsizetype i = 0; i < listing.hrefs.size(); ++i) {
        Q_EMIT directoryListingIterated(listing.hrefs.at(i), listing.properties.at(i));
        if (!guard)
            return;
    }
    Q_EMIT directoryListingSubfolders(listing.folders);
    if (!guard)
        return;
    Q_EMIT finishedWithoutError();
    if (guard)
        endJob();
}

} // namespace Vyn
