#pragma once

#include <QDialog>

#include <memory>

class QAbstractButton;

namespace Vyn {

namespace Ui {
struct IgnoreListEditor;
}

/**
 * The editor of the client-wide ignore list: the user's exclude patterns below three journal
 * patterns that cannot be edited, a way back to the system's patterns, and the client-wide
 * "Sync hidden files" switch. Nothing is written before OK.
 */
class IgnoreListEditor : public QDialog
{
    Q_OBJECT
public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);
    ~IgnoreListEditor() override;

    /// Appends the journal patterns as read-only rows.
    void setupTableReadOnlyItems();
    /// Whether the switch asks sync folders to leave hidden files alone.
    [[nodiscard]] bool ignoreHiddenFiles() const;

private Q_SLOTS:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    std::unique_ptr<Ui::IgnoreListEditor> _ui;
};

} // namespace Vyn
