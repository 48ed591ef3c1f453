/*
 * Builds a non-modal dialog whose widgets act on two places: the persistent setting in ConfigFile
 * and the running Logger. The check box starts from the stored setting, and
 * togglePermanentLogging() writes it back before it changes the logger. The window geometry is
 * restored at the end of the constructor and saved on each close event.
 */
#include "logbrowser.h"

#include "guiutility.h"

#include "libsync/configfile.h"
#include "libsync/logger.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Vyn {

namespace {

QLabel *explanationLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    return label;
}

} // namespace

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto *layout = new QVBoxLayout;

    auto *explanation = explanationLabel(
        tr("The client can write debug logs to a temporary folder. These logs are very helpful for diagnosing problems.\n"
           "Since log files can get large, the client will start a new one for each sync run and compress older ones. It will "
           "also delete log files after a couple of hours to avoid consuming too much disk space.\n"
           "If enabled, logs will be written to %1")
            .arg(Logger::instance()->temporaryFolderLogDirPath()));
    explanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(explanation);

    auto *enableLoggingButton = new QCheckBox(tr("Enable logging to temporary folder"));
    // Set before the connect below, so that showing the stored choice does not itself run
    // togglePermanentLogging() and touch the logger.
    enableLoggingButton->setChecked(ConfigFile().automaticLogDir());
    connect(enableLoggingButton, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    layout->addWidget(enableLoggingButton);

    auto *persistenceLabel = explanationLabel(
        tr("This setting persists across client restarts.\n"
           "Note that using any logging command line options will override this setting."));
    layout->addWidget(persistenceLabel);

    auto *openFolderButton = new QPushButton(tr("Open folder"));
    connect(openFolderButton, &QPushButton::clicked, this, [] {
        const QString path = Logger::instance()->temporaryFolderLogDirPath();
        // The folder may not exist yet, so it is made first; if that fails, nothing is opened.
        if (!Logger::instance()->makeTemporaryFolderLogDir())
            return;
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    });
    layout->addWidget(openFolderButton);

    layout->addStretch(0);

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Close);
    // Close is the only button, so any click in the box may close the dialog.
    connect(buttonBox, &QDialogButtonBox::clicked, this, &QWidget::close);
    layout->addWidget(buttonBox);

    setLayout(layout);
    setModal(false);

    // The action has no menu entry; addAction() ties it to the dialog, so that F12 closes the
    // window while it is active.
    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::Key_F12));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);

    Utility::restoreGeometry(this);
}

LogBrowser::~LogBrowser() = default;

void LogBrowser::togglePermanentLogging(bool enabled)
{
    ConfigFile().setAutomaticLogDir(enabled);
    Logger *logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
        return;
    }
    // A logger that already writes to a file is left alone, and then only the stored setting
    // changes. Otherwise the folder is set up before the logger is told to enter its first file.
    if (!logger->isLoggingToFile()) {
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile(QStringLiteral("holvane.log"), Logger::MainLog);
    }
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    Utility::saveGeometry(this);
    QDialog::closeEvent(event);
}

} // namespace Vyn
