#pragma once

#include "quupdater.h"

#include <memory>

class QTemporaryFile;

namespace Vyn {

/**
 * The notifier updater for platforms where the client installs itself from a downloaded
 * installer: downloads the installer the update server names, verifies it against the digest in
 * the update information, remembers it in the settings file and offers to run it at the next start.
 * The updater factory never creates it on this platform.
 */
class NSISUpdater : public QUUpdater
{
    Q_OBJECT
public:
    explicit NSISUpdater(const QUrl &url);
    ~NSISUpdater() override;

    /// Offers or evaluates a pending installer; always false.
    bool handleStartup() override;

    /// Removes every trace of a downloaded update from the settings file.
    void wipeUpdateData();

    /// Where the installer behind @p downloadUrl is kept: the configuration folder and the text
    /// after the URL's last "/". Empty when that text cannot serve as a file name.
    static QString installerTargetPath(const QString &configPath, const QString &downloadUrl);

protected:
    void versionInfoArrived(const UpdateInfo &info) override;

private Q_SLOTS:
    void slotWriteFile();
    void slotDownloadFinished();

private:
    void showNoUrlDialog(const UpdateInfo &info);
    void showUpdateErrorDialog(const QString &targetVersion);

    std::unique_ptr<QTemporaryFile> _file;
    QString _targetFile;
    UpdateInfo _downloadInfo;
};

} // namespace Vyn
