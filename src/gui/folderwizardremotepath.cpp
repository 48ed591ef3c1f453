/*
 * Offers the server's folders as a tree filled on demand, together with a path entry that selects
 * in that tree. Expanding an item, refreshing or pausing while typing starts an LsColJob, whose
 * answer slotUpdateDirectories() merges into the tree. The tree's current item is the page's
 * state: a change rewrites the entry and emits completeChanged(), and isComplete() then stores the
 * item's path in the wizard property "targetPath" and shows a warning or hint about folders
 * already synced. New folders are made with a MkColJob, after which the tree is listed afresh and
 * the new path looked up.
 */
#include "folderwizardremotepath.h"

#include "guiutility.h"
#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "folderwizardlocalpath.h"
#include "remotefoldertree.h"
#include "csync/utility.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/davproperties.h"
#include "libsync/lscoljob.h"
#include "libsync/mkcoljob.h"
#include "libsync/theme.h"
#include "libsync/account.h"

#include <QDir>
#include <QEvent>
#include <QFileIconProvider>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QTreeWidget>

namespace Vyn {

// The default level is info, so the debug messages of this category stay silent unless logging
// rules enable them.
Q_LOGGING_CATEGORY(lcFolderWizard, "holvane.gui.folderwizard", QtInfoMsg)

FolderWizardRemotePath::FolderWizardRemotePath(const AccountPtr &account)
    : _account(account)
{
    setObjectName(QStringLiteral("FolderWizardTargetPage"));
    resize(520, 350);
    setWindowTitle(tr("Form"));
    auto *gridLayout_6 = new QGridLayout(this);
    gridLayout_6->setObjectName(QStringLiteral("gridLayout_6"));
    auto *groupBox = new QGroupBox(tr("Select a remote destination folder"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setFlat(true);
    groupBox->setCheckable(false);
    auto *gridLayout = new QGridLayout(groupBox);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    _folderTreeWidget = new QTreeWidget(groupBox);
    _folderTreeWidget->setObjectName(QStringLiteral("folderTreeWidget"));
    _folderTreeWidget->setSortingEnabled(true);
    _folderTreeWidget->header()->setVisible(false);
    _folderTreeWidget->headerItem()->setText(0, tr("Folders"));
    gridLayout->addWidget(_folderTreeWidget, 0, 0, 4, 1);
    _addFolderButton = new QPushButton(tr("Create folder"), groupBox);
    _addFolderButton->setObjectName(QStringLiteral("addFolderButton"));
    gridLayout->addWidget(_addFolderButton, 1, 1);
    _refreshButton = new QPushButton(tr("Refresh"), groupBox);
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    gridLayout->addWidget(_refreshButton, 2, 1);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    gridLayout_6->addWidget(groupBox, 0, 0);
    _folderEntry = new QLineEdit(this);
    _folderEntry->setObjectName(QStringLiteral("folderEntry"));
    gridLayout_6->addWidget(_folderEntry, 1, 0);
    _warnFrame = new QFrame(this);
    _warnFrame->setObjectName(QStringLiteral("warnFrame"));
    _warnFrame->setAutoFillBackground(true);
    _warnFrame->setFrameShape(QFrame::NoFrame);
    _warnFrame->setFrameShadow(QFrame::Raised);
    auto *gridLayout_5 = new QGridLayout(_warnFrame);
    gridLayout_5->setObjectName(QStringLiteral("gridLayout_5"));
    auto *horizontalLayout_4 = new QHBoxLayout;
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    _infoLabel = new QLabel(_warnFrame);
    _infoLabel->setObjectName(QStringLiteral("infoLabel"));
    // Like the warnings, the information is rich text with the server's paths escaped.
    _infoLabel->setTextFormat(Qt::RichText);
    _infoLabel->setWordWrap(true);
    horizontalLayout_4->addWidget(_infoLabel);
    _warnLabel = new QLabel(_warnFrame);
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setFrameShape(QFrame::NoFrame);
    _warnLabel->setFrameShadow(QFrame::Plain);
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->setWordWrap(true);
    _warnLabel->setMargin(3);
    horizontalLayout_4->addWidget(_warnLabel);
    gridLayout_5->addLayout(horizontalLayout_4, 0, 0);
    gridLayout_6->addWidget(_warnFrame, 2, 0);
    _warnFrame->hide();

    _folderTreeWidget->sortItems(0, Qt::AscendingOrder);
    _folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Stretching the last section would override its resize mode, and the only column is also the
    // last one; without it the column can grow wider than the view and be scrolled.
    _folderTreeWidget->header()->setStretchLastSection(false);

    connect(_addFolderButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_refreshButton, &QAbstractButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_folderTreeWidget, &QTreeWidget::currentItemChanged, this, &FolderWizardRemotePath::slotCurrentItemChanged);
    // textEdited fires for typing only, not for setText(). The entry can therefore be rewritten
    // from slotCurrentItemChanged() without coming back here and starting another lookup.
    connect(_folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);

    // Every further keystroke that matches no item restarts the timer, so the server is asked once
    // typing has paused for half a second, not for each letter.
    _lscolTimer.setInterval(500);
    _lscolTimer.setSingleShot(true);
    connect(&_lscolTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);
    changeStyle();
}

// Rejects the empty name, both kinds of separator and the two relative names: "a/b" and ".." fail,
// while "a.b" and "..." pass.
bool FolderWizardRemotePath::isValidFolderName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

// Asks for a name without blocking: open() returns at once and the answer reaches
// slotCreateRemoteFolder() through textValueSelected, which a cancelled dialog does not emit. The
// dialog lives on the heap and deletes itself when closed.
void FolderWizardRemotePath::slotAddRemoteFolder()
{
    QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    QString parent = QStringLiteral("/");
    if (current)
        parent = current->data(0, Qt::UserRole).toString();
    auto *dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":").arg(parent));
    connect(dialog, &QInputDialog::textValueSelected, this, &FolderWizardRemotePath::slotCreateRemoteFolder);
    dialog->open();
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    // One new folder below the selected one: a name must not climb out or reach deeper.
    if (!isValidFolderName(folder)) {
        showWarn(tr("\"%1\" is not a valid folder name.").arg(Utility::escape(folder)));
        return;
    }
    // The parent is read from the tree again when the name arrives, not remembered from the
    // dialog. With "Photos" current and the name "2024" the path becomes "Photos/2024"; with no
    // current item it becomes "/2024".
    QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    QString fullPath;
    if (current)
        fullPath = current->data(0, Qt::UserRole).toString();
    fullPath += QLatin1Char('/') + folder;
    auto *job = new MkColJob(_account, fullPath, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &AbstractNetworkJob::networkError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

// Lists the tree afresh and then looks up the new folder as if its path had been typed. It relies
// on sender() being the MkColJob, so a direct call leaves the entry empty and looks up the root.
void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcFolderWizard) << "webdav mkdir request finished";
    showWarn(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    slotRefreshFolders();
    // Must come after slotRefreshFolders(), which clears the entry that slotLsColFolderEntry() is
    // about to read.
    if (auto *job = qobject_cast<MkColJob *>(sender()))
        _folderEntry->setText(job->path());
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcFolderWizard) << "webdav mkdir request failed:" << (reply ? reply->error() : QNetworkReply::NoError);
    // The credentials decide from the reply whether the login was at fault. An account without
    // credentials gets the general message, as there is nothing to ask.
    if (!_account->credentials() || _account->credentials()->stillValid(reply)) {
        showWarn(tr("Failed to create the folder on %1. Please check manually.").arg(Theme::instance()->appNameGUI()));
    } else {
        showWarn(tr("Authentication failed accessing %1").arg(Theme::instance()->appNameGUI()));
    }
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // A path that does not exist is an ordinary outcome while the user is still typing, so a 404
    // clears the warning instead of reporting an error.
    if (reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        showWarn();
        return;
    }
    auto *job = qobject_cast<LsColJob *>(sender());
    showWarn(tr("Failed to list a folder. Error: %1").arg(Utility::escape(job ? job->errorStringParsingBody() : QString())));
}

// Walks the tree from the root item, matching one path part per level against the item texts.
// "/Photos/2024/" loses its outer slashes and is looked up as "Photos", then "2024"; an empty path
// or "/" selects the root itself. Only items already loaded can be found, and on a failed match
// the current item stays as it was, so the caller has to deal with false.
bool FolderWizardRemotePath::selectByPath(QString path)
{
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QTreeWidgetItem *it = _folderTreeWidget->topLevelItem(0);
    if (!it)
        return false;
    if (!path.isEmpty()) {
        const QStringList pathTrail = path.split(QLatin1Char('/'));
        for (const QString &part : pathTrail) {
            QTreeWidgetItem *child = nullptr;
            for (int i = 0; i < it->childCount(); ++i) {
                if (it->child(i)->text(0) == part) {
                    child = it->child(i);
                    break;
                }
            }
            if (!child)
                return false;
            it = child;
        }
    }
    _folderTreeWidget->setCurrentItem(it);
    _folderTreeWidget->scrollToItem(it);
    return true;
}

// Merges one listing into the tree. The root item is created on the first answer after a clear,
// and its stored path "/" is what later listings and the target path are built from. The stored
// path in Qt::UserRole, not the visible text, identifies an item to the other slots.
void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    QTreeWidgetItem *root = _folderTreeWidget->topLevelItem(0);
    if (!root) {
        root = new QTreeWidgetItem(_folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }
    const QString webdavFolder = Utility::trailingSlashPath(_account->davUrl().path(QUrl::FullyDecoded));
    const auto makeItem = [](QTreeWidgetItem *parent, const QString &name, const QString &path) {
        auto *item = new QTreeWidgetItem(parent);
        item->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
        item->setText(0, name);
        item->setData(0, Qt::UserRole, path);
        item->setToolTip(0, Utility::asPlainText(path));
        // The children are not known yet, so the expand arrow is forced; opening it makes
        // slotItemExpanded() ask the server for them.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        return item;
    };
    for (const auto &folder : RemoteFolderTree::foldersBelow(list, webdavFolder, _encryptedFolders))
        RemoteFolderTree::insertFolder(root, folder.path, makeItem);
    root->setExpanded(true);
}

// Runs for each entry a listing reports and keeps those for which encryptedFolder() gives a path.
// The collected list is used both when folders are inserted into the tree and when the "Create
// folder" button is enabled or disabled.
void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    if (const QString encrypted = RemoteFolderTree::encryptedFolder(path, properties); !encrypted.isEmpty())
        _encryptedFolders.append(encrypted);
}

