/*
 * Checks both ends of a probe asked for by query: how cli::ParseProbeQuery turns the query string
 * and the scraper's time limit into a probe, and how cli::RenderProbe reports a finished one. No
 * probe is run in between; the snapshots to render are filled in by hand. Rendered pages are
 * parsed back into samples before they are looked at, so these tests check values and labels and
 * not the layout of the text.
 */
#include "cli/ProbeQuery.h"

#include "engine/IcmpRecords.h"
#include "tests/cli/exporter/Exposition.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using exporter_test::Find;
using exporter_test::ParseExposition;

namespace {

// Values to recognise: a query that leaves out interval, timeout and ttl must come back with 250
// ms, 800 ms and 50.
probe::Options Defaults() {
    probe::Options options;
    options.interval = 250ms;
    options.timeout = 800ms;
    options.ttl = 50;
    return options;
}

// For queries that must parse. The header is the scraper's time limit in seconds, as text. A
// refused query is recorded as a failure with its reason, and the caller goes on with an empty
// ProbeQuery, because FAIL would need a function that returns void.
cli::ProbeQuery Parsed(std::string_view query, std::optional<std::string_view> header = {}) {
    auto parsed = cli::ParseProbeQuery(query, header, Defaults());
    if (auto* why = std::get_if<std::string>(&parsed)) {
        ADD_FAILURE() << query << ": " << *why;
        return {};
    }
    return std::get<cli::ProbeQuery>(parsed);
}

TEST(ProbeQueryTest, TakesEachParameterAndTheCommandsDefaults) {
    cli::ProbeQuery plain = Parsed("target=10.0.0.1");
    EXPECT_EQ(plain.host, "10.0.0.1");
    EXPECT_EQ(plain.count, 3u);
    EXPECT_EQ(plain.interval, 250ms);
    EXPECT_EQ(plain.timeout, 800ms);
    EXPECT_EQ(plain.ttl, 50);
    EXPECT_FALSE(plain.deadline);

    // The target is decoded from its URL form: %5B, %3A and %5D become brackets and colons, and
    // the plus becomes a space.
    cli::ProbeQuery full =
        Parsed("target=%5B%3A%3A1%5D+x&count=5&interval=20&timeout=3000&size=1400"
               "&ttl=7&df=1&family=ipv6",
               "2.5");
    EXPECT_EQ(full.host, "[::1] x");
    EXPECT_EQ(full.count, 5u);
    EXPECT_EQ(full.interval, 20ms);
    EXPECT_EQ(full.size, 1400);
    EXPECT_EQ(full.ttl, 7);
    EXPECT_TRUE(full.dontFragment);
    EXPECT_EQ(full.family, probe::Family::IPv6);
    // The scraper gives up at 2.5 s: the answer is due before that, and no
    // reply is waited for past it.
    EXPECT_EQ(full.deadline, 2000ms);
    EXPECT_EQ(full.timeout, 2000ms);
}

TEST(ProbeQueryTest, NamesTheBadParameter) {
    // A missing target and an empty one are told apart. Numbers are refused just outside their
    // range, as with 0 and 101 for count, and also when something follows the digits, as in 3x. An
    // unknown parameter is an error and is not skipped.
    struct Case {
        const char* query;
        const char* starts;
    } cases[] = {
        {"", "target: missing"},
        {"count=2", "target: missing"},
        {"target=", "target: '' is not"},
        {"target=a&count=0", "count: '0' is not"},
        {"target=a&count=101", "count: '101' is not"},
        {"target=a&count=3x", "count: '3x' is not"},
        {"target=a&interval=0", "interval: '0' is not"},
        {"target=a&timeout=-5", "timeout: '-5' is not"},
        {"target=a&size=70000", "size: '70000' is not"},
        {"target=a&ttl=256", "ttl: '256' is not"},
        {"target=a&df=yes", "df: 'yes' is not"},
        {"target=a&family=inet", "family: 'inet' is not"},
        {"target=a&module=icmp", "module: not a parameter"},
        {"target=%zz", "the query has a malformed"},
    };
    for (const Case& c : cases) {
        auto parsed = cli::ParseProbeQuery(c.query, std::nullopt, Defaults());
        auto* why = std::get_if<std::string>(&parsed);
        // Has to be an ASSERT, as the next line dereferences the pointer, which is null when the
        // query was accepted.
        ASSERT_TRUE(why) << c.query;
        EXPECT_TRUE(why->starts_with(c.starts)) << c.query << ": " << *why;
    }
}

probe::TargetSnapshot Answered() {
    probe::TargetSnapshot target;
    target.host = "10.0.0.1";
    in_addr address{};
    ::inet_pton(AF_INET, "10.0.0.1", &address);
    target.address = probe::Address::FromIPv4(address);
    // Four sent and one lost give the loss ratio 1 / 4 = 0.25. The times are in microseconds and
    // are rendered in seconds, 1000 as 0.001.
    target.stats.sent = 4;
    target.stats.received = 3;
    target.stats.lost = 1;
    target.stats.rttMinMicros = 1000;
    target.stats.rttMaxMicros = 3000;
    target.stats.rttLastMicros = 2000;
    target.stats.rttMeanMicros = 2000;
    target.stats.replyTtl = 61;
    return target;
}

TEST(ProbeQueryTest, RendersWhatTheProbeFound) {
    auto samples = ParseExposition(cli::RenderProbe(Answered(), 1500ms));
    auto value = [&samples](const char* name, std::map<std::string, std::string> labels = {}) {
        return Find(samples, name, labels);
    };
    EXPECT_EQ(value("tarnwick_probe_success"), 1);
    EXPECT_EQ(value("tarnwick_probe_duration_seconds"), 1.5);
    EXPECT_EQ(value("tarnwick_probe_sent"), 4);
    EXPECT_EQ(value("tarnwick_probe_received"), 3);
    EXPECT_EQ(value("tarnwick_probe_loss_ratio"), 0.25);
    EXPECT_EQ(value("tarnwick_probe_rtt_seconds", {{"stat", "min"}}), 0.001);
    EXPECT_EQ(value("tarnwick_probe_rtt_seconds", {{"stat", "max"}}), 0.003);
    EXPECT_EQ(value("tarnwick_probe_rtt_seconds", {{"stat", "last"}}), 0.002);
    EXPECT_EQ(value("tarnwick_probe_reply_ttl"), 61);
    EXPECT_EQ(value("tarnwick_probe_ip_protocol"), 4);
    EXPECT_FALSE(value("tarnwick_probe_error_info", {}));

    // What ended a probe that got no reply: the most frequent error, else
    // a time-out, else the name that did not resolve.
    probe::TargetSnapshot refused = Answered();
    // With no reply at all, the errors decide. Three against one makes 11003 the status reported,
    // and not 11002.
    refused.stats.received = 0;
    refused.stats.errors[probe::ErrorSlot(IP_DEST_HOST_UNREACHABLE)] = 3;
    refused.stats.errors[probe::ErrorSlot(IP_DEST_NET_UNREACHABLE)] = 1;
    // No reply and no error counted, which leaves the time-out, 11010.
    probe::TargetSnapshot silent = Answered();
    silent.stats.received = 0;
    probe::TargetSnapshot unknown;
    unknown.host = "nowhere";
    unknown.resolvable = false;
    // Holds references, so the three snapshots above must outlive the table.
    struct Case {
        const probe::TargetSnapshot& target;
        const char* status;
        const char* reason;
    } cases[] = {{refused, "11003", "host_unreachable"},
                 {silent, "11010", "timed_out"},
                 {unknown, "11018", "bad_destination"}};
    for (const Case& c : cases) {
        auto failed = ParseExposition(cli::RenderProbe(c.target, 1s));
        EXPECT_EQ(Find(failed, "tarnwick_probe_success", {}), 0);
        EXPECT_EQ(
            Find(failed, "tarnwick_probe_error_info", {{"status", c.status}, {"reason", c.reason}}),
            1)
            << c.status;
    }
    // Without an address there is no IP version to give, and with nothing sent there is no ratio
    // to work out, so both series are absent and not 0.
    auto none = ParseExposition(cli::RenderProbe(unknown, 1s));
    EXPECT_FALSE(Find(none, "tarnwick_probe_ip_protocol", {}));
    EXPECT_FALSE(Find(none, "tarnwick_probe_loss_ratio", {}));
}

} // namespace
