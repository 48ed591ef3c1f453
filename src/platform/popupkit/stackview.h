#pragma once

#include "geometry.h"
#include "view.h"

#include <QList>

class QVBoxLayout;

namespace Vyn::PopupKit {

/**
 * A vertical stack of views, top to bottom in the order they were added, with a spacing between
 * them (0 at first). Its fitting size is what its views need: the widest one and their heights
 * added up.
 */
class StackView : public View
{
    Q_OBJECT
public:
    explicit StackView(QWidget *parent = nullptr);

    /// Appends a view; the stack becomes its parent.
    void addArrangedSubview(QWidget *view);
    /// Takes a view out of the stack's order; it stays a child until it is removed from it.
    void removeArrangedSubview(QWidget *view);
    [[nodiscard]] QList<QWidget *> arrangedSubviews() const;

    void setSpacing(double spacing);
    [[nodiscard]] double spacing() const;
    [[nodiscard]] Size fittingSize() const;

private:
    QVBoxLayout *_layout;
};

} // namespace Vyn::PopupKit
