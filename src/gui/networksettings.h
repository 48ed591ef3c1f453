#pragma once

#include "libsync/accountfwd.h"

#include <QWidget>

#include <memory>

namespace Vyn {

namespace Ui {
struct NetworkSettings;
}

/**
 * One account's proxy and bandwidth limits. Every change is written to the account and saved at
 * once; a proxy change tests the connection again, a limit change reaches running syncs.
 */
class NetworkSettings : public QWidget
{
    Q_OBJECT
public:
    explicit NetworkSettings(const AccountPtr &account, QWidget *parent = nullptr);
    ~NetworkSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

public Q_SLOTS:
    void saveProxySettings();
    void saveBWLimitSettings();
    void checkEmptyProxyHost();
    void checkAccountLocalhost();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadProxySettings();
    void loadBWLimitSettings();

    std::unique_ptr<Ui::NetworkSettings> _ui;
    AccountPtr _account;
};

} // namespace Vyn