bool FolderWizardRemotePath::isEncryptedFolder(const QString &path) const
{
    const QString webdavFolder = Utility::trailingSlashPath(_account->davUrl().path(QUrl::FullyDecoded));
    // For a WebDAV root of "/dav/me/" the path "Docs" is looked up as "/dav/me/Docs/", so the
    // closing slash is part of the match.
    return _encryptedFolders.contains(webdavFolder + path + QLatin1Char('/'));
}

// Starts over from the root: known encrypted folders, tree and entry are all dropped, and with the
// tree goes the current item, so the page is incomplete until something is selected again.
void FolderWizardRemotePath::slotRefreshFolders()
{
    _encryptedFolders.clear();
    runLsColJob(QStringLiteral("/"));
    _folderTreeWidget->clear();
    _folderEntry->clear();
}

void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    runLsColJob(item->data(0, Qt::UserRole).toString());
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    if (item) {
        QString dir = item->data(0, Qt::UserRole).toString();
        // Asked before the leading slash is added below, because isEncryptedFolder() expects the
        // path without one. Inside an encrypted folder no new folder can be created from here.
        _addFolderButton->setEnabled(!isEncryptedFolder(dir));
        if (!dir.startsWith(QLatin1Char('/')))
            dir.prepend(QLatin1Char('/'));
        _folderEntry->setText(dir);
    }
    // Emitted for a null item as well: that is how the wizard learns that the selection is gone.
    // The entry keeps its text in that case, so the user's typing is not disturbed.
    Q_EMIT completeChanged();
}

