// The monitor window's history file, over loopback in a network of the
// test's own: hosts keep their samples across a restart, keyed by the host
// as written, and only the chart's hosts are held in memory.

#include "tests/store/StoreFixture.h"
#include "tests/ui/monitor/MonitorTestSupport.h"

#include "ui/monitor/HistoryRecording.h"
#include "ui/monitor/MonitorWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QImage>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>

#include <cmath>
#include <random>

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

// The host's samples in the window's file; 0 while the file is still being
// made (polled while a window begins it).
int64_t Stored(const QString& host) {
    sqlite3* db = nullptr;
    int64_t count = 0;
    std::string sql = "SELECT count(*) FROM samples WHERE host = '" + host.toStdString() + "'";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(monitor::DefaultHistoryPath().toStdString().c_str(), &db,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 1000) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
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
    EXPECT_LE(Stored("127.0.0.1"), 0);
    MonitorWindow window({"127.0.0.1"});
    EXPECT_FALSE(window.MonitorRecordHistory->isChecked()) << "a setting kept across a restart";
}

TEST(HistoryWindowTest, ASecondWindowOnTheFileReadsItAndSaysSo) {
    QSettings().remove("Monitor");
    std::filesystem::remove(monitor::DefaultHistoryPath().toStdString());
    MonitorWindow first({"127.0.0.1"});
    first.MonitorInterval->setValue(100);
    first.MonitorStop->click();
    first.MonitorStart->click();
    ASSERT_TRUE(WaitUntil([&] { return Stored("127.0.0.1") >= 3; }));

    MonitorWindow second({"127.0.0.2"});
    ASSERT_TRUE(WaitUntil([&] {
        return second.MonitorLog->toPlainText().contains(
            "records into " + monitor::DefaultHistoryPath() +
            ": this one only reads it, and records once that one ends");
    }));
    // Its own host goes unrecorded while the first one records.
    WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(Stored("127.0.0.2"), 0);
    EXPECT_EQ(
        storetest::Query(monitor::DefaultHistoryPath().toStdString(), "PRAGMA integrity_check"),
        std::vector<std::string>{"ok"});
}

// A month of a host at a sample every 20 s: round trips about 20 ms that
// rise and fall with the day, 5 % lost, and an hour of 40 % loss each
// third day. Made through the recorder, so that its aggregates are the
// recorder's own.
void MakeLossyMonth(const std::string& path, const std::string& host, int64_t nowMs) {
    storetest::FakeClock clock;
    store::RecorderOptions options;
    options.period = std::chrono::hours(1);
    options.clock = clock.Function();
    store::Recorder recorder(path, options);
    std::mt19937 random(3);
    constexpr int64_t kStepMs = 20'000;
    int64_t first = nowMs - 31LL * 86'400'000;
    for (int64_t t = first; t < nowMs; t += kStepMs) {
        double hour = double(t % 86'400'000) / 3'600'000.0;
        bool burst = (t / 86'400'000) % 3 == 0 && hour >= 14 && hour < 15;
        double lossShare = burst ? 0.4 : 0.05;
        if (double(random() % 1000) < lossShare * 1000) {
            recorder.Add(host, storetest::Timeout(t, "127.0.0.9"));
            continue;
        }
        double rtt = 20'000 + 5'000 * std::sin(hour / 24 * 2 * M_PI) + double(random() % 4000);
        recorder.Add(host, storetest::Reply(t, int64_t(rtt), "127.0.0.9"));
    }
    clock.ms = nowMs;
    for (int round = 0; round < 200; ++round)
        recorder.Flush();
}

// Chooses the range and spins until the chart shows the file's answer for it.
bool ShowsLoaded(MonitorWindow& window, const QString& range) {
    auto before = window.MonitorChart->Stored();
    window.MonitorRange->setCurrentText(range);
    return WaitUntil([&] {
        auto view = window.MonitorChart->Stored();
        return view && view != before && !view->series.empty() &&
               (!view->series[0].samples.empty() || !view->series[0].buckets.empty());
    });
}

