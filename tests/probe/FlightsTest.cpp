#include "probe/Flights.h"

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
    EXPECT_EQ(table.Find(second ^ (uint64_t{1} << 40)), nullptr);

    int opened = 0;
    uint64_t last = 0;
    while (table.Find(first) != nullptr && opened < 100'000) {
        last = table.Open(8, 2, static_cast<uint32_t>(opened++), {});
        table.Release(last);
    }
    EXPECT_GT(opened, 1000) << "gone too soon for a late reply";
    EXPECT_LT(opened, 100'000) << "never reused";
    ASSERT_NE(table.Find(second), nullptr) << "the longest free goes first";
    EXPECT_EQ(table.Find(last)->id, 8u);
}

} // namespace
