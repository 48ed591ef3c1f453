#pragma once

#include <QWidget>

#include <memory>

namespace Vyn {

namespace Ui {
struct IgnoreListTableWidget;
}

/**
 * The editable table of exclude patterns shared by the ignore-list dialogs. It reads an exclude
 * file into rows (pattern, allow deletion), lets the user add, edit, remove and mark patterns, and
 * writes the editable rows back; after writing, every sync folder discovers the server side again
 * on its next run and is queued.
 *
 * Exclude file format: UTF-8, one entry per line ended by a line feed; "]" in front marks an entry
 * whose matches may be deleted; "#" starts a comment; a pattern that begins with "#" is written with
 * a backslash in front.
 */
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT
public:
    enum Column { PatternColumn = 0, DeletableColumn = 1 };

    explicit IgnoreListTableWidget(QWidget *parent = nullptr);
    ~IgnoreListTableWidget() override;

    /// Appends one row and returns its index. A read-only row is greyed out and never written.
    int addPattern(const QString &pattern, bool deletable, bool readOnly);
    /// Appends a row for every entry of the file; an unreadable file adds nothing.
    void readIgnoreFile(const QString &file, bool readOnly);

public Q_SLOTS:
    void slotRemoveAllItems();
    /// Writes the editable rows to @p file, replacing it in one step, then queues every sync folder
    /// for a run with a full remote discovery.
    void slotWriteIgnoreFile(const QString &file);
    void slotItemSelectionChanged();
    void slotRemoveCurrentItem();
    void slotAddPattern();

private:
    std::unique_ptr<Ui::IgnoreListTableWidget> _ui;
};

} // namespace Vyn
