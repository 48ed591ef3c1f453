/*
 * Turns a list of accounts into one check box each and reads the ticks back as ids once the dialog
 * has closed. The map from id to box links the two steps, and the boxes belong to the dialog, so
 * the selection must be read while the dialog still exists.
 */
#include "legacyaccountselectiondialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace Vyn {

LegacyAccountSelectionDialog::LegacyAccountSelectionDialog(const QList<AccountItem> &accounts, QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Legacy import"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select the accounts to import from the legacy configuration:"), this));

    for (const auto &account : accounts) {
        auto *checkBox = new QCheckBox(account.label, this);
        checkBox->setChecked(true);
        layout->addWidget(checkBox);
        accountCheckBoxes.insert(account.id, checkBox);
    }

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttonBox);
}

QStringList LegacyAccountSelectionDialog::selectedAccountIds() const
{
    QStringList ids;
    // QMap iterates by ascending key, so the order is that of the id strings, not of the boxes:
    // "10" comes before "2".
    for (auto it = accountCheckBoxes.cbegin(); it != accountCheckBoxes.cend(); ++it) {
        if (it.value()->isChecked()) {
            ids.append(it.key());
        }
    }
    return ids;
}

} // namespace Vyn
