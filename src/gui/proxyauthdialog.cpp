/*
 * Lays out the proxy login dialog in code and gives access to what was typed. The constructor has
 * setupUi() create the widgets, and the other methods work directly on them, so the credentials
 * stay readable after the dialog closes, until reset() empties the fields.
 */
#include "proxyauthdialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace Vyn {

namespace Ui {
// Plain pointers to the widgets, null until setupUi() has run. The dialog is their Qt parent and
// deletes them, so this struct must not.
struct ProxyAuthDialog
{
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QLabel *proxyLabel = nullptr;
    QLabel *proxyAddress = nullptr;
    QLabel *usernameLabel = nullptr;
    QLineEdit *usernameEdit = nullptr;
    QLabel *passwordLabel = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("ProxyAuthDialog"));
        dialog->resize(351, 141);
        dialog->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The full qualification is needed: inside Ui, plain ProxyAuthDialog names this struct,
        // which has no tr().
        dialog->setWindowTitle(Vyn::ProxyAuthDialog::tr("Proxy authentication required"));

        gridLayout = new QGridLayout(dialog);
        label = new QLabel(Vyn::ProxyAuthDialog::tr("The proxy server needs a username and password."), dialog);
        // Spans both columns; the rows below put a caption in column 0 and its field in column 1.
        gridLayout->addWidget(label, 0, 0, 1, 2);

        proxyLabel = new QLabel(Vyn::ProxyAuthDialog::tr("Proxy:"), dialog);
        gridLayout->addWidget(proxyLabel, 2, 0);
        proxyAddress = new QLabel(dialog);
        proxyAddress->setObjectName(QStringLiteral("proxyAddress"));
        // Shows the address literally, so characters that look like markup are not rendered as
        // rich text.
        proxyAddress->setTextFormat(Qt::PlainText);
        gridLayout->addWidget(proxyAddress, 2, 1);

        usernameLabel = new QLabel(Vyn::ProxyAuthDialog::tr("Username:"), dialog);
        gridLayout->addWidget(usernameLabel, 3, 0);
        usernameEdit = new QLineEdit(dialog);
        usernameEdit->setObjectName(QStringLiteral("usernameEdit"));
        gridLayout->addWidget(usernameEdit, 3, 1);
        usernameLabel->setBuddy(usernameEdit);

        passwordLabel = new QLabel(Vyn::ProxyAuthDialog::tr("Password:"), dialog);
        gridLayout->addWidget(passwordLabel, 4, 0);
        passwordEdit = new QLineEdit(dialog);
        passwordEdit->setObjectName(QStringLiteral("passwordEdit"));
        passwordEdit->setEchoMode(QLineEdit::Password);
        gridLayout->addWidget(passwordEdit, 4, 1);
        passwordLabel->setBuddy(passwordEdit);

        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        gridLayout->addWidget(buttonBox, 5, 0, 1, 2);

        // accept() and reject() set the dialog's result and emit finished(), which
        // ProxyAuthHandler waits for before it reads the fields.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }
};
} // namespace Ui

ProxyAuthDialog::ProxyAuthDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::ProxyAuthDialog>())
{
    _ui->setupUi(this);
}

// Defined here because the unique_ptr needs the complete Ui type to delete it, and the header only
// declares that type.
ProxyAuthDialog::~ProxyAuthDialog() = default;

void ProxyAuthDialog::setProxyAddress(const QString &address)
{
    _ui->proxyAddress->setText(address);
}

QString ProxyAuthDialog::username() const
{
    return _ui->usernameEdit->text();
}

QString ProxyAuthDialog::password() const
{
    return _ui->passwordEdit->text();
}

void ProxyAuthDialog::reset()
{
    // The handler reuses one dialog for its prompts, so leftovers of an earlier one have to go
    // before it opens again.
    _ui->usernameEdit->setFocus(Qt::OtherFocusReason);
    _ui->usernameEdit->clear();
    _ui->passwordEdit->clear();
}

} // namespace Vyn
