#pragma once

// Running the event loop until a condition holds, for tests whose work ends
// on another thread or on a timer.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace support {

// Fails the test when done() still does not hold after limit.
inline void RunEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    QTimer wake; // the loop wakes at least this often
    wake.start(10);
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(done()) << "still waiting after " << limit.count() << " ms";
}

} // namespace support
