#pragma once

#include "abstractnetworkjob.h"

#include <QHash>
#include <QMap>
#include <QStringList>

namespace Vyn {

/**
 * Lists a folder (PROPFIND, depth 1). The path is relative to the account's WebDAV root ("/"
 * for the root). Emits directoryListingIterated once per entry (the listed folder included),
 * then directoryListingSubfolders once (the listed folder first), then finishedWithoutError.
 * On failure (also a time-out) it emits finishedWithError instead.
 *
 * The answer is read on a worker thread (a listing of a big folder takes long to parse) and the
 * signals come from the event loop afterwards; a job deleted meanwhile emits nothing.
 */
class LsColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    /// Size and file id of a listed entry: -1 and empty when the server sent none.
    struct FolderInfo
    {
        qint64 size = -1;
        QByteArray fileId;
    };

    explicit LsColJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setProperties(const QList<QByteArray> &properties) { _properties = properties; }
    QList<QByteArray> properties() const { return _properties; }

    /// By listed href (decoded, without trailing "/"), filled before the signals are emitted.
    const QHash<QString, FolderInfo> &folderInfos() const { return _folderInfos; }
    /// Why a listing the server sent could not be read; empty when it was, or when the request failed.
    QString listingError() const { return _listingError; }

    void start() override;

Q_SIGNALS:
    /// `href` is the full decoded WebDAV path without trailing "/"; properties by local name.
    void directoryListingIterated(const QString &href, const QMap<QString, QString> &properties);
    void directoryListingSubfolders(const QStringList &items);
    void finishedWithoutError();
    void finishedWithError(QNetworkReply *reply);

protected:
    bool finished() override;

private:
    struct Listing;
    static Listing readListing(const QByteArray &body, const QString &listedPath);
    void deliver(const Listing &listing);

    QList<QByteArray> _properties;
    QHash<QString, FolderInfo> _folderInfos;
    QString _listingError;
};

} // namespace Vyn
