#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QDialogButtonBox;

namespace Vyn {

namespace Ui {
struct ProxyAuthDialog;
}

/// Asks the user name and password of a proxy that demands credentials.
class ProxyAuthDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProxyAuthDialog(QWidget *parent = nullptr);
    ~ProxyAuthDialog() override;

    /// Shows the proxy (host, colon, port).
    void setProxyAddress(const QString &address);

    [[nodiscard]] QString username() const;
    [[nodiscard]] QString password() const;

    /// Empties both fields and puts the focus into the user name.
    void reset();

private:
    std::unique_ptr<Ui::ProxyAuthDialog> _ui;
};

} // namespace Vyn
