#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

namespace Vyn {

/**
 * Collects the account set-up options of the command line ("--userid", "--apppassword",
 * "--serverurl", "--localdirpath", "--remotedirpath", "--isvfsenabled") and starts the set-up
 * of that account without any window.
 *
 * One instance per process; destroy() forgets it, so that the next instance() starts empty.
 */
class AccountSetupCommandLineManager : public QObject
{
    Q_OBJECT
public:
    static AccountSetupCommandLineManager *instance();
    /// Deletes the instance later and forgets it.
    static void destroy();

    /**
     * Takes @p option and its value, the word after @p it. True when the option was one of the
     * set-up options and had a value (then @p it stands on the value). False for any other
     * option (@p errorMessage untouched) and for a missing value (@p errorMessage set).
     */
    [[nodiscard]] bool parseCommandlineOption(const QString &option, QStringList::const_iterator &it,
        QStringList::const_iterator end, QString *errorMessage);

    /// True when a user id and a valid server URL were given.
    [[nodiscard]] bool isCommandLineParsed() const;
    [[nodiscard]] bool isVfsEnabled() const { return _isVfsEnabled; }

public Q_SLOTS:
    /// Starts the set-up when the command line is complete; false when it did not start or
    /// already failed. The stored values are cleared in any case.
    bool setupAccountFromCommandLine();

private:
    explicit AccountSetupCommandLineManager(QObject *parent = nullptr);
    void reset();

    static QPointer<AccountSetupCommandLineManager> _instance;

    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _remoteDirPath;
    QString _localDirPath;
    bool _isVfsEnabled = false;
};

} // namespace Vyn
