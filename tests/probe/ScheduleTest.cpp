// The schedule driven by a fake clock: a loop that takes what is due every
// millisecond, as the probing loop does, and records when each target sent.

#include "probe/Schedule.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <vector>

namespace {

using probe::detail::NextDue;
using probe::detail::Schedule;
using probe::detail::SpreadDue;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1000 * kMs;

struct Send {
    int64_t time;
    uint32_t target;
};

// Runs targets at interval for duration under the rate cap, waking every
// millisecond and sending what is due by then.
std::vector<Send> Simulate(uint32_t targets, int64_t interval, uint32_t rate, int64_t duration) {
    Schedule schedule(rate);
    for (uint32_t i = 0; i < targets; ++i)
        schedule.Push(SpreadDue(0, i, targets, interval), i);
    std::vector<Send> sends;
    for (int64_t now = 0; now < duration; now += kMs) {
        uint32_t target;
        int64_t due;
        while (schedule.Take(now, now, target, due)) {
            sends.push_back({now, target});
            schedule.Push(NextDue(due, interval, now), target);
        }
    }
    return sends;
}

// The most sends within any window of the given length.
size_t BusiestWindow(const std::vector<Send>& sends, int64_t window) {
    size_t most = 0;
    size_t first = 0;
    for (size_t last = 0; last < sends.size(); ++last) {
        while (sends[last].time - sends[first].time >= window)
            ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

TEST(Schedule, SpreadsTargetsEvenlyAndHoldsEachInterval) {
    // 1,000 targets at 100 ms: one per 0.1 ms, never a burst.
    std::vector<Send> sends = Simulate(1000, 100 * kMs, 0, 2 * kSecond);
    // Those due in the last millisecond wait for the next wake-up.
    EXPECT_NEAR(static_cast<double>(sends.size()), 20'000.0, 10.0);
    EXPECT_LE(BusiestWindow(sends, kMs), 11u);
    std::map<uint32_t, std::vector<int64_t>> times;
    for (const Send& send : sends)
        times[send.target].push_back(send.time);
    for (const auto& [target, sent] : times)
        for (size_t i = 1; i < sent.size(); ++i)
            ASSERT_NEAR(sent[i] - sent[i - 1], 100 * kMs, kMs) << "target " << target;
}

TEST(Schedule, RateCapPacesSendsAndKeepsTurns) {
    // 100 targets every 10 ms want 10,000 sends a second; the cap allows 1,000.
    std::vector<Send> sends = Simulate(100, 10 * kMs, 1000, kSecond);
    EXPECT_NEAR(static_cast<double>(sends.size()), 1000.0, 15.0);
    for (int64_t window : {10 * kMs, 100 * kMs, 500 * kMs})
        EXPECT_LE(BusiestWindow(sends, window), static_cast<size_t>(window / kMs) + 10)
            << window / kMs << " ms";
    // Held back, every target still gets its turn.
    std::map<uint32_t, int> perTarget;
    for (const Send& send : sends)
        ++perTarget[send.target];
    ASSERT_EQ(perTarget.size(), 100u);
    for (const auto& [target, count] : perTarget)
        EXPECT_NEAR(count, 10, 1) << "target " << target;
}

TEST(Schedule, WithoutACapASweepGoesAtOnce) {
    Schedule schedule(0);
    for (uint32_t i = 0; i < 10'000; ++i)
        schedule.Push(0, i);
    uint32_t target;
    int64_t due;
    size_t taken = 0;
    while (schedule.Take(0, 0, target, due))
        ++taken;
    EXPECT_EQ(taken, 10'000u);
    EXPECT_EQ(schedule.NextWake(), INT64_MAX);
}

TEST(Schedule, TakesInDueOrderWhateverOrderTheyCameIn) {
    // Several intervals at once, restarts and stray due times: more runs
    // of ascending times than the schedule keeps in order by themselves.
    Schedule schedule(0);
    std::multiset<int64_t> expected;
    uint64_t seed = 12345;
    auto random = [&] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<int64_t>(seed >> 33);
    };
    int64_t now = 0;
    for (int step = 0; step < 20'000; ++step) {
        if (random() % 3 != 0) {
            int64_t due = now + (random() % 8) * kMs + random() % 1000;
            schedule.Push(due, static_cast<uint32_t>(step));
            expected.insert(due);
            continue;
        }
        now += random() % (2 * kMs);
        uint32_t target;
        int64_t due;
        while (schedule.Take(now, now, target, due)) {
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(due, *expected.begin()) << "step " << step;
            expected.erase(expected.begin());
        }
        ASSERT_EQ(schedule.Size(), expected.size());
        ASSERT_EQ(schedule.NextWake(), expected.empty() ? INT64_MAX : *expected.begin());
    }
}

TEST(Schedule, NextWakeWaitsForTheCap) {
    Schedule schedule(100); // one per 10 ms, a burst of one
    schedule.Push(0, 1);
    schedule.Push(0, 2);
    uint32_t target;
    int64_t due;
    ASSERT_TRUE(schedule.Take(0, 0, target, due));
    EXPECT_FALSE(schedule.Take(5 * kMs, 5 * kMs, target, due));
    EXPECT_EQ(schedule.NextWake(), 10 * kMs);
    EXPECT_TRUE(schedule.Take(10 * kMs, 10 * kMs, target, due));
}

TEST(Schedule, DueTimesKeepTheirGridAndRestartAfterAStall) {
    EXPECT_EQ(NextDue(1000, 100, 1050), 1100); // a late send keeps the grid
    EXPECT_EQ(NextDue(1000, 100, 1199), 1100); // a little behind: catches up
    EXPECT_EQ(NextDue(1000, 100, 5000), 5000); // far behind: starts again
    EXPECT_EQ(SpreadDue(7, 3, 4, 100), 82);
    // No overflow for long intervals over many targets.
    EXPECT_EQ(SpreadDue(0, 99'999, 100'000, 3600 * kSecond), 3600 * kSecond / 100'000 * 99'999);
}

} // namespace
