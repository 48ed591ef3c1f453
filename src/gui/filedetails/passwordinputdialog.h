#pragma once

#include <QDialog>

#include <memory>

namespace Vyn {

namespace Ui {
struct PasswordInputDialog;
}

/**
 * Asks for the password of a share, with an optional explanation and an optional error line.
 * Run it modally and read password() once it was accepted; both texts are shown as plain text.
 */
class PasswordInputDialog : public QDialog
{
    Q_OBJECT
public:
    /// An empty @p description or @p error hides its line.
    PasswordInputDialog(const QString &description, const QString &error, QWidget *parent = nullptr);
    ~PasswordInputDialog() override;

    /// What is typed in the password field (also after Cancel: read it only after acceptance).
    [[nodiscard]] QString password() const;

private:
    std::unique_ptr<Ui::PasswordInputDialog> _ui;
};

} // namespace Vyn
