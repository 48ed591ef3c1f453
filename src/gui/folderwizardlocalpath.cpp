/*
 * Lets the user pick the local folder to sync and has FolderMan judge it. The first visit opens
 * the folder chooser by itself. The choice lands in the read-only line edit, which doubles as the
 * wizard field "sourceFolder", and completeChanged() then makes the wizard call isComplete(),
 * where the check runs and the warning label is updated.
 */
#include "folderwizardlocalpath.h"

#include "folderman.h"
#include "csync/utility.h"
#include "libsync/creds/abstractcredentials.h"
#include "libsync/account.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace Vyn {

FolderWizardLocalPath::FolderWizardLocalPath(const AccountPtr &account)
    : _account(account)
{
    setObjectName(QStringLiteral("FolderWizardSourcePage"));
    resize(423, 174);
    setWindowTitle(tr("Form"));
    auto *gridLayout_2 = new QGridLayout(this);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    auto *groupBox = new QGroupBox(tr("Pick a local folder on your computer to sync"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    auto *gridLayout = new QGridLayout(groupBox);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    auto *horizontalLayout_2 = new QHBoxLayout;
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    _localFolderLineEdit = new QLineEdit(groupBox);
    _localFolderLineEdit->setObjectName(QStringLiteral("localFolderLineEdit"));
    _localFolderLineEdit->setReadOnly(true);
    horizontalLayout_2->addWidget(_localFolderLineEdit);
    _localFolderChooseBtn = new QPushButton(tr("&Choose …"), groupBox);
    _localFolderChooseBtn->setObjectName(QStringLiteral("localFolderChooseBtn"));
    horizontalLayout_2->addWidget(_localFolderChooseBtn);
    gridLayout->addLayout(horizontalLayout_2, 0, 0);
    gridLayout_2->addWidget(groupBox, 0, 0);
    _warnLabel = new QLabel(this);
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setFrameShape(QFrame::StyledPanel);
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->setMargin(3);
    gridLayout_2->addWidget(_warnLabel, 1, 0);
    gridLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);

    // The asterisk marks the field as mandatory for QWizard and is not part of its name: other
    // pages read it as "sourceFolder".
    registerField(QStringLiteral("sourceFolder*"), _localFolderLineEdit);
    connect(_localFolderChooseBtn, &QAbstractButton::clicked, this, &FolderWizardLocalPath::slotChooseLocalFolder);
    _localFolderChooseBtn->setToolTip(tr("Click to select a local folder to sync."));
    _localFolderLineEdit->setToolTip(tr("Enter the path to the local folder."));
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->hide();
    applyWarningColors(_warnLabel);
}

void FolderWizardLocalPath::initializePage()
{
    _warnLabel->hide();
    // Started from the event loop, so that the wizard can finish switching to this page before the
    // modal chooser blocks.
    if (_firstSelectionPending)
        QTimer::singleShot(0, this, &FolderWizardLocalPath::slotChooseLocalFolder);
}

void FolderWizardLocalPath::cleanupPage()
{
    _warnLabel->hide();
}

// Besides answering the wizard, this refreshes the warning label, so it has a visible effect
// although it is const. Only an empty message counts as acceptable; the result code is not
// consulted.
bool FolderWizardLocalPath::isComplete() const
{
    QUrl serverUrl = _account->url();
    if (_account->credentials())
        serverUrl.setUserName(_account->credentials()->user(), QUrl::DecodedMode);
    // The line edit shows native separators, so they are turned back first: on Windows "C:\Sync"
    // is checked as "C:/Sync".
    const auto [result, message] = FolderMan::instance()->checkPathValidityForNewFolder(
        QDir::fromNativeSeparators(_localFolderLineEdit->text()), serverUrl);
    const bool isOk = message.isEmpty();
    _warnLabel->setWordWrap(true);
    if (isOk) {
        _warnLabel->hide();
        _warnLabel->clear();
    } else {
        _warnLabel->show();
        _warnLabel->setText(formatWarnings({message}));
    }
    return isOk;
}

void FolderWizardLocalPath::slotChooseLocalFolder()
{
    const bool firstPending = _firstSelectionPending;
    const QString dir = _chooserAnswer
        ? _chooserAnswer()
        : QFileDialog::getExistingDirectory(this, tr("Select the source folder"), Utility::getRealHomeDirectory(),
                                            QFileDialog::ShowDirsOnly);
    // An empty string means the chooser was cancelled. Before any folder was chosen this closes
    // the whole wizard through the signal; later on the earlier path simply stays.
    if (!dir.isEmpty()) {
        _localFolderLineEdit->setText(QDir::toNativeSeparators(dir));
        _firstSelectionPending = false;
    } else if (firstPending) {
        Q_EMIT initialFolderSelectionCanceled();
    }
    // Emitted after a cancel too, so that a path that was kept is checked again.
    Q_EMIT completeChanged();
}

void FolderWizardLocalPath::changeEvent(QEvent *event)
{
    reapplyWarningColors(event, _warnLabel);
    FormatWarningsWizardPage::changeEvent(event);
}

} // namespace Vyn
