// The main window's timing, measured side by side in one run and printed as
// ratios: a run over N answering loopback lines against its ideal of N ticks
// of 500 ms; one tick at line 9,999 of a 10,000-line host list against one at
// line 0; and appending the 100,000th Activity line and result row against
// appending the first. Needs ICMP privilege (root, or bench/run).

#include "ui/Application.h"
#include "ui/Maker.h"
#include "ui/Unit1.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRunLines = 10;
constexpr double kTickMilliseconds = 500;
constexpr int kHostListLines = 10000;
constexpr int kFullPane = 99999;
constexpr int kSamples = 2000;

QString Repeated(const QString& line, int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << line;
    return lines.join(QLatin1Char('\n'));
}

double Median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

double Microseconds(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1000.0;
}

void Report(const char* what, double measured, const char* against, double ideal, const char* unit,
            const char* goal) {
    std::printf("%-40s %10.1f %s  %-22s %10.1f %s  ratio %.4f  (goal: %s)\n", what, measured, unit,
                against, ideal, unit, measured / ideal, goal);
}

// The real timer and event loop, from the click to the tick that ends the run.
void RunAgainstItsIdeal() {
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
    Report("run over 10 loopback lines", elapsed, "ideal 10 x 500 ms",
           kRunLines * kTickMilliseconds, "ms", "within 1 %");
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
        return Microseconds([&] { form_.Timer2Timer(form_.Timer2); });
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
    for (int i = 0; i < kSamples; ++i) {
        // Either goes first half of the time, so that neither gains by its turn.
        if (i % 2 == 0) {
            farSamples.push_back(far.Sample());
            topSamples.push_back(top.Sample());
        } else {
            topSamples.push_back(top.Sample());
            farSamples.push_back(far.Sample());
        }
    }
    Report("tick at line 9,999 of 10,000", Median(farSamples), "line 0 of 1", Median(topSamples),
           "us", "the same within noise");
}

void RemoveLastLine(QPlainTextEdit* memo) {
    QTextCursor cursor(memo->document()->lastBlock());
    cursor.select(QTextCursor::BlockUnderCursor);
    cursor.removeSelectedText();
}

// One no-reply exchange's report: a line and a row, as the reply handler
// writes them.
class Appending {
public:
    explicit Appending(int already) {
        form_.show();
        if (already > 0) {
            form_.Memo1->setPlainText(
                Repeated(QStringLiteral("Pinging: 127.0.0.1 failed."), already));
            QList<QTreeWidgetItem*> rows;
            for (int i = 0; i < already; ++i)
                rows << new QTreeWidgetItem({"- - -", "127.0.0.1", "- - -", "Failed to respond"});
            form_.ListView1->addTopLevelItems(rows);
        }
        QCoreApplication::processEvents();
        already_ = already;
    }

    double Sample(bool withDisplay) {
        const double elapsed = Microseconds([&] {
            form_.Ping1EchoReply(form_.Ping1, nullptr, 0);
            if (withDisplay)
                QCoreApplication::processEvents();
        });
        Undo();
        // Each sample starts from a window that has caught up, as each tick
        // of the program does.
        QCoreApplication::processEvents();
        return elapsed;
    }

private:
    void Undo() {
        if (already_ == 0) {
            form_.Memo1->clear();
            form_.ListView1->clear();
        } else {
            RemoveLastLine(form_.Memo1);
            delete form_.ListView1->takeTopLevelItem(form_.ListView1->topLevelItemCount() - 1);
        }
    }

    TForm1 form_;
    int already_ = 0;
};

void AppendToFullPanesAgainstEmptyOnes() {
    Appending full(kFullPane);
    Appending empty(0);
    for (bool withDisplay : {false, true}) {
        // Catching up relays out the whole list after each row: few samples.
        const int samples = withDisplay ? kSamples / 100 : kSamples / 20;
        std::vector<double> fullSamples, emptySamples;
        for (int i = 0; i < samples; ++i) {
            fullSamples.push_back(full.Sample(withDisplay));
            emptySamples.push_back(empty.Sample(withDisplay));
        }
        Report(withDisplay ? "100,000th line and row, shown" : "100,000th line and row appended",
               Median(fullSamples), "the first", Median(emptySamples), "us", "flat");
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    RunAgainstItsIdeal();
    TickFarDownAgainstTheTop();
    AppendToFullPanesAgainstEmptyOnes();
    return 0;
}
