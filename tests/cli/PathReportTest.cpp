// A traced path's figures from outcomes, and the three ways it is written.

#include "cli/PathReport.h"
#include "probe/PathHops.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using probe::Outcome;
using probe::OutcomeKind;

probe::Address V4(const char* text) {
    in_addr bytes{};
    ::inet_pton(AF_INET, text, &bytes);
    return probe::Address::FromIPv4(bytes);
}

// The round trip goes into one of two fields: a reply has its own, and any other kind, duplicates
// included, uses the one for errors.
Outcome Answer(OutcomeKind kind, const char* from, int64_t rtt) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.from = V4(from);
    (kind == OutcomeKind::Reply ? outcome.rttMicros : outcome.errorRttMicros) = rtt;
    outcome.status = kind == OutcomeKind::Reply ? 0 : 11013;
    return outcome;
}

Outcome Lost() {
    Outcome outcome;
    outcome.kind = OutcomeKind::Timeout;
    outcome.status = 11010;
    return outcome;
}

// Ten rounds over five hops: the first answers, the second never does, the
// third splits over two routers, the fourth limits its answers (3 of 10)
// while the destination behind it answers 9 of 10.
probe::PathHops FiveHops() {
    probe::PathHops hops(30);
    for (int round = 0; round < 10; ++round) {
        // The round trips run from 100 to 109, which gives the mean of 104.5 and the deviation of
        // sqrt(8.25), about 2.872, expected below.
        hops.Record(1, Answer(OutcomeKind::Error, "10.0.1.1", 100 + round));
        hops.Record(2, Lost());
        hops.Record(3, Answer(OutcomeKind::Error, round % 3 == 0 ? "10.0.3.2" : "10.0.3.1", 300));
        hops.Record(4, round < 3 ? Answer(OutcomeKind::Error, "10.0.4.1", 400) : Lost());
        hops.Record(5, round == 5 ? Lost() : Answer(OutcomeKind::Reply, "10.0.5.1", 500));
        // The destination answers at this TTL too, even in round 5 where hop 5 loses its packet.
        // The distance must still be 5, the lowest TTL with a reply, and the report must end
        // there.
        hops.Record(6, Answer(OutcomeKind::Reply, "10.0.5.1", 500)); // before it was dropped
        hops.Record(5, Answer(OutcomeKind::Duplicate, "10.0.5.1", 900));
    }
    return hops;
}

TEST(PathHops, EachHopIsFiguredAndMarkedAsAnOperatorReadsIt) {
    probe::PathHops hops = FiveHops();
    ASSERT_EQ(hops.Distance(), 5);
    std::vector<probe::HopFigures> report = hops.Report();
    ASSERT_EQ(report.size(), 5u);

    EXPECT_EQ(report[0].received, 10u);
    EXPECT_EQ(report[0].rttMinMicros, 100);
    EXPECT_EQ(report[0].rttMaxMicros, 109);
    EXPECT_EQ(report[0].rttLastMicros, 109);
    EXPECT_NEAR(report[0].rttMeanMicros, 104.5, 1e-9);
    EXPECT_NEAR(report[0].RttStddevMicros(), 2.8722813, 1e-6);

    EXPECT_TRUE(report[1].answeredBy.empty());
    EXPECT_EQ(report[1].sent, 10u);

    ASSERT_EQ(report[2].answeredBy.size(), 2u);
    EXPECT_EQ(report[2].answeredBy[0].first.ToString(), "10.0.3.1"); // the more frequent
    EXPECT_EQ(report[2].answeredBy[0].second, 6u);
    EXPECT_EQ(report[2].answeredBy[1].second, 4u);

    // Hop 4 loses 7 of 10 while hop 5 behind it loses only 1. The packets evidently get through
    // hop 4, so the loss lies in its own answers.
    EXPECT_TRUE(report[3].ownLimit);
    EXPECT_DOUBLE_EQ(report[3].LossPercent(), 70.0);
    EXPECT_FALSE(report[2].ownLimit);
    EXPECT_FALSE(report[4].ownLimit); // path loss: nothing after it answers more

    EXPECT_TRUE(report[4].reached);
    EXPECT_EQ(report[4].sent, 10u); // the duplicates change nothing
    EXPECT_DOUBLE_EQ(report[4].LossPercent(), 10.0);
}

TEST(PathHops, AChanceLossBeforeALossyStretchIsNotTheHopsOwn) {
    probe::PathHops hops(30);
    for (int round = 0; round < 20; ++round) {
        // One miss in 20, with a hop behind it that misses none, is too little to mark the hop,
        // unlike the 7 in 10 above.
        hops.Record(1, round == 7 ? Lost() : Answer(OutcomeKind::Error, "10.0.1.1", 100));
        hops.Record(2, Answer(OutcomeKind::Reply, "10.0.2.1", 100));
    }
    EXPECT_FALSE(hops.Report()[0].ownLimit);
}

