/*
 * Builds and runs a small dialog reporting a failed file download. The Ui struct creates the
 * widgets and gives them generic texts; the dialog's constructor then puts in the file name and
 * the error message, so setupUi() has to come first. The error message stays hidden until the user
 * asks for details, and OK closes the dialog.
 */
#include "vfsdownloaderrordialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Vyn {

namespace Ui {

// Holds pointers to the dialog's widgets without owning them: they are children of the dialog,
// which deletes them. Destroying this struct frees no widget.
struct VfsDownloadErrorDialog
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *descriptionLabel = nullptr;
    QLabel *explanationLabel = nullptr;
    QPushButton *moreDetailsButton = nullptr;
    QLabel *moreDetailsLabel = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    QLabel *errorLabel = nullptr;

    void setupUi(QDialog *dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName("Vyn__VfsDownloadErrorDialog");
        dialog->resize(397, 155);

        // Passing the dialog as parent installs this as its layout. The widgets below appear from
        // top to bottom in the order they are added.
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName("verticalLayout");

        const auto plainLabel = [dialog](const char *name) {
            auto *label = new QLabel(dialog);
            label->setObjectName(name);
            // Plain text keeps Qt from detecting markup: a file name such as "<b>a</b>.txt" is
            // shown literally instead of in bold.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(false);
            return label;
        };
        descriptionLabel = plainLabel("descriptionLabel");
        verticalLayout->addWidget(descriptionLabel);
        explanationLabel = plainLabel("explanationLabel");
        verticalLayout->addWidget(explanationLabel);

        moreDetailsButton = new QPushButton(dialog);
        moreDetailsButton->setObjectName("moreDetailsButton");
        moreDetailsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        verticalLayout->addWidget(moreDetailsButton);

        moreDetailsLabel = new QLabel(dialog);
        moreDetailsLabel->setObjectName("moreDetailsLabel");
        // The error message may quote the server.
        moreDetailsLabel->setTextFormat(Qt::PlainText);
        // Wrapped, since an error message can be far longer than the dialog is wide.
        moreDetailsLabel->setWordWrap(true);
        verticalLayout->addWidget(moreDetailsLabel);

        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName("buttonBox");
        buttonBox->setStandardButtons(QDialogButtonBox::Ok);
        verticalLayout->addWidget(buttonBox);

        errorLabel = new QLabel(dialog);
        errorLabel->setObjectName("errorLabel");
        errorLabel->setTextFormat(Qt::PlainText);
        QPalette palette = errorLabel->palette();
        const QColor red(255, 0, 0, 200);
        palette.setColor(QPalette::Active, QPalette::WindowText, red);
        palette.setColor(QPalette::Inactive, QPalette::WindowText, red);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
        errorLabel->setPalette(palette);
        verticalLayout->addWidget(errorLabel);

        retranslateUi(dialog);
    }

    // Sets the generic texts. Calling it again after construction would replace the file name and
    // error message with them.
    void retranslateUi(QDialog *dialog)
    {
        // The struct is no QObject and has no tr() of its own, so the dialog's class name is given
        // as context. Changing that text would detach these strings from their translations.
        const auto tr = [](const char *text) { return QCoreApplication::translate("Vyn::VfsDownloadErrorDialog", text); };
        dialog->setWindowTitle(tr("Download error"));
        descriptionLabel->setText(tr("Error downloading"));
        explanationLabel->setText(tr("Could not be downloaded"));
        moreDetailsButton->setText(tr("> More details"));
        moreDetailsLabel->setText(tr("More details"));
        errorLabel->setText(QString());
    }
};

} // namespace Ui

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::VfsDownloadErrorDialog>())
{
    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    _ui->descriptionLabel->setText(tr("Error downloading %1").arg(fileName));
    _ui->explanationLabel->setText(tr("%1 could not be downloaded.").arg(fileName));
    _ui->moreDetailsLabel->setText(errorMessage);
    // A hidden widget takes no room in the layout, so the dialog opens in its short form.
    _ui->moreDetailsLabel->setVisible(false);

    // Works in one direction only: the details appear and the button goes away, so there is
    // nothing to fold back.
    connect(_ui->moreDetailsButton, &QPushButton::clicked, this, [this] {
        _ui->moreDetailsLabel->setVisible(true);
        _ui->moreDetailsButton->setVisible(false);
    });
    connect(_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

// Defined here because the unique_ptr needs the complete Ui struct to delete it, and the header
// only declares it.
VfsDownloadErrorDialog::~VfsDownloadErrorDialog() = default;

} // namespace Vyn
