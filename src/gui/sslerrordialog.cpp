/*
 * Sorts the certificates behind a set of SSL errors into approved and unknown, describes the
 * unknown ones as HTML and lets the user accept them. checkFailingCertsKnown() has to run before
 * the dialog is shown: it collects _unknownCerts and, if there is something to ask, fills the text
 * browser with a block from certDiv() for each. trustConnection() then gives the outcome, from
 * _allTrusted or from the checkbox. Nothing is stored in the account here; that is left to the
 * caller.
 */
#include "sslerrordialog.h"

#include "csync/utility.h"
#include "libsync/account.h"
#include "libsync/theme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimeZone>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcSslErrorDialog, "holvane.gui.sslerrordialog", QtInfoMsg)
} // namespace

// Overload for certificate fields, which Qt returns as lists. The values are joined first and
// escaped as one text: "A" and "B" are escaped as "A;B".
QString Utility::escape(const QStringList &texts)
{
    return escape(texts.join(QLatin1Char(';')));
}

namespace Ui {
// The dialog's widgets in three rows: error text, checkbox, buttons. The pointers are null until
// setupUi() has run. The widgets are children of the dialog, which deletes them, so this struct
// deletes nothing.
struct SslErrorDialog
{
    QGridLayout *gridLayout = nullptr;
    QTextBrowser *_tbErrors = nullptr;
    QCheckBox *_cbTrustConnect = nullptr;
    QDialogButtonBox *_dialogButtonBox = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("SslErrorDialog"));
        dialog->resize(640, 560);

        gridLayout = new QGridLayout(dialog);
        _tbErrors = new QTextBrowser(dialog);
        _tbErrors->setObjectName(QStringLiteral("_tbErrors"));
        _tbErrors->setOpenExternalLinks(true);
        gridLayout->addWidget(_tbErrors, 0, 0);

        _cbTrustConnect = new QCheckBox(Vyn::SslErrorDialog::tr("Trust this certificate anyway"), dialog);
        _cbTrustConnect->setObjectName(QStringLiteral("_cbTrustConnect"));
        QFont font = _cbTrustConnect->font();
        font.setPointSize(11);
        _cbTrustConnect->setFont(font);
        gridLayout->addWidget(_cbTrustConnect, 1, 0);

        _dialogButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        _dialogButtonBox->setObjectName(QStringLiteral("_dialogButtonBox"));
        gridLayout->addWidget(_dialogButtonBox, 2, 0);
    }
};
} // namespace Ui

SslErrorDialog::SslErrorDialog(AccountPtr account, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _ui(std::make_unique<Ui::SslErrorDialog>())
{
    // Comes first because everything below uses the widgets it creates.
    _ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Untrusted Certificate"));

    QPushButton *okButton = _ui->_dialogButtonBox->button(QDialogButtonBox::Ok);
    // OK starts disabled and follows the checkbox, so the user has to tick it before accepting.
    // Where the theme forbids bad SSL the checkbox is disabled as well, OK can never be enabled,
    // and rejecting is all that remains.
    okButton->setEnabled(false);

    _ui->_cbTrustConnect->setEnabled(!Theme::instance()->forbidBadSSL());
    connect(_ui->_cbTrustConnect, &QAbstractButton::clicked, okButton, &QWidget::setEnabled);

    okButton->setDefault(true);
    connect(okButton, &QAbstractButton::clicked, this, &QDialog::accept);
    connect(_ui->_dialogButtonBox->button(QDialogButtonBox::Cancel), &QAbstractButton::clicked, this, &QDialog::reject);
}

// Defined here, where Ui::SslErrorDialog is a complete type, as deleting it through _ui requires.
SslErrorDialog::~SslErrorDialog() = default;

// The selectors name ids that checkFailingCertsKnown() and certDiv() write into their HTML; an id
// renamed there loses its style unless it is renamed here too.
QString SslErrorDialog::styleSheet()
{
    return QStringLiteral("#cert {margin-left: 5px;} "
                          "#ca_error { color:#a00011; margin-left:5px; margin-right:5px; }"
                          "#ca_error p { margin-top: 2px; margin-bottom:2px; }"
                          "#ccert { margin-left: 5px; }"
                          "#issuer { margin-left: 5px; }"
                          "tt { font-size: small; }");
}

// Returns true when each error belongs to an approved certificate, and also for an empty list; the
// text browser is then left alone. Otherwise it returns false with the text ready to show.
bool SslErrorDialog::checkFailingCertsKnown(const QList<QSslError> &errors)
{
    _unknownCerts.clear();
    const QList<QSslCertificate> approvedCerts = _account->approvedCerts();

    QStringList errorStrings;
    QStringList additionalErrorStrings;

    for (const auto &error : errors) {
        // A certificate with several errors is recorded at the first one and skipped afterwards.
        // Two errors for certificate X and one for Y leave X and Y in _unknownCerts; the second
        // message for X is not lost, as the text below is built from the full error list.
        if (approvedCerts.contains(error.certificate()) || _unknownCerts.contains(error.certificate())) {
            continue;
        }
        errorStrings << error.errorString();
        // An error that carries no certificate has nothing that could be approved. Its message
        // gets a section of its own, and through errorStrings it still makes the dialog necessary.
        if (!error.certificate().isNull()) {
            _unknownCerts.append(error.certificate());
        } else {
            additionalErrorStrings.append(error.errorString());
        }
    }

    if (errorStrings.isEmpty()) {
        _allTrusted = true;
        return true;
    }

    QString msg = QStringLiteral("<html><head>");
    msg += QStringLiteral("<link rel='stylesheet' type='text/css' href='format.css'>");
    msg += QStringLiteral("</head><body>");

    const auto host = _account->url().host(QUrl::FullyDecoded);
    msg += QStringLiteral("<h3>") + tr("Cannot connect securely to <i>%1</i>:").arg(host.toHtmlEscaped()) + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"ca_errors\">");
    for (const auto &cert : std::as_const(_unknownCerts)) {
        msg += QStringLiteral("<div id=\"ca_error\">");
        // Goes through all errors again to gather each message that belongs to this certificate.
        for (const auto &error : errors) {
            if (error.certificate() == cert) {
                msg += QStringLiteral("<p>") + error.errorString() + QStringLiteral("</p>");
            }
        }
        msg += QStringLiteral("</div>");
        msg += certDiv(cert);
        // The dividing line follows each block, the last one included, but is left out for a
        // single certificate.
        if (_unknownCerts.count() > 1) {
            msg += QStringLiteral("<hr/>");
        }
    }

    if (!additionalErrorStrings.isEmpty()) {
        msg += QStringLiteral("<h4>") + tr("Additional errors:") + QStringLiteral("</h4>");
        for (const auto &errorString : std::as_const(additionalErrorStrings)) {
            msg += QStringLiteral("<div id=\"ca_error\">");
            msg += QStringLiteral("<p>") + errorString + QStringLiteral("</p>");
            msg += QStringLiteral("</div>");
        }
    }
    msg += QStringLiteral("</div></body></html>");

    auto *doc = new QTextDocument(this);
    // The style sheet has to be registered before setHtml(), which looks it up while parsing, and
    // under the same name as in the link tag, format.css. The document is a child of the dialog
    // and lives as long as it does.
    doc->addResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("format.css")), styleSheet());
    doc->setHtml(msg);
    _ui->_tbErrors->setDocument(doc);
    _ui->_tbErrors->show();

    return false;
}

