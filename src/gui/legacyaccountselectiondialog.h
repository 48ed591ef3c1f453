#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QStringList>

class QCheckBox;

namespace Vyn {

/// Lists the accounts of a legacy configuration file with a check box each, all checked at first.
class LegacyAccountSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    struct AccountItem
    {
        QString id; ///< the account's group name under "Accounts" in the legacy file
        QString label; ///< "display name - url"
    };

    explicit LegacyAccountSelectionDialog(const QList<AccountItem> &accounts, QWidget *parent = nullptr);

    /// The ids whose boxes are checked, in id order.
    [[nodiscard]] QStringList selectedAccountIds() const;

private:
    QMap<QString, QCheckBox *> accountCheckBoxes;
};

} // namespace Vyn
