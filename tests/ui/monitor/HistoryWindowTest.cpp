// The monitor window's history file, over loopback in a network of the
// test's own: hosts keep their samples across a restart, keyed by the host
// as written, and only the chart's hosts are held in memory.

#include "tests/store/StoreFixture.h"
#include "tests/ui/monitor/MonitorTestSupport.h"

#include "ui/monitor/HistoryRecording.h"
#include "ui/monitor/MonitorWindow.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>

namespace monitortest {
namespace {

using monitor::MonitorWindow;

int RowOf(const MonitorWindow& window, const QString& host) {
    for (int row = 0; row < window.Model()->rowCount(); ++row)
        if (window.Model()->HostAt(row) == host)
            return row;
    return -1;
}

size_t InMemory(const MonitorWindow& window, const QString& host) {
    const monitor::SampleRing* ring =
        window.HostHistory().Of(window.Model()->IdAt(RowOf(window, host)));
    return ring ? ring->Size() : 0;
}

int64_t Stored(const QString& host) {
    return storetest::Count(monitor::DefaultHistoryPath().toStdString(),
                            "SELECT count(*) FROM samples WHERE host = '" + host.toStdString() +
                                "'");
}

TEST(HistoryWindowTest, HostsKeepTheirSamplesAcrossARestartAndOnlyTheChartsAreInMemory) {
    QSettings().remove("Monitor");
    std::filesystem::remove(monitor::DefaultHistoryPath().toStdString());
    {
        MonitorWindow window({"127.0.0.1", "127.0.0.2"});
        ASSERT_TRUE(window.MonitorRecordHistory->isChecked());
        window.MonitorInterval->setValue(100);
        window.MonitorStop->click();
        window.MonitorStart->click();
        window.MonitorTable->selectRow(0);
        ASSERT_TRUE(WaitUntil([&] { return InMemory(window, "127.0.0.1") >= 10; }));
        // The unselected host is recorded, not held.
        EXPECT_EQ(window.HostHistory().Of(window.Model()->IdAt(RowOf(window, "127.0.0.2"))),
                  nullptr);
    }
    int64_t kept = Stored("127.0.0.2");
    EXPECT_GE(kept, 5);
    EXPECT_GE(Stored("127.0.0.1"), 10);

    // In another order the ids differ; the names find the samples.
    MonitorWindow window({"127.0.0.3", "127.0.0.2"});
    window.MonitorStop->click();
    window.MonitorTable->selectRow(RowOf(window, "127.0.0.2"));
    EXPECT_TRUE(WaitUntil([&] { return int64_t(InMemory(window, "127.0.0.2")) >= kept; }));
}

TEST(HistoryWindowTest, RecordHistoryOffWritesNothing) {
    QSettings().remove("Monitor");
    std::string path = monitor::DefaultHistoryPath().toStdString();
    std::filesystem::remove(path);
    {
        MonitorWindow window({"127.0.0.1"});
        window.MonitorRecordHistory->setChecked(false);
        window.MonitorInterval->setValue(100);
        window.MonitorStop->click();
        window.MonitorStart->click();
        ASSERT_TRUE(WaitUntil([&] { return InMemory(window, "127.0.0.1") >= 5; }));
    }
    // Whatever the first moments wrote, nothing came after the switch.
    int64_t before = std::filesystem::exists(path) ? Stored("127.0.0.1") : 0;
    EXPECT_LE(before, 0);
    MonitorWindow window({"127.0.0.1"});
    EXPECT_FALSE(window.MonitorRecordHistory->isChecked()) << "a setting kept across a restart";
}

} // namespace
} // namespace monitortest
