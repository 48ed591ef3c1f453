#pragma once

#include "libsync/accountfwd.h"

#include <QDialog>
#include <QPointer>

class QPushButton;

namespace Vyn {

class Folder;
class SelectiveSyncWidget;

/// "Choose What to Sync": the selective-sync tree with OK and Cancel, for a server path or for
/// an existing sync folder, whose block list OK writes.
class SelectiveSyncDialog : public QDialog
{
    Q_OBJECT
public:
    SelectiveSyncDialog(const AccountPtr &account, Folder *folder, QWidget *parent = nullptr, Qt::WindowFlags f = {});
    SelectiveSyncDialog(const AccountPtr &account, const QString &folder, const QStringList &blacklist,
                        QWidget *parent = nullptr, Qt::WindowFlags f = {});

    void accept() override;

    [[nodiscard]] QStringList createBlackList() const;
    [[nodiscard]] QStringList oldBlackList() const;
    [[nodiscard]] qint64 estimatedSize();
    [[nodiscard]] SelectiveSyncWidget *widget() const { return _selectiveSync; }
    [[nodiscard]] QPushButton *okButton() const { return _okButton; }

private:
    void init(const AccountPtr &account);

    SelectiveSyncWidget *_selectiveSync = nullptr;
    QPointer<Folder> _folder;
    QPushButton *_okButton = nullptr;
};

} // namespace Vyn
