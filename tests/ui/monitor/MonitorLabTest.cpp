// The monitor window against the lab's hosts, inside its client namespace:
// the rows of answering, dropped, unreachable and unresolvable hosts, and
// the alerts when a rule on the router drops a host's requests and goes.
// With TARNWICK_MONITOR_SCREENSHOT set (under a real X server) it also
// photographs the window over a lossy and a slow host, and with
// TARNWICK_MONITOR_CHARTS naming a folder the chart of a near host beside a
// slow one and that of a lossy host.

#include "tests/ui/monitor/MonitorTestSupport.h"

#include "tests/lab/Lab.h"
#include "tests/lab/Topology.h"
#include "ui/monitor/MonitorWindow.h"
#include "ui/monitor/RttChart.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

namespace monitortest {
namespace {

namespace address = lab::address;
using monitor::MonitorWindow;

class MonitorLabTest : public testing::Test {
protected:
    void SetUp() override { TARNWICK_REQUIRE_LAB(); }
    void TearDown() override {
        window.reset();
        if (lab::Active())
            lab::Run("router", "nft delete table ip monitortest 2>/dev/null; true");
        QSettings().remove("Monitor");
    }

    void Open(const QStringList& hosts, int intervalMs, int timeoutMs, int downAfter,
              const QString& command = {}) {
        monitor::SaveSettings({intervalMs, timeoutMs, 56, downAfter, command});
        window = std::make_unique<MonitorWindow>(hosts);
        window->show();
        ASSERT_TRUE(window->Running()) << window->MonitorLog->toPlainText().toStdString();
    }

    // Every cell of the host's row as the table shows it.
    QStringList Row(const QString& host) const {
        const QAbstractItemModel& model = *window->Model();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (window->Model()->HostAt(row) != host)
                continue;
            QStringList cells;
            for (int column = 0; column < model.columnCount(); ++column)
                cells << model.index(row, column).data().toString();
            return cells;
        }
        return {};
    }
    QString Cell(const QString& host, int column) const { return Row(host).value(column); }
    int Number(const QString& host, int column) const { return Cell(host, column).toInt(); }
    bool WaitForState(const QString& host, const char* state, int timeoutMs = 15000) {
        return WaitUntil([&] { return Cell(host, monitor::kStateColumn) == state; }, timeoutMs);
    }
    static void Router(const std::string& nft) {
        ASSERT_EQ(lab::Run("router", "nft '" + nft + "'"), 0) << nft;
    }

    std::unique_ptr<MonitorWindow> window;
};

TEST_F(MonitorLabTest, RowsOfAnsweringDroppedUnreachableAndUnresolvableHosts) {
    const QString dropped = address::kDropped;
    const QString unreachable = address::kHostUnreachable;
    Open({"gateway", dropped, unreachable, "nosuchhost"}, 200, 300, 2);
    ASSERT_TRUE(WaitUntil([&] {
        return Number("gateway", monitor::kReceivedColumn) >= 4 &&
               Number(dropped, monitor::kSentColumn) >= 4 &&
               Number(unreachable, monitor::kSentColumn) >= 4 &&
               !Cell("nosuchhost", monitor::kStateColumn).isEmpty();
    }));

    QStringList gateway = Row("gateway");
    EXPECT_EQ(gateway[monitor::kAddressColumn], address::kRouter);
    EXPECT_EQ(gateway[monitor::kStateColumn], "answering");
    EXPECT_EQ(gateway[monitor::kLossColumn], "0.0");
    EXPECT_GE(gateway[monitor::kSentColumn].toInt(), gateway[monitor::kReceivedColumn].toInt());
    double min = gateway[monitor::kMinColumn].toDouble();
    double avg = gateway[monitor::kAvgColumn].toDouble();
    double max = gateway[monitor::kMaxColumn].toDouble();
    EXPECT_GT(min, 0.0);
    EXPECT_LE(min, avg);
    EXPECT_LE(avg, max);
    EXPECT_LT(max, 300.0);
    for (int column : {monitor::kLastColumn, monitor::kMinColumn, monitor::kAvgColumn,
                       monitor::kMaxColumn, monitor::kJitterColumn, monitor::kStddevColumn})
        EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]{3}$").match(gateway[column]).hasMatch())
            << gateway[column].toStdString();

    for (const QString& host : {dropped, unreachable}) {
        SCOPED_TRACE(host.toStdString());
        QStringList row = Row(host);
        EXPECT_EQ(row[monitor::kAddressColumn], host);
        EXPECT_EQ(row[monitor::kStateColumn], "not answering");
        EXPECT_EQ(row[monitor::kReceivedColumn], "0");
        EXPECT_GT(row[monitor::kLossColumn].toDouble(), 0.0);
        EXPECT_EQ(row[monitor::kLastColumn], "");
        EXPECT_EQ(row[monitor::kAvgColumn], "");
        EXPECT_FALSE(row[monitor::kSinceColumn].isEmpty());
    }
    auto why = [&](const QString& host) {
        for (int row = 0; row < window->Model()->rowCount(); ++row)
            if (window->Model()->HostAt(row) == host)
                return window->Model()
                    ->index(row, monitor::kStateColumn)
                    .data(Qt::ToolTipRole)
                    .toString();
        return QString();
    };
    EXPECT_EQ(why("gateway"), "Answered");
    EXPECT_EQ(why(dropped), "Request timed out");
    EXPECT_EQ(why(unreachable), QString("Destination host unreachable from ") + address::kRouter);

