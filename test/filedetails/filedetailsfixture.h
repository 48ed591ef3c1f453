#pragma once

// Header only: it needs the client's GUI library, which the fixture library itself does not link.

#include "activitybackend.h"
#include "sharemodelfixture.h"

#include "csync/syncjournaldb.h"

#include <QDir>
#include <QFile>

namespace Vyn::Test {

/**
 * The synced sharing fixture with activities announced, and synced files: each one on disk, in
 * the served tree and in the folder's journal, so that the file-details classes find its record
 * and the server finds its tags and activities.
 *
 *     FileDetailsFixture f;
 *     QVERIFY(f.start());
 *     const QString path = f.addSyncedFile(QStringLiteral("Documents/a.txt"), "hello");
 *     f.server.davTree()->setTags(QStringLiteral("Documents/a.txt"), {"draft"});
 *     f.addFileActivity(QStringLiteral("Documents/a.txt"), QStringLiteral("You changed a.txt"));
 */
class FileDetailsFixture : public SyncedSharingFixture
{
public:
    [[nodiscard]] bool start()
    {
        if (!SyncedSharingFixture::start())
            return false;
        account->setCapabilities({{QStringLiteral("files_sharing"), sharing()->capability().toVariantMap()},
                                  {QStringLiteral("activity"), QVariantMap{{QStringLiteral("apiv2"), QStringList{QStringLiteral("filters")}}}}});
        return true;
    }

    /// Writes @p relativePath in the sync folder and on the server and records it as synced
    /// (with @p lock and of @p type); returns its local path.
    QString addSyncedFile(const QString &relativePath, const QByteArray &content, const SyncJournalFileLockInfo &lock = {},
                          ItemType type = ItemTypeFile, Folder *in = nullptr)
    {
        Folder *target = in ? in : folder;
        const QString local = target->cleanPath() + QLatin1Char('/') + relativePath;
        QDir().mkpath(QFileInfo(local).path());
        QFile file(local);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        file.close();
        const DavEntry entry = server.davTree()->addFile(relativePath, content);
        SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = type;
        record._fileId = entry.instanceFileId;
        record._etag = entry.etag;
        record._fileSize = content.size();
        record._modtime = QFileInfo(local).lastModified().toSecsSinceEpoch();
        record._lockstate = lock;
        if (!target->journalDb().setFileRecord(record))
            return {};
        return local;
    }

    /// The server's numeric id of @p relativePath.
    [[nodiscard]] qint64 fileIdOf(const QString &relativePath) const { return server.davTree()->entry(relativePath)->fileId; }

    /// An activity of the file @p relativePath, @p daysAgo days old; returns its id.
    qint64 addFileActivity(const QString &relativePath, const QString &subject, int daysAgo = 0)
    {
        return server.activityBackend()->addActivity(
            {{QStringLiteral("type"), QStringLiteral("file_changed")},
             {QStringLiteral("subject"), subject},
             {QStringLiteral("object_type"), QStringLiteral("files")},
             {QStringLiteral("object_id"), fileIdOf(relativePath)},
             {QStringLiteral("object_name"), QLatin1Char('/') + relativePath},
             {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addDays(-daysAgo).toString(Qt::ISODate)}});
    }
};

} // namespace Vyn::Test
