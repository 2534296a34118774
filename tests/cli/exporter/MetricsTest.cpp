/*
 * Checks the page of metrics that cli::RenderMetrics makes from target snapshots, either by
 * comparing the text as a whole or by searching it for single series. The snapshots are filled in
 * by hand, so no packet is sent and no name is looked up. Fixture and Labelled give the hosts and
 * settings that several tests share; the first test spells out their numbers in its expected text,
 * so a change to either helper has to be carried over there. Pages written in pieces, or with
 * labels kept from an earlier page, are held against the plain rendering of the same targets.
 */
#include "cli/Metrics.h"

#include "engine/IcmpRecords.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Takes a dotted quad. inet_pton stores it in network byte order, the form in which in_addr holds
// an address.
probe::Address IPv4(const char* text) {
    in_addr address{};
    ::inet_pton(AF_INET, text, &address);
    return probe::Address::FromIPv4(address);
}

// Milliseconds let a test give a fraction of a second and look for it in the page: 1767225600500
// ms is rendered as 1767225600.5.
std::chrono::system_clock::time_point At(std::chrono::milliseconds sinceEpoch) {
    return std::chrono::system_clock::time_point(sinceEpoch);
}

// One host of each kind: answering with replies in two buckets, refused with
// ICMP errors (under a name that needs escaping), never resolved, and over
// IPv6 with nothing heard yet.
std::vector<probe::TargetSnapshot> Fixture() {
    // The order counts. Within a family the series come out in the order of the targets, and other
    // tests change hosts by index, such as 2 for the name without an address.
    std::vector<probe::TargetSnapshot> targets(4);
    probe::TargetSnapshot& server = targets[0];
    server.host = "server";
    server.address = IPv4("10.77.2.2");
    // Five sent are four answered and one lost. The late reply belongs to the lost request and
    // does not raise received, and the two duplicates stand outside this sum.
    server.stats.sent = 5;
    server.stats.received = 4;
    server.stats.lost = 1;
    server.stats.duplicates = 2;
    server.stats.late = 1;
    server.stats.state = probe::State::Answering;
    server.stats.stateSince = At(1767225600500ms);
    // Counts per bucket, not yet added up: one reply up to 100 us, three more up to 1000 us, none
    // above. The page shows running totals instead, here 1, 4 and 4. There is one entry more than
    // Labelled has bounds, the last being for +Inf.
    server.histogram = {1, 3, 0};
    server.rttSumMicros = 2500;
    server.stats.replyTtl = 63;
    // Four replies make three differences between neighbours, so the mean is 450 / 3 = 150 us,
    // rendered as 0.00015 s.
    server.stats.rttJitterSumMicros = 450;

    probe::TargetSnapshot& refused = targets[1];
    // A quote, a backslash and a newline: the three characters that the text format escapes in a
    // label value.
    refused.host = "a\"b\\c\nd";
    refused.address = IPv4("10.77.2.12");
    refused.stats.sent = 4;
    // Errors are counted in slots, and ErrorSlot finds the slot of a status. The 3 and 1 here
    // account for all four requests, so lost stays 0 and the time-outs series of this host reads
    // 0.
    refused.stats.errors[probe::ErrorSlot(IP_DEST_HOST_UNREACHABLE)] = 3;
    refused.stats.errors[probe::ErrorSlot(IP_GENERAL_FAILURE)] = 1;
    refused.stats.state = probe::State::NotAnswering;
    refused.stats.stateSince = At(1767225601000ms);
    refused.histogram = {0, 0, 0};

    // Without an address this host is left out of the families that label by address. It shows up
    // in the up and resolvable families, with its name but no address or family label.
    targets[2].host = "nowhere.invalid";
    targets[2].resolvable = false;
    targets[2].stats.state = probe::State::Unresolvable;
    targets[2].stats.consecutiveLosses = 3; // the default --down-after

    targets[3].host = "::1";
    targets[3].address = probe::Address::FromIPv6(in6addr_loopback);
    // A histogram of zeros still gives its bucket, sum and count series, each at 0. The state is
    // left at its default, so this host has no up series and no time of last change.
    targets[3].histogram = {0, 0, 0};
    return targets;
}

cli::Exposition Labelled() {
    // Two extra labels, the version and the bucket bounds in microseconds. The number of failed
    // rounds that make a host down is left at its default, on which the three losses of the
    // unresolved host depend. The quote in the second label shows that extra labels are escaped as
    // host names are.
    return {{{"site", "lab"}, {"probe", "p\"1"}}, "1.2.3", {100, 1000}};
}

