#pragma once

#include <QDialog>

#include <memory>

namespace Vyn {

namespace Ui {
struct FolderCreationDialog;
}

/**
 * Creates one new local directory inside a given directory: proposes a free name, warns while
 * the typed name is taken or is not a single folder name, and reports the created directory.
 */
class FolderCreationDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FolderCreationDialog(const QString &destination, QWidget *parent = nullptr);
    ~FolderCreationDialog() override;

    /// How many numbered names ("New folder (2)", ...) are tried before the proposal stays empty.
    static constexpr int maxProposalNumber = 1000;

    /// Whether @p name names one folder inside another: not empty, no separator, not "." or "..".
    [[nodiscard]] static bool isValidFolderName(const QString &name);

Q_SIGNALS:
    void folderCreated(const QString &fullFolderPath);

public Q_SLOTS:
    void accept() override;

private Q_SLOTS:
    void slotNewFolderNameEditTextEdited();

private:
    std::unique_ptr<Ui::FolderCreationDialog> _ui;
    QString _destination;
};

} // namespace Vyn