// Tries the loaded tree first and needs no request if the path is there; a pending lookup is then
// cancelled so that it cannot change the selection later. Otherwise the selection is removed,
// which makes the page incomplete, and the timer leads to slotLsColFolderEntry().
void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectByPath(text)) {
        _lscolTimer.stop();
        return;
    }
    _folderTreeWidget->setCurrentItem(nullptr);
    _lscolTimer.start();
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    QString path = _folderEntry->text();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    LsColJob *job = runLsColJob(path);
    // Drops the connections made by runLsColJob(), whose job is already started. Left in place,
    // the listing would be inserted twice, once by the default slot and once by
    // slotTypedPathFound(), which has to insert before it selects.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

// The entry is read again here, so what gets selected is the text as it stands when the answer
// arrives, even if it was edited after the request.
void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    slotUpdateDirectories(subpaths);
    selectByPath(_folderEntry->text());
}

// Starts a listing and returns the running job, so that a caller such as slotLsColFolderEntry()
// can rewire it straight away. An empty path stands for the root. The two requested properties
// tell folders from files and encrypted folders from plain ones.
LsColJob *FolderWizardRemotePath::runLsColJob(const QString &path)
{
    auto *job = new LsColJob(_account, path.isEmpty() ? QStringLiteral("/") : path, this);
    job->setProperties({DavProperty::resourceType, DavProperty::isEncrypted});
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

// QWizard calls this when the page is reached by going forward, so the tree is fetched anew and an
// earlier selection is lost.
void FolderWizardRemotePath::initializePage()
{
    showWarn();
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

// The page is complete as soon as the tree has a current item; a warning about an overlap does not
// change the result. Despite being const, each call also updates the wizard's "targetPath", which
// the selective sync page reads, and the message frame.
bool FolderWizardRemotePath::isComplete() const
{
    QTreeWidgetItem *current = _folderTreeWidget->currentItem();
    if (!current)
        return false;
    QString dir = current->data(0, Qt::UserRole).toString();
    if (!dir.startsWith(QLatin1Char('/')))
        dir.prepend(QLatin1Char('/'));
    wizard()->setProperty("targetPath", dir);

    QString warning;
    QString info;
    const auto folders = FolderMan::instance()->map();
    for (Folder *f : folders) {
        if (!f->accountState() || f->accountState()->account() != _account)
            continue;
        const QString curDir = f->remotePathTrailingSlash();
        const QString local = Utility::escape(f->cleanPath());
        // The choice is the synced folder itself or lies above it: with "/Photos/2024/" already
        // synced, both "/Photos/2024" and "/Photos" give the warning. cleanPath() removes the
        // trailing slash that would otherwise make equal folders differ.
        if (QDir::cleanPath(dir) == QDir::cleanPath(curDir) || curDir.startsWith(dir)) {
            warning = tr("Please choose a different location. %1 is already being synced to %2.")
                          .arg(Utility::escape(curDir), local);
            break;
        }
        // The choice lies inside a synced folder, such as "/Photos/2024/raw" below
        // "/Photos/2024/", which earns a hint only. The first folder that matches either test ends
        // the search.
        if (dir.startsWith(curDir)) {
            info = tr("You are already syncing the subfolder %1 at %2.").arg(Utility::escape(dir), local);
            break;
        }
    }
    if (!warning.isEmpty())
        showWarn(warning);
    else if (!info.isEmpty())
        showInfo(info);
    else
        showWarn();
    return true;
}

// An empty message, the default, hides the whole frame and so the information label too. Otherwise
// the text is shown as rich text, so callers must escape names and paths they insert.
void FolderWizardRemotePath::showWarn(const QString &message) const
{
    if (message.isEmpty()) {
        _warnFrame->hide();
        return;
    }
    _warnFrame->show();
    _warnLabel->setVisible(true);
    _warnLabel->setText(message);
    _infoLabel->setVisible(false);
}

// Shares the frame with showWarn(), and each hides the other's label, so that one message at most
// is visible. Unlike there, an empty message does not hide the frame.
void FolderWizardRemotePath::showInfo(const QString &message) const
{
    _warnFrame->show();
    _infoLabel->setVisible(true);
    _infoLabel->setText(message);
    _warnLabel->setVisible(false);
}

void FolderWizardRemotePath::changeEvent(QEvent *event)
{
    reapplyWarningColors(event, _warnLabel);
    FormatWarningsWizardPage::changeEvent(event);
}

void FolderWizardRemotePath::changeStyle()
{
    applyWarningColors(_warnLabel);
}

} // namespace Vyn
