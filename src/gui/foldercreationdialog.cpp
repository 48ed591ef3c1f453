/*
 * Lets the user name a new directory inside a given destination and creates it. The constructor
 * builds the widgets, connects their signals and only then fills in a free name, so the proposal
 * passes through the same text check as typing. That check only drives the red message under the
 * field; accept() tests the name again before it touches the disk. A created directory is
 * announced through folderCreated with its full path.
 */
#include "foldercreationdialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMessageBox>

namespace Vyn {

Q_LOGGING_CATEGORY(lcFolderCreationDialog, "holvane.gui.foldercreationdialog", QtInfoMsg)

namespace Ui {

struct FolderCreationDialog
{
    QLineEdit *newFolderNameEdit = nullptr;
    QLabel *labelErrorMessage = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    // The widgets are children of the dialog, which deletes them; the pointers here only refer to
    // them. Positions are fixed and no layout is used, so an added widget needs its own
    // coordinates.
    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("Vyn__FolderCreationDialog"));
        dialog->resize(355, 138);
        newFolderNameEdit = new QLineEdit(dialog);
        newFolderNameEdit->setObjectName(QStringLiteral("newFolderNameEdit"));
        newFolderNameEdit->setGeometry(QRect(20, 30, 321, 22));
        labelErrorMessage = new QLabel(dialog);
        labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
        labelErrorMessage->setGeometry(QRect(20, 60, 321, 16));
        labelErrorMessage->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        buttonBox->setGeometry(QRect(0, 90, 341, 32));
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);

        using Owner = ::Vyn::FolderCreationDialog;
        // Inside this struct the plain name FolderCreationDialog means the struct, which has no
        // tr(); the alias reaches the dialog class and its translation context.
        dialog->setWindowTitle(Owner::tr("Create new folder"));
        newFolderNameEdit->setPlaceholderText(Owner::tr("Enter folder name"));
        labelErrorMessage->setText(Owner::tr("Folder already exists"));
    }
};

} // namespace Ui

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::FolderCreationDialog>())
    , _destination(destination)
{
    _ui->setupUi(this);
    _ui->labelErrorMessage->setVisible(false);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(_ui->newFolderNameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &FolderCreationDialog::accept);
    connect(_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const QString prefix = QObject::tr("New folder");
    const auto taken = [this](const QString &name) { return QDir(_destination + QLatin1Char('/') + name).exists(); };
    if (!taken(prefix)) {
        _ui->newFolderNameEdit->setText(prefix);
    } else {
        // A bounded search: a folder holding thousands of numbered copies gets no proposal.
        for (int i = 2; i <= maxProposalNumber; ++i) {
            // With "New folder" and "New folder (2)" present, i = 2 is taken and i = 3 gives "New
            // folder (3)".
            const QString candidate = prefix + QStringLiteral(" (%1)").arg(i);
            if (!taken(candidate)) {
                _ui->newFolderNameEdit->setText(candidate);
                break;
            }
        }
    }
    _ui->newFolderNameEdit->setFocus(Qt::OtherFocusReason);
    _ui->newFolderNameEdit->selectAll();
}

// Defaulted here, where Ui::FolderCreationDialog is complete, because unique_ptr needs the full
// type to delete it.
FolderCreationDialog::~FolderCreationDialog() = default;

bool FolderCreationDialog::isValidFolderName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

// Runs on textChanged, so also for text set by the constructor. Empty text shows no message. The
// wording is set again on each pass because one label serves both messages.
void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString text = _ui->newFolderNameEdit->text();
    if (!text.isEmpty() && !isValidFolderName(text)) {
        _ui->labelErrorMessage->setText(tr("This is not a valid folder name"));
        _ui->labelErrorMessage->setVisible(true);
        return;
    }
    _ui->labelErrorMessage->setText(tr("Folder already exists"));
    _ui->labelErrorMessage->setVisible(!text.isEmpty() && QDir(_destination + QLatin1Char('/') + text).exists());
}

// Repeats both checks because the slot leaves the OK button enabled whatever it finds. When a
// check fails, the dialog stays open with the message shown.
void FolderCreationDialog::accept()
{
    const QString name = _ui->newFolderNameEdit->text();
    const QString fullPath = _destination + QLatin1Char('/') + name;
    if (QDir(fullPath).exists()) {
        _ui->labelErrorMessage->setText(tr("Folder already exists"));
        _ui->labelErrorMessage->setVisible(true);
        return;
    }
    // A typed name must not reach outside the destination or into a deeper directory.
    if (!isValidFolderName(name)) {
        _ui->labelErrorMessage->setText(tr("This is not a valid folder name"));
        _ui->labelErrorMessage->setVisible(true);
        return;
    }
    // QDir::exists() is false for a plain file, so a file with this name passes the checks above
    // and makes mkdir fail here.
    if (QDir(_destination).mkdir(name)) {
        Q_EMIT folderCreated(fullPath);
    } else {
        qCWarning(lcFolderCreationDialog) << "Could not create" << fullPath;
        QMessageBox::critical(this, tr("Error"), tr("Could not create a folder! Check your write permissions."));
    }
    // Reached after a failed mkdir too: the folderCreated signal, not the dialog's result, tells
    // whether the directory was made.
    QDialog::accept();
}

} // namespace Vyn
