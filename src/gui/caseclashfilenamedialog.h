#pragma once

#include "filerenamedialog.h"
#include "libsync/caseclashconflictsolver.h"

#include <memory>

class QLabel;
class QToolButton;

namespace Vyn {

namespace Ui {
struct CaseClashFilenameDialog;
}

/**
 * For a file whose name differs only in letter case from an existing local file: shows both
 * files and renames the clashing one, through CaseClashConflictSolver, to the name entered.
 */
class CaseClashFilenameDialog : public FileRenameDialog
{
    Q_OBJECT
public:
    CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath, const QString &conflictFilePath,
                            QWidget *parent = nullptr);
    ~CaseClashFilenameDialog() override;

    /// The first entry below the folder of @p filePath whose name equals its name in all but letter case.
    [[nodiscard]] static QString caseClashConflictFile(const QString &filePath);

Q_SIGNALS:
    void successfulRename(const QString &filePath);

public Q_SLOTS:
    /// Renames the clashing file to the typed name as it stands, leading and trailing blanks
    /// kept, when the name is otherwise valid; the dialog stays open until that is done.
    void useInvalidName() override;

private Q_SLOTS:
    void updateFileWidgetGroup(const QString &filePath, const QString &linkTextTemplate, QLabel *filenameLabel,
                               QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const;

protected:
    void startRename() override;
    /// An action button: it starts a rename and leaves the dialog open.
    QPushButton *addUseInvalidNameButton() override;

private:
    void checkIfAllowedToRename();

    std::unique_ptr<Ui::CaseClashFilenameDialog> _ui;
    CaseClashConflictSolver _conflictSolver;
};

} // namespace Vyn
