#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace Vyn {

/**
 * Resolves one conflict on the local disk: the file under the conflicted name holds the
 * server's version, the conflict copy beside it the local one. The next sync run carries the
 * outcome to the server.
 */
class ConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString localVersionFilename READ localVersionFilename WRITE setLocalVersionFilename NOTIFY localVersionFilenameChanged)
    Q_PROPERTY(QString remoteVersionFilename READ remoteVersionFilename WRITE setRemoteVersionFilename NOTIFY remoteVersionFilenameChanged)
    Q_PROPERTY(bool isBulkSolution READ isBulkSolution WRITE setIsBulkSolution NOTIFY isBulkSolutionChanged)
    Q_PROPERTY(bool yesToAllRequested READ yesToAllRequested WRITE setYesToAllRequested NOTIFY yesToAllRequestedChanged)
public:
    enum Solution {
        KeepLocalVersion = 0,
        KeepRemoteVersion = 1,
        KeepBothVersions = 2,
    };
    Q_ENUM(Solution)

    explicit ConflictSolver(QWidget *parent = nullptr);

    /// Absolute path of the local version (the conflict copy).
    [[nodiscard]] QString localVersionFilename() const { return _localVersionFilename; }
    /// Absolute path of the server version (the file under the conflicted name).
    [[nodiscard]] QString remoteVersionFilename() const { return _remoteVersionFilename; }
    [[nodiscard]] bool isBulkSolution() const { return _isBulkSolution; }
    [[nodiscard]] bool yesToAllRequested() const { return _yesToAllRequested; }

    /// Carries out @p solution; true on success.
    bool exec(Solution solution);

public Q_SLOTS:
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void setIsBulkSolution(bool isBulkSolution);
    void setYesToAllRequested(bool yesToAllRequested);

Q_SIGNALS:
    void localVersionFilenameChanged();
    void remoteVersionFilenameChanged();
    void isBulkSolutionChanged();
    void yesToAllRequestedChanged();

private:
    bool overwriteRemoteVersion();
    bool deleteLocalVersion();
    bool renameLocalVersion();
    bool confirmDeletion();
    void showMoveError(const QString &error);

    QWidget *_parentWidget;
    QString _localVersionFilename;
    QString _remoteVersionFilename;
    bool _isBulkSolution = false;
    bool _yesToAllRequested = false;
};

} // namespace Vyn
