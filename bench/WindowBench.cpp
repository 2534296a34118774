// The main window's timing, measured side by side in one run and printed as
// ratios: a run over N answering loopback lines against a bare timer's N
// ticks of 500 ms; one tick at line 9,999 of a 10,000-line host list against
// one at line 0; appending and showing the 100,000th Activity line and result
// row against the 1,000th; how long the GUI thread stalls while a run waits for
// a dropped host and for a stalled DNS server, against the blocking exchanges
// the window used to make; closing during such a stall against closing an
// idle window; and the program's start-up to its first painted frame and its
// peak memory against a bare 656 x 473 QMainWindow with one label, offscreen
// and under Xvfb. As root it builds the test lab and runs inside it; without
// it the lab's cases are left out and the rest needs ICMP privilege
// (bench/run). Case names on the command line (run, tick, append, row,
// stalls, start-up, xvfb) run only those cases.

#include "bench/FirstFrame.h"
#include "bench/Goal.h"
#include "bench/Heartbeat.h"
#include "bench/Process.h"
#include "bench/Statistics.h"
#include "component/WorkThread.h"
#include "tests/lab/Lab.h"
#include "tests/ui/window/StalledResolver.h"
#include "ui/Application.h"
#include "ui/Startup.h"
#include "ui/Unit1.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kRunLines = 10;
constexpr double kTickMilliseconds = 500;
constexpr int kHostListLines = 10000;
constexpr int kFullPane = 99999;
// Lines and rows past what a pane shows, even maximised.
constexpr int kScreenfulAndMore = 999;
constexpr int kSamples = 2000;

QString Repeated(const QString& line, int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << line;
    return lines.join(QLatin1Char('\n'));
}

void RunEventsUntil(const std::function<bool()>& done) {
    QTimer wake;
    wake.start(10);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Samples two sides count times each, either going first half of the time,
// so that neither gains by its turn.
template <typename One, typename Other>
void SampleInTurn(int count, One& one, std::vector<double>& ones, Other& other,
                  std::vector<double>& others) {
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            ones.push_back(one.Sample());
            others.push_back(other.Sample());
        } else {
            others.push_back(other.Sample());
            ones.push_back(one.Sample());
        }
    }
}

double Microseconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1000.0;
}

// The real timer and event loop, from the click to the tick that ends the run.
double WindowRun() {
    TForm1 form;
    form.Memo2->setPlainText(Repeated(QStringLiteral("127.0.0.1"), kRunLines));
    QElapsedTimer timer;
    timer.start();
    form.SCHHostPingClick(form.SCHHostPing);
    while (form.Timer2->isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    if (form.ListView1->topLevelItemCount() != kRunLines)
        std::printf("warning: %d of %d lines answered\n", form.ListView1->topLevelItemCount(),
                    kRunLines);
    return elapsed;
}

// The floor: a bare timer of the window's kind ticking as often as a run
// needs at the least, one tick a line, on the same event loop. The timer's
// own lateness is on both sides, so the ratio shows only what the window
// adds: a tick too many, or work that holds the ticks up.
double BareTimerRun() {
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(static_cast<int>(kTickMilliseconds));
    int ticked = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        if (++ticked == kRunLines)
            ticks.stop();
    });
    QElapsedTimer timer;
    timer.start();
    ticks.start();
    while (ticks.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return timer.nsecsElapsed() / 1e6;
}

void RunAgainstABareTimer() {
    std::vector<double> window, bare;
    for (int i = 0; i < 3; ++i) {
        window.push_back(WindowRun());
        bare.push_back(BareTimerRun());
    }
    PrintRatioLine("run over 10 loopback lines", Median(window), "bare timer, 10 ticks",
                   Median(bare), "ms", Goal::RatioAtMost(1.01));
}

// A window whose run is at line index of its host list, ready to send.
class TickAt {
public:
    TickAt(int lines, int index)
        : index_(index)
        , blocker_(form_.Timer2) {
        form_.Memo2->setPlainText(Repeated(QStringLiteral("127.0.0.1"), lines));
    }

    double Sample() {
        if (form_.Memo1->document()->blockCount() > 1000) {
            form_.Memo1->clear();
            form_.ListView1->clear();
        }
        if (form_.cursor().shape() == Qt::ArrowCursor)
            form_.ToggleBusy();
        form_.Timer2->start();
        NextHostIndex = index_;
        MissedTicks = 0;
        ReplyHandled = true;
        // What the GUI thread spends on the tick; its exchange goes on off it.
        const double elapsed = Microseconds([&] { form_.Timer2Timer(form_.Timer2); });
        RunEventsUntil([&] { return !form_.Ping1->Busy(); });
        return elapsed;
    }

private:
    TForm1 form_;
    int index_;
    QSignalBlocker blocker_;
};

