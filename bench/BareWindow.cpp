// The floor of the monitor's start-up cost: a bare Qt main window in a
// program that links Qt Widgets only, until it has painted once. Built a
// second time with the monitor window linked in (bare_window_monitor), to
// show what the monitor alone costs a program's start.

#include "bench/FirstFrame.h"

#include <QApplication>
#include <QMainWindow>

#ifdef TARNWICK_WITH_MONITOR
#include "ui/monitor/MonitorWindow.h"
#endif

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(656, 473);
    EndAtFirstFrame(window);
#ifdef TARNWICK_WITH_MONITOR
    // Reached only with an argument: the monitor is in the program, not on screen.
    if (argc > 1)
        monitor::ShowMonitor(&window, {QString::fromLocal8Bit(argv[1])});
#endif
    window.show();
    return application.exec();
}
