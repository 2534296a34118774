// The monitor window's "Path" pane on the lab's traced path: the selected
// host's hops live, one round a cycle, and a log line where a hop is
// answered by a router it was not answered by before.

#include "tests/ui/monitor/MonitorTestSupport.h"

#include "tests/lab/Lab.h"
#include "tests/lab/Topology.h"
#include "ui/monitor/MonitorWindow.h"
#include "ui/monitor/PathPane.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>

#include <memory>

namespace monitortest {
namespace {

namespace path = lab::address::path;
using monitor::MonitorWindow;

class PathPaneLabTest : public testing::Test {
protected:
    void SetUp() override { TARNWICK_REQUIRE_LAB(); }
    void TearDown() override {
        window.reset();
        QSettings().remove("Monitor");
    }

    QString Cell(int row, int column) const {
        QTableWidgetItem* item = window->MonitorPath->PathTable->item(row, column);
        return item ? item->text() : QString();
    }

    std::unique_ptr<MonitorWindow> window;
};

TEST_F(PathPaneLabTest, TheSelectedHostsPathIsTracedLive) {
    monitor::SaveSettings({100, 500, 56, 3, {}});
    window = std::make_unique<MonitorWindow>(QStringList{path::kHop1, path::kFar});
    window->show();
    ASSERT_TRUE(window->Running()) << window->MonitorLog->toPlainText().toStdString();
    QTableWidget* table = window->MonitorPath->PathTable;
    EXPECT_EQ(table->rowCount(), 0);

    window->MonitorTable->selectRow(1);
    ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == 5 && Cell(4, 4).toInt() >= 10; }))
        << table->rowCount();
    EXPECT_EQ(window->MonitorPath->PathTitle->text(),
              QStringLiteral("Path to %1 (%1)").arg(path::kFar));
    EXPECT_EQ(Cell(0, 1), path::kHop1);
    EXPECT_EQ(Cell(0, 2), "hop1.lab");
    EXPECT_EQ(Cell(1, 1), "no answer");
    EXPECT_EQ(Cell(1, 3), "");
    EXPECT_EQ(Cell(4, 1), path::kFar);
    EXPECT_EQ(Cell(4, 10), "destination");
    EXPECT_TRUE(WaitUntil([&] { return Cell(2, 1).contains('\n'); }))
        << "both routers at the split";
    // The second router at the split is one it had not seen at that hop.
    EXPECT_TRUE(window->MonitorLog->toPlainText().contains(
        QStringLiteral("Path to %1: hop 3 now answered by ").arg(path::kFar)))
        << window->MonitorLog->toPlainText().toStdString();

    // Another host, another path; its figures start afresh.
    window->MonitorTable->selectRow(0);
    ASSERT_TRUE(WaitUntil([&] { return table->rowCount() == 1 && Cell(0, 10) == "destination"; }));
    EXPECT_LE(Cell(0, 4).toInt(), 30);

    // Stopped, the last figures stay.
    window->Stop();
    EXPECT_EQ(table->rowCount(), 1);
}

} // namespace
} // namespace monitortest
