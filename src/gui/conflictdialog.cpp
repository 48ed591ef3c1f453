/*
 * Lets the user pick which of two conflicting versions of a file to keep and hands that choice to
 * a ConflictSolver. The widget tree is built in code by the Ui struct, and the dialog then wires
 * it to the solver, which holds both paths. A path set on the dialog goes to the solver, whose
 * change signal comes back to refresh the date, size, link and icon of both columns. The check
 * boxes drive the text and state of the OK button, and accepting maps them to one solution. The
 * dialog closes as accepted only when the solver reports success.
 */
#include "conflictdialog.h"

#include "conflictsolver.h"
#include "csync/utility.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Vyn {

namespace Ui {
// Holds plain pointers to the dialog's widgets. They stay null until setupUi() runs, and the
// widgets are children of the dialog, so Qt deletes them and this struct needs no destructor.
struct ConflictDialog
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *conflictMessage = nullptr;
    QLabel *label = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    // Both "Radio" members are check boxes, not exclusive radio buttons, because ticking the two
    // together is how the user asks to keep both versions.
    QCheckBox *localVersionRadio = nullptr;
    QToolButton *localVersionButton = nullptr;
    QLabel *localVersionMtime = nullptr;
    QLabel *localVersionSize = nullptr;
    QLabel *localVersionLink = nullptr;
    QCheckBox *remoteVersionRadio = nullptr;
    QToolButton *remoteVersionButton = nullptr;
    QLabel *remoteVersionMtime = nullptr;
    QLabel *remoteVersionSize = nullptr;
    QLabel *remoteVersionLink = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    static QLabel *makeLabel(QWidget *parent, const char *name)
    {
        auto *result = new QLabel(parent);
        result->setObjectName(QLatin1String(name));
        return result;
    }

