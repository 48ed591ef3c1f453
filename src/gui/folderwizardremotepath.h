#pragma once

#include "formatwarningswizardpage.h"
#include "libsync/accountfwd.h"

#include <QTimer>

class QFrame;
class QLabel;
class QLineEdit;
class QNetworkReply;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace Vyn {

class LsColJob;

/// The add-folder wizard's second page: the server folder, from a tree listed on demand or typed.
class FolderWizardRemotePath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardRemotePath(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;

    LsColJob *runLsColJob(const QString &path);
    bool selectByPath(QString path);

    /// Whether @p name can be created as one folder inside another.
    [[nodiscard]] static bool isValidFolderName(const QString &name);

    [[nodiscard]] QTreeWidget *folderTreeWidget() const { return _folderTreeWidget; }
    [[nodiscard]] QLineEdit *folderEntry() const { return _folderEntry; }
    [[nodiscard]] QLabel *warnLabel() const { return _warnLabel; }
    [[nodiscard]] QLabel *infoLabel() const { return _infoLabel; }
    [[nodiscard]] QFrame *warnFrame() const { return _warnFrame; }
    [[nodiscard]] QPushButton *addFolderButton() const { return _addFolderButton; }

public Q_SLOTS:
    void showWarn(const QString &message = QString()) const;
    void slotAddRemoteFolder();
    void slotCreateRemoteFolder(const QString &folder);
    void slotCreateRemoteFolderFinished();
    void slotHandleMkdirNetworkError(QNetworkReply *reply);
    void slotHandleLsColNetworkError(QNetworkReply *reply);
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);
    void slotRefreshFolders();
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotCurrentItemChanged(QTreeWidgetItem *item);
    void slotFolderEntryEdited(const QString &text);
    void slotLsColFolderEntry();
    void slotTypedPathFound(const QStringList &subpaths);
    void changeStyle();

protected:
    void changeEvent(QEvent *event) override;

private:
    void showInfo(const QString &message) const;
    /// Whether the folder @p path (relative to the WebDAV root, no leading or trailing "/") is
    /// end-to-end encrypted.
    [[nodiscard]] bool isEncryptedFolder(const QString &path) const;

    AccountPtr _account;
    QTimer _lscolTimer;
    QStringList _encryptedFolders; ///< full WebDAV paths, see RemoteFolderTree::encryptedFolder

    QTreeWidget *_folderTreeWidget = nullptr;
    QPushButton *_addFolderButton = nullptr;
    QPushButton *_refreshButton = nullptr;
    QLineEdit *_folderEntry = nullptr;
    QFrame *_warnFrame = nullptr;
    QLabel *_infoLabel = nullptr;
    QLabel *_warnLabel = nullptr;
};

} // namespace Vyn
