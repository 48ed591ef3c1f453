#pragma once

#include <QDialog>

#include <memory>

namespace Vyn {

namespace Ui {
struct LegalNotice;
}

/// The maker's copyright lines, the licence of the application and the theme's about details.
class LegalNotice : public QDialog
{
    Q_OBJECT
public:
    explicit LegalNotice(QWidget *parent = nullptr);
    ~LegalNotice() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    std::unique_ptr<Ui::LegalNotice> _ui;
};

} // namespace Vyn