void Save(MonitorWindow& window, const char* name) {
    QByteArray folder = qgetenv("TARNWICK_CHART_SHOTS");
    if (!folder.isEmpty())
        window.grab().save(QString::fromUtf8(folder) + "/" + name);
}

TEST(HistoryWindowTest, EachRangeDrawsFromItsSourceAndADragGoesBackInTime) {
    QSettings().remove("Monitor");
    std::string path = monitor::DefaultHistoryPath().toStdString();
    std::filesystem::remove(path);
    int64_t now = QDateTime::currentMSecsSinceEpoch();
    MakeLossyMonth(path, "127.0.0.9", now);

    MonitorWindow window({"127.0.0.9"});
    window.resize(1000, 700);
    window.show();
    window.MonitorStop->click();
    window.MonitorTable->selectRow(0);
    struct Case {
        const char* range;
        bool samples;       // or aggregates
        size_t least, most; // rows of the host
    };
    const Case cases[] = {
        {"6 hours", true, 1000, 1081}, // a sample each 20 s
        {"Day", false, 1400, 1441},    // minutes
        {"Week", false, 10000, 10081}, // minutes
        {"Month", false, 700, 745},    // hours
        {"Year", false, 700, 745},     // hours: only a month was kept
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.range);
        ASSERT_TRUE(ShowsLoaded(window, test.range));
        const monitor::StoredSeries& series = window.MonitorChart->Stored()->series[0];
        size_t rows = test.samples ? series.samples.size() : series.buckets.size();
        EXPECT_GE(rows, test.least);
        EXPECT_LE(rows, test.most);
        EXPECT_EQ(series.samples.empty(), !test.samples);
        if (std::string(test.range) == "Day")
            Save(window, "monitor-history-day.png");
        if (std::string(test.range) == "Month")
            Save(window, "monitor-history-month.png");
    }

    // Dragging the day's chart half its width to the right shows half a day earlier.
    ASSERT_TRUE(ShowsLoaded(window, "Day"));
    int64_t before = window.MonitorChart->Stored()->window.rightMs;
    QRectF plot = window.MonitorChart->PlotArea();
    QPointF from(plot.left() + plot.width() / 4, plot.center().y());
    QPointF to = from + QPointF(plot.width() / 2, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, from, Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(window.MonitorChart, &press);
    QCoreApplication::sendEvent(window.MonitorChart, &move);
    ASSERT_TRUE(WaitUntil(
        [&] { return window.MonitorChart->Stored()->window.rightMs < before - 11 * 3'600'000; }));
    EXPECT_GT(window.MonitorChart->Stored()->window.rightMs, before - 13 * 3'600'000);

    // The ten minutes come from memory again, from the present.
    window.MonitorRange->setCurrentText("10 minutes");
    EXPECT_EQ(window.MonitorChart->Stored(), nullptr);
}

TEST(HistoryWindowTest, ExportHistoryWritesTheChosenRange) {
    QSettings().remove("Monitor");
    std::string path = monitor::DefaultHistoryPath().toStdString();
    std::filesystem::remove(path);
    int64_t now = QDateTime::currentMSecsSinceEpoch();
    MakeLossyMonth(path, "127.0.0.9", now);
    MonitorWindow window({"127.0.0.9"});
    window.MonitorStop->click();
    window.MonitorTable->selectRow(0);
    ASSERT_TRUE(ShowsLoaded(window, "6 hours"));
    storetest::TempFolder folder;
    window.ExportHistoryTo(QString::fromStdString(folder.File("six-hours.csv")));
    QStringList lines =
        QString::fromStdString(storetest::Contents(folder.File("six-hours.csv"))).split("\r\n");
    // A header, a sample every 20 s for six hours, and the empty rest after the last line end.
    EXPECT_GE(lines.size(), 1 + 1000 + 1);
    EXPECT_LE(lines.size(), 1 + 1081 + 1 + 5); // and the few the window itself measured
    EXPECT_EQ(lines[0], "Host,Time,Outcome,RTT ms");
}

} // namespace
} // namespace monitortest
