/*
 * Registers programs to start at login by writing desktop entries to the user's autostart folder,
 * and starts or stops the program along with that. setProgram() has to fill the process-wide table
 * first, because the other operations look the program up there by identifier. The entry file is
 * the record of registration. A pid file in the socket directory ties a started process to its
 * item, so that registering again does not start it twice and unregistering can stop it.
 */
#include "loginitem.h"

#include "xpc/xpcpeercheck.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <csignal>
#include <sys/types.h>

namespace Vyn::Platform {

static Q_LOGGING_CATEGORY(lcLoginItem, "holvane.platform.loginitems", QtInfoMsg)

namespace {
struct LoginItemProgram
{
    QString program;
    QStringList arguments;
};

struct LoginItemPrograms
{
    QMutex mutex;
    QHash<QString, LoginItemProgram> programs;
};
Q_GLOBAL_STATIC(LoginItemPrograms, loginItemPrograms)

LoginItemProgram loginItemProgram(const QString &identifier)
{
    // An unknown identifier yields a default entry with an empty program, which
    // loginItemProgramExists() rejects. Returning a copy lets callers go on without the lock.
    QMutexLocker lock(&loginItemPrograms->mutex);
    return loginItemPrograms->programs.value(identifier);
}

bool loginItemProgramExists(const LoginItemProgram &program)
{
    const QFileInfo info(program.program);
    return !program.program.isEmpty() && info.isFile() && info.isExecutable();
}

// One argument of an Exec line, quoted as the desktop entry format asks.
QString loginItemExecQuoted(const QString &argument)
{
    QString quoted = argument;
    // The backslash has to come first: if it were replaced after the quote, the backslash just
    // added before the quote would be doubled.
    for (const QChar special : {QLatin1Char('\\'), QLatin1Char('"'), QLatin1Char('`'), QLatin1Char('$')})
        quoted.replace(special, QStringLiteral("\\") + special);
    // A percent sign starts a field code in an Exec line, so 50% is written as 50%%.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString loginItemPidFile(const QString &identifier)
{
    const QString directory = XpcPeerCheck::socketDirectory();
    return directory.isEmpty() ? QString() : directory + QLatin1Char('/') + identifier + QStringLiteral(".pid");
}

// The process the item started, when it still runs its program.
qint64 loginItemRunningPid(const QString &identifier, const QString &program)
{
    QFile file(loginItemPidFile(identifier));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 pid = file.readAll().trimmed().toLongLong();
    if (pid <= 0)
        return 0;
    // The exe link names the resolved file, so the program's path is made canonical before
    // comparing. The link reads empty when the process is gone, and the pid then counts as not
    // running.
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return !executable.isEmpty() && executable == QFileInfo(program).canonicalFilePath() ? pid : 0;
}
} // namespace

LoginItem::LoginItem(const QString &identifier)
    : _identifier(identifier)
{
}

void LoginItem::setProgram(const QString &identifier, const QString &program, const QStringList &arguments)
{
    QMutexLocker lock(&loginItemPrograms->mutex);
    loginItemPrograms->programs.insert(identifier, {program, arguments});
}

QString LoginItem::desktopEntryPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") + _identifier
        + QStringLiteral(".desktop");
}

LoginItem::Status LoginItem::status() const
{
    const QString entry = desktopEntryPath();
    if (QFileInfo::exists(entry)) {
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup(QStringLiteral("Desktop Entry"));
        // A switched-off entry is noticed before the program is looked up, so it yields
        // RequiresApproval even when the program is missing.
        if (desktop.value(QStringLiteral("Hidden")).toString() == QLatin1String("true")
            || desktop.value(QStringLiteral("X-GNOME-Autostart-enabled")).toString() == QLatin1String("false"))
            return RequiresApproval;
    }
    if (!loginItemProgramExists(loginItemProgram(_identifier)))
        return NotFound;
    return QFileInfo::exists(entry) ? Enabled : NotRegistered;
}

bool LoginItem::registerItem(int *errorCode, QString *errorDescription) const
{
    const LoginItemProgram program = loginItemProgram(_identifier);
    if (!loginItemProgramExists(program)) {
        *errorCode = NotFound;
        *errorDescription = QStringLiteral("The program of the login item %1 is missing.").arg(_identifier);
        return false;
    }
    const QString entry = desktopEntryPath();
    // An existing entry blocks registration even when status() reports it as RequiresApproval, so
    // registering does not switch a disabled item on again.
    if (QFileInfo::exists(entry)) {
        *errorCode = alreadyRegistered;
        *errorDescription = QStringLiteral("The login item %1 is registered already.").arg(_identifier);
        return false;
    }
    QStringList exec{loginItemExecQuoted(program.program)};
    for (const QString &argument : program.arguments)
        exec.append(loginItemExecQuoted(argument));
    QDir().mkpath(QFileInfo(entry).path());
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed write leaves no
    // partial entry behind.
    QSaveFile file(entry);
    if (!file.open(QIODevice::WriteOnly)) {
        *errorCode = 1;
        *errorDescription = file.errorString();
        return false;
    }
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n")
                   .arg(_identifier, exec.join(QLatin1Char(' ')))
                   .toUtf8());
    if (!file.commit()) {
        *errorCode = 1;
        *errorDescription = file.errorString();
        return false;
    }
    // The entry is in place from here on, so a program that fails to start is only logged and the
    // result stays true. A process still running from an earlier registration is kept.
    if (loginItemRunningPid(_identifier, program.program) == 0) {
        qint64 pid = 0;
        if (!QProcess::startDetached(program.program, program.arguments, QDir::homePath(), &pid)) {
            qCWarning(lcLoginItem) << "Could not start the login item" << _identifier;
        } else if (QSaveFile pidFile(loginItemPidFile(_identifier)); pidFile.open(QIODevice::WriteOnly)) {
            pidFile.write(QByteArray::number(pid));
            pidFile.commit();
        }
    }
    return true;
}

void LoginItem::unregisterAsync(const std::function<void(const QString &error)> &completion) const
{
    // The values are copied because the LoginItem may be gone when the task runs. The completion
    // is called on the pool thread, with an empty text on success.
    const QString identifier = _identifier;
    const QString entry = desktopEntryPath();
    const QString program = loginItemProgram(identifier).program;
    QThreadPool::globalInstance()->start([identifier, entry, program, completion] {
        QString error;
        if (!QFileInfo::exists(entry))
            error = QStringLiteral("The login item %1 is not registered.").arg(identifier);
        else if (!QFile::remove(entry))
            error = QStringLiteral("The entry of the login item %1 cannot be removed.").arg(identifier);
        // Only a process that still runs the item's program is stopped: a pid may have been reused.
        if (const qint64 pid = loginItemRunningPid(identifier, program)) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            // Waits up to 100 times 20 ms, about two seconds, for the process to end after
            // SIGTERM. SIGKILL follows only if the pid still runs the item's program.
            for (int i = 0; i < 100 && loginItemRunningPid(identifier, program); ++i)
                QThread::msleep(20);
            if (loginItemRunningPid(identifier, program))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        QFile::remove(loginItemPidFile(identifier));
        completion(error);
    });
}

void LoginItem::openSettings()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
    // The folder may not exist before the first registration, so it is created before it is
    // opened.
    QDir().mkpath(folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace Vyn::Platform
