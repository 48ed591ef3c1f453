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

private:
    explicit FileProviderSettingsController(QObject *parent = nullptr);
};

} // namespace Vyn::Mac
