/*
 * Builds and runs the dialog that edits the ignore patterns and the hidden files setting. The
 * constructor creates the widgets, then fills the table with fixed patterns and the user's exclude
 * file, and sets the switch from FolderMan. The handler for accepted writes the table back to that
 * same file and passes the switch state to FolderMan; Cancel skips both. Restoring defaults
 * refills the table from the system exclude file, and the user's file receives that content only
 * once the dialog is accepted.
 */
#include "ignorelisteditor.h"

#include "folderman.h"
#include "ignorelisttablewidget.h"
#include "settingsswitch.h"
#include "libsync/configfile.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Vyn {

namespace Ui {

// Holds plain pointers into the widget tree. The widgets belong to their Qt parents, and through
// them to the dialog, so destroying this struct deletes none of them. The pointers are null until
// setupUi() has run.
struct IgnoreListEditor
{
    QVBoxLayout *dialogLayout = nullptr;
    QFrame *globalIgnoreSettingsPanel = nullptr;
    QVBoxLayout *globalIgnoreSettingsPanelLayout = nullptr;
    QLabel *globalIgnoreSettingsPanelTitle = nullptr;
    QWidget *globalIgnoreSettingsPanelContents = nullptr;
    QVBoxLayout *globalIgnoreSettingsLayout = nullptr;
    QHBoxLayout *syncHiddenFilesRow = nullptr;
    QLabel *syncHiddenFilesLabel = nullptr;
    SettingsSwitch *syncHiddenFilesCheckBox = nullptr;
    QFrame *ignoredPatternsPanel = nullptr;
    QVBoxLayout *ignoredPatternsPanelLayout = nullptr;
    QLabel *ignoredPatternsPanelTitle = nullptr;
    QWidget *ignoredPatternsPanelContents = nullptr;
    QVBoxLayout *ignoredPatternsLayout = nullptr;
    ::Vyn::IgnoreListTableWidget *ignoreTableWidget = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    static QLabel *panelTitle(QWidget *parent, const QString &name)
    {
        auto *label = new QLabel(parent);
        label->setObjectName(name);
        QFont font = label->font();
        font.setBold(true);
        font.setWeight(QFont::Bold);
        label->setFont(font);
        return label;
    }

    // The object name is what the dialog's style sheet selects on, so renaming a panel loses its
    // background and rounded corners. The frame shape is switched off because the style sheet sets
    // the border, and WA_StyledBackground lets it paint the background.
    static QFrame *panel(QWidget *parent, const QString &name, QSizePolicy policy)
    {
        auto *frame = new QFrame(parent);
        frame->setObjectName(name);
        frame->setFrameShape(QFrame::NoFrame);
        frame->setSizePolicy(policy);
        frame->setAutoFillBackground(true);
        frame->setAttribute(Qt::WA_StyledBackground, true);
        return frame;
    }

    void setupUi(QDialog *dialog)
    {
        dialog->resize(555, 609);
        dialogLayout = new QVBoxLayout(dialog);
        dialogLayout->setObjectName(QStringLiteral("dialogLayout"));

        globalIgnoreSettingsPanel = panel(dialog, QStringLiteral("globalIgnoreSettingsPanel"),
            QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum));
        globalIgnoreSettingsPanelLayout = new QVBoxLayout(globalIgnoreSettingsPanel);
        globalIgnoreSettingsPanelLayout->setObjectName(QStringLiteral("globalIgnoreSettingsPanelLayout"));
        globalIgnoreSettingsPanelTitle = panelTitle(globalIgnoreSettingsPanel, QStringLiteral("globalIgnoreSettingsPanelTitle"));
        globalIgnoreSettingsPanelLayout->addWidget(globalIgnoreSettingsPanelTitle);
        globalIgnoreSettingsPanelContents = new QWidget(globalIgnoreSettingsPanel);
        globalIgnoreSettingsPanelContents->setObjectName(QStringLiteral("globalIgnoreSettingsPanelContents"));
        globalIgnoreSettingsPanelContents->setContentsMargins(0, 0, 0, 0);
        globalIgnoreSettingsLayout = new QVBoxLayout(globalIgnoreSettingsPanelContents);
        globalIgnoreSettingsLayout->setObjectName(QStringLiteral("globalIgnoreSettingsLayout"));
        globalIgnoreSettingsLayout->setContentsMargins(0, 0, 0, 0);
        // Created without a parent; addLayout() below hands it to the surrounding layout, which
        // then owns it.
        syncHiddenFilesRow = new QHBoxLayout;
        syncHiddenFilesRow->setObjectName(QStringLiteral("syncHiddenFilesRow"));
        syncHiddenFilesLabel = new QLabel(globalIgnoreSettingsPanelContents);
        syncHiddenFilesLabel->setObjectName(QStringLiteral("syncHiddenFilesLabel"));
        syncHiddenFilesRow->addWidget(syncHiddenFilesLabel);
        // The expanding spacer takes the spare width, keeping the label at one end of the row and
        // the switch at the other.
        syncHiddenFilesRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        syncHiddenFilesCheckBox = new SettingsSwitch(globalIgnoreSettingsPanelContents);
        syncHiddenFilesCheckBox->setObjectName(QStringLiteral("syncHiddenFilesCheckBox"));
        syncHiddenFilesRow->addWidget(syncHiddenFilesCheckBox);
        syncHiddenFilesLabel->setBuddy(syncHiddenFilesCheckBox);
        globalIgnoreSettingsLayout->addLayout(syncHiddenFilesRow);
        globalIgnoreSettingsPanelLayout->addWidget(globalIgnoreSettingsPanelContents);
        dialogLayout->addWidget(globalIgnoreSettingsPanel);

