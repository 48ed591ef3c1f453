/*
 * Runs a real Apache as a child process and reports its address once it accepts connections.
 * start() repeats startOnce(), which writes the user file and configuration into the temporary
 * folder, launches the server and polls its port. The temporary folder lives as long as the
 * object, so served files survive a stop and a new start, while the process and base address are
 * dropped by stop(). When run as root, files added after the start need a call to adopt() before
 * the workers own them.
 */
#include "apachedav.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString apacheModules = QStringLiteral("/usr/lib/apache2/modules");

/// A port on loopback that nothing listens on right now.
quint16 freeLoopbackPort()
{
    // Port 0 lets the system choose. The probe closes on return, which frees the port for Apache.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

/// The user and group Apache's workers take when it is started as root: "nobody"'s.
bool nobody(uid_t *uid, gid_t *gid)
{
    // The entry lies in storage owned by the C library that a later lookup may overwrite, so the
    // two numbers are copied out.
    const passwd *entry = ::getpwnam("nobody");
    if (!entry)
        return false;
    *uid = entry->pw_uid;
    *gid = entry->pw_gid;
    return true;
}

} // namespace

QString ApacheDav::davPath(const QString &user)
{
    return QStringLiteral("/remote.php/dav/files/") + user;
}

ApacheDav::~ApacheDav()
{
    stop();
}

// Each attempt runs the whole setup again with a newly chosen port, and errorString() keeps the
// message of the last failure.
bool ApacheDav::start(const QString &user, const QString &password)
{
    // Another process may take the port between our look and Apache's bind: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(user, password))
            return true;
    }
    return false;
}

