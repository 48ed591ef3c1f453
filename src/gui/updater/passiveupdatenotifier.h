#pragma once

#include "quupdater.h"

namespace Vyn {

/// Announces a newer version and points to its web page; never downloads anything.
class PassiveUpdateNotifier : public QUUpdater
{
    Q_OBJECT
public:
    explicit PassiveUpdateNotifier(const QUrl &url);

    bool handleStartup() override { return false; }

protected:
    void versionInfoArrived(const UpdateInfo &info) override;
};

} // namespace Vyn
