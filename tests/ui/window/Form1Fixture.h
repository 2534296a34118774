#pragma once

// What the main window's tests share: a fresh window with the program-wide
// values as the program starts, its panes read back as lines and rows, and
// the modal windows a run shows answered.

#include "tests/support/Clicks.h"
#include "tests/support/Events.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/QtPrinting.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStringList>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

namespace windowtest {

inline QStringList Lines(const QPlainTextEdit* memo) {
    const QString text = memo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Each row as its four cells; a row with another number of cells shows so.
inline std::vector<QStringList> Rows(const QTreeWidget* list) {
    std::vector<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        QStringList cells;
        for (int column = 0; column < item->columnCount(); ++column)
            cells << item->text(column);
        rows.push_back(cells);
    }
    return rows;
}

// A line matches a pattern in which "#" stands for a decimal number.
inline bool LineMatches(const QString& line, const QString& pattern) {
    QString expression = QRegularExpression::escape(pattern);
    expression.replace(QStringLiteral("\\#"), QStringLiteral("[0-9]+"));
    return QRegularExpression(QRegularExpression::anchoredPattern(expression))
        .match(line)
        .hasMatch();
}

inline void ExpectLines(const QStringList& lines, const QStringList& patterns) {
    EXPECT_EQ(lines.size(), patterns.size()) << lines.join(QLatin1Char('\n')).toStdString();
    for (qsizetype i = 0; i < std::min(lines.size(), patterns.size()); ++i)
        EXPECT_TRUE(LineMatches(lines[i], patterns[i]))
            << "line " << i << ": \"" << lines[i].toStdString() << "\" against \""
            << patterns[i].toStdString() << "\"";
}

using support::Click;
using support::RunEventsUntil;

class Form1Test : public testing::Test {
protected:
    void SetUp() override {
        ReplyHandled = false;
        NextHostIndex = 0;
        MissedTicks = 0;
        form = std::make_unique<TForm1>();
    }

    // Tests that tick by hand keep the timer's own ticks away; the timer
    // still reads as enabled or disabled.
    void TickByHand() { blocker = std::make_unique<QSignalBlocker>(form->Timer2); }

    // One tick and, as behind a blocking call, the exchange it started.
    void Tick() {
        form->Timer2Timer(form->Timer2);
        Settle();
    }

    // Ping Single Host and its exchange.
    void PingSingleHost() {
        form->Button5Click(form->Button5);
        Settle();
    }

    // Lets the event loop run until Ping1 has nothing in flight.
    void Settle() {
        RunEventsUntil([this] { return !form->Ping1->Busy(); });
    }

    QStringList Activity() const { return Lines(form->Memo1); }
    std::vector<QStringList> Results() const { return Rows(form->ListView1); }

    std::unique_ptr<TForm1> form;
    std::unique_ptr<QSignalBlocker> blocker;
};

} // namespace windowtest
