// The host list's targets among the prober's, snapshot in list order.
#include "cli/ListedTargets.h"
#include "tests/probe/FakeNetwork.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Hosts(const std::vector<probe::TargetSnapshot>& targets) {
    std::vector<std::string> hosts;
    for (const probe::TargetSnapshot& target : targets)
        hosts.push_back(target.host);
    return hosts;
}

// However a reload reorders the list and whatever other targets the prober
// holds (those of /probe), a snapshot is the list's, in its order, also when
// written over the one before.
TEST(ListedTargetsTest, SnapshotsTheListInItsOrderAmongOtherTargets) {
    fakenet::FakeRun run(fakenet::FastOptions());
    cli::ListedTargets listed(*run.prober);
    std::vector<probe::TargetSnapshot> kept;
    struct Step {
        const char* what;
        std::vector<std::string> hosts;
        std::vector<std::string> others; // added to the prober beside the list
    } steps[] = {
        {"first list", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {}},
        {"reordered by a reload", {"10.0.0.3", "10.0.0.9", "10.0.0.1"}, {}},
        {"a probe under way", {"10.0.0.3", "10.0.0.9", "10.0.0.1"}, {"10.0.0.1"}},
        {"shorter", {"10.0.0.9"}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::vector<probe::TargetId> ids = listed.Set(step.hosts);
        std::vector<probe::TargetSpec> others(step.others.size());
        for (size_t i = 0; i < others.size(); ++i)
            others[i].host = step.others[i];
        std::vector<probe::TargetId> added = run.prober->AddTargets(others);
        listed.Snapshot(kept);
        EXPECT_EQ(Hosts(kept), step.hosts);
        EXPECT_EQ(Hosts(listed.Snapshot()), step.hosts);
        for (size_t i = 0; i < kept.size() && i < ids.size(); ++i)
            EXPECT_EQ(kept[i].id, ids[i]) << i;
        run.prober->RemoveTargets(added);
    }
}

} // namespace
