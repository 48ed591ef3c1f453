/*
 * Shows the two files of a case clash side by side and lets the user give the clashing one a new
 * name. The constructor builds the upper half itself, has the base class append the rename form,
 * fills in both file groups and then asks the conflict solver whether renaming is allowed. From
 * there the solver's signals drive the dialog: they enable editing or offer a No button, show
 * errors, disable OK, or report the new remote path and close. Both ways of renaming end in
 * startRename(), which hands the stored new name to the solver.
 */
#include "caseclashfilenamedialog.h"

#include "folder.h"
#include "csync/filesystem.h"
#include "csync/utility.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcCaseClashConflictFialog, "holvane.sync.caseclash.dialog", QtInfoMsg)
} // namespace

namespace Ui {
// Holds plain pointers, null until setupUi() has run. The widgets are children of the dialog,
// which deletes them, so this struct frees nothing.
struct CaseClashFilenameDialog
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *descriptionLabel = nullptr;
    QLabel *explanationLabel = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *label_2 = nullptr;
    QLabel *localVersionFilename = nullptr;
    QToolButton *localVersionButton = nullptr;
    QLabel *localVersionMtime = nullptr;
    QLabel *localVersionSize = nullptr;
    QLabel *localVersionLink = nullptr;
    QLabel *label_5 = nullptr;
    QLabel *remoteVersionFilename = nullptr;
    QToolButton *remoteVersionButton = nullptr;
    QLabel *remoteVersionMtime = nullptr;
    QLabel *remoteVersionSize = nullptr;
    QLabel *remoteVersionLink = nullptr;

    /// A label of plain text: the dialog's texts name server files and quote server errors.
    static QLabel *makeLabel(QWidget *parent, const QString &name)
    {
        auto *result = new QLabel(parent);
        result->setObjectName(name);
        result->setTextFormat(Qt::PlainText);
        return result;
    }

    /// One file's group: caption, name, and the file button beside time, size and link.
    static QVBoxLayout *makeGroup(QDialog *dialog, const QString &prefix, const QString &captionName, QLabel *&caption,
                                  QLabel *&filename, QToolButton *&button, QLabel *&mtime, QLabel *&size, QLabel *&link)
    {
        // The layout has no parent yet; the caller's addLayout() hands it over. The pointer
        // parameters are references, so one builder can fill the members of either half, and the
        // prefix keeps object names apart: "local" gives "localVersionFilename".
        auto *group = new QVBoxLayout;
        caption = makeLabel(dialog, captionName);
        filename = makeLabel(dialog, prefix + QStringLiteral("VersionFilename"));
        group->addWidget(caption);
        group->addWidget(filename);

        auto *row = new QHBoxLayout;
        auto *buttonColumn = new QVBoxLayout;
        button = new QToolButton(dialog);
        button->setObjectName(prefix + QStringLiteral("VersionButton"));
        button->setIconSize(QSize(64, 64));
        buttonColumn->addWidget(button);
        buttonColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        row->addLayout(buttonColumn);

        auto *details = new QVBoxLayout;
        mtime = makeLabel(dialog, prefix + QStringLiteral("VersionMtime"));
        size = makeLabel(dialog, prefix + QStringLiteral("VersionSize"));
        link = makeLabel(dialog, prefix + QStringLiteral("VersionLink"));
        // Only this label leaves plain text, because it shows an anchor. A click on it is then
        // opened by QLabel itself, without a slot here.
        link->setTextFormat(Qt::RichText);
        link->setOpenExternalLinks(true);
        details->addWidget(mtime);
        details->addWidget(size);
        details->addWidget(link);
        details->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        // Index 3 is the spacer just added after time, size and link (0 to 2). It takes the spare
        // height, which keeps the three labels together at the top.
        details->setStretch(3, 1);
        row->addLayout(details);
        row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        group->addLayout(row);
        return group;
    }

    /// The upper half; FileRenameDialog::addRenameForm adds the rest to verticalLayout.
    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("CaseClashFilenameDialog"));
        dialog->resize(451, 349);
        // Passing the dialog installs this as its top-level layout, so whatever is added to it
        // later becomes a child of the dialog.
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

        descriptionLabel = makeLabel(dialog, QStringLiteral("descriptionLabel"));
        descriptionLabel->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        descriptionLabel->setWordWrap(true);
        explanationLabel = makeLabel(dialog, QStringLiteral("explanationLabel"));
        explanationLabel->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
        verticalLayout->addWidget(descriptionLabel);
        verticalLayout->addWidget(explanationLabel);

        horizontalLayout = new QHBoxLayout;
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->addLayout(makeGroup(dialog, QStringLiteral("local"), QStringLiteral("label_2"), label_2,
                                              localVersionFilename, localVersionButton, localVersionMtime, localVersionSize,
                                              localVersionLink));
        horizontalLayout->addLayout(makeGroup(dialog, QStringLiteral("remote"), QStringLiteral("label_5"), label_5,
                                              remoteVersionFilename, remoteVersionButton, remoteVersionMtime, remoteVersionSize,
                                              remoteVersionLink));
        verticalLayout->addLayout(horizontalLayout);

        // Inside this struct the bare name means the struct itself. The full qualification reaches
        // the dialog class, whose tr() supplies the translation context.
        dialog->setWindowTitle(::Vyn::CaseClashFilenameDialog::tr("Case Clash Conflict"));
        label_2->setText(::Vyn::CaseClashFilenameDialog::tr("Existing file"));
        label_5->setText(::Vyn::CaseClashFilenameDialog::tr("Case clashing file"));
    }
};
} // namespace Ui

