// The floor of a window's start-up: a bare Qt main window in a program that
// links Qt Widgets only, until it has painted once (FirstFrameWatch.cpp ends
// it). With --label it shows one line of text, and so pays the font
// system's start as every window with text does. Built a second time with
// the monitor window linked in (bare_window_monitor), to show what the
// monitor alone costs a program's start.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstring>

#ifdef TARNWICK_WITH_MONITOR
#include "ui/monitor/MonitorWindow.h"
#endif

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(656, 473);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--label") == 0)
            window.setCentralWidget(new QLabel(QStringLiteral("Target Devices")));
#ifdef TARNWICK_WITH_MONITOR
        // Reached only when asked: the monitor is in the program, not on screen.
        else if (std::strncmp(argv[i], "--monitor=", 10) == 0)
            monitor::ShowMonitor(&window, {QString::fromLocal8Bit(argv[i] + 10)});
#endif
    }
    window.show();
    return application.exec();
}