TEST(MetricsTest, RendersEveryFamilyWithItsLabels) {
    std::string text;
    // The expected text also fixes what is left out: an error status with a count of 0 has no
    // series, and reply TTL and jitter are given for the one host that has replies.
    cli::RenderMetrics(Fixture(), Labelled(), text);
    // These raw strings hold the escapes just as the page shows them. The labels of the target
    // come first, then those from Labelled in the order given there.
    const std::string server =
        R"(host="server",address="10.77.2.2",family="ipv4",site="lab",probe="p\"1")";
    const std::string refused =
        R"(host="a\"b\\c\nd",address="10.77.2.12",family="ipv4",site="lab",probe="p\"1")";
    const std::string six = R"(host="::1",address="::1",family="ipv6",site="lab",probe="p\"1")";
    // clang-format off
    const std::string expected =
        "# HELP tarnwick_probe_requests_total Echo requests sent.\n"
        "# TYPE tarnwick_probe_requests_total counter\n"
        "tarnwick_probe_requests_total{" + server + "} 5\n"
        "tarnwick_probe_requests_total{" + refused + "} 4\n"
        "tarnwick_probe_requests_total{" + six + "} 0\n"
        "# HELP tarnwick_probe_replies_total Echo replies received within the time-out.\n"
        "# TYPE tarnwick_probe_replies_total counter\n"
        "tarnwick_probe_replies_total{" + server + "} 4\n"
        "tarnwick_probe_replies_total{" + refused + "} 0\n"
        "tarnwick_probe_replies_total{" + six + "} 0\n"
        "# HELP tarnwick_probe_timeouts_total Echo requests without a reply within the time-out, late replies included.\n"
        "# TYPE tarnwick_probe_timeouts_total counter\n"
        "tarnwick_probe_timeouts_total{" + server + "} 1\n"
        "tarnwick_probe_timeouts_total{" + refused + "} 0\n"
        "tarnwick_probe_timeouts_total{" + six + "} 0\n"
        "# HELP tarnwick_probe_duplicates_total Further replies to a request already answered.\n"
        "# TYPE tarnwick_probe_duplicates_total counter\n"
        "tarnwick_probe_duplicates_total{" + server + "} 2\n"
        "tarnwick_probe_duplicates_total{" + refused + "} 0\n"
        "tarnwick_probe_duplicates_total{" + six + "} 0\n"
        "# HELP tarnwick_probe_late_replies_total Replies that came after the time-out.\n"
        "# TYPE tarnwick_probe_late_replies_total counter\n"
        "tarnwick_probe_late_replies_total{" + server + "} 1\n"
        "tarnwick_probe_late_replies_total{" + refused + "} 0\n"
        "tarnwick_probe_late_replies_total{" + six + "} 0\n"
        "# HELP tarnwick_probe_errors_total ICMP errors and failed sends, by the engine's status code and reason.\n"
        "# TYPE tarnwick_probe_errors_total counter\n"
        "tarnwick_probe_errors_total{" + refused + ",status=\"11003\",reason=\"host_unreachable\"} 3\n"
        "tarnwick_probe_errors_total{" + refused + ",status=\"11050\",reason=\"general_failure\"} 1\n"
        "# HELP tarnwick_probe_rtt_seconds Round-trip time of the echo replies.\n"
        "# TYPE tarnwick_probe_rtt_seconds histogram\n"
        "tarnwick_probe_rtt_seconds_bucket{" + server + ",le=\"0.0001\"} 1\n"
        "tarnwick_probe_rtt_seconds_bucket{" + server + ",le=\"0.001\"} 4\n"
        "tarnwick_probe_rtt_seconds_bucket{" + server + ",le=\"+Inf\"} 4\n"
        "tarnwick_probe_rtt_seconds_sum{" + server + "} 0.0025\n"
        "tarnwick_probe_rtt_seconds_count{" + server + "} 4\n"
        "tarnwick_probe_rtt_seconds_bucket{" + refused + ",le=\"0.0001\"} 0\n"
        "tarnwick_probe_rtt_seconds_bucket{" + refused + ",le=\"0.001\"} 0\n"
        "tarnwick_probe_rtt_seconds_bucket{" + refused + ",le=\"+Inf\"} 0\n"
        "tarnwick_probe_rtt_seconds_sum{" + refused + "} 0\n"
        "tarnwick_probe_rtt_seconds_count{" + refused + "} 0\n"
        "tarnwick_probe_rtt_seconds_bucket{" + six + ",le=\"0.0001\"} 0\n"
        "tarnwick_probe_rtt_seconds_bucket{" + six + ",le=\"0.001\"} 0\n"
        "tarnwick_probe_rtt_seconds_bucket{" + six + ",le=\"+Inf\"} 0\n"
        "tarnwick_probe_rtt_seconds_sum{" + six + "} 0\n"
        "tarnwick_probe_rtt_seconds_count{" + six + "} 0\n"
        "# HELP tarnwick_probe_up 1 while the host answers, 0 after the set number of rounds in a row without a reply, lost or with a name that did not resolve.\n"
        "# TYPE tarnwick_probe_up gauge\n"
        "tarnwick_probe_up{" + server + "} 1\n"
        "tarnwick_probe_up{" + refused + "} 0\n"
        "tarnwick_probe_up{host=\"nowhere.invalid\",site=\"lab\",probe=\"p\\\"1\"} 0\n"
        "# HELP tarnwick_probe_reply_ttl The TTL or hop limit of the last reply: a change is a changed path.\n"
        "# TYPE tarnwick_probe_reply_ttl gauge\n"
        "tarnwick_probe_reply_ttl{" + server + "} 63\n"
        "# HELP tarnwick_probe_jitter_seconds Mean absolute difference of consecutive round-trip times (RFC 3550's interarrival jitter without its 1/16 smoothing).\n"
        "# TYPE tarnwick_probe_jitter_seconds gauge\n"
        "tarnwick_probe_jitter_seconds{" + server + "} 0.00015\n"
        "# HELP tarnwick_probe_last_change_timestamp_seconds When the host last began or stopped answering, in seconds since the epoch.\n"
        "# TYPE tarnwick_probe_last_change_timestamp_seconds gauge\n"
        "tarnwick_probe_last_change_timestamp_seconds{" + server + "} 1767225600.5\n"
        "tarnwick_probe_last_change_timestamp_seconds{" + refused + "} 1767225601\n"
        "# HELP tarnwick_probe_resolvable 1 when the host's name resolved in its last round, 0 when not.\n"
        "# TYPE tarnwick_probe_resolvable gauge\n"
        "tarnwick_probe_resolvable{host=\"server\",site=\"lab\",probe=\"p\\\"1\"} 1\n"
        "tarnwick_probe_resolvable{host=\"a\\\"b\\\\c\\nd\",site=\"lab\",probe=\"p\\\"1\"} 1\n"
        "tarnwick_probe_resolvable{host=\"nowhere.invalid\",site=\"lab\",probe=\"p\\\"1\"} 0\n"
        "tarnwick_probe_resolvable{host=\"::1\",site=\"lab\",probe=\"p\\\"1\"} 1\n"
        "# HELP tarnwick_probe_build_info The version of tarnwick-probe, in a label; always 1.\n"
        "# TYPE tarnwick_probe_build_info gauge\n"
        "tarnwick_probe_build_info{version=\"1.2.3\",site=\"lab\",probe=\"p\\\"1\"} 1\n";
    // clang-format on
    EXPECT_EQ(text, expected);
}

