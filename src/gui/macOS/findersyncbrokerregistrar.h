#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Vyn::Mac {

/**
 * The application's handle on the broker's login item: reads its state, registers it, restarts
 * it, and names each state for the logs. It keeps nothing; every call asks the system afresh.
 * An item the user switched off stays off: that is the user's decision.
 */
class FinderSyncBrokerRegistrar
{
public:
    enum class Status { NotRegistered = 0, Enabled = 1, RequiresApproval = 2, NotFound = 3 };

    /// Where the broker's program is and what it is started with (the program beside this one,
    /// serving the broker's service name, unless set otherwise).
    static void setBrokerProgram(const QString &program, const QStringList &arguments);

    [[nodiscard]] static Status status();
    /// Registers the item unless it is enabled or switched off, and reports the state then.
    static Status ensureRegistered();
    /// Restarts the item unless it is switched off; @p callback runs once, on the main thread
    /// (at once, on the calling thread, for an item switched off).
    static void reregisterAsync(const std::function<void(Status)> &callback);
    static void openLoginItemsSettings();
    [[nodiscard]] static QString describe(Status status);
};

} // namespace Vyn::Mac