bool ApacheDav::startOnce(const QString &user, const QString &password)
{
    // Ends a server left from an earlier start, so that two never share the PID file and lock
    // database.
    stop();
    const QString program = QStandardPaths::findExecutable(QStringLiteral("apache2"), {QStringLiteral("/usr/sbin")});
    const QString htpasswd = QStandardPaths::findExecutable(QStringLiteral("htpasswd"));
    if (program.isEmpty() || htpasswd.isEmpty() || !QFile::exists(apacheModules + QStringLiteral("/mod_dav_fs.so"))) {
        m_error = QStringLiteral("Apache (apache2, apache2-utils) is not installed");
        return false;
    }
    if (!m_config.isValid()) {
        m_error = QStringLiteral("no temporary folder for Apache's configuration");
        return false;
    }
    const QString dir = m_config.path();
    QDir().mkpath(dir + QStringLiteral("/logs"));
    QDir().mkpath(dir + QStringLiteral("/lock"));
    QDir().mkpath(folder());

    // The password goes in on standard input, not on a command line others can read.
    QProcess users;
    // With -i the password is read from standard input, and -c creates the file anew, so a
    // repeated attempt leaves one entry and not two.
    users.start(htpasswd, {QStringLiteral("-i"), QStringLiteral("-c"), dir + QStringLiteral("/users"), user});
    users.write(password.toUtf8() + '\n');
    // The end of input tells htpasswd that the password is complete.
    users.closeWriteChannel();
    if (!users.waitForFinished(10000) || users.exitCode() != 0) {
        m_error = QStringLiteral("htpasswd failed: ") + QString::fromUtf8(users.readAllStandardError());
        return false;
    }

    QString identity;
    // Only root can change the workers' identity. For other users the text stays empty and Apache
    // runs as whoever started the test.
    if (::geteuid() == 0) {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!nobody(&uid, &gid)) {
            m_error = QStringLiteral("no user \"nobody\" for Apache's workers");
            return false;
        }
        // Apache takes a number after "#", so uid 65534 gives "User #65534".
        identity = QStringLiteral("User #%1\nGroup #%2\n").arg(uid).arg(gid);
        // The workers find their way to the served folder and the lock database.
        ::chmod(QFile::encodeName(dir).constData(), 0711);
        // A worker creates the lock database, so it must own this folder. The folder above only
        // has to be passable, hence mode 0711 in place of the 0700 of a QTemporaryDir.
        if (::chown(QFile::encodeName(dir + QStringLiteral("/lock")).constData(), uid, gid) != 0) {
            m_error = QStringLiteral("cannot hand the lock folder to \"nobody\"");
            return false;
        }
        // Covers files placed in the served folder before the start.
        adopt();
    }

    // Choosing the port this late keeps the time short in which another process can take it.
    const quint16 port = freeLoopbackPort();
    const QStringList modules{QStringLiteral("mpm_event"), QStringLiteral("authn_core"), QStringLiteral("authn_file"),
                              QStringLiteral("authz_core"), QStringLiteral("authz_user"), QStringLiteral("auth_basic"),
                              QStringLiteral("alias"),     QStringLiteral("dav"),        QStringLiteral("dav_fs")};
    QString config;
    config += QStringLiteral("ServerRoot \"%1\"\nDefaultRuntimeDir \"%1/logs\"\nPidFile \"%1/logs/httpd.pid\"\n").arg(dir);
    config += QStringLiteral("Listen 127.0.0.1:%1\nServerName 127.0.0.1\n").arg(port);
    // The entry "alias" becomes "LoadModule alias_module /usr/lib/apache2/modules/mod_alias.so".
    for (const QString &module : modules)
        config += QStringLiteral("LoadModule %1_module %2/mod_%1.so\n").arg(module, apacheModules);
    config += identity;
    // Debian's defaults for connections and the event MPM's threads.
    config += QStringLiteral("Timeout 300\nKeepAlive On\nMaxKeepAliveRequests 100\nKeepAliveTimeout 5\n"
                             "ThreadsPerChild 25\nMaxRequestWorkers 150\n");
    config += QStringLiteral("ErrorLog \"%1/logs/error.log\"\nLogLevel warn\nDavLockDB \"%1/lock/davlock\"\n").arg(dir);
    // The three texts are filled in by one arg() call, so a percent sign inside one of them is not
    // taken for a placeholder.
    config += QStringLiteral("Alias %1 \"%2\"\n<Directory \"%2\">\n  Dav On\n  AuthType Basic\n  AuthName \"bench\"\n"
                             "  AuthUserFile \"%3/users\"\n  Require valid-user\n</Directory>\n")
                  .arg(davPath(user), folder(), dir);
    QFile file(dir + QStringLiteral("/httpd.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write Apache's configuration");
        return false;
    }
    // Flushes the text to disk, since Apache opens the file by name.
    file.close();

    // One process in the foreground (-X): it ends with the benchmark, and its CPU time is one
    // process's. Its event MPM serves the connections on threads as usual.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(program, {QStringLiteral("-f"), file.fileName(), QStringLiteral("-X")});
    if (!m_process->waitForStarted()) {
        m_error = QStringLiteral("cannot start %1").arg(program);
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // A started process has not necessarily bound its port yet, so an accepted connection is the
    // sign of readiness. The base address is set only then.
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200)) {
            m_baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
            return true;
        }
        QThread::msleep(50);
    }
    QFile log(dir + QStringLiteral("/logs/error.log"));
    m_error = QStringLiteral("Apache did not come up: ")
        + (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).trimmed() : QString());
    stop();
    return false;
}

void ApacheDav::adopt()
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (::geteuid() != 0 || !m_config.isValid() || !nobody(&uid, &gid))
        return;
    // lchown() changes a symbolic link itself and leaves its target alone.
    const auto hand = [uid, gid](const QString &path) {
        if (::lchown(QFile::encodeName(path).constData(), uid, gid) != 0)
            qWarning("Cannot hand %s to nobody", qPrintable(path));
    };
    // The iterator yields only what lies inside the folder, so the folder itself is handed over
    // first. Hidden and system entries are included so that dot files and dangling links change
    // owner too.
    hand(folder());
    QDirIterator it(folder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        hand(it.next());
}

void ApacheDav::stop()
{
    if (!m_process)
        return;
    // Asks politely first, so that Apache can shut down in order, and kills it after ten seconds.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_baseUrl.clear();
}