// A name down is down after as many rounds as a host that does not
// answer, not at its first failed lookup.
TEST(MetricsTest, ANameThatStopsResolvingIsDownAfterTheRoundsThatMakeAHostDown) {
    // Two things decide the outcome: whether the host has ever replied, and how many rounds have
    // failed. After one or two failed rounds a host with replies is still 1, while one without has
    // no series, since nothing is known of it yet. At the third round both are 0.
    struct Case {
        uint64_t received;
        uint32_t failedRounds;
        const char* up; // "" for no series
    };
    const Case cases[] = {
        {0, 1, ""}, {0, 2, ""}, {0, 3, " 0"}, {5, 1, " 1"}, {5, 2, " 1"}, {5, 3, " 0"},
    };
    for (const Case& c : cases) {
        probe::TargetSnapshot target;
        target.host = "moving.lab";
        target.resolvable = false;
        target.histogram = {0, 0, 0};
        if (c.received > 0)
            target.address = IPv4("10.77.2.2"); // the last that resolved
        target.stats.sent = c.received;
        target.stats.received = c.received;
        target.stats.state = probe::State::Unresolvable;
        target.stats.consecutiveLosses = c.failedRounds;
        std::string text;
        // The 3 is the number of failed rounds that make a host down. It is given here so that the
        // table does not hang on the default.
        cli::RenderMetrics({target}, {{}, "1", {100, 1000}, 3}, text);
        // The newline in front ties the match to the start of a line. Below, at + 1 steps over it,
        // and the length stops short of the newline that ends the line.
        size_t at = text.find("\ntarnwick_probe_up{");
        std::string line =
            at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        SCOPED_TRACE(std::to_string(c.received) + " received, " + std::to_string(c.failedRounds) +
                     " rounds unresolved");
        // What follows the last brace is a space and the value, hence the space in " 0" and " 1".
        // An empty line means that no series was found and matches "".
        EXPECT_EQ(line.empty() ? "" : line.substr(line.rfind('}') + 1), c.up) << text;
    }
}

