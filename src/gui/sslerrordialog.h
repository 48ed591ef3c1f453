#pragma once

#include "libsync/accountfwd.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QStringList>

#include <memory>

namespace Vyn {

namespace Utility {
/// The entries joined by ";" and made safe for rich text.
[[nodiscard]] QString escape(const QStringList &texts);
}

namespace Ui {
struct SslErrorDialog;
}

/**
 * The "Untrusted Certificate" dialog: explains each certificate error of a connection to an
 * account's server and each certificate not yet approved for the account, as HTML, and lets the
 * user trust them once a check box is ticked (never when the theme forbids bad certificates).
 */
class SslErrorDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SslErrorDialog(AccountPtr account, QWidget *parent = nullptr);
    ~SslErrorDialog() override;

    /// Sorts the errors and fills the text; true when no unknown certificate or error is left.
    [[nodiscard]] bool checkFailingCertsKnown(const QList<QSslError> &errors);
    /// The user's decision.
    [[nodiscard]] bool trustConnection();
    /// The certificates the last check found unknown, in order of first appearance.
    [[nodiscard]] QList<QSslCertificate> unknownCerts() const { return _unknownCerts; }

    /// The HTML block that describes one certificate.
    [[nodiscard]] static QString certDiv(QSslCertificate cert);
    [[nodiscard]] static QString styleSheet();

private:
    bool _allTrusted = false;
    QList<QSslCertificate> _unknownCerts;
    AccountPtr _account;
    std::unique_ptr<Ui::SslErrorDialog> _ui;
};

} // namespace Vyn
