#pragma once

#include <QDialog>

#include <memory>

namespace Vyn {

namespace Ui {
struct VfsDownloadErrorDialog;
}

/// Tells the user that a virtual file could not be downloaded; the error is behind "More details".
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT
public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);
    ~VfsDownloadErrorDialog() override;

private:
    std::unique_ptr<Ui::VfsDownloadErrorDialog> _ui;
};

} // namespace Vyn