    /// One version's column: check box, then the file button beside its date, size and link.
    static QVBoxLayout *makeColumn(QDialog *dialog, const char *prefix, QCheckBox *&check, QToolButton *&button,
                                   QLabel *&mtime, QLabel *&size, QLabel *&link)
    {
        // The prefix makes object names equal to the member names: "local" gives
        // "localVersionRadio", "localVersionButton" and so on.
        const QString p = QLatin1String(prefix);
        // Layouts are created without a parent here and get one when they are added to an outer
        // layout, so the caller must add the returned column.
        auto *column = new QVBoxLayout;
        check = new QCheckBox(dialog);
        check->setObjectName(p + QStringLiteral("VersionRadio"));
        column->addWidget(check);

        auto *row = new QHBoxLayout;
        button = new QToolButton(dialog);
        button->setObjectName(p + QStringLiteral("VersionButton"));
        button->setIconSize(QSize(64, 64));
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        row->addWidget(button, 0, Qt::AlignTop);

        auto *details = new QVBoxLayout;
        details->setSpacing(0);
        // The temporary byte array lives until the end of this statement, which is long enough
        // because makeLabel() copies the name into a QString.
        mtime = makeLabel(dialog, (p + QStringLiteral("VersionMtime")).toLatin1().constData());
        size = makeLabel(dialog, (p + QStringLiteral("VersionSize")).toLatin1().constData());
        link = makeLabel(dialog, (p + QStringLiteral("VersionLink")).toLatin1().constData());
        // The label opens a clicked link itself, so the dialog connects no handler for it.
        link->setOpenExternalLinks(true);
        link->setTextFormat(Qt::RichText);
        details->addWidget(mtime);
        details->addWidget(size);
        details->addWidget(link);
        details->addStretch(1);
        row->addLayout(details);
        row->addStretch(1);
        column->addLayout(row);
        return column;
    }

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("ConflictDialog"));
        dialog->resize(504, 407);

        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        conflictMessage = makeLabel(dialog, "conflictMessage");
        verticalLayout->addWidget(conflictMessage);

        label = makeLabel(dialog, "label");
        label->setWordWrap(true);
        verticalLayout->addWidget(label);

        horizontalLayout = new QHBoxLayout;
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(16);
        horizontalLayout->addLayout(
            makeColumn(dialog, "local", localVersionRadio, localVersionButton, localVersionMtime, localVersionSize, localVersionLink));
        horizontalLayout->addLayout(
            makeColumn(dialog, "remote", remoteVersionRadio, remoteVersionButton, remoteVersionMtime, remoteVersionSize, remoteVersionLink));
        verticalLayout->addLayout(horizontalLayout);
        verticalLayout->addStretch(1);

        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        verticalLayout->addWidget(buttonBox);

        // Must come after all widgets exist, since it dereferences them.
        retranslateUi(dialog);
        // QDialog::accept is virtual, so this connection reaches ConflictDialog::accept() and its
        // checks before the dialog can close.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }

    // Sets the fixed texts plus placeholders for date, size and link, which updateGroup() later
    // replaces. Calling this again on a filled dialog would bring the placeholders back until the
    // next updateWidgets().
    void retranslateUi(QDialog *dialog)
    {
        // The full qualification is needed because plain ConflictDialog means this struct inside
        // the Ui namespace.
        dialog->setWindowTitle(::Vyn::ConflictDialog::tr("Sync Conflict"));
        label->setText(::Vyn::ConflictDialog::tr(
            "Which version of the file do you want to keep?<br/>If you select both versions, the local file will have a number added to its name."));
        localVersionRadio->setText(::Vyn::ConflictDialog::tr("Local version"));
        remoteVersionRadio->setText(::Vyn::ConflictDialog::tr("Server version"));
        for (auto *button : {localVersionButton, remoteVersionButton}) {
            button->setToolTip(::Vyn::ConflictDialog::tr("Click to open the file"));
        }
        localVersionMtime->setText(::Vyn::ConflictDialog::tr("today"));
        remoteVersionMtime->setText(::Vyn::ConflictDialog::tr("today"));
        localVersionSize->setText(::Vyn::ConflictDialog::tr("0 byte"));
        remoteVersionSize->setText(::Vyn::ConflictDialog::tr("0 byte"));
        localVersionLink->setText(::Vyn::ConflictDialog::tr("<a href=\"%1\">Open local version</a>"));
        remoteVersionLink->setText(::Vyn::ConflictDialog::tr("<a href=\"%1\">Open server version</a>"));
    }
};
} // namespace Ui

ConflictDialog::ConflictDialog(QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::ConflictDialog>())
    , _solver(new ConflictSolver(this))
{
    _ui->setupUi(this);
    forceHeaderFont();

    auto *okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    // Both boxes start unticked and toggled() fires only on a change, so the initial button state
    // has to be set by hand to match updateButtonStates().
    okButton->setEnabled(false);
    okButton->setText(tr("Keep selected version"));

    connect(_ui->localVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonStates);
    connect(_ui->remoteVersionRadio, &QCheckBox::toggled, this, &ConflictDialog::updateButtonStates);
    // The path is read at the time of the click, so the button follows later changes of the file
    // name.
    connect(_ui->localVersionButton, &QToolButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->localVersionFilename())); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->remoteVersionFilename())); });
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::updateWidgets);
}

// Defaulted here, where Ui::ConflictDialog is a complete type, because destroying the owned object
// needs its definition.
ConflictDialog::~ConflictDialog() = default;

void ConflictDialog::forceHeaderFont()
{
    // The heading contains a file name, and plain text keeps a name such as "<b>a</b>.txt" from
    // being rendered as markup.
    _ui->conflictMessage->setTextFormat(Qt::PlainText);
    QFont font = _ui->conflictMessage->font();
    // Scales the current size, so 10 pt becomes 15 pt. A second call would scale again, to 22.5
    // pt, hence the single call from the constructor.
    font.setPointSizeF(font.pointSizeF() * 1.5);
    _ui->conflictMessage->setFont(font);
}

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

// Changes only the heading; the solver never receives this name and works from the two version
// paths.
void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename) {
        return;
    }
    _baseFilename = baseFilename;
    _ui->conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
}

