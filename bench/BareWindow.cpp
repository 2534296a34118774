// The floor of the main window's start-up: a bare Qt main window in a
// program that links Qt Widgets only, until it has painted once. Built a
// second time with the monitor window linked in (bare_window_monitor), to
// show what the monitor alone costs a program's start.

#include "bench/PeakMemory.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#ifdef TARNWICK_WITH_MONITOR
#include "ui/monitor/MonitorWindow.h"
#endif

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                PrintFirstFrame();
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(656, 473);
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
#ifdef TARNWICK_WITH_MONITOR
    // Reached only with an argument: the monitor is in the program, not on screen.
    if (argc > 1)
        monitor::ShowMonitor(&window, {QString::fromLocal8Bit(argv[1])});
#endif
    window.show();
    int status = application.exec();
    PrintPeakResident();
    return status;
}
