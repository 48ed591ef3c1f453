#pragma once

#include "vfs.h"

namespace Vyn {

/**
 * Virtual files as small placeholder files named after the server file plus a suffix.
 * Hydration is done by the sync run, which replaces the placeholder with the real file.
 */
class VfsSuffix : public Vfs
{
    Q_OBJECT
public:
    explicit VfsSuffix(QObject *parent = nullptr);
    ~VfsSuffix() override;

    static QString suffix();

    [[nodiscard]] Mode mode() const override { return WithSuffix; }
    [[nodiscard]] QString fileSuffix() const override { return suffix(); }
    void stop() override { }
    void unregisterFolder() override { }
    [[nodiscard]] bool socketApiPinStateActionsShown() const override { return true; }
    [[nodiscard]] bool isHydrating() const override { return false; }
    Result<void> updateMetadata(const QString &filePath, const SyncFileItem &item) override;
    [[nodiscard]] bool isDehydratedPlaceholder(const QString &filePath) override;
    [[nodiscard]] bool setItemPinState(const QString &folderPath, PinState state) override;
    [[nodiscard]] std::optional<PinState> pinState(const QString &folderPath) override;
    [[nodiscard]] AvailabilityResult availability(const QString &folderPath) override;

public Q_SLOTS:
    void fileStatusChanged(const QString &, Vyn::SyncFileStatus) override { }

protected:
    void startImpl(const VfsSetupParams &params) override;
};

} // namespace Vyn
