/*
 * Lets Qt paint the item first, then strokes the cell's right and bottom edges over it, so
 * neighbouring cells share a single line.
 */
#include "ui/GridLines.h"

#include <QPainter>

void GridLinesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    // The pen set below must not carry over into whatever is painted next.
    painter->save();
    painter->setPen(option.palette.color(QPalette::Midlight).darker(115));
    const QRect& cell = option.rect;
    painter->drawLine(cell.topRight(), cell.bottomRight());
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->restore();
}
