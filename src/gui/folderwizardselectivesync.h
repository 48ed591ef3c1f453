/*
 * Declares the wizard page that offers selective sync or virtual files and leaves the decision as
 * properties on the wizard when the page is validated.
 */
#pragma once

#include "libsync/accountfwd.h"

#include <QWizardPage>

class QCheckBox;

namespace Vyn {

class SelectiveSyncWidget;

/// The add-folder wizard's last page: what to synchronise, or virtual files instead.
class FolderWizardSelectiveSync : public QWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardSelectiveSync(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

    [[nodiscard]] SelectiveSyncWidget *selectiveSync() const { return _selectiveSync; }
    [[nodiscard]] QCheckBox *virtualFilesCheckBox() const { return _virtualFilesCheckBox; }

public Q_SLOTS:
    void virtualFilesCheckboxClicked();

private:
    [[nodiscard]] QString rootName(const QString &targetPath) const;

    SelectiveSyncWidget *_selectiveSync = nullptr;
    // Null if virtual files are not offered; decided once in the constructor, so callers of
    // virtualFilesCheckBox() must expect null.
    QCheckBox *_virtualFilesCheckBox = nullptr;
};

} // namespace Vyn
