/*
 * Settles a conflict by moving or deleting files on disk, working from two stored paths that must
 * be set before exec() is called. exec() picks one operation and returns its result, and false may
 * mean a missing path or file, a refused confirmation or a failed file operation. Only failed
 * moves open an error box. Consent to delete everything is kept in the object, so it carries over
 * to later calls on the same solver.
 */
#include "conflictsolver.h"

#include "guiutility.h"

#include "csync/filesystem.h"
#include "csync/utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>

namespace Vyn {

namespace {
Q_LOGGING_CATEGORY(lcConflict, "holvane.gui.conflictsolver", QtInfoMsg)

/// @p basePath with "_%1" before the extension of its last path component.
QString numberedPattern(const QString &basePath)
{
    const qsizetype slash = basePath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = basePath.lastIndexOf(QLatin1Char('.'));
    // Covers a name without a dot as well as a dot that belongs to a folder: for "/a.b/readme" the
    // slash is at 4 and the dot at 2, so the suffix goes at the end. "/d/a.tar.gz" splits at its
    // last dot and gives "/d/a.tar_%1.gz".
    if (dot <= slash) {
        return basePath + QStringLiteral("_%1");
    }
    return basePath.left(dot) + QStringLiteral("_%1") + basePath.mid(dot);
}
} // namespace

// The widget is both the QObject parent, which deletes the solver along with itself, and the
// parent of the message boxes.
ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    // An unchanged value emits nothing. Otherwise the value is stored before the signal, so a slot
    // that reads the property back sees the new one.
    if (_localVersionFilename == localVersionFilename) {
        return;
    }
    _localVersionFilename = localVersionFilename;
    Q_EMIT localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename) {
        return;
    }
    _remoteVersionFilename = remoteVersionFilename;
    Q_EMIT remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution) {
        return;
    }
    _isBulkSolution = isBulkSolution;
    Q_EMIT isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested) {
        return;
    }
    _yesToAllRequested = yesToAllRequested;
    Q_EMIT yesToAllRequestedChanged();
}

bool ConflictSolver::exec(Solution solution)
{
    switch (solution) {
    case KeepBothVersions:
        return renameLocalVersion();
    case KeepRemoteVersion:
        return deleteLocalVersion();
    // Leaves the switch to reach the overwrite below, which replaces the server's file with the
    // local copy.
    case KeepLocalVersion:
        break;
    }
    return overwriteRemoteVersion();
}

void ConflictSolver::showMoveError(const QString &error)
{
    qCWarning(lcConflict) << "Rename error:" << error;
    Utility::showPlainTextWarning(_parentWidget, tr("Error"), tr("Moving file failed:\n\n%1").arg(error));
}

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty()) {
        return false;
    }
    // Only the local copy has to exist, since it is the source of the move; the remote path just
    // has to be non-empty.
    if (!FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error)) {
        return true;
    }
    showMoveError(error);
    return false;
}

bool ConflictSolver::deleteLocalVersion()
{
    if (_localVersionFilename.isEmpty()) {
        return false;
    }
    const QFileInfo info(_localVersionFilename);
    if (!FileSystem::fileExists(_localVersionFilename, info)) {
        return false;
    }
    // Asked before the parent folder's permissions are touched, so a refusal changes nothing on
    // disk.
    if (!confirmDeletion()) {
        return false;
    }
    // A named object, so it lives until the function returns and spans both removal branches
    // below.
    const FileSystem::FilePermissionsRestore parentPermissions(info.absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    if (info.isDir()) {
        return FileSystem::removeRecursively(_localVersionFilename);
    }
    return FileSystem::remove(_localVersionFilename);
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    const QString basePath = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(_localVersionFilename.toUtf8()));
    if (basePath.isEmpty()) {
        // Not a conflict copy: there is no name to number, so nothing is moved.
        qCWarning(lcConflict) << "No base name for the conflict copy" << _localVersionFilename;
        return false;
    }

    const QString pattern = numberedPattern(basePath);
    QString target;
    // Takes the first free number: if "report_1.txt" exists and "report_2.txt" does not, the copy
    // becomes "report_2.txt". The search matters because the move below is the same replacing call
    // that overwriteRemoteVersion() uses.
    for (int number = 1;; ++number) {
        target = pattern.arg(number);
        if (!FileSystem::fileExists(target)) {
            break;
        }
    }

    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, target, &error)) {
        return true;
    }
    showMoveError(error);
    return false;
}

bool ConflictSolver::confirmDeletion()
{
    if (_yesToAllRequested) {
        return true;
    }

    const QFileInfo info(_localVersionFilename);
    const QString message = FileSystem::isDir(_localVersionFilename)
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(Utility::escape(info.dir().dirName()))
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(Utility::escape(info.fileName()));

    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (_isBulkSolution) {
        buttons |= QMessageBox::YesToAll;
    }
    const auto answer = QMessageBox::question(_parentWidget, tr("Confirm deletion"), message, buttons, QMessageBox::NoButton);
    // Stored through the setter so that listeners are notified; the next deletion on this solver
    // then returns true at the top without asking. Apart from this answer, only Yes permits the
    // deletion.
    if (answer == QMessageBox::YesToAll) {
        setYesToAllRequested(true);
        return true;
    }
    return answer == QMessageBox::Yes;
}

} // namespace Vyn
