#pragma once

#include "frameworkupdater.h"

#include <memory>

namespace Vyn {

namespace Platform {
class StandardUpdaterController;
} // namespace Platform

class HVFrameworkUpdaterDelegate;

/// The framework objects of a FrameworkUpdater.
class FrameworkUpdater::FrameworkInterface
{
public:
    explicit FrameworkInterface(FrameworkUpdater *owner);
    ~FrameworkInterface();

    /// Records a report of the framework on the owning updater.
    void setStatus(State state, const QString &text);

    std::unique_ptr<Platform::StandardUpdaterController> controller;
    std::unique_ptr<HVFrameworkUpdaterDelegate> delegate;
    FrameworkUpdater *q;
};

} // namespace Vyn
