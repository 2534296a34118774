// The monitor's run of the probing core on a thread of its own, drained and
// given a new list from the test's thread as the window does, over loopback.

#include "ui/monitor/ProbeSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace monitortest {
namespace {

using namespace std::chrono_literals;

// Drains until the target has had this many replies, or gives up after a while.
bool DrainUntilReplies(monitor::ProbeSession& session, probe::TargetId target, int replies) {
    int seen = 0;
    std::vector<probe::Outcome> batch;
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
        batch.clear();
        session.Drain(batch);
        for (const probe::Outcome& outcome : batch)
            seen += outcome.target == target && outcome.kind == probe::OutcomeKind::Reply;
        session.RethrowFailure();
        if (seen >= replies)
            return true;
    }
    return false;
}

TEST(ProbeSessionTest, ProbesOnItsThreadKeepsHostsThatStayAndStopsWhenDestroyed) {
    probe::Options options;
    options.interval = 50ms;
    options.count = 1; // the session probes until it is stopped, whatever the count
    auto session = std::make_unique<monitor::ProbeSession>(
        options, std::vector<std::string>{"127.0.0.1", "127.0.0.2"});
    std::vector<probe::TargetId> ids = session->Ids();
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_TRUE(DrainUntilReplies(*session, ids[1], 3));

    std::vector<probe::TargetId> next = session->SetTargets({"127.0.0.2", "127.0.0.3"});
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0], ids[1]);
    EXPECT_EQ(session->Ids(), next);
    ASSERT_TRUE(DrainUntilReplies(*session, next[1], 2));

    std::vector<probe::TargetSnapshot> figures = session->Snapshot();
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_GE(figures[0].stats.received, 4u) << "the host that stayed kept its figures";
    EXPECT_EQ(figures[0].stats.state, probe::State::Answering);

    auto start = std::chrono::steady_clock::now();
    session.reset();
    std::printf("stopped in %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
}

} // namespace
} // namespace monitortest