// The base class is built before the members, and the account parameter may be empty after the
// move into it. The solver therefore gets its account from this->account(). The folder is
// dereferenced here already and must not be null.
CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, Folder *folder, const QString &filePath,
                                                 const QString &conflictFilePath, QWidget *parent)
    : FileRenameDialog(std::move(account), folder, filePath, parent)
    , _ui(std::make_unique<Ui::CaseClashFilenameDialog>())
    , _conflictSolver(filePath, conflictFilePath, folder->remotePath(), folder->path(), this->account(), &folder->journalDb())
{
    _ui->setupUi(this);
    // Needs the layout that setupUi() has just created, as the form is appended below the upper
    // half.
    addRenameForm(_ui->verticalLayout, tr("Please enter a new name for the clashing file:"));

    _ui->descriptionLabel->setText(
        tr("The file \"%1\" could not be synced because of a case clash conflict with an existing file on this system.").arg(originalFileName()));
    // Names that differ only in letter case clash only on a file system that ignores case (most
    // file systems here tell them apart): the one the folder is on is named, not the system.
    const QString fileSystem = FileSystem::fileSystemType(folder->path());
    _ui->explanationLabel->setText(fileSystem.isEmpty()
            ? tr("The file system of this folder does not support equal file names with only letter casing differences.")
            : tr("The file system of this folder (%1) does not support equal file names with only letter casing differences.")
                  .arg(fileSystem));

    // Stays empty when no other spelling is found; the left group then has no name or time to
    // show.
    const QString existingFile = caseClashConflictFile(filePath);
    updateFileWidgetGroup(existingFile, tr("Open existing file"), _ui->localVersionFilename, _ui->localVersionLink,
                          _ui->localVersionMtime, _ui->localVersionSize, _ui->localVersionButton);
    updateFileWidgetGroup(conflictFilePath, tr("Open clashing file"), _ui->remoteVersionFilename, _ui->remoteVersionLink,
                          _ui->remoteVersionMtime, _ui->remoteVersionSize, _ui->remoteVersionButton);
    // Must follow the call above, which put the name of the conflict file into this label. The
    // user sees the clashing name from filePath, while link, time, size and button still refer to
    // conflictFilePath.
    _ui->remoteVersionFilename->setText(QFileInfo(filePath).fileName());

    adjustSize();

    // Both lambdas capture their path by value, since they run long after the constructor's locals
    // and parameters are gone.
    connect(_ui->localVersionButton, &QToolButton::clicked, this,
            [existingFile] { QDesktopServices::openUrl(QUrl::fromLocalFile(existingFile)); });
    connect(_ui->remoteVersionButton, &QToolButton::clicked, this,
            [conflictFilePath] { QDesktopServices::openUrl(QUrl::fromLocalFile(conflictFilePath)); });

    connect(&_conflictSolver, &CaseClashConflictSolver::errorStringChanged, this,
            [this] { _errorLabel->setText(_conflictSolver.errorString()); });
    connect(&_conflictSolver, &CaseClashConflictSolver::allowedToRenameChanged, this, [this] {
        // The signal may come more than once, so an earlier No button goes first; otherwise a
        // second refusal would add another one. removeButton() only detaches the button, hence the
        // separate deleteLater().
        if (auto *noButton = _buttonBox->button(QDialogButtonBox::No)) {
            _buttonBox->removeButton(noButton);
            noButton->deleteLater();
        }
        if (_conflictSolver.allowedToRename()) {
            enableEditing();
        } else {
            _buttonBox->addButton(QDialogButtonBox::No);
        }
    });
    connect(&_conflictSolver, &CaseClashConflictSolver::failed, this,
            [this] { _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false); });
    connect(&_conflictSolver, &CaseClashConflictSolver::done, this, [this] {
        // The two parts are joined without a separator, which relies on the folder's path ending
        // in a slash. Listeners get the new path before the dialog closes.
        Q_EMIT successfulRename(this->folder()->remotePathTrailingSlash() + newFilename());
        // The qualified call runs QDialog's own accept() and passes by any override, so closing
        // can't set off another rename.
        QDialog::accept();
    });

    // Comes last so that the handlers above are connected before the solver can report its answer.
    checkIfAllowedToRename();
}

