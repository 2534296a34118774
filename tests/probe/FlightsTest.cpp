/*
 * Pins down the bookkeeping of a request between its sending and its outcome: how a response
 * changes its state, how long its record can be found by token, and in which order deadlines run
 * out. The tests call Settle, FlightTable and Timeouts directly with hand-picked times and tokens,
 * so no clock, socket or prober takes part.
 */
#include "probe/Flights.h"
#include "probe/Timeouts.h"

#include <gtest/gtest.h>

namespace {

using namespace probe;
using namespace probe::detail;

TEST(Settle, TellsRepliesFromLateAndDuplicateOnes) {
    struct Step {
        RequestState before;
        ResponseKind response;
        bool settles;
        OutcomeKind kind;
        RequestState after;
    };
    const Step steps[] = {
        {RequestState::InFlight, ResponseKind::Reply, true, OutcomeKind::Reply,
         RequestState::Answered},
        {RequestState::Answered, ResponseKind::Reply, true, OutcomeKind::Duplicate,
         RequestState::Answered},
        {RequestState::TimedOut, ResponseKind::Reply, true, OutcomeKind::Late,
         RequestState::Answered},
        {RequestState::InFlight, ResponseKind::Error, true, OutcomeKind::Error,
         RequestState::Failed},
        {RequestState::InFlight, ResponseKind::SendFailed, true, OutcomeKind::Error,
         RequestState::Failed},
        {RequestState::Failed, ResponseKind::Reply, false, OutcomeKind::Reply,
         RequestState::Failed},
        {RequestState::Answered, ResponseKind::Error, false, OutcomeKind::Reply,
         RequestState::Answered},
        {RequestState::TimedOut, ResponseKind::Error, false, OutcomeKind::Reply,
         RequestState::TimedOut},
        {RequestState::Free, ResponseKind::Reply, false, OutcomeKind::Reply, RequestState::Free},
    };
    for (const Step& step : steps) {
        RequestState state = step.before;
        // Kind starts as Reply, which is why the rows that do not settle expect Reply: Settle must
        // leave both kind and state untouched when it returns false.
        OutcomeKind kind = OutcomeKind::Reply;
        EXPECT_EQ(Settle(state, step.response, kind), step.settles)
            << static_cast<int>(step.before);
        EXPECT_EQ(kind, step.kind) << static_cast<int>(step.before);
        EXPECT_EQ(state, step.after) << static_cast<int>(step.before);
    }
}

// A settled record stays findable for a good many requests more, is reused
// longest free first, and then its old token names nothing.
TEST(FlightTable, KeepsSettledRecordsUntilReuseAndRefusesStaleTokens) {
    FlightTable table;
    uint64_t first = table.Open(7, 1, 0, {});
    uint64_t second = table.Open(7, 1, 1, {});
    EXPECT_NE(first, 0u);
    EXPECT_EQ(table.InFlight(), 2u);
    table.Release(first);
    table.Release(second);
    EXPECT_EQ(table.InFlight(), 0u);
    ASSERT_NE(table.Find(second), nullptr);
    EXPECT_EQ(table.Find(second)->round, 1u);
    // Flipping one high bit makes a token that was never handed out. Find must refuse it, so
    // matching the low bits alone is not enough.
    EXPECT_EQ(table.Find(second ^ (uint64_t{1} << 40)), nullptr);

    int opened = 0;
    uint64_t last = 0;
    // Each pass opens and releases one record, so free records are used up in turn until the first
    // one's is taken. The cap ends the loop should that never happen.
    while (table.Find(first) != nullptr && opened < 100'000) {
        last = table.Open(8, 2, static_cast<uint32_t>(opened++), {});
        table.Release(last);
    }
    EXPECT_GT(opened, 1000) << "gone too soon for a late reply";
    EXPECT_LT(opened, 100'000) << "never reused";
    ASSERT_NE(table.Find(second), nullptr) << "the longest free goes first";
    EXPECT_EQ(table.Find(last)->id, 8u);
}

// Targets of different time-outs: each expires at its own deadline, in
// deadline order across the queues.
TEST(Timeouts, ExpireInDeadlineOrderAcrossTimeOuts) {
    Timeouts timeouts;
    EXPECT_EQ(timeouts.Next(), INT64_MAX);
    timeouts.Push(1000, 0, 1);   // due at 1000
    timeouts.Push(300, 100, 2);  // 400
    timeouts.Push(1000, 200, 3); // 1200
    // Pushed last but one step shorter in time-out, it is due at 950 + 300 = 1250, just after
    // token 3 at 200 + 1000 = 1200.
    timeouts.Push(300, 950, 4);  // 1250
    EXPECT_EQ(timeouts.Next(), 400);
    Timeouts::Entry entry;
    // One tick before the earliest deadline, 400, nothing may expire.
    EXPECT_FALSE(timeouts.Pop(399, entry));
    std::vector<uint64_t> order;
    while (timeouts.Pop(1300, entry))
        order.push_back(entry.token);
    EXPECT_EQ(order, (std::vector<uint64_t>{2, 1, 3, 4}));
    EXPECT_EQ(timeouts.Next(), INT64_MAX);
    // Queues that have run empty must take new entries again: 2000 + 50 = 2050.
    timeouts.Push(50, 2000, 5);
    EXPECT_EQ(timeouts.Next(), 2050);
}

} // namespace
