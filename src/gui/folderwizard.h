#pragma once

#include "libsync/accountfwd.h"

#include <QWizard>

namespace Vyn {

class FolderWizardLocalPath;
class FolderWizardRemotePath;
class FolderWizardSelectiveSync;

/**
 * Sets up one new sync connection: a local folder, a server folder and what of it to sync. The
 * caller reads the field "sourceFolder" and the properties "targetPath", "selectiveSyncBlackList"
 * and "useVirtualFiles" once it was accepted.
 */
class FolderWizard : public QWizard
{
    Q_OBJECT
public:
    enum { Page_Source, Page_Target, Page_SelectiveSync };

    explicit FolderWizard(const AccountPtr &account, QWidget *parent = nullptr);
    ~FolderWizard() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    [[nodiscard]] FolderWizardLocalPath *localPathPage() const { return _folderWizardSourcePage; }
    [[nodiscard]] FolderWizardRemotePath *remotePathPage() const { return _folderWizardTargetPage; }
    [[nodiscard]] FolderWizardSelectiveSync *selectiveSyncPage() const { return _folderWizardSelectiveSyncPage; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    FolderWizardLocalPath *_folderWizardSourcePage = nullptr;
    FolderWizardRemotePath *_folderWizardTargetPage = nullptr;
    FolderWizardSelectiveSync *_folderWizardSelectiveSyncPage = nullptr;
};

} // namespace Vyn