// Defined here because the unique_ptr needs the complete Ui struct to delete it, and that struct
// exists only in this source file.
CaseClashFilenameDialog::~CaseClashFilenameDialog() = default;

void CaseClashFilenameDialog::checkIfAllowedToRename()
{
    _conflictSolver.checkIfAllowedToRename();
}

// The new name must have been stored before this call, because it is read back through
// newFilename(). Success or failure arrives later through the solver's done and failed signals.
void CaseClashFilenameDialog::startRename()
{
    _conflictSolver.solveConflict(newFilename());
}

QPushButton *CaseClashFilenameDialog::addUseInvalidNameButton()
{
    // The button starts without text. With ActionRole, a click neither accepts nor rejects the
    // dialog by itself.
    return _buttonBox->addButton(QString(), QDialogButtonBox::ActionRole);
}

void CaseClashFilenameDialog::useInvalidName()
{
    const QString typed = _filenameLineEdit->text();
    // A refused name leaves the dialog open with the offending characters listed, separated by
    // spaces, and nothing is sent to the solver.
    if (!isValidNewName(typed, originalFileName(), refused())) {
        _errorLabel->setText(
            tr("Filename contains illegal characters: %1").arg(illegalCharactersIn(typed, refused()).join(QLatin1Char(' '))));
        return;
    }
    // Has to precede startRename(), which takes the name from there and not from the line edit.
    setNewFilename(typed);
    startRename();
}

QString CaseClashFilenameDialog::caseClashConflictFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    const QString fileName = info.fileName();
    const bool isDir = FileSystem::isDir(info.absoluteFilePath());

    QDirIterator it(info.absolutePath(), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        qCDebug(lcCaseClashConflictFialog) << entry;
        const QFileInfo entryInfo = it.fileInfo();
        // A file is never matched with a directory, whereas a directory may match an entry of
        // either kind.
        if (entryInfo.isDir() && !isDir) {
            continue;
        }
        const QString entryName = entryInfo.fileName();
        // The first comparison finds the same name in any spelling, the second leaves out the
        // exact one. For "Readme.txt", an entry "README.txt" gives 0 and then non-zero and is
        // returned with its path; "Readme.txt" itself gives 0 twice and is passed over.
        if (entryName.compare(fileName, Qt::CaseInsensitive) == 0 && entryName.compare(fileName, Qt::CaseSensitive) != 0) {
            return entry;
        }
    }
    return {};
}

void CaseClashFilenameDialog::updateFileWidgetGroup(const QString &filePath, const QString &linkTextTemplate,
                                                    QLabel *filenameLabel, QLabel *linkLabel, QLabel *mtimeLabel,
                                                    QLabel *sizeLabel, QToolButton *button) const
{
    // For a path that doesn't exist the time becomes an empty text and the size 0; nothing here
    // fails.
    const QFileInfo info(filePath);
    const QString filename = info.fileName();
    const QString lastModified = info.lastModified().toString(Qt::TextDate);
    // The size is scaled in steps of 1024 and given two decimals: 1536 bytes read as "1.50 KiB" in
    // an English locale.
    const QString fileSize = locale().formattedDataSize(info.size(), 2);
    const QString fileUrl = QUrl::fromLocalFile(filePath).toString();
    // The URL is escaped because it lands inside an HTML attribute. Both values go into one arg()
    // call, which replaces the markers in a single pass; with chained calls, a "%25" in the URL
    // could be taken for a marker.
    const QString linkText = QStringLiteral("<a href=\"%1\">%2</a>").arg(Utility::escape(fileUrl), linkTextTemplate);
    // The parameter hides the method of the same name, hence the qualification. The type comes
    // from the dialog's own file path and from its extension alone, without reading the file, so
    // both groups get the same icon.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(FileRenameDialog::filePath(), QMimeDatabase::MatchExtension);

    qCDebug(lcCaseClashConflictFialog) << filePath << (info.exists() ? "true" : "false") << filename << lastModified
                                        << fileSize << fileUrl << linkText << mime.name();

    filenameLabel->setText(filename);
    mtimeLabel->setText(lastModified);
    sizeLabel->setText(fileSize);
    linkLabel->setText(linkText);
    // Icon themes may lack an icon for the type; the fallback is a generic file image from Qt's
    // built-in resources, so the button isn't left blank.
    if (QIcon::hasThemeIcon(mime.iconName())) {
        button->setIcon(QIcon::fromTheme(mime.iconName()));
    } else {
        button->setIcon(QIcon(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png")));
    }
}

} // namespace Vyn