TEST(PathHops, AnUnreachedPathEndsOneHopPastTheLastThatAnswered) {
    probe::PathHops hops(30);
    for (uint8_t ttl = 1; ttl <= 30; ++ttl)
        hops.Record(ttl, ttl <= 3 ? Answer(OutcomeKind::Error, "10.0.0.1", 100) : Lost());
    // Errors from routers do not count as arrival; without a reply there is no distance.
    EXPECT_FALSE(hops.Distance());
    std::vector<probe::HopFigures> report = hops.Report();
    // Three hops that answered and one silent hop after them. The other 26 silent ones are left
    // out.
    ASSERT_EQ(report.size(), 4u);
    EXPECT_TRUE(report[3].answeredBy.empty());

    probe::PathHops silent(30);
    silent.Record(1, Lost());
    EXPECT_EQ(silent.Report().size(), 1u); // nothing was sent farther
}

// The host name carries a terminal escape sequence to show which formats pass it on and which make
// it harmless to a terminal.
cli::TracedPath Traced() {
    return {"dest\x1b[31m", V4("10.0.5.1"), FiveHops().Report()};
}

// Stands in for the name lookup: only the first hop has a name, again with an escape character,
// and the empty string means no name.
std::string Named(const probe::Address& address) {
    return address.ToString() == "10.0.1.1" ? "gw\x1b]0;x" : "";
}

TEST(PathReport, JsonLinesHoldEveryHopWithItsFields) {
    std::ostringstream out;
    cli::PathReport(cli::Format::Json, out).Write(Traced(), Named);
    std::istringstream lines(out.str());
    // The ordered type keeps the keys as written. The plain one sorts them by name, and the
    // comparison of their order below would fail.
    std::vector<nlohmann::ordered_json> records;
    for (std::string line; std::getline(lines, line);)
        records.push_back(nlohmann::ordered_json::parse(line));
    ASSERT_EQ(records.size(), 5u);
    std::vector<std::string> keys;
    for (const auto& item : records[0].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "type", "host", "address", "family", "hop", "from", "others", "name",
                        "sent", "received", "loss_percent", "rtt_last_ms", "rtt_min_ms",
                        "rtt_avg_ms", "rtt_max_ms", "rtt_stddev_ms", "reached", "own_icmp_limit"}));
    EXPECT_EQ(records[0]["type"], "hop");
    EXPECT_EQ(records[0]["hop"], 1);
    EXPECT_EQ(records[0]["name"], "gw\x1b]0;x"); // JSON escapes it itself
    EXPECT_EQ(records[0]["rtt_min_ms"], 0.1);
    EXPECT_TRUE(records[1]["from"].is_null());
    EXPECT_TRUE(records[1]["rtt_avg_ms"].is_null());
    // The most frequent sender is in "from"; this list holds only the remaining ones.
    EXPECT_EQ(records[2]["others"], nlohmann::json::array({"10.0.3.2"}));
    EXPECT_EQ(records[3]["own_icmp_limit"], true);
    EXPECT_EQ(records[4]["reached"], true);
    EXPECT_EQ(records[4]["family"], "ipv4");
    EXPECT_EQ(records[4]["address"], "10.0.5.1");
}

TEST(PathReport, CsvHasTheSameColumnsAndTextShowsNoControlCharacter) {
    std::ostringstream csv;
    cli::PathReport(cli::Format::Csv, csv).Write(Traced(), Named);
    std::string header = csv.str().substr(0, csv.str().find("\r\n"));
    EXPECT_EQ(header, "type,host,address,family,hop,from,others,name,sent,received,loss_percent,"
                      "rtt_last_ms,rtt_min_ms,rtt_avg_ms,rtt_max_ms,rtt_stddev_ms,reached,"
                      "own_icmp_limit");
    // Hop 3 with its main and its other router. CSV is data for programs, so the escape character
    // in the host name stays as it is.
    EXPECT_NE(csv.str().find("hop,dest\x1b[31m,10.0.5.1,ipv4,3,10.0.3.1,10.0.3.2,"),
              std::string::npos);

    std::ostringstream text;
    cli::PathReport(cli::Format::Text, text).Write(Traced(), Named);
    std::string shown = text.str();
    // No raw escape character may reach the terminal, from the host name or from a router's name.
    // Each is shown as the four visible characters \x1b, as the next checks expect.
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_NE(shown.find("Path to dest\\x1b[31m (10.0.5.1)"), std::string::npos);
    EXPECT_NE(shown.find("gw\\x1b]0;x"), std::string::npos);
    EXPECT_NE(shown.find("  2  no answer"), std::string::npos);
    EXPECT_NE(shown.find("own ICMP limit"), std::string::npos);
    EXPECT_NE(shown.find("destination"), std::string::npos);
    EXPECT_NE(shown.find("\n     10.0.3.2"), std::string::npos); // the split's other router
}

} // namespace