// Written piece by piece, appended or over scratch bytes, a page is the
// same page, and each piece but the last holds at least what was asked.
TEST(MetricsTest, PiecesMakeTheWholePage) {
    std::vector<probe::TargetSnapshot> targets = Fixture();
    cli::Exposition exposition = Labelled();
    std::string whole;
    cli::RenderMetrics(targets, exposition, whole);
    // The sizes run from a single byte to the whole page in one call, and each is tried both ways
    // of writing.
    for (bool over : {false, true})
        for (size_t piece : {size_t{1}, size_t{7}, size_t{300}, whole.size()}) {
            // A writer remembers how far it has come, so each pass needs a new one.
            cli::MetricsWriter writer(targets, exposition);
            std::string streamed;
            std::string chunk;
            auto write = [&] {
                if (!over)
                    return writer.Write(chunk, piece);
                // WriteOver has to replace these bytes and cut the string to the length of the
                // piece; a '#' left behind would end up in streamed and fail the comparison.
                chunk.assign(5000, '#');
                return writer.WriteOver(chunk, piece);
            };
            while (write()) {
                streamed += chunk;
                // Taken after the piece was added: if the sizes now agree, this was the last
                // piece, which may be shorter than asked.
                bool last = streamed.size() == whole.size();
                EXPECT_TRUE(last || chunk.size() >= piece) << piece;
                // Write appends to the chunk, so without this the earlier piece would be streamed
                // a second time.
                chunk.clear();
            }
            EXPECT_EQ(streamed, whole) << piece << (over ? " over scratch" : "");
            // A writer at its end stays there, and a further call returns false again.
            EXPECT_FALSE(writer.Write(chunk, piece));
        }
}

// The last row keeps two inputs apart: a backslash followed by the letter n becomes two
// backslashes and n, while a real newline becomes one backslash and n. Bad bytes are replaced one
// for one, so the cut sequence E2 82 gives two U+FFFD and F4 90 80 80 gives four.
TEST(MetricsTest, EscapesLabelValuesAsTheTextFormatAsks) {
    struct Case {
        std::string value;
        std::string escaped;
    } cases[] = {
        {R"(C:\hosts)", R"(C:\\hosts)"},
        {R"(say "hi")", R"(say \"hi\")"},
        {"two\nlines", R"(two\nlines)"},
        {"tab\tand\rreturn", "tab\tand\rreturn"}, // the format escapes nothing else
        {"Zürich", "Zürich"},
        {"\xF0\x9F\x93\xA1 dish", "\xF0\x9F\x93\xA1 dish"},
        // Prometheus refuses a scrape over bytes that are no UTF-8.
        {"Z\xFCrich", "Z\uFFFDrich"},
        {"cut \xE2\x82", "cut \uFFFD\uFFFD"},
        {"overlong \xC0\xAF", "overlong \uFFFD\uFFFD"},
        {"surrogate \xED\xA0\x80", "surrogate \uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \uFFFD\uFFFD\uFFFD\uFFFD"},
        {R"(\n)", R"(\\n)"},
    };
    for (const Case& c : cases) {
        std::string out;
        cli::AppendLabelValue(out, c.value);
        EXPECT_EQ(out, c.escaped) << c.value;
    }
}

// Names that escape alike (bytes that are no UTF-8 all become U+FFFD) get
// label values of their own, or Prometheus would drop one of the series.
TEST(MetricsTest, MakesHostLabelsUniqueAfterEscaping) {
    std::vector<probe::TargetSnapshot> targets(4);
    const char* hosts[] = {"a\xE9", "a\xFC", "a\uFFFD~2", "a\xFF"};
    for (size_t i = 0; i < targets.size(); ++i) {
        targets[i].host = hosts[i];
        targets[i].resolvable = false;
    }
    std::string text;
    cli::RenderMetrics(targets, {{}, "1", {}}, text);
    for (const char* shown : {"a\uFFFD", "a\uFFFD~2", "a\uFFFD~3", "a\uFFFD~2~2"}) {
        // The closing quote is part of the search, so the label ending in ~2 is not found inside
        // the one ending in ~2~2.
        std::string line = "tarnwick_probe_resolvable{host=\"" + std::string(shown) + "\"} 0\n";
        EXPECT_NE(text.find(line), std::string::npos) << shown << "\n" << text;
    }
}

