/*
 * Assembles the wizard from up to three pages, visited in the order local folder, server folder,
 * selective sync, and keeps the height right when wrapped labels grow. The pages pass data on
 * through the wizard itself, by the registered field "sourceFolder" and dynamic properties such as
 * "targetPath".
 */
#include "folderwizard.h"

#include "folderwizardlocalpath.h"
#include "folderwizardremotepath.h"
#include "folderwizardselectivesync.h"
#include "libsync/theme.h"

#include <QEvent>
#include <QTimer>

namespace Vyn {

FolderWizard::FolderWizard(const AccountPtr &account, QWidget *parent)
    : QWizard(parent)
    , _folderWizardSourcePage(new FolderWizardLocalPath(account))
    , _folderWizardSelectiveSyncPage(new FolderWizardSelectiveSync(account))
{
    setWizardStyle(QWizard::ModernStyle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setPage(Page_Source, _folderWizardSourcePage);
    _folderWizardSourcePage->installEventFilter(this);
    // With a single sync folder the server page is not added: QWizard goes on to the next higher
    // id, Page_SelectiveSync, and remotePathPage() stays null.
    if (!Theme::instance()->singleSyncFolder()) {
        _folderWizardTargetPage = new FolderWizardRemotePath(account);
        setPage(Page_Target, _folderWizardTargetPage);
        _folderWizardTargetPage->installEventFilter(this);
    }
    setPage(Page_SelectiveSync, _folderWizardSelectiveSyncPage);

    setWindowTitle(tr("Add Folder Sync Connection"));
    setOptions(QWizard::CancelButtonOnLeft);
    setButtonText(QWizard::FinishButton, tr("Add Sync Connection"));

    connect(_folderWizardSourcePage, &FolderWizardLocalPath::initialFolderSelectionCanceled, this, &QDialog::reject);
}

FolderWizard::~FolderWizard() = default;

bool FolderWizard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // Wrapped labels change their height with the layout: lay the wizard out again.
        QTimer::singleShot(0, this, [this] { setTitleFormat(titleFormat()); });
    }
    return QWizard::eventFilter(watched, event);
}

void FolderWizard::resizeEvent(QResizeEvent *event)
{
    QWizard::resizeEvent(event);
    if (QWizardPage *page = currentPage()) {
        const int hfw = page->heightForWidth(page->width());
        // A page 300 high whose labels need 340 at this width gets 340 as its minimum. Without a
        // height-for-width layout hfw is -1 and nothing happens.
        if (page->height() < hfw) {
            page->setMinimumSize(page->minimumSizeHint().width(), hfw);
            setTitleFormat(titleFormat());
        }
    }
}

} // namespace Vyn