// Touches no widget directly: the display is refreshed through the solver's
// localVersionFilenameChanged signal.
void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

void ConflictDialog::accept()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    // Without this guard, an empty selection would fall through the conditional below to
    // KeepRemoteVersion.
    if (!keepLocal && !keepRemote) {
        return;
    }
    const auto solution = keepLocal && keepRemote ? ConflictSolver::KeepBothVersions
        : keepLocal                                 ? ConflictSolver::KeepLocalVersion
                                                    : ConflictSolver::KeepRemoteVersion;
    // On failure the dialog stays open with the selection intact, so the user can try again or
    // cancel.
    if (_solver->exec(solution)) {
        QDialog::accept();
    }
}

// Runs when either path changes and refreshes both columns, so it must cope with one path still
// being empty while the other is set.
void ConflictDialog::updateWidgets()
{
    updateGroup(_solver->localVersionFilename(), tr("Open local version"), _ui->localVersionLink,
                _ui->localVersionMtime, _ui->localVersionSize, _ui->localVersionButton);
    updateGroup(_solver->remoteVersionFilename(), tr("Open server version"), _ui->remoteVersionLink,
                _ui->remoteVersionMtime, _ui->remoteVersionSize, _ui->remoteVersionButton);

    const QDateTime localMtime = QFileInfo(_solver->localVersionFilename()).lastModified();
    const QDateTime remoteMtime = QFileInfo(_solver->remoteVersionFilename()).lastModified();
    // Writes the normal weight as well as the bold one, so a highlight from an earlier pair of
    // files is cleared.
    auto setBold = [](QLabel *label, bool bold) {
        QFont font = label->font();
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        label->setFont(font);
    };
    // Highlights the newer version: local 10:05 against server 10:00 makes the local date bold.
    // The strict comparisons leave both normal when the times are equal.
    setBold(_ui->localVersionMtime, localMtime > remoteMtime);
    setBold(_ui->remoteVersionMtime, remoteMtime > localMtime);
}

void ConflictDialog::updateGroup(const QString &filename, const QString &linkText, QLabel *linkLabel,
                                 QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const
{
    const QFileInfo info(filename);
    const QString fileUrl = QUrl::fromLocalFile(filename).toString();
    // Passing both values to one arg() call fills them in a single pass, so percent sequences in
    // the URL are not taken for place markers. The link text is inserted unescaped and must
    // therefore be valid rich text.
    linkLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(fileUrl), linkText));
    mtimeLabel->setText(info.lastModified().toString(Qt::TextDate));
    // Uses the widget's locale with two decimals, so 1536 bytes read "1.50 KiB" in an English
    // locale.
    sizeLabel->setText(locale().formattedDataSize(info.size(), 2));

    // An empty path skips the MIME look-up and takes the fallback icon. The same fallback serves
    // desktops whose icon theme lacks the type, as an icon-only button would otherwise look blank.
    const QString iconName = filename.isEmpty() ? QString() : QMimeDatabase().mimeTypeForFile(filename).iconName();
    if (!iconName.isEmpty() && QIcon::hasThemeIcon(iconName)) {
        button->setIcon(QIcon::fromTheme(iconName));
    } else {
        button->setIcon(QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png")));
    }
}

// Keeps the OK text in step with the solution accept() would choose for the same ticks, so a
// change to one mapping needs the same change in the other.
void ConflictDialog::updateButtonStates()
{
    const bool keepLocal = _ui->localVersionRadio->isChecked();
    const bool keepRemote = _ui->remoteVersionRadio->isChecked();
    auto *okButton = _ui->buttonBox->button(QDialogButtonBox::Ok);
    okButton->setEnabled(keepLocal || keepRemote);

    if (keepLocal && keepRemote) {
        okButton->setText(tr("Keep both versions"));
    } else if (keepLocal) {
        okButton->setText(tr("Keep local version"));
    } else if (keepRemote) {
        okButton->setText(tr("Keep server version"));
    } else {
        okButton->setText(tr("Keep selected version"));
    }
}

} // namespace Vyn