// Both ticks send the last line of their list and so end the run.
void TickFarDownAgainstTheTop() {
    TickAt far(kHostListLines, kHostListLines - 1);
    TickAt top(1, 0);
    std::vector<double> farSamples, topSamples;
    SampleInTurn(kSamples, far, farSamples, top, topSamples);
    PrintRatioLine("tick at line 9,999 of 10,000", Median(farSamples), "line 0 of 1",
                   Median(topSamples), "us", Goal::RatioAtMost(1.1));
}

void RemoveLastLine(QPlainTextEdit* memo) {
    QTextCursor cursor(memo->document()->lastBlock());
    cursor.select(QTextCursor::BlockUnderCursor);
    cursor.removeSelectedText();
}

// The result table as a long run of hosts that did not answer leaves it.
void AddNoReplyRows(TForm1& form, int count) {
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < count; ++i)
        rows << new QTreeWidgetItem({"- - -", "127.0.0.1", "- - -", "Failed to respond"});
    form.ListView1->addTopLevelItems(rows);
}

// One no-reply exchange's report: a line and a row, as the reply handler
// writes them, until the window has laid them out and drawn them, which is
// what the user waits for. The Activity log is at its end, as a run keeps
// it, so that each line scrolls it.
class Appending {
public:
    explicit Appending(int already) {
        form_.show();
        form_.Memo1->setPlainText(Repeated(QStringLiteral("Pinging: 127.0.0.1 failed."), already));
        QScrollBar* scroll = form_.Memo1->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        AddNoReplyRows(form_, already);
        QCoreApplication::processEvents();
    }

    double Sample() {
        const double elapsed = Microseconds([&] {
            form_.Ping1EchoReply(form_.Ping1, nullptr, 0);
            QCoreApplication::processEvents();
        });
        // The rows stay, on both sides: taking one away lays the whole table
        // out again.
        RemoveLastLine(form_.Memo1);
        // Each sample starts from a window that has caught up, as each tick
        // of the program does.
        QCoreApplication::processEvents();
        return elapsed;
    }

    bool AtTheEnd() const {
        const QScrollBar* scroll = form_.Memo1->verticalScrollBar();
        return scroll->value() == scroll->maximum();
    }

private:
    TForm1 form_;
};

// Against panes already longer than they show, which draw what full ones
// draw; on empty panes a line and a row draw a line and a row, where on full
// ones they draw a screenful, which grows with the window, not the run.
void AppendToFullPanesAgainstShortOnes() {
    Appending full(kFullPane);
    Appending screenful(kScreenfulAndMore);
    std::vector<double> fullSamples, shortSamples;
    SampleInTurn(kSamples / 20, full, fullSamples, screenful, shortSamples);
    if (!full.AtTheEnd() || !screenful.AtTheEnd())
        std::printf("warning: the Activity log did not keep to its end\n");
    PrintRatioLine("100,000th line and row, shown", Median(fullSamples), "the 1,000th",
                   Median(shortSamples), "us", Goal::RatioAtMost(1.1));
}

// A row appended to the shown result table, as the reply handler appends it.
class RowAppending {
public:
    explicit RowAppending(int already) {
        form_.show();
        AddNoReplyRows(form_, already);
        QCoreApplication::processEvents();
    }

    // The rows go on growing: taking one away would lay the whole table out.
    double Sample() {
        return Microseconds([&] {
            form_.ListView1->addTopLevelItem(
                new QTreeWidgetItem({"127.0.0.1", "127.0.0.1", "localhost", "Success"}));
            QCoreApplication::processEvents();
        });
    }

private:
    TForm1 form_;
};

void RowOnFullTableAgainstEmptyOne() {
    RowAppending full(kFullPane);
    RowAppending empty(0);
    std::vector<double> fullSamples, emptySamples;
    for (int i = 0; i < kSamples / 20; ++i) {
        fullSamples.push_back(full.Sample());
        emptySamples.push_back(empty.Sample());
    }
    PrintRatioLine("100,000th row, shown", Median(fullSamples), "the first rows",
                   Median(emptySamples), "us", Goal::RatioAtMost(1.5));
}

