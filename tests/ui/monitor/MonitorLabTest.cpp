// The monitor window against the lab's hosts, inside its client namespace:
// the rows of answering, dropped, unreachable and unresolvable hosts, and
// the alerts when a rule on the router drops a host's requests and goes.
// With TARNWICK_MONITOR_SCREENSHOT set (under a real X server) it also
// photographs the window over a lossy and a slow host, and with
// TARNWICK_MONITOR_CHARTS naming a folder the chart of a near host beside a
// slow one and that of a lossy host.

#include "tests/ui/monitor/MonitorTestSupport.h"

#include "engine/Privilege.h"
#include "tests/lab/Lab.h"
#include "tests/lab/Privilege.h"
#include "tests/lab/Topology.h"
#include "ui/monitor/CommandRunner.h"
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

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace monitortest {
namespace {

namespace address = lab::address;
using monitor::MonitorWindow;

// Each test opens one window through Open and then reads it as a user would, by the text of its
// cells, its log and its status line. The router's rules and the stored settings outlive a window,
// so TearDown clears both, also after a test that stopped at a failed assertion.
class MonitorLabTest : public testing::Test {
protected:
    void SetUp() override { TARNWICK_REQUIRE_LAB(); }
    void TearDown() override {
        // The window goes first, so that it no longer monitors while the rules and settings are
        // taken away.
        window.reset();
        // Most tests have no such table left by now, so nft's complaint is discarded and the
        // command ends in true.
        if (lab::Active())
            lab::Run("router", "nft delete table ip monitortest 2>/dev/null; true");
        QSettings().remove("Monitor");
    }

    void Open(const QStringList& hosts, int intervalMs, int timeoutMs, int downAfter,
              const QString& command = {}) {
        // The constructor takes only the hosts, so the settings have to be stored before the
        // window is made.
        monitor::SaveSettings({intervalMs, timeoutMs, 56, downAfter, command});
        window = std::make_unique<MonitorWindow>(hosts);
        window->show();
        // A failed assertion here leaves only Open, not the test that called it; the log is
        // printed because it tells why monitoring did not start.
        ASSERT_TRUE(window->Running()) << window->MonitorLog->toPlainText().toStdString();
    }

    // Every cell of the host's row as the table shows it.
    QStringList Row(const QString& host) const {
        // Rows are looked up in the window's own model, whose order is independent of how the
        // table is sorted. An unknown host gives an empty list.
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
    // With value() a missing row or column reads as an empty string, so a wait can poll for a host
    // before its row is filled.
    QString Cell(const QString& host, int column) const { return Row(host).value(column); }
    // An empty cell or other text that is no integer counts as 0.
    int Number(const QString& host, int column) const { return Cell(host, column).toInt(); }
    bool WaitForState(const QString& host, const char* state, int timeoutMs = 15000) {
        return WaitUntil([&] { return Cell(host, monitor::kStateColumn) == state; }, timeoutMs);
    }
    // The single quotes keep the braces and semicolons of a chain from the router's shell, so the
    // nft text itself must hold no single quote.
    static void Router(const std::string& nft) {
        ASSERT_EQ(lab::Run("router", "nft '" + nft + "'"), 0) << nft;
    }

    std::unique_ptr<MonitorWindow> window;
};

TEST_F(MonitorLabTest, RowsOfAnsweringDroppedUnreachableAndUnresolvableHosts) {
    const QString dropped = address::kDropped;
    const QString unreachable = address::kHostUnreachable;
    Open({"gateway", dropped, unreachable, "nosuchhost"}, 200, 300, 2);
    // The silent hosts are waited for by requests sent, as their received count stays at 0. Four
    // requests are twice the two losses that take a host down.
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
    // A request may still be on its way when the row is read, so sent can be ahead of received
    // although the loss is 0.0.
    EXPECT_GE(gateway[monitor::kSentColumn].toInt(), gateway[monitor::kReceivedColumn].toInt());
    double min = gateway[monitor::kMinColumn].toDouble();
    double avg = gateway[monitor::kAvgColumn].toDouble();
    double max = gateway[monitor::kMaxColumn].toDouble();
    EXPECT_GT(min, 0.0);
    EXPECT_LE(min, avg);
    EXPECT_LE(avg, max);
    // A reply slower than the 300 ms timeout would have counted as lost.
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
        // Without a reply the times are blank rather than 0, which would read as a very fast host.
        EXPECT_EQ(row[monitor::kLastColumn], "");
        EXPECT_EQ(row[monitor::kAvgColumn], "");
        EXPECT_FALSE(row[monitor::kSinceColumn].isEmpty());
    }
    // The state's tooltip holds the reason. It tells the dropped host from the unreachable one,
    // which show the same state in their cells.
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
    // Nothing was sent, so there is no share to show: blank here, while the gateway's row has 0.0.
    EXPECT_EQ(ghost[monitor::kLossColumn], "");
    // An unresolvable host counts as down, beside the dropped and the unreachable one.
    EXPECT_EQ(window->MonitorStatus->text(), "4 hosts, 3 down");
}

// One notification, one log line and one command run per change, and the
// history shows the losses in between.
TEST_F(MonitorLabTest, RuleOnTheRouterTakesTheHostDownAndBackWithOneAlertEach) {
    // The listener is there before the window opens, so that no early notification can be missed.
    NotificationListener listener;
    ASSERT_TRUE(listener.Registered());
    QTemporaryDir folder;
    QString script = folder.filePath("alert.sh");
    QString out = folder.filePath("argv");
    {
        // The block closes the file, so the script is complete before the window can run it.
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script's first argument is the output file. Each run appends the rest, host and
        // state, with a bar after each, so the file shows the runs in order.
        file.write("#!/bin/sh\nout=$1\nshift\nprintf '%s|' \"$@\" >> \"$out\"\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Open({"server"}, 200, 300, 3, script + " " + out);
    ASSERT_TRUE(WaitForState("server", "answering"));
    window->MonitorTable->selectRow(0); // the chart's hosts are the ones held in memory

    Router("add table ip monitortest");
    Router("add chain ip monitortest forward { type filter hook forward priority -10; }");
    // Only echo requests to this one address are dropped, and all other forwarded traffic goes on.
    // The table and the chain must exist before the rule can be added.
    Router("add rule ip monitortest forward ip daddr 10.77.2.2 icmp type echo-request drop");
    ASSERT_TRUE(WaitForState("server", "not answering"));
    // Deleting the table takes its chain and rule with it.
    Router("delete table ip monitortest");
    ASSERT_TRUE(WaitForState("server", "answering"));
    ASSERT_TRUE(WaitUntil([&] { return listener.Received().size() >= 2; }));
    WaitUntil([] { return false; }, 500); // nothing more on the way

    // Two changes and not three: the first step to answering, when the window opened, raises no
    // alert.
    EXPECT_EQ(listener.Summaries(),
              QStringList({"server is not answering", "server is answering"}));
    QStringList log = windowtest::Lines(window->MonitorLog);
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(windowtest::LineMatches(log[0], "#-#-# #:#:#  server is not answering"));
    EXPECT_TRUE(windowtest::LineMatches(log[1], "#-#-# #:#:#  server is answering"));
    QFile argv(out);
    // 38 is the length of the whole text expected below: 7 + 14 for the first run and 7 + 10 for
    // the second. Waiting for less could read the file between the two.
    ASSERT_TRUE(WaitUntil([&] { return argv.size() >= 38; }));
    ASSERT_TRUE(argv.open(QIODevice::ReadOnly));
    EXPECT_EQ(argv.readAll(), "server|not answering|server|answering|");

    const monitor::SampleRing* ring = window->HostHistory().Of(window->Model()->IdAt(0));
    ASSERT_NE(ring, nullptr);
    int losses = 0;
    for (size_t i = 0; i < ring->Size(); ++i)
        losses += ring->At(i).kind == monitor::SampleKind::Timeout ? 1 : 0;
    // The host is taken down by three losses in a row, so at least that many must be in its
    // history.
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
    // The table shows the sorted model, so the selection needs that model's indexes. Select
    // without Clear adds each row to those already chosen.
    for (int row : {2, 4}) // the lossy host and the slow, jittered one
        window->MonitorTable->selectionModel()->select(window->SortedModel()->index(row, 0),
                                                       QItemSelectionModel::Select |
                                                           QItemSelectionModel::Rows);
    // The span is longer than the default wait of 75 s, so the whole run fits in the chart.
    window->MonitorChart->SetSpan(std::chrono::seconds(90));
    // An unset or unreadable variable gives 0, which falls back to the default.
    int seconds = qEnvironmentVariableIntValue("TARNWICK_MONITOR_SCREENSHOT_SECONDS");
    // The condition never holds, so this waits its full time while the window keeps measuring and
    // drawing.
    WaitUntil([] { return false; }, (seconds > 0 ? seconds : 75) * 1000);
    window->raise();
    window->activateWindow();
    WaitUntil([] { return false; }, 500);
    QRect frame = window->frameGeometry();
    // Taken from the screen so that the window's frame is in the picture. Whatever covers the
    // window would be too, hence the raise before it.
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
    // select only adds rows, so without this the near and the slow host would stay in the lossy
    // host's chart.
    window->MonitorTable->clearSelection();
    select(2);
    window->MonitorLogScale->setChecked(false);
    save("monitor-chart-lossy.png");
}

// How many processes of this name are our children, counted on a thread of
// its own every few milliseconds; the most seen at once.
class ChildCounter {
public:
    // The thread starts within the constructor and uses name_ and most_ at once, so thread_ must
    // stay the last member: it is then made after them and, on destruction, stopped and joined
    // before they go.
    explicit ChildCounter(std::string name)
        : name_(std::move(name))
        , thread_([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                int count = Count();
                // Only this thread writes the maximum, so a separate load and store lose nothing.
                // A process that lives less than the 5 ms between two looks can be missed.
                most_ = std::max(most_.load(), count);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }) {}
    int Most() const { return most_; }

private:
    int Count() const {
        int count = 0;
        const std::string parent = std::to_string(::getpid());
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            // Entries of /proc that are no process have no such file, and a process may end
            // between the listing and the read.
            if (!std::getline(stat, line))
                continue;
            // pid (comm) state ppid ...
            size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            // Skips the bracket and the blank after it: "42 (outage.sh) S 7 ..." leaves "S 7 ...",
            // state S and parent 7.
            std::istringstream rest(line.substr(close + 2));
            std::string state, ppid;
            rest >> state >> ppid;
            // Linux gives a script run by its #! line the script's own name, cut to 15 characters,
            // so a longer name would never match. The script's sleep has another name and another
            // parent and is not counted.
            count += line.substr(open + 1, close - open - 1) == name_ && ppid == parent;
        }
        return count;
    }

    std::string name_;
    std::atomic<int> most_{0};
    std::jthread thread_;
};

// 2,000 hosts stop answering at once with a command set that sleeps: a few
// runs at a time, every host named, the GUI thread's worst stall printed.
TEST_F(MonitorLabTest, AnOutageOfTwoThousandHostsStartsAFewCommandsNamingThemAll) {
    constexpr int kHosts = 2000;
    QTemporaryDir folder;
    QString script = folder.filePath("outage.sh");
    QString out = folder.filePath("changes");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // $$ is the shell's process id, so runs at the same time write to files of their own. The
        // sleep keeps them alive long enough to overlap and be counted.
        file.write("#!/bin/sh\nout=$1\nshift\nprintf '%s\\n' \"$@\" >> \"$out.$$\"\nsleep 2\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList hosts;
    for (int i = 0; i < kHosts; ++i)
        hosts << QStringLiteral("10.78.%1.%2").arg(i / 250).arg(1 + i % 250);
    Open(hosts, 1000, 500, 2, script + " " + out);
    auto answering = [&] {
        // No host down is not enough, since one that has not been heard yet need not count as
        // down. Each must have answered once, so that the outage is a change for all of them.
        return window->Model()->DownCount() == 0 &&
               std::all_of(hosts.begin(), hosts.end(), [&](const QString& host) {
                   return Number(host, monitor::kReceivedColumn) > 0;
               });
    };
    ASSERT_TRUE(WaitUntil(answering, 20000));

    ChildCounter counter("outage.sh");
    QElapsedTimer beat;
    qint64 worstMs = 0;
    QTimer heartbeat;
    beat.start();
    // The timer fires on the GUI thread, so a stall delays it and shows as a longer gap. The usual
    // 10 ms between beats are part of the figure.
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&] { worstMs = std::max(worstMs, beat.restart()); });
    heartbeat.start(10);
    Router("add table ip monitortest");
    Router("add chain ip monitortest forward { type filter hook forward priority -10; }");
    Router("add rule ip monitortest forward ip daddr 10.78.0.0/16 icmp type echo-request drop");
    ASSERT_TRUE(WaitUntil([&] { return window->Model()->DownCount() == kHosts; }, 30000));
    // The files are read only after the last command has ended, when each is complete.
    ASSERT_TRUE(WaitUntil([&] { return window->Commands().Idle(); }, 60000));
    heartbeat.stop();

    QStringList named;
    for (const QString& file : QDir(folder.path()).entryList({"changes.*"}, QDir::Files)) {
        QFile changes(folder.filePath(file));
        ASSERT_TRUE(changes.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(changes.readAll()).split('\n', Qt::SkipEmptyParts);
        // Lines come in pairs, a host and then its state.
        for (int i = 0; i + 1 < lines.size(); i += 2) {
            EXPECT_EQ(lines[i + 1], "not answering");
            named << lines[i];
        }
    }
    // The runs end in no fixed order, so both lists are sorted. Their equality shows that no host
    // is missing and none is named twice.
    named.sort();
    QStringList expected = hosts;
    expected.sort();
    EXPECT_EQ(named, expected);
    // The limit is checked twice, by the runner's own count and by the processes seen in /proc.
    EXPECT_LE(window->Commands().MostRunning(), 4u);
    EXPECT_LE(counter.Most(), 4);
    // Without at least one process seen, the upper limit above would hold even if the counter
    // matched nothing.
    EXPECT_GE(counter.Most(), 1);
    // The gap is printed and not checked, as it depends on the machine.
    std::printf("outage of %d hosts: %d commands at most at once, GUI thread's worst gap %lld ms\n",
                kHosts, counter.Most(), static_cast<long long>(worstMs));
}

// Without the capability and outside ping_group_range, monitoring cannot
// start: the log says why and what to do. Last, for the thread keeps no
// CAP_NET_RAW after it.
TEST_F(MonitorLabTest, SaysWhyAndWhatToDoWhereItMayNotPing) {
    // A range whose low end is above its high end holds no group, so unprivileged ping sockets are
    // closed to everyone.
    lab::PingGroupRange closed("1 0");
    lab::DropNetRawFromThisThread();
    // Made directly, because Open asserts that the window is running.
    window = std::make_unique<MonitorWindow>(QStringList{address::kServer});
    EXPECT_FALSE(window->Running());
    QString log = window->MonitorLog->toPlainText();
    EXPECT_TRUE(log.contains("Cannot start monitoring: Unable to open an ICMP socket: "
                             "Operation not permitted"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(platform::kLetPingHint)) << log.toStdString();
    EXPECT_TRUE(log.contains(platform::kLetPingCommand)) << log.toStdString();
}

} // namespace
} // namespace monitortest
