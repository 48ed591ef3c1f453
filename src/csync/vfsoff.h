/*
 * Answers every virtual-files question with a constant, ignores the paths it is given and keeps no
 * state, so callers can use the same interface whether or not placeholders exist.
 */
#pragma once

#include "vfs.h"

namespace Vyn {

/// The plug-in of folders without virtual files: every file is local.
class VfsOff : public Vfs
{
    Q_OBJECT
public:
    explicit VfsOff(QObject *parent = nullptr);
    ~VfsOff() override;

    [[nodiscard]] Mode mode() const override { return Off; }
    [[nodiscard]] QString fileSuffix() const override { return {}; }
    void stop() override { }
    void unregisterFolder() override { }
    [[nodiscard]] bool socketApiPinStateActionsShown() const override { return false; }
    [[nodiscard]] bool isHydrating() const override { return false; }
    // Success without touching the file: there is no placeholder whose metadata could need
    // refreshing.
    Result<void> updateMetadata(const QString &, const SyncFileItem &) override { return {}; }
    [[nodiscard]] bool isDehydratedPlaceholder(const QString &) override { return false; }
    // Reports success though nothing is stored: pinState() goes on answering AlwaysLocal, whatever
    // state was passed here.
    [[nodiscard]] bool setItemPinState(const QString &, PinState) override { return true; }
    [[nodiscard]] std::optional<PinState> pinState(const QString &) override { return PinState::AlwaysLocal; }
    [[nodiscard]] AvailabilityResult availability(const QString &) override { return VfsItemAvailability::AlwaysLocal; }

public Q_SLOTS:
    void fileStatusChanged(const QString &, Vyn::SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &) override { }
};

} // namespace Vyn
