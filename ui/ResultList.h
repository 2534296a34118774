#pragma once

// The result table's list: a QTreeWidget whose rows, appended at the end of
// a flat list, are laid out on their own. QTreeView lays out every row again
// at each insertion, which makes the 100,000th row cost a hundred times the
// first; here it costs what a row at the top does, and it repaints only
// what it changed.

#include <QTreeWidget>

class TResultList : public QTreeWidget {
    Q_OBJECT

public:
    using QTreeWidget::QTreeWidget;

protected:
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
};
