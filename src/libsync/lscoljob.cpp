#include "lscoljob.h"

#include "webdavxml.h"

#include <QLoggingCategory>

namespace Vyn {

namespace {
    Q_LOGGING_CATEGORY(lcLsColJob, "holvane.sync.networkjob.lscol", QtInfoMsg)

    QString propertyText(const QVariant &value)
    {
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
}

void LsColJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Depth", "1");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    sendRequest("PROPFIND", makeDavUrl(path()), request, WebDav::propfindBody(_properties));
    AbstractNetworkJob::start();
}

bool LsColJob::finished()
{
    QList<WebDav::Response> responses;
    if (reply()->error() != QNetworkReply::NoError || httpStatusCode() != 207 || !WebDav::parseMultiStatus(replyBody(), &responses)) {
        if (reply()->error() == QNetworkReply::NoError)
            qCWarning(lcLsColJob) << "The listing answer is not a multistatus; HTTP" << httpStatusCode();
        Q_EMIT finishedWithError(reply());
        return true;
    }

    const QString listedPath = WebDav::withoutTrailingSlash(reply()->url().path(QUrl::FullyDecoded));
    QStringList folders;
    QString listedFolder;
    QList<QMap<QString, QString>> propertiesOfResponses;
    propertiesOfResponses.reserve(responses.size());
    for (const auto &response : std::as_const(responses)) {
        const QString href = WebDav::withoutTrailingSlash(response.href);
        QMap<QString, QString> &properties = propertiesOfResponses.emplaceBack();
        for (auto it = response.properties.cbegin(); it != response.properties.cend(); ++it)
            properties.insert(it.key(), propertyText(it.value()));

        FolderInfo info;
        const QString size = properties.value(QStringLiteral("size"), properties.value(QStringLiteral("getcontentlength")));
        bool ok = false;
        const qint64 sizeValue = size.toLongLong(&ok);
        if (ok)
            info.size = sizeValue;
        info.fileId = properties.value(QStringLiteral("fileid")).toUtf8();
        _folderInfos.insert(href, info);

        if (href == listedPath)
            listedFolder = response.href;
        else if (response.isCollection)
            folders.append(response.href);
    }
    if (listedFolder.isEmpty() && !responses.isEmpty()) {
        // The server named the folder differently (for example with other escaping): it comes first.
        listedFolder = responses.first().href;
        folders.removeOne(listedFolder);
    }
    if (!listedFolder.isEmpty())
        folders.prepend(listedFolder);

    for (qsizetype i = 0; i < responses.size(); ++i)
        Q_EMIT directoryListingIterated(WebDav::withoutTrailingSlash(responses.at(i).href), propertiesOfResponses.at(i));
    Q_EMIT directoryListingSubfolders(folders);
    Q_EMIT finishedWithoutError();
    return true;
}

} // namespace Vyn