// Labels kept from the page before give the page fresh ones would, however
// the targets changed in between.
TEST(MetricsTest, LabelsKeptFromPageToPageFollowTheTargets) {
    const cli::Exposition exposition = Labelled();
    std::vector<probe::TargetSnapshot> before = Fixture();
    std::vector<probe::TargetSnapshot> moved = before;
    moved[0].address = IPv4("10.77.2.3");
    moved[2].address = IPv4("10.77.2.4"); // resolved at last
    std::vector<probe::TargetSnapshot> reordered = moved;
    // The same hosts at other indexes: labels kept by position alone would now name the wrong
    // host.
    std::swap(reordered[0], reordered[3]);
    std::vector<probe::TargetSnapshot> alike = moved;
    alike[0].host = "a\xE9";
    alike[1].host = "a\xFC"; // escapes as the first does
    std::vector<probe::TargetSnapshot> fewer(moved.begin(), moved.begin() + 2);
    cli::Exposition relabelled = exposition;
    // Here the targets stay as they were and the extra labels change, which must renew the kept
    // labels too.
    relabelled.labels = {{"site", "other"}};

    // One object goes through all the steps, so each page starts from what the step before left in
    // it. The order of the steps is therefore part of the test: "more again" has to follow
    // "fewer".
    cli::MetricsLabels labels;
    std::string page;
    // Fills the labels, so that the first step already meets kept ones.
    cli::RenderMetrics(before, exposition, labels, page);
    struct Step {
        const char* what;
        const std::vector<probe::TargetSnapshot>& targets;
        const cli::Exposition& exposition;
    } steps[] = {
        {"unchanged", before, exposition},    {"addresses changed", moved, exposition},
        {"reordered", reordered, exposition}, {"names escaping alike", alike, exposition},
        {"fewer", fewer, exposition},         {"more again", before, exposition},
        {"other labels", before, relabelled},
    };
    for (const Step& step : steps) {
        std::string kept;
        std::string fresh;
        cli::RenderMetrics(step.targets, step.exposition, labels, kept);
        cli::RenderMetrics(step.targets, step.exposition, fresh);
        EXPECT_EQ(kept, fresh) << step.what;
    }
}

TEST(MetricsTest, LeavesOutTheHistogramWithoutBuckets) {
    std::string text;
    cli::RenderMetrics(Fixture(), {{}, "1.2.3", {}}, text);
    // The snapshots still carry their counts; the empty list of bounds is what drops the family.
    // Searching for a part of its name covers the HELP and TYPE lines as well.
    EXPECT_EQ(text.find("rtt_seconds"), std::string::npos);
    EXPECT_NE(text.find("tarnwick_probe_build_info{version=\"1.2.3\"} 1\n"), std::string::npos);
}

} // namespace

// Every status the engine can end a request with has a series of its own;
// only a status outside its table is "other".
TEST(MetricsTest, NamesEveryStatusOfTheEngine) {
    // Goes both ways through the engine's table: ErrorSlot turns the status into a slot, and the
    // page must turn that slot back into the same code and a reason. 11030 and IP_PENDING share
    // the slot shown as "other".
    struct Case {
        uint32_t status;
        const char* label;
        const char* reason;
    } cases[] = {
        {IP_BUF_TOO_SMALL, "11001", "buffer_too_small"},
        {IP_DEST_NET_UNREACHABLE, "11002", "net_unreachable"},
        {IP_PACKET_TOO_BIG, "11009", "fragmentation_needed"},
        {IP_SOURCE_QUENCH, "11016", "source_quench"},
        {IP_BAD_DESTINATION, "11018", "bad_destination"},
        {IP_MTU_CHANGE, "11021", "mtu_change"},
        {IP_DEST_ADMIN_PROHIBITED, "11046", "admin_prohibited"},
        {IP_GENERAL_FAILURE, "11050", "general_failure"},
        {11030, "other", "other"},
        {IP_PENDING, "other", "other"},
    };
    for (const Case& c : cases) {
        std::vector<probe::TargetSnapshot> targets(1);
        targets[0].host = "h";
        targets[0].address = IPv4("10.0.0.1");
        targets[0].stats.errors[probe::ErrorSlot(c.status)] = 7;
        std::string text;
        // The default exposition adds no labels, so status follows family directly in the series
        // searched for.
        cli::RenderMetrics(targets, {}, text);
        std::string series =
            std::string("tarnwick_probe_errors_total{host=\"h\",address=\"10.0.0.1\","
                        "family=\"ipv4\",status=\"") +
            c.label + "\",reason=\"" + c.reason + "\"} 7\n";
        EXPECT_NE(text.find(series), std::string::npos) << c.status << "\n" << text;
    }
}
