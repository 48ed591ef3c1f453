#pragma once

#include <QObject>

namespace Vyn::Mac {

/**
 * The File Provider mode settings: whether the mode is on and which accounts are served by a File
 * Provider domain instead of classic sync folders.
 */
class FileProviderSettingsController : public QObject
{
    Q_OBJECT
public:
    /// The singleton; the first call creates it without a parent.
    static FileProviderSettingsController *instance();

    /// Whether the account with this user id at host (with port) is served by a File Provider
    /// domain: true when it has a domain identifier.
    [[nodiscard]] bool vfsEnabledForAccount(const QString &userIdAtHost) const;

    /// The application-wide File Provider mode as stored in the settings file.
    [[nodiscard]] bool fileProviderModeEnabled() const;
    /// Stores the mode and applies it to every account. Enabling is refused where the system
    /// offers no File Provider domains; a request during a running operation is ignored.
    void setFileProviderModeEnabled(bool enabled);
    /// Whether a set-up, clean-up, reset or reconciliation of the domains runs.
    [[nodiscard]] bool isOperationInProgress() const { return _operationInProgress; }

Q_SIGNALS:
    /// The mode was set, also when it did not change.
    void fileProviderModeEnabledChanged(bool enabled);
    /// Applying the mode to every account has ended.
    void fileProviderModeApplyFinished(bool success, const QStringList &messages);
    void vfsEnabledForAccountChanged(const QString &userIdAtHost);
    void operationInProgressChanged();

private:
    explicit FileProviderSettingsController(QObject *parent = nullptr);

    bool _operationInProgress = false;
};

} // namespace Vyn::Mac
