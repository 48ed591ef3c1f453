/*
 * Lets the user pick which remote folders to sync, showing the choice in a tree widget and working
 * in two modes. Built on an existing folder, it loads the block list from that folder's journal,
 * and accepting writes the new list back and schedules a sync. Built from a path and a list, it
 * stores nothing itself, so the caller reads the choice through the getters. Both constructors run
 * the shared setup first, because it creates the widget and button they use.
 */
#include "selectivesyncdialog.h"

#include "folder.h"
#include "folderman.h"
#include "selectivesyncwidget.h"
#include "csync/syncjournaldb.h"

#include <QDialogButtonBox>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace Vyn {

Q_LOGGING_CATEGORY(lcSelectiveSyncDialog, "holvane.gui.selectivesyncdialog", QtInfoMsg)

SelectiveSyncDialog::SelectiveSyncDialog(const AccountPtr &account, Folder *folder, QWidget *parent, Qt::WindowFlags f)
    : QDialog(parent, f)
    , _folder(folder)
{
    init(account);
    bool ok = false;
    const QStringList blackList = _folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (ok) {
        _selectiveSync->setFolderInfo(_folder->remotePath(), _folder->alias(), blackList);
    } else {
        // Without a readable stored list there is no basis for an edit, so OK stays disabled.
        _okButton->setEnabled(false);
    }
    // The dialog must not outlive the folder, whose journal is used on accept.
    connect(_folder, &QObject::destroyed, this, &QObject::deleteLater);
}

SelectiveSyncDialog::SelectiveSyncDialog(const AccountPtr &account, const QString &folder, const QStringList &blacklist,
                                         QWidget *parent, Qt::WindowFlags f)
    : QDialog(parent, f)
{
    init(account);
    // With no alias available, the path fills both arguments.
    _selectiveSync->setFolderInfo(folder, folder, blacklist);
}

void SelectiveSyncDialog::init(const AccountPtr &account)
{
    setWindowTitle(tr("Choose What to Sync"));
    auto *layout = new QVBoxLayout(this);
    _selectiveSync = new SelectiveSyncWidget(account, this);
    layout->addWidget(_selectiveSync);
    auto *buttonBox = new QDialogButtonBox(Qt::Horizontal, this);
    _okButton = buttonBox->addButton(QDialogButtonBox::Ok);
    connect(_okButton, &QPushButton::clicked, this, &SelectiveSyncDialog::accept);
    QPushButton *cancel = buttonBox->addButton(QDialogButtonBox::Cancel);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);
}

void SelectiveSyncDialog::accept()
{
    if (_folder) {
        bool ok = false;
        SyncJournalDb &journal = _folder->journalDb();
        // Read before the write below, since the comparison needs the previous list. On failure
        // the dialog stays open and nothing is changed.
        const QStringList oldBlackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        if (!ok)
            return;
        const QStringList blackList = _selectiveSync->createBlackList();
        if (!journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList))
            qCWarning(lcSelectiveSyncDialog) << "Could not write the block list of" << _folder->alias();

        if (_folder->isBusy())
            _folder->slotTerminateSync();
        const QSet<QString> oldSet(oldBlackList.begin(), oldBlackList.end());
        const QSet<QString> newSet(blackList.begin(), blackList.end());
        // Paths in just one of the lists: old {A, B} and new {B, C} give {A, C}, so the unchanged
        // B is not rediscovered.
        const QSet<QString> changes = (oldSet - newSet) + (newSet - oldSet);
        for (const QString &path : changes) {
            (void)journal.schedulePathForRemoteDiscovery(path.toUtf8());
            _folder->schedulePathForLocalDiscovery(path);
        }
        FolderMan::instance()->scheduleFolderForImmediateSync(_folder);
    }
    QDialog::accept();
}

QStringList SelectiveSyncDialog::createBlackList() const
{
    return _selectiveSync->createBlackList();
}

QStringList SelectiveSyncDialog::oldBlackList() const
{
    return _selectiveSync->oldBlackList();
}

qint64 SelectiveSyncDialog::estimatedSize()
{
    return _selectiveSync->estimatedSize();
}

} // namespace Vyn
