// What a run writes at its end for scripts written for fping: round trips
// in fping's precision and layout, the totals block, and the figures of a
// host that needed retries.

#include "cli/Reports.h"
#include "cli/Run.h"
#include "cli/Visible.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using probe::OutcomeKind;

TEST(Reports, RoundTripsInFpingsPrecision) {
    struct Case {
        int64_t micros;
        const char* text;
    };
    const Case cases[] = {
        {0, "0.000"},    {51, "0.051"},           {999, "0.999"},
        {1234, "1.23"},  {9994, "9.99"},          {20361, "20.4"},
        {153400, "153"}, {999'999'000, "999999"}, {2'000'000'000, "2.000e+06"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::FpingMillis(c.micros), c.text) << c.micros;
}

probe::Outcome Reply(uint32_t sequence, int64_t micros) {
    probe::Outcome outcome;
    outcome.kind = OutcomeKind::Reply;
    outcome.sequence = sequence;
    outcome.rttMicros = micros;
    return outcome;
}

// Names padded to the longest, "-" where a request was lost or answered
// late, and only the requests sent.
TEST(Reports, EachHostsRoundTripsOnOneLine) {
    cli::RoundTrips trips(2, 3);
    trips.Add(0, Reply(0, 51));
    trips.Add(0, Reply(2, 1234));
    probe::Outcome late = Reply(1, 700'000);
    late.kind = OutcomeKind::Late;
    trips.Add(0, late);
    trips.Add(1, Reply(0, 20361));
    trips.Add(1, Reply(7, 1)); // beyond the count: ignored
    std::ostringstream err;
    trips.Write(err, "10.0.0.1", 10, 0, 3);
    trips.Write(err, "server", 10, 1, 1);
    EXPECT_EQ(err.str(), "10.0.0.1   : 0.051 - 1.23\n"
                         "server     : 20.4\n");
}

probe::TargetSnapshot Target(uint64_t sent, uint64_t received, int64_t min, int64_t max,
                             double mean) {
    probe::TargetSnapshot target;
    target.stats.sent = sent;
    target.stats.received = received;
    target.stats.lost = sent - received;
    target.stats.rttMinMicros = min;
    target.stats.rttMaxMicros = max;
    target.stats.rttMeanMicros = mean;
    return target;
}

TEST(Reports, TotalsInFpingsLayout) {
    cli::Totals totals;
    totals.Add(Target(3, 3, 40, 60, 50));
    totals.Add(Target(3, 1, 1000, 1000, 1000));
    probe::TargetSnapshot down = Target(3, 0, -1, -1, 0);
    down.stats.lost = 2;
    down.stats.errors[0] = 1;
    totals.Add(down);
    probe::TargetSnapshot unresolved = Target(0, 0, -1, -1, 0);
    unresolved.resolvable = false;
    totals.Add(unresolved);
    std::ostringstream err;
    totals.Write(err, std::chrono::milliseconds(2345));
    EXPECT_EQ(totals.answered(), 2u);
    EXPECT_EQ(err.str(), "\n"
                         "       4 targets\n"
                         "       2 alive\n"
                         "       1 unreachable\n"
                         "       1 unknown addresses\n"
                         "\n"
                         "       5 timeouts (waiting for response)\n"
                         "       9 ICMP Echos sent\n"
                         "       4 ICMP Echo Replies received\n"
                         "       1 other ICMP received\n"
                         "\n"
                         " 0.040 ms (min round trip time)\n"
                         " 0.287 ms (avg round trip time)\n"
                         " 1.00 ms (max round trip time)\n"
                         "        2.345 sec (elapsed real time)\n");
}

// A host that answered only on its second retry: counts add up, the round
// trip is the answer's, the state the last round's.
TEST(Reports, RetriesAddUpAndTheRunSaysWhatItCameTo) {
    probe::Statistics first = Target(1, 0, -1, -1, 0).stats;
    probe::Statistics answered = Target(1, 1, 700, 700, 700).stats;
    answered.state = probe::State::Answering;
    answered.replyTtl = 63;
    cli::AddRound(first, Target(1, 0, -1, -1, 0).stats);
    cli::AddRound(first, answered);
    EXPECT_EQ(first.sent, 3u);
    EXPECT_EQ(first.received, 1u);
    EXPECT_EQ(first.lost, 2u);
    EXPECT_EQ(first.rttMinMicros, 700);
    EXPECT_EQ(first.replyTtl, 63);
    EXPECT_EQ(first.state, probe::State::Answering);

    // Fewer requests than losses in a row for "down" still end down.
    probe::TargetSnapshot silent = Target(2, 0, -1, -1, 0);
    cli::SettleState(silent);
    EXPECT_EQ(silent.stats.state, probe::State::NotAnswering);
    probe::TargetSnapshot unsent = Target(0, 0, -1, -1, 0);
    cli::SettleState(unsent);
    EXPECT_EQ(unsent.stats.state, probe::State::Unknown);
}

TEST(Reports, ControlCharactersAreShownNotSent) {
    EXPECT_EQ(cli::Visible("esc\x1b[31mRED"), "esc\\x1b[31mRED");
    EXPECT_EQ(cli::Visible("del\x7f\tend\r\n"), "del\\x7f\\x09end\\x0d\\x0a");
    EXPECT_EQ(cli::Visible("\xc2\x9b"
                           "2J"),
              "\\xc2\\x9b2J");
    EXPECT_EQ(cli::Visible("plain.example"), "plain.example");
}

} // namespace
