#pragma once

// Draws the cell borders of a report view, which Qt's item views leave out.

#include <QStyledItemDelegate>

class GridLinesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
