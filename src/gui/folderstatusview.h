#pragma once

#include <QTreeView>

namespace Vyn {

/// The tree of an account's sync folders: as tall as its visible rows, and only the add-folder
/// button of the add-folder row reacts to the mouse.
class FolderStatusView : public QTreeView
{
    Q_OBJECT
public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QRect visualRect(const QModelIndex &index) const override;
    [[nodiscard]] QModelIndex indexAt(const QPoint &point) const override;

    /// The total height of the visible rows below @p parent.
    [[nodiscard]] int visibleRowsHeight(const QModelIndex &parent) const;
};

} // namespace Vyn
