/*
 * Last step of the wizard: the user either picks which server folders to sync or turns on virtual
 * files, which disables that choice. On entry the page reads "targetPath" and "sourceFolder", left
 * by the earlier pages, to set up the SelectiveSyncWidget and the check box. validatePage() writes
 * the outcome back as the properties "selectiveSyncBlackList" and "useVirtualFiles".
 */
#include "folderwizardselectivesync.h"

#include "guiutility.h"
#include "selectivesyncwidget.h"
#include "csync/utility.h"
#include "csync/vfs.h"
#include "libsync/theme.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWizard>

namespace Vyn {

namespace {

QString virtualFilesText(Vfs::Mode mode)
{
    return FolderWizardSelectiveSync::tr("Use virtual files instead of downloading content immediately %1")
        .arg(mode == Vfs::WindowsCfApi ? QString() : FolderWizardSelectiveSync::tr("(experimental)"));
}

} // namespace

FolderWizardSelectiveSync::FolderWizardSelectiveSync(const AccountPtr &account)
{
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSync);

    const Theme *theme = Theme::instance();
    const Vfs::Mode mode = bestAvailableVfsMode();
    // If the theme or the available mode rules virtual files out, the check box is never created,
    // so its pointer has to be tested before use.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && mode != Vfs::Off) {
        _virtualFilesCheckBox = new QCheckBox(virtualFilesText(mode), this);
        // clicked fires only for the user, so setChecked() calls in this class never raise the
        // question about the experimental feature. stateChanged fires for both and keeps the
        // selective sync widget in step.
        connect(_virtualFilesCheckBox, &QCheckBox::clicked, this, &FolderWizardSelectiveSync::virtualFilesCheckboxClicked);
        connect(_virtualFilesCheckBox, &QCheckBox::stateChanged, this,
                [this](int state) { _selectiveSync->setEnabled(state == Qt::Unchecked); });
        _virtualFilesCheckBox->setChecked(mode == Vfs::WindowsCfApi);
        layout->addWidget(_virtualFilesCheckBox);
    }
}

// "Photos/2024" gives "2024"; the account's root has no last part and gets the application's name.
QString FolderWizardSelectiveSync::rootName(const QString &targetPath) const
{
    const QString name = QFileInfo(targetPath).fileName();
    return name.isEmpty() ? Theme::instance()->appName() : name;
}

void FolderWizardSelectiveSync::initializePage()
{
    QString targetPath = wizard()->property("targetPath").toString();
    if (targetPath.startsWith(QLatin1Char('/')))
        targetPath.remove(0, 1);
    const QStringList initialBlacklist = Theme::instance()->wizardSelectiveSyncDefaultNothing()
        ? QStringList{QStringLiteral("/")}
        : QStringList();
    _selectiveSync->setFolderInfo(targetPath, rootName(targetPath), initialBlacklist);

    if (_virtualFilesCheckBox) {
        // Evaluated on each entry, since the user may have gone back and picked another folder.
        // The else branch has to undo the disabled state and the text that a drive root left
        // behind.
        if (Utility::isPathWindowsDrivePartitionRoot(wizard()->field(QStringLiteral("sourceFolder")).toString())) {
            _virtualFilesCheckBox->setChecked(false);
            _virtualFilesCheckBox->setEnabled(false);
            _virtualFilesCheckBox->setText(tr("Virtual files are not supported for Windows partition roots as local "
                                              "folder. Please choose a valid subfolder under drive letter."));
        } else {
            const Vfs::Mode mode = bestAvailableVfsMode();
            _virtualFilesCheckBox->setChecked(mode == Vfs::WindowsCfApi);
            _virtualFilesCheckBox->setEnabled(true);
            _virtualFilesCheckBox->setText(virtualFilesText(mode));
            // Comes after setEnabled(true), which would otherwise make the enforced choice
            // editable again.
            if (Theme::instance()->enforceVirtualFilesSyncFolder()) {
                _virtualFilesCheckBox->setChecked(true);
                _virtualFilesCheckBox->setDisabled(true);
            }
        }
    }
    QWizardPage::initializePage();
}

void FolderWizardSelectiveSync::cleanupPage()
{
    const QString targetPath = wizard()->property("targetPath").toString();
    QString trimmed = targetPath;
    if (trimmed.startsWith(QLatin1Char('/')))
        trimmed.remove(0, 1);
    _selectiveSync->setFolderInfo(targetPath, rootName(trimmed));
    QWizardPage::cleanupPage();
}

// Returning false keeps the wizard on this page, with the reason shown in a message box that does
// not block.
bool FolderWizardSelectiveSync::validatePage()
{
    const Vfs::Mode mode = bestAvailableVfsMode();
    const bool useVirtualFiles = mode != Vfs::Off && _virtualFilesCheckBox && _virtualFilesCheckBox->isChecked();
    if (useVirtualFiles) {
        // A folder that does not exist yet is made when the wizard is accepted, and checked then.
        const QString localPath = wizard()->field(QStringLiteral("sourceFolder")).toString();
        const auto availability = QFileInfo::exists(localPath) ? Vfs::checkAvailability(localPath, mode) : Result<void>();
        if (!availability) {
            auto *msg = new QMessageBox(QMessageBox::Warning, tr("Virtual files are not supported at the selected location"),
                                        availability.error(), QMessageBox::Ok, this);
            msg->setAttribute(Qt::WA_DeleteOnClose);
            msg->open();
            return false;
        }
    }
    // Setting an invalid QVariant removes a dynamic property, so a blacklist from an earlier pass
    // does not survive a switch to virtual files.
    wizard()->setProperty("selectiveSyncBlackList", useVirtualFiles ? QVariant() : QVariant(_selectiveSync->createBlackList()));
    wizard()->setProperty("useVirtualFiles", QVariant(useVirtualFiles));
    return true;
}

// Asks only when the box was just ticked. A refusal unticks it, and stateChanged then enables the
// selective sync widget again.
void FolderWizardSelectiveSync::virtualFilesCheckboxClicked()
{
    if (_virtualFilesCheckBox->isChecked()) {
        Utility::askExperimentalVirtualFilesFeature(this, [this](bool enable) {
            if (!enable)
                _virtualFilesCheckBox->setChecked(false);
        });
    }
}

} // namespace Vyn
