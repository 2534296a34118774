#include "ui/ResultList.h"

#include <QtWidgets/private/qtreeview_p.h>

// Rows appended to a laid-out flat list of rows of one height get their
// layout entries added; anything else is laid out by QTreeView as ever. Qt
// exports no type information for its private classes, which the sanitizer's
// check of dynamic types would need.
__attribute__((no_sanitize("vptr"))) void TResultList::rowsInserted(const QModelIndex& parent,
                                                                    int start, int end) {
    auto* d = static_cast<QTreeViewPrivate*>(QObjectPrivate::get(this));
    const bool appended = !parent.isValid() && !d->delayedPendingLayout && start > 0 &&
                          start == d->viewItems.size() && end == model()->rowCount() - 1;
    if (!appended || !uniformRowHeights() || !d->hiddenIndexes.isEmpty() ||
        !d->spanningIndexes.isEmpty()) {
        QTreeWidget::rowsInserted(parent, start, end);
        return;
    }
    d->viewItems.last().hasMoreSiblings = true;
    for (int row = start; row <= end; ++row) {
        QTreeViewItem item;
        item.index = model()->index(row, 0);
        item.hasChildren = d->hasVisibleChildren(item.index);
        item.hasMoreSiblings = row < end;
        d->viewItems.append(item);
    }
    QAbstractItemView::rowsInserted(parent, start, end);
    updateGeometries();
    // Only the last old row, whose sibling flag changed, and the new ones
    // are drawn afresh: rows appended below the shown ones change nothing
    // but the scroll bar.
    const int top = d->coordinateForItem(start - 1);
    if (d->defaultItemHeight <= 0)
        viewport()->update();
    else if (top < viewport()->height())
        viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
}
