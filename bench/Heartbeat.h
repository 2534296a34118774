#pragma once

// The GUI thread's stalls, as the lateness of a heartbeat timer on its
// event loop.

#include "bench/Statistics.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <vector>

// How late each beat of a 10 ms heartbeat comes: how long the GUI thread
// was kept from its events.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            lateness_.push_back(std::max(0.0, (now - last_) / 1e6 - kBeatMilliseconds));
            last_ = now;
        });
        clock_.start();
        timer_.start(kBeatMilliseconds);
    }

    double P99() const { return Percentile(lateness_, 0.99); }
    double Worst() const { return Percentile(lateness_, 1.0); }

private:
    static constexpr int kBeatMilliseconds = 10;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<double> lateness_;
};
