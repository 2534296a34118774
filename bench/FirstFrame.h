#pragma once

// Start-up in a fresh process, to the window's first painted frame, which is
// what a user waits for, and the process's peak memory then. The child
// prints both once the frame is painted and ends at once, as taking
// everything down is no part of start-up; the parent times the frame from
// the spawn, on the clock both share. The child reads its own peak: the
// rusage of a spawned child counts its parent's memory from before the exec.

#include "bench/Process.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

inline long PeakResidentKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kib = std::atol(line + 6);
    std::fclose(status);
    return kib;
}

// The child's side: ends the process once any of its windows has painted
// its first frame, after printing the lines StartToFirstFrame reads.
// Watching the application, not one widget, lets a program whose main is
// the product's own be timed without a line of it changed (FirstFrameWatch.cpp).
inline void EndAtFirstFrame(QCoreApplication& application) {
    class Watcher : public QObject {
    public:
        using QObject::QObject;

        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() != QEvent::Paint || seen_ || !watched->isWidgetType() ||
                !static_cast<QWidget*>(watched)->isWindow())
                return false;
            seen_ = true;
            const char* window = watched->metaObject()->className();
            // Once the paint is done and the frame goes out.
            QTimer::singleShot(0, [window] {
                std::printf("first-frame-ms %.3f\npeak-kib %ld\nfirst-frame-window %s\n",
                            MonotonicMilliseconds(), PeakResidentKiB(), window);
                std::fflush(stdout);
                std::_Exit(0);
            });
            return false;
        }

    private:
        bool seen_ = false;
    };
    application.installEventFilter(new Watcher(&application));
}

struct StartUp {
    double milliseconds = 0; // from the spawn to the first frame
    double peakMiB = 0;
};

// The parent's side: runs argv, whose window of the class named ends it at
// its first frame. A child that fails has its errors passed on; one whose
// first frame is another window's, such as an error box, fails too.
inline std::optional<StartUp> StartToFirstFrame(const std::vector<std::string>& argv,
                                                const std::string& windowClass) {
    const ProcessRun run = RunProcess(argv);
    double frame = -1;
    long peakKiB = -1;
    char window[128] = "";
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::sscanf(line.c_str(), "first-frame-ms %lf", &frame);
        std::sscanf(line.c_str(), "peak-kib %ld", &peakKiB);
        std::sscanf(line.c_str(), "first-frame-window %127s", window);
    }
    if (run.status != 0 || frame < 0 || peakKiB < 0) {
        std::fputs(run.err.c_str(), stderr);
        return std::nullopt;
    }
    if (windowClass != window) {
        std::fprintf(stderr, "%s: the first frame was a %s, not a %s\n%s", argv[0].c_str(), window,
                     windowClass.c_str(), run.err.c_str());
        return std::nullopt;
    }
    return StartUp{frame - run.beganMs, static_cast<double>(peakKiB) / 1024};
}