// The window as it was: every tick resolved, waited for the reply and looked
// the answer's name up on the GUI thread itself.
void BlockingRun(const QStringList& hosts, Heartbeat& heartbeat) {
    TPing ping;
    ping.SetTimeout(1000);
    int next = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ping.SetAddress(std::string());
        ping.SetAddress(hosts[next++].toStdString());
        if (ping.SendEcho() != 0)
            LookupHostName(QString::fromStdString(ping.ResolvedIP()));
        if (next == hosts.size())
            tick.stop();
    });
    tick.start(500);
    RunEventsUntil([&] { return !tick.isActive(); });
    (void)heartbeat;
}

void WindowRun(const QStringList& hosts) {
    TForm1 form;
    form.show();
    form.Memo2->setPlainText(hosts.join(QLatin1Char('\n')));
    form.SCHHostPingClick(form.SCHHostPing);
    RunEventsUntil([&] { return !form.Timer2->isActive() && !form.Ping1->Busy(); });
}

void StallsDuringARun(const char* what, const QStringList& hosts) {
    double before = 0, beforeWorst = 0;
    {
        Heartbeat heartbeat;
        BlockingRun(hosts, heartbeat);
        before = heartbeat.P99();
        beforeWorst = heartbeat.Worst();
    }
    Heartbeat heartbeat;
    WindowRun(hosts);
    const double ratio = heartbeat.P99() / std::max(before, 0.001);
    std::printf("%-40s p99 %8.1f ms (worst %7.1f)  blocking as before: p99 %8.1f ms (worst %7.1f)"
                "  ratio after/before %.4f  %s\n",
                what, heartbeat.P99(), heartbeat.Worst(), before, beforeWorst, ratio,
                Goal::AtMost(20).Verdict(heartbeat.P99(), ratio, "ms").c_str());
}

// The program with a run over hosts, closed by File > Exit once ready says
// so; closing prints the moment on standard output.
void RunAndClose(const QString& hosts, const std::function<bool(TForm1&)>& ready) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TForm1*>(window);
            if (form == nullptr || !form->isVisible())
                continue;
            if (form->Memo2->toPlainText().isEmpty() && !hosts.isEmpty()) {
                form->Memo2->setPlainText(hosts);
                form->SCHHostPingClick(form->SCHHostPing);
            }
            if (!ready(*form))
                continue;
            poll.stop();
            std::printf("%.3f\n", MonotonicMilliseconds());
            std::fflush(stdout);
            form->Esit1->trigger();
        }
    });
    poll.start(20);
    StartTarnwick(*static_cast<TApplication*>(QCoreApplication::instance()));
}

int CloseChild(int argc, char** argv, const std::string& kind) {
    TApplication application(argc, argv);
    QElapsedTimer since;
    since.start();
    if (kind == "stalled")
        RunAndClose(QStringLiteral("stalled.name"),
                    [&](TForm1& form) { return form.Ping1->Busy() && since.elapsed() > 1000; });
    else
        RunAndClose(QString(), [](TForm1&) { return true; });
    return 0;
}

// From File > Exit to the end of the process.
void CloseDuringAStall() {
    std::vector<double> stalled, idle;
    for (int run = 0; run < 3; ++run)
        for (const char* kind : {"stalled", "idle"}) {
            const ProcessRun child = RunProcess({ThisProgram(), "--close", kind});
            if (child.status != 0 || child.out.empty()) {
                std::printf("close: the %s program did not run\n%s", kind, child.err.c_str());
                return;
            }
            const double closing = std::strtod(child.out.c_str(), nullptr);
            (std::string(kind) == "idle" ? idle : stalled).push_back(child.EndedMs() - closing);
        }
    PrintRatioLine("exit during a DNS stall, to process end", Median(stalled), "exit when idle",
                   Median(idle), "ms", Goal::AtMost(100));
}

void StallsInTheLab() {
    if (!lab::Active()) {
        std::printf("GUI-thread stalls and closing: left out (lab: %s)\n",
                    lab::InactiveReason().c_str());
        return;
    }
    StallsDuringARun("GUI stalls, dropped host", {"10.77.2.10", "10.77.2.10"});
    StalledResolver resolver(5);
    // The first does not resolve; the second answers, and its name does not.
    StallsDuringARun("GUI stalls, stalled DNS (5 s)", {"stalled.name", "10.77.3.2"});
    CloseDuringAStall();
}