// Returns the HTML block for one certificate: subject, fingerprints and validity dates, then the
// issuer. Names taken from the certificate are escaped because they are inserted into markup.
QString SslErrorDialog::certDiv(QSslCertificate cert)
{
    QString msg;
    msg += QStringLiteral("<div id=\"cert\">");
    msg += QStringLiteral("<h3>") + tr("with Certificate %1").arg(Utility::escape(cert.subjectInfo(QSslCertificate::CommonName))) + QStringLiteral("</h3>");

    msg += QStringLiteral("<div id=\"ccert\">");
    QStringList li;

    QString org = Utility::escape(cert.subjectInfo(QSslCertificate::Organization));
    QString unit = Utility::escape(cert.subjectInfo(QSslCertificate::OrganizationalUnitName));
    QString country = Utility::escape(cert.subjectInfo(QSslCertificate::CountryName));
    // The placeholders are written with entities because they are put in after the escaping step.
    // They cover the subject only; a field missing from the issuer part further down is shown
    // without one.
    if (unit.isEmpty()) {
        unit = tr("&lt;not specified&gt;");
    }
    if (org.isEmpty()) {
        org = tr("&lt;not specified&gt;");
    }
    if (country.isEmpty()) {
        country = tr("&lt;not specified&gt;");
    }
    li << tr("Organization: %1").arg(org);
    li << tr("Unit: %1").arg(unit);
    li << tr("Country: %1").arg(country);
    msg += QStringLiteral("<p>") + li.join(QLatin1String("<br/>")) + QStringLiteral("</p>");

    msg += QStringLiteral("<p>");

    // The SHA1 fingerprint appears only for certificates that took effect before 2016 in UTC; the
    // empty QTime stands for midnight. One effective from 31 December 2015 at noon UTC shows three
    // fingerprints, one from 1 January 2016 shows two.
    if (cert.effectiveDate() < QDateTime(QDate(2016, 1, 1), QTime(), QTimeZone::utc())) {
        msg += tr("Fingerprint (SHA1): <tt>%1</tt>").arg(Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha1).toHex(), true))
            + QStringLiteral("<br/>");
    }
    msg += tr("Fingerprint (SHA-256): <tt>%1</tt>").arg(Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha256).toHex(), true))
        + QStringLiteral("<br/>");
    msg += tr("Fingerprint (SHA-512): <tt>%1</tt>").arg(Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha512).toHex(), true))
        + QStringLiteral("<br/>");
    msg += QStringLiteral("<br/>");
    msg += tr("Effective Date: %1").arg(cert.effectiveDate().toString(Qt::TextDate)) + QStringLiteral("<br/>");
    msg += tr("Expiration Date: %1").arg(cert.expiryDate().toString(Qt::TextDate)) + QStringLiteral("</p>");

    msg += QStringLiteral("</div>");

    msg += QStringLiteral("<h3>") + tr("Issuer: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::CommonName))) + QStringLiteral("</h3>");
    msg += QStringLiteral("<div id=\"issuer\">");
    li.clear();
    li << tr("Organization: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::Organization)));
    li << tr("Unit: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::OrganizationalUnitName)));
    li << tr("Country: %1").arg(Utility::escape(cert.issuerInfo(QSslCertificate::CountryName)));
    msg += QStringLiteral("<p>") + li.join(QLatin1String("<br/>")) + QStringLiteral("</p>");
    msg += QStringLiteral("</div>");
    msg += QStringLiteral("</div>");

    return msg;
}

bool SslErrorDialog::trustConnection()
{
    // When all certificates were already approved, the user was not asked and the checkbox is
    // still unticked, so the flag has to answer before the checkbox is read.
    if (_allTrusted) {
        return true;
    }
    const bool stat = (_ui->_cbTrustConnect->checkState() == Qt::Checked);
    qCInfo(lcSslErrorDialog) << "SSL-Connection is trusted: " << stat;
    return stat;
}

} // namespace Vyn
