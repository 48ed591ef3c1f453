/*
 * Arranges widgets through a QVBoxLayout that is also the sole record of their order. The fitting
 * size is computed from the views' own hints instead of the layout, so it needs no layout pass
 * first.
 */
#include "stackview.h"

#include <QVBoxLayout>

#include <cmath>

namespace Vyn::PopupKit {

StackView::StackView(QWidget *parent)
    : View(parent)
    , _layout(new QVBoxLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
}

void StackView::addArrangedSubview(QWidget *view)
{
    if (!view)
        return;
    _layout->addWidget(view, 0, Qt::AlignLeft | Qt::AlignTop);
    // A child added to a parent that is already visible stays hidden until it is shown.
    view->show();
}

void StackView::removeArrangedSubview(QWidget *view)
{
    _layout->removeWidget(view);
}

QList<QWidget *> StackView::arrangedSubviews() const
{
    QList<QWidget *> views;
    for (int i = 0; i < _layout->count(); ++i) {
        if (QWidget *view = _layout->itemAt(i)->widget())
            views.append(view);
    }
    return views;
}

void StackView::setSpacing(double spacing)
{
    _layout->setSpacing(int(std::lround(spacing)));
}

double StackView::spacing() const
{
    return _layout->spacing();
}

Size StackView::fittingSize() const
{
    double width = 0;
    double height = 0;
    const auto views = arrangedSubviews();
    for (const QWidget *view : views) {
        // The maximum is applied last and wins over the hint. A hint of 20 with a minimum of 30
        // counts as 30.
        const QSize hint = view->sizeHint().expandedTo(view->minimumSize()).boundedTo(view->maximumSize());
        width = std::max(width, double(hint.width()));
        height += hint.height();
    }
    // Three views 20 high with a spacing of 4 need 60 + 2 * 4 = 68.
    if (views.size() > 1)
        height += spacing() * double(views.size() - 1);
    return Size{width, height};
}

} // namespace Vyn::PopupKit
