/*
 * Builds a small modal prompt for a share's password and hands back what was typed. setupUi()
 * creates and lays out the widgets, then the constructor puts the caller's two texts into the
 * labels and hides those that are empty. OK and Cancel end the dialog through the usual accept and
 * reject, after which the caller reads password(). The dialog owns the widgets through Qt's parent
 * chain; the Ui struct merely points at them.
 */
#include "passwordinputdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Vyn {

namespace Ui {
struct PasswordInputDialog
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *passwordLineEditLabel = nullptr;
    QLineEdit *passwordLineEdit = nullptr;
    QLabel *labelErrorMessage = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("Vyn__PasswordInputDialog"));
        // The order matters: setModal(true) chooses application modality only when none is set
        // yet, so setting WindowModal first limits the blocking to the parent window.
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setModal(true);
        dialog->resize(276, 125);
        dialog->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        dialog->setSizeGripEnabled(false);
        // The struct is no QObject, so tr() is borrowed from the dialog class, which also sets the
        // translation context.
        dialog->setWindowTitle(Vyn::PasswordInputDialog::tr("Password for share required"));

        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        passwordLineEditLabel = new QLabel(Vyn::PasswordInputDialog::tr("Please enter a password for your share:"), dialog);
        passwordLineEditLabel->setObjectName(QStringLiteral("passwordLineEditLabel"));
        passwordLineEditLabel->setTextFormat(Qt::PlainText);
        verticalLayout->addWidget(passwordLineEditLabel);

        passwordLineEdit = new QLineEdit(dialog);
        passwordLineEdit->setObjectName(QStringLiteral("passwordLineEdit"));
        passwordLineEdit->setEchoMode(QLineEdit::Password);
        verticalLayout->addWidget(passwordLineEdit);
        passwordLineEditLabel->setBuddy(passwordLineEdit);

        labelErrorMessage = new QLabel(dialog);
        labelErrorMessage->setObjectName(QStringLiteral("labelErrorMessage"));
        labelErrorMessage->setStyleSheet(QStringLiteral("color: rgb(118, 118, 118)"));
        labelErrorMessage->setTextFormat(Qt::PlainText);
        labelErrorMessage->setWordWrap(true);
        verticalLayout->addWidget(labelErrorMessage);

        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        verticalLayout->addWidget(buttonBox);

        // Nothing checks the input before accepting: an empty password is accepted too.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }
};
} // namespace Ui

PasswordInputDialog::PasswordInputDialog(const QString &description, const QString &error, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::PasswordInputDialog>())
{
    // Must come first: until it has run, the widget pointers used below are null.
    _ui->setupUi(this);

    // The texts may carry a server's message: they are shown as they stand, never as markup.
    _ui->passwordLineEditLabel->setText(description);
    _ui->passwordLineEditLabel->setVisible(!description.isEmpty());
    _ui->labelErrorMessage->setText(error);
    _ui->labelErrorMessage->setVisible(!error.isEmpty());

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

// Defined here, where the Ui struct is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
PasswordInputDialog::~PasswordInputDialog() = default;

QString PasswordInputDialog::password() const
{
    return _ui->passwordLineEdit->text();
}

} // namespace Vyn
