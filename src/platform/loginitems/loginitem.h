#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Vyn::Platform {

/**
 * A helper program that runs while the user is logged in, kept as a desktop entry named by its
 * identifier in the XDG autostart folder. Registering writes the entry and starts the program;
 * unregistering removes the entry and stops the program. The user switches an item off in the
 * desktop's start-up settings (the entry then says Hidden=true or X-GNOME-Autostart-enabled=false),
 * and only the user switches it back on: nothing here rewrites such an entry.
 */
class LoginItem
{
public:
    /// Numbered as the platform's login-item states.
    enum Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };
    /// The error code of registering an item that is registered already.
    static constexpr int alreadyRegistered = 12;

    explicit LoginItem(const QString &identifier);

    /// What the item @p identifier runs: set once by whoever ships the item. An item without a
    /// program, or whose program is not an executable file, is unknown to the system.
    static void setProgram(const QString &identifier, const QString &program, const QStringList &arguments = {});

    [[nodiscard]] Status status() const;
    /// Writes the entry and starts the program. False with the error's code and description when
    /// it fails (alreadyRegistered when the entry exists).
    bool registerItem(int *errorCode, QString *errorDescription) const;
    /// Removes the entry and stops the program, on a worker thread; @p completion runs there with
    /// an error description, empty on success.
    void unregisterAsync(const std::function<void(const QString &error)> &completion) const;
    /// Opens the autostart folder, where the user switches items on and off.
    static void openSettings();

    [[nodiscard]] QString desktopEntryPath() const;

private:
    QString _identifier;
};

} // namespace Vyn::Platform
