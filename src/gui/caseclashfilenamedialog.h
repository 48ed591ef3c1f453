#pragma once

#include "libsync/account.h"
#include "libsync/caseclashconflictsolver.h"

#include <QDialog>

#include <memory>

class QLabel;
class QToolButton;

namespace Vyn {

class Folder;

namespace Ui {
struct CaseClashFilenameDialog;
}

/**
 * For a file whose name differs only in letter case from an existing local file: shows both
 * files and renames the clashing one, through CaseClashConflictSolver, to the name entered.
 */
class CaseClashFilenameDialog : public QDialog
{
    Q_OBJECT
public:
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, const QString &conflictFilePath,
                            QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    void accept() override;

    /// The first entry below the folder of @p filePath whose name equals its name in all but letter case.
    [[nodiscard]] static QString caseClashConflictFile(const QString &filePath);

Q_SIGNALS:
    void successfulRename(const QString &filePath);

private Q_SLOTS:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkTextTemplate, QLabel *filenameLabel,
                               QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const;

private:
    void checkIfAllowedToRename();
    bool processLeadingOrTrailingSpacesError(const QString &fileName);
    void onFilenameLineEditTextChanged(const QString &text);

    std::unique_ptr<Ui::CaseClashFilenameDialog> _ui;
    CaseClashConflictSolver _conflictSolver;
    AccountPtr _account;
    Folder *_folder;
    QString _filePath;
    QString _relativeFilePath;
    QString _originalFileName;
    QString _newFilename;
    QStringList _refusedCharacters;
};

} // namespace Vyn