        // Stretch 1 against the upper panel's 0 gives the extra height to the pattern list when
        // the dialog grows.
        QSizePolicy expanding(QSizePolicy::Preferred, QSizePolicy::Expanding);
        expanding.setVerticalStretch(1);
        ignoredPatternsPanel = panel(dialog, QStringLiteral("ignoredPatternsPanel"), expanding);
        ignoredPatternsPanelLayout = new QVBoxLayout(ignoredPatternsPanel);
        ignoredPatternsPanelLayout->setObjectName(QStringLiteral("ignoredPatternsPanelLayout"));
        ignoredPatternsPanelTitle = panelTitle(ignoredPatternsPanel, QStringLiteral("ignoredPatternsPanelTitle"));
        ignoredPatternsPanelLayout->addWidget(ignoredPatternsPanelTitle);
        ignoredPatternsPanelContents = new QWidget(ignoredPatternsPanel);
        ignoredPatternsPanelContents->setObjectName(QStringLiteral("ignoredPatternsPanelContents"));
        ignoredPatternsPanelContents->setSizePolicy(expanding);
        ignoredPatternsPanelContents->setContentsMargins(0, 0, 0, 0);
        ignoredPatternsLayout = new QVBoxLayout(ignoredPatternsPanelContents);
        ignoredPatternsLayout->setObjectName(QStringLiteral("ignoredPatternsLayout"));
        ignoredPatternsLayout->setContentsMargins(0, 0, 0, 0);
        ignoreTableWidget = new ::Vyn::IgnoreListTableWidget(ignoredPatternsPanelContents);
        ignoreTableWidget->setObjectName(QStringLiteral("ignoreTableWidget"));
        ignoredPatternsLayout->addWidget(ignoreTableWidget);
        ignoredPatternsPanelLayout->addWidget(ignoredPatternsPanelContents);
        dialogLayout->addWidget(ignoredPatternsPanel);

        // OK and Cancel reach the dialog through accepted and rejected. RestoreDefaults has the
        // reset role and triggers neither, so the constructor listens to clicked for it and the
        // dialog stays open.
        buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, dialog);
        buttonBox->setObjectName(QStringLiteral("buttonBox"));
        dialogLayout->addWidget(buttonBox);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

        using Owner = ::Vyn::IgnoreListEditor;
        // The alias names the dialog class, since inside this struct the bare name means the
        // struct itself. It makes the dialog class the translation context of these texts.
        dialog->setWindowTitle(Owner::tr("Ignored Files Editor"));
        globalIgnoreSettingsPanelTitle->setText(Owner::tr("Global Ignore Settings"));
        syncHiddenFilesLabel->setText(Owner::tr("Sync hidden files"));
        ignoredPatternsPanelTitle->setText(Owner::tr("Files Ignored by Patterns"));
    }
};

} // namespace Ui

IgnoreListEditor::IgnoreListEditor(QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::IgnoreListEditor>())
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Must come before the lines below, which use the widgets it creates.
    _ui->setupUi(this);
    setStyleSheet(QStringLiteral(
        "QFrame#globalIgnoreSettingsPanel, QFrame#ignoredPatternsPanel { background: palette(light); border: none; "
        "border-radius: 12px; margin: 0px; padding: 6px; }"
        "QWidget#globalIgnoreSettingsPanelContents, QWidget#ignoredPatternsPanelContents { background: transparent; }"));

    setupTableReadOnlyItems();
    const QString userExcludeFile = ConfigFile().excludeFile(ConfigFile::UserScope);
    _ui->ignoreTableWidget->readIgnoreFile(userExcludeFile, false);

    // The path is captured by value because the local variable is gone by the time the dialog is
    // accepted. The file written is therefore the one that was read at construction.
    connect(this, &QDialog::accepted, this, [this, userExcludeFile] {
        _ui->ignoreTableWidget->slotWriteIgnoreFile(userExcludeFile);
        FolderMan::instance()->setIgnoreHiddenFiles(ignoreHiddenFiles());
    });
    connect(_ui->buttonBox, &QDialogButtonBox::clicked, this, &IgnoreListEditor::slotRestoreDefaults);

    // The switch says "sync" while the setting says "ignore", so the value is inverted here and
    // again in ignoreHiddenFiles(): a setting of false shows as switched on.
    _ui->syncHiddenFilesCheckBox->setChecked(!FolderMan::instance()->ignoreHiddenFiles());
}

IgnoreListEditor::~IgnoreListEditor() = default;

// Adds the patterns that are set in code and do not depend on an exclude file, which is why the
// table gets them both at construction and after a reset. The trailing star also covers side files
// of a database: ".sync_ab.db-wal" matches ".sync_*.db*".
void IgnoreListEditor::setupTableReadOnlyItems()
{
    for (const char *pattern : {".csync_journal.db*", "._sync_*.db*", ".sync_*.db*"}) {
        _ui->ignoreTableWidget->addPattern(QString::fromLatin1(pattern), false, true);
    }
}

bool IgnoreListEditor::ignoreHiddenFiles() const
{
    return !_ui->syncHiddenFilesCheckBox->isChecked();
}

// Called for every button of the box, so the role check lets OK and Cancel pass without touching
// the table. For a reset the table is emptied first, so that the user's patterns do not mix with
// the defaults, and the fixed patterns are put back before the system file is read. The hidden
// files switch keeps its state.
void IgnoreListEditor::slotRestoreDefaults(QAbstractButton *button)
{
    if (_ui->buttonBox->buttonRole(button) != QDialogButtonBox::ResetRole)
        return;
    _ui->ignoreTableWidget->slotRemoveAllItems();
    setupTableReadOnlyItems();
    _ui->ignoreTableWidget->readIgnoreFile(ConfigFile().excludeFile(ConfigFile::SystemScope), false);
}

} // namespace Vyn
