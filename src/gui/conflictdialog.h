/*
 * Declares a dialog that stores the base file name itself and exposes a local and a remote file
 * name for the two versions of the conflict. The form object is owned through a unique_ptr, while
 * the solver is held by plain pointer.
 */
#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QToolButton;

namespace Vyn {

class ConflictSolver;

namespace Ui {
struct ConflictDialog;
}

/// Shows both versions of one conflicted file and lets the user keep one or both.
class ConflictDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    // Must be defined where Ui::ConflictDialog is a complete type, because the unique_ptr member
    // cannot delete a type that is only forward declared.
    ~ConflictDialog() override;

    [[nodiscard]] QString baseFilename() const { return _baseFilename; }
    [[nodiscard]] QString localVersionFilename() const;
    [[nodiscard]] QString remoteVersionFilename() const;

public Q_SLOTS:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);

    void accept() override;

private:
    void forceHeaderFont();
    void updateWidgets();
    void updateButtonStates();
    void updateGroup(const QString &filename, const QString &linkText, QLabel *linkLabel, QLabel *mtimeLabel,
                     QLabel *sizeLabel, QToolButton *button) const;

    QString _baseFilename;
    std::unique_ptr<Ui::ConflictDialog> _ui;
    ConflictSolver *_solver;
};

} // namespace Vyn