    QStringList ghost = Row("nosuchhost");
    EXPECT_EQ(ghost[monitor::kAddressColumn], "");
    EXPECT_EQ(ghost[monitor::kStateColumn], "unresolvable");
    EXPECT_EQ(ghost[monitor::kSentColumn], "0");
    EXPECT_EQ(ghost[monitor::kLossColumn], "");
    EXPECT_EQ(window->MonitorStatus->text(), "4 hosts, 3 down");
}

// One notification, one log line and one command run per change, and the
// history shows the losses in between.
TEST_F(MonitorLabTest, RuleOnTheRouterTakesTheHostDownAndBackWithOneAlertEach) {
    NotificationListener listener;
    ASSERT_TRUE(listener.Registered());
    QTemporaryDir folder;
    QString script = folder.filePath("alert.sh");
    QString out = folder.filePath("argv");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nout=$1\nshift\nprintf '%s|' \"$@\" >> \"$out\"\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Open({"server"}, 200, 300, 3, script + " " + out);
    ASSERT_TRUE(WaitForState("server", "answering"));

    Router("add table ip monitortest");
    Router("add chain ip monitortest forward { type filter hook forward priority -10; }");
    Router("add rule ip monitortest forward ip daddr 10.77.2.2 icmp type echo-request drop");
    ASSERT_TRUE(WaitForState("server", "not answering"));
    Router("delete table ip monitortest");
    ASSERT_TRUE(WaitForState("server", "answering"));
    ASSERT_TRUE(WaitUntil([&] { return listener.Received().size() >= 2; }));
    WaitUntil([] { return false; }, 500); // nothing more on the way

    EXPECT_EQ(listener.Summaries(),
              QStringList({"server is not answering", "server is answering"}));
    QStringList log = windowtest::Lines(window->MonitorLog);
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(windowtest::LineMatches(log[0], "#-#-# #:#:#  server is not answering"));
    EXPECT_TRUE(windowtest::LineMatches(log[1], "#-#-# #:#:#  server is answering"));
    QFile argv(out);
    ASSERT_TRUE(WaitUntil([&] { return argv.size() >= 38; }));
    ASSERT_TRUE(argv.open(QIODevice::ReadOnly));
    EXPECT_EQ(argv.readAll(), "server|not answering|server|answering|");

    const monitor::SampleRing* ring = window->HostHistory().Of(window->Model()->IdAt(0));
    ASSERT_NE(ring, nullptr);
    int losses = 0;
    for (size_t i = 0; i < ring->Size(); ++i)
        losses += ring->At(i).kind == monitor::SampleKind::Timeout ? 1 : 0;
    EXPECT_GE(losses, 3);
    EXPECT_EQ(ring->At(ring->Size() - 1).kind, monitor::SampleKind::Reply);
}

TEST_F(MonitorLabTest, ScreenshotOverALossyAndASlowHost) {
    QByteArray path = qgetenv("TARNWICK_MONITOR_SCREENSHOT");
    if (path.isEmpty())
        GTEST_SKIP() << "TARNWICK_MONITOR_SCREENSHOT names no file";
    NotificationListener listener; // as on a desktop
    const QStringList hosts = {"gateway",         "server",           address::kLossy,
                               address::kDelayed, address::kJittered, address::kLateReply,
                               "printer",         address::kDropped,  "nosuchhost"};
    Open(hosts, 1000, 1000, 3);
    window->resize(1180, 760);
    for (int row : {2, 4}) // the lossy host and the slow, jittered one
        window->MonitorTable->selectionModel()->select(window->SortedModel()->index(row, 0),
                                                       QItemSelectionModel::Select |
                                                           QItemSelectionModel::Rows);
    window->MonitorChart->SetSpan(std::chrono::seconds(90));
    int seconds = qEnvironmentVariableIntValue("TARNWICK_MONITOR_SCREENSHOT_SECONDS");
    WaitUntil([] { return false; }, (seconds > 0 ? seconds : 75) * 1000);
    window->raise();
    window->activateWindow();
    WaitUntil([] { return false; }, 500);
    QRect frame = window->frameGeometry();
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(),
                                                                frame.width(), frame.height());
    ASSERT_TRUE(shot.save(QString::fromLocal8Bit(path), "PNG"));
}

TEST_F(MonitorLabTest, ScreenshotsOfTheChartOfANearHostBesideASlowOneAndOfALossyHost) {
    QByteArray folder = qgetenv("TARNWICK_MONITOR_CHARTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "TARNWICK_MONITOR_CHARTS names no folder";
    const QStringList hosts = {address::kNear, address::kDelayed, address::kLossy};
    Open(hosts, 1000, 1000, 3);
    window->resize(900, 700);
    auto select = [this](int row) {
        window->MonitorTable->selectionModel()->select(window->SortedModel()->index(row, 0),
                                                       QItemSelectionModel::Select |
                                                           QItemSelectionModel::Rows);
    };
    int seconds = qEnvironmentVariableIntValue("TARNWICK_MONITOR_SCREENSHOT_SECONDS");
    WaitUntil([] { return false; }, (seconds > 0 ? seconds : 120) * 1000);
    auto save = [&](const char* name) {
        QString path = QDir(QString::fromLocal8Bit(folder)).filePath(name);
        EXPECT_TRUE(window->MonitorChart->grab().save(path, "PNG")) << path.toStdString();
    };
    select(0);
    select(1);
    window->MonitorLogScale->setChecked(true);
    save("monitor-chart.png");
    window->MonitorTable->clearSelection();
    select(2);
    window->MonitorLogScale->setChecked(false);
    save("monitor-chart-lossy.png");
}

} // namespace
} // namespace monitortest