// The program's start, its own main in a binary linked as it is, against a
// bare window with one label in a binary that links Qt Widgets only, both
// built with the same flags: text on the screen costs the font system's
// start, which a window without text never pays, so the label is the floor.
// The bare window without text, and the main window with its file dialogs
// built at start against it as it is (both in this binary), are for the
// record.
void StartUpAgainstABareWindow(const char* platform) {
    // Enough for a steady median on a shared machine.
    constexpr int kRuns = 21;
    const std::string self = ThisProgram();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    struct Side {
        std::vector<std::string> argv;
        const char* window;
        std::vector<double> ms, mib;
    };
    Side program{{folder + "tarnwick_first_frame"}, "TForm1", {}, {}};
    Side label{{folder + "bare_window", "--label"}, "QMainWindow", {}, {}};
    Side bare{{folder + "bare_window"}, "QMainWindow", {}, {}};
    Side form{{self, "--start-up", "form"}, "TForm1", {}, {}};
    Side eager{{self, "--start-up", "eager"}, "TForm1", {}, {}};
    for (int run = 0; run < kRuns; ++run)
        for (Side* side : {&program, &label, &bare, &form, &eager}) {
            std::optional<StartUp> measured = StartToFirstFrame(side->argv, side->window);
            if (!measured) {
                std::printf("start-up %s: %s did not start\n", platform, side->argv.back().c_str());
                return;
            }
            side->ms.push_back(measured->milliseconds);
            side->mib.push_back(measured->peakMiB);
        }
    const auto print = [&](const std::string& what, std::vector<double> Side::*samples,
                           const char* unit, const Goal& goal) {
        const double floor = Median(label.*samples);
        PrintRatioLine(what.c_str(), Median(program.*samples), "bare QMainWindow + label", floor,
                       unit, goal);
        PrintRatioLine("  bare QMainWindow, no text", Median(bare.*samples),
                       "bare QMainWindow + label", floor, unit, Goal::Record());
        PrintRatioLine("  file dialogs built at start", Median(eager.*samples),
                       "main window as it is", Median(form.*samples), unit, Goal::Record());
    };
    print(std::string("start-up to first frame, ") + platform, &Side::ms, "ms",
          Goal::RatioAtMost(1.1));
    print(std::string("peak memory, ") + platform, &Side::mib, "MiB", Goal::RatioAtMost(1.1));
}

// Runs the start-up cases under a private Xvfb, if there is one.
void StartUpUnderXvfb() {
    int display = 100 + ::getpid() % 400;
    while (std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock"))
        ++display;
    const std::string name = ":" + std::to_string(display);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    char* argv[] = {const_cast<char*>("Xvfb"),        const_cast<char*>(name.c_str()),
                    const_cast<char*>("-nolisten"),   const_cast<char*>("tcp"),
                    const_cast<char*>("-screen"),     const_cast<char*>("0"),
                    const_cast<char*>("1024x768x24"), nullptr};
    pid_t server = 0;
    if (posix_spawnp(&server, "Xvfb", nullptr, nullptr, argv, environ) != 0) {
        std::printf("start-up under Xvfb: left out (no Xvfb)\n");
        return;
    }
    for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
        ::usleep(50000);
    ::setenv("DISPLAY", name.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    StartUpAgainstABareWindow("Xvfb");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
}

// The main window in this binary, with its file dialogs built at start
// (eager) or as it builds them (form).
int StartUpChild(int argc, char** argv, const std::string& kind) {
    TApplication application(argc, argv);
    TForm1 form;
    if (kind == "eager")
        for (const char* name : {"OpenDialog1", "SaveDialog1"}) {
            auto* dialog = new QFileDialog(&form);
            dialog->setObjectName(name);
            dialog->setOption(QFileDialog::DontUseNativeDialog);
        }
    EndAtFirstFrame(application);
    form.show();
    return application.exec();
}

const std::pair<const char*, void (*)()> kCases[] = {
    {"run", RunAgainstABareTimer},
    {"tick", TickFarDownAgainstTheTop},
    {"append", AppendToFullPanesAgainstShortOnes},
    {"row", RowOnFullTableAgainstEmptyOne},
    {"stalls", StallsInTheLab},
    {"start-up", [] { StartUpAgainstABareWindow("offscreen"); }},
    {"xvfb", StartUpUnderXvfb},
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--start-up")
        return StartUpChild(argc, argv, argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--close")
        return CloseChild(argc, argv, argv[2]);
    const std::vector<std::string> wanted(argv + 1, argv + argc);
    for (const std::string& name : wanted)
        if (std::none_of(std::begin(kCases), std::end(kCases),
                         [&](const auto& entry) { return name == entry.first; })) {
            std::fprintf(stderr, "window_bench: no case %s\n", name.c_str());
            return 2;
        }
    return lab::Main(argc, argv, [&] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        TApplication application(qtArgc, argv);
        for (const auto& [name, run] : kCases)
            if (wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end())
                run();
        return 0;
    });
}
