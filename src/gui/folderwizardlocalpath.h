#pragma once

#include "formatwarningswizardpage.h"
#include "libsync/accountfwd.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Vyn {

/// The add-folder wizard's first page: the local folder, chosen (never typed) and checked.
class FolderWizardLocalPath : public FormatWarningsWizardPage
{
    Q_OBJECT
public:
    explicit FolderWizardLocalPath(const AccountPtr &account);

    void initializePage() override;
    void cleanupPage() override;
    [[nodiscard]] bool isComplete() const override;

    [[nodiscard]] QLineEdit *localFolderLineEdit() const { return _localFolderLineEdit; }
    [[nodiscard]] QLabel *warnLabel() const { return _warnLabel; }

    /// Test seam: the folder the chooser returns instead of asking (empty: cancelled).
    void setChooserAnswerForTesting(const std::function<QString()> &answer) { _chooserAnswer = answer; }

Q_SIGNALS:
    void initialFolderSelectionCanceled();

public Q_SLOTS:
    void slotChooseLocalFolder();

protected:
    void changeEvent(QEvent *event) override;

private:
    AccountPtr _account;
    bool _firstSelectionPending = true;
    QLineEdit *_localFolderLineEdit = nullptr;
    QPushButton *_localFolderChooseBtn = nullptr;
    QLabel *_warnLabel = nullptr;
    std::function<QString()> _chooserAnswer;
};

} // namespace Vyn
