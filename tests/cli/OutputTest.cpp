// The three formats on hand-made outcomes and summaries: the text a person
// reads, and the CSV and JSON read back by a reader of each.

#include "cli/Output.h"
#include "cli/Csv.h"
#include "cli/Progress.h"
#include "cli/Records.h"
#include "cli/Run.h"
#include "engine/IcmpRecords.h"
#include "tests/cli/CsvReader.h"
#include "tests/cli/OutputLines.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using namespace std::chrono;
using clitest::JsonLines;
using clitest::Lines;
using probe::OutcomeKind;

probe::Address V4(const char* text) {
    in_addr bytes{};
    ::inet_pton(AF_INET, text, &bytes);
    return probe::Address::FromIPv4(bytes);
}

probe::Address V6(const char* text) {
    in6_addr bytes{};
    ::inet_pton(AF_INET6, text, &bytes);
    return probe::Address::FromIPv6(bytes);
}

// 2026-12-31T10:33:57.123Z
const system_clock::time_point kTime = system_clock::time_point(1798713237123ms);

// Fills in what the kinds have in common and leaves sender, size, TTL and round trip at their
// defaults, which the formats must then show as absent. The fixed sequence number is why the
// expected text lines all say seq=2.
probe::Outcome Made(OutcomeKind kind, probe::Address address, uint32_t status = 0) {
    probe::Outcome outcome;
    outcome.kind = kind;
    outcome.sequence = 2;
    outcome.status = status;
    outcome.address = address;
    outcome.time = kTime;
    return outcome;
}

// Adds what a returned packet brings. The sender is the target itself, so this suits replies, late
// ones and duplicates, but not an error sent by a router.
probe::Outcome Echo(OutcomeKind kind, probe::Address address, int64_t rtt) {
    probe::Outcome outcome = Made(kind, address);
    outcome.from = address;
    outcome.bytes = 56;
    outcome.ttl = 64;
    outcome.rttMicros = rtt;
    return outcome;
}

// Output takes the host name beside the outcome rather than inside it, so the two travel as a
// pair.
struct Written {
    probe::Outcome outcome;
    std::string host;
};

// One of each kind, as a run of the lab could bring them.
std::vector<Written> Outcomes() {
    // Target and sender differ so that a format mixing up the two addresses is noticed. The TTL is
    // set although no format should show it: the JSON test expects null there.
    probe::Outcome error = Made(OutcomeKind::Error, V4("10.77.2.12"), 11003);
    error.from = V4("10.77.1.1");
    error.ttl = 63;
    // The tests below pick entries by position, and a CSV row is one further on because of the
    // header. A new entry also shifts the summaries that follow and changes the figures of the
    // progress test.
    return {
        {Echo(OutcomeKind::Reply, V4("10.77.2.2"), 1234), "server"},
        {Echo(OutcomeKind::Reply, V6("::1"), 45), "::1"},
        {Made(OutcomeKind::Timeout, V4("10.77.2.10"), 11010), "10.77.2.10"},
        {error, "10.77.2.12"},
        {Made(OutcomeKind::Unresolved, {}, 11001), "no-such-host.invalid"},
        {Echo(OutcomeKind::Late, V4("10.77.4.10"), 600500), "10.77.4.10"},
        {Echo(OutcomeKind::Duplicate, V4("10.77.4.11"), 300), "10.77.4.11"},
        {Echo(OutcomeKind::Reply, V4("127.0.0.1"), 10), "odd, \"quoted\"\r\nname"},
    };
}

probe::TargetSnapshot Summary() {
    probe::TargetSnapshot target;
    target.host = "server";
    target.address = V4("10.77.2.2");
    probe::Statistics& stats = target.stats;
    stats.sent = 3;
    stats.received = 2;
    stats.lost = 1;
    stats.duplicates = 1;
    stats.late = 1;
    stats.rttMinMicros = 1000;
    stats.rttMaxMicros = 3000;
    stats.rttMeanMicros = 2000;
    // The sum of squared deviations is divided by the number of replies, not by one less: sqrt(2e6
    // / 2) = 1000 microseconds, written as 1.000 ms. Dividing by one less would give 1.414.
    stats.rttM2 = 2e6; // two replies: deviations of 1000 each
    stats.state = probe::State::Answering;
    return target;
}

// Nothing was sent and there is no address, so loss and round trips have no value. The formats
// must write "-" or null for them and not a misleading zero.
probe::TargetSnapshot Unresolvable() {
    probe::TargetSnapshot target;
    target.host = "no-such-host.invalid";
    target.resolvable = false;
    target.stats.state = probe::State::Unresolvable;
    return target;
}

std::string Write(cli::Format format, const std::vector<probe::TargetSnapshot>& summaries = {}) {
    std::ostringstream stream;
    std::unique_ptr<cli::Output> output = cli::MakeOutput(format, stream);
    for (const Written& written : Outcomes())
        output->Outcome(written.outcome, written.host);
    for (const probe::TargetSnapshot& target : summaries)
        output->Summary(target, kTime);
    // The text is taken while the writer still exists, so anything it held back until its
    // destructor would be missing here.
    return stream.str();
}

TEST(TextOutput, OneReadableLinePerOutcomeAndSummary) {
    std::vector<std::string> lines = Lines(Write(cli::Format::Text, {Summary(), Unresolvable()}));
    // Eight outcomes and two summaries make eleven lines, because the odd host name contains a
    // line break that the text format writes as it is; the "\r" stays at the end of the first
    // half. The address is added in brackets only where it differs from the host name.
    std::vector<std::string> expected = {
        "server (10.77.2.2): seq=2 bytes=56 ttl=64 rtt=1.234 ms",
        "::1: seq=2 bytes=56 ttl=64 rtt=0.045 ms",
        "10.77.2.10: seq=2 Request timed out",
        "10.77.2.12: seq=2 Destination host unreachable from 10.77.1.1",
        "no-such-host.invalid: seq=2 Unable to resolve",
        "10.77.4.10: seq=2 bytes=56 ttl=64 rtt=600.500 ms (late: counted lost)",
        "10.77.4.11: seq=2 bytes=56 ttl=64 rtt=0.300 ms (duplicate)",
        "odd, \"quoted\"\r",
        "name (127.0.0.1): seq=2 bytes=56 ttl=64 rtt=0.010 ms",
        "server (10.77.2.2): 3 sent, 2 received, 33.3% loss, rtt min/avg/max/stddev "
        "1.000/2.000/3.000/1.000 ms, 1 duplicate, 1 late",
        "no-such-host.invalid: 0 sent, 0 received, - loss, unresolvable",
    };
    EXPECT_EQ(lines, expected);
}

TEST(JsonOutput, EveryLineParsesBackWithItsFields) {
    std::vector<nlohmann::json> objects =
        JsonLines(Write(cli::Format::Json, {Summary(), Unresolvable()}));
    // The line break inside the odd host name must be escaped, or that object would fall into two
    // lines and fail to parse. The count is asserted because the rest indexes by position.
    ASSERT_EQ(objects.size(), Outcomes().size() + 2);

    const nlohmann::json& reply = objects[0];
    EXPECT_EQ(reply["type"], "reply");
    EXPECT_EQ(reply["host"], "server");
    EXPECT_EQ(reply["address"], "10.77.2.2");
    EXPECT_EQ(reply["family"], "ipv4");
    EXPECT_EQ(reply["seq"], 2);
    EXPECT_EQ(reply["bytes"], 56);
    EXPECT_EQ(reply["ttl"], 64);
    EXPECT_DOUBLE_EQ(reply["rtt_ms"].get<double>(), 1.234);
    EXPECT_EQ(reply["status"], 0);
    EXPECT_EQ(reply["status_text"], "No error");
    EXPECT_EQ(reply["from"], "10.77.2.2");
    EXPECT_EQ(reply["time"], "2026-12-31T10:33:57.123Z");
    EXPECT_EQ(objects[1]["family"], "ipv6");

    const nlohmann::json& timeout = objects[2];
    EXPECT_EQ(timeout["type"], "timeout");
    EXPECT_EQ(timeout["status"], 11010);
    EXPECT_EQ(timeout["status_text"], "Request timed out");
    // A field without a value is written as null and not left out. The key has to be there, since
    // reading a missing key from a const object is undefined in this library.
    for (const char* none : {"bytes", "ttl", "rtt_ms", "from"})
        EXPECT_TRUE(timeout[none].is_null()) << none;

    const nlohmann::json& error = objects[3];
    EXPECT_EQ(error["type"], "error");
    EXPECT_EQ(error["address"], "10.77.2.12"); // the target's, not the sender's
    EXPECT_EQ(error["from"], "10.77.1.1");
    EXPECT_EQ(error["status"], 11003);
    EXPECT_EQ(error["status_text"], "Destination host unreachable");
    EXPECT_EQ(error["reason"], "host_unreachable");
    // The ICMP packet's TTL is no reply's: left out on both kinds of socket.
    EXPECT_TRUE(error["ttl"].is_null());
    EXPECT_TRUE(error["mtu"].is_null());
    // One outcome of each kind other than error: only errors carry a reason.
    for (size_t index : {0, 2, 4, 5, 6})
        EXPECT_TRUE(objects[index]["reason"].is_null()) << objects[index]["type"];

    const nlohmann::json& unresolved = objects[4];
    EXPECT_EQ(unresolved["type"], "unresolved");
    EXPECT_TRUE(unresolved["address"].is_null());
    EXPECT_TRUE(unresolved["family"].is_null());
    EXPECT_EQ(objects[5]["type"], "late");
    EXPECT_EQ(objects[6]["type"], "duplicate");
    EXPECT_EQ(objects[7]["host"], "odd, \"quoted\"\r\nname");

    // The outcomes take positions 0 to 7, so the first summary is at 8.
    const nlohmann::json& summary = objects[8];
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["sent"], 3);
    EXPECT_EQ(summary["received"], 2);
    // One lost of three, rounded to three decimals here, while the text line shows 33.3%.
    EXPECT_DOUBLE_EQ(summary["loss_percent"].get<double>(), 33.333);
    EXPECT_DOUBLE_EQ(summary["rtt_min_ms"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(summary["rtt_avg_ms"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(summary["rtt_max_ms"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ(summary["rtt_stddev_ms"].get<double>(), 1.0);
    EXPECT_EQ(summary["duplicates"], 1);
    EXPECT_EQ(summary["late"], 1);
    EXPECT_EQ(summary["state"], "answering");

    const nlohmann::json& unresolvable = objects[9];
    EXPECT_EQ(unresolvable["sent"], 0);
    for (const char* none : {"loss_percent", "rtt_min_ms", "rtt_avg_ms", "rtt_stddev_ms"})
        EXPECT_TRUE(unresolvable[none].is_null()) << none;
}

TEST(JsonOutput, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    std::ostringstream stream;
    // The byte e9 opens a UTF-8 sequence that never continues. The library's strict default would
    // throw on it, so the writer has to ask for replacement: the byte becomes U+FFFD, ef bf bd in
    // UTF-8.
    cli::MakeOutput(cli::Format::Json, stream)
        ->Outcome(Made(OutcomeKind::Unresolved, {}), "caf\xe9");
    EXPECT_EQ(nlohmann::json::parse(stream.str())["host"], "caf\xef\xbf\xbd");
}

TEST(CsvOutput, AHeaderThenRowsOfEqualLengthThatReadBack) {
    std::string text = Write(cli::Format::Csv, {Summary()});
    std::vector<testcsv::Row> rows = testcsv::Read(text);
    // One header, eight outcomes and one summary. A CSV reader is used rather than a split into
    // lines because the quoted host name has a line break inside its field.
    ASSERT_EQ(rows.size(), 1 + Outcomes().size() + 1);
    const testcsv::Row& header = rows[0];
    EXPECT_EQ(header, cli::CsvColumns());
    for (const testcsv::Row& row : rows)
        EXPECT_EQ(row.size(), header.size());

    // An unknown name gives the header's length, and the at() call below then throws instead of
    // reading past the row.
    auto column = [&header](const std::string& name) {
        return size_t(std::find(header.begin(), header.end(), name) - header.begin());
    };
    // Row 0 is the header, so outcome n is in row n + 1 and the summary in row 9. Columns that do
    // not apply to a row are empty: an outcome has no "sent", a summary no "seq".
    const struct {
        size_t row;
        const char* column;
        const char* value;
    } fields[] = {
        {1, "type", "reply"},
        {1, "host", "server"},
        {1, "rtt_ms", "1.234"},
        {1, "time", "2026-12-31T10:33:57.123Z"},
        {1, "sent", ""},
        {3, "rtt_ms", ""},
        {4, "status", "11003"},
        {4, "from", "10.77.1.1"},
        {8, "host", "odd, \"quoted\"\r\nname"},
        {9, "type", "summary"},
        {9, "loss_percent", "33.333"},
        {9, "rtt_stddev_ms", "1.0"},
        {9, "seq", ""},
    };
    for (const auto& field : fields)
        EXPECT_EQ(rows.at(field.row).at(column(field.column)), field.value)
            << "row " << field.row << ", " << field.column;
}

// Scripts read the columns by position: new ones only ever come last.
TEST(CsvOutput, ColumnsKeepTheirPlaces) {
    // The header is spelled out here because the test above compares it with CsvColumns itself and
    // would pass after any reordering.
    std::string text = Write(cli::Format::Csv);
    std::string header = text.substr(0, text.find("\r\n"));
    EXPECT_EQ(header, "type,host,address,family,seq,bytes,ttl,rtt_ms,status,status_text,from,time,"
                      "sent,received,loss_percent,rtt_min_ms,rtt_avg_ms,rtt_max_ms,rtt_stddev_ms,"
                      "duplicates,late,errors,state,reason,mtu");
}

// Each error as ping and fping name it: the filtered host apart from the
// dead one, and the MTU a "packet too big" names, local or from a router.
TEST(Outputs, ErrorsCarryTheirReasonAndMtu) {
    // An MTU of 0 and a null sender mean that there is none. The text must then end without the
    // "mtu=" or "from" part.
    struct Case {
        uint32_t status;
        uint32_t mtu;
        const char* from;
        const char* text;
        const char* reason;
    } cases[] = {
        {IP_DEST_ADMIN_PROHIBITED, 0, "10.77.1.1",
         "10.0.0.9: seq=2 Communication administratively prohibited from 10.77.1.1",
         "admin_prohibited"},
        {IP_DEST_ADMIN_PROHIBITED, 0, nullptr,
         "10.0.0.9: seq=2 Communication administratively "
         "prohibited",
         "admin_prohibited"},
        {IP_PACKET_TOO_BIG, 600, "10.77.1.1",
         "10.0.0.9: seq=2 Packet too big from 10.77.1.1 mtu=600", "fragmentation_needed"},
        {IP_PACKET_TOO_BIG, 1500, nullptr, "10.0.0.9: seq=2 Packet too big mtu=1500",
         "fragmentation_needed"},
        {IP_GENERAL_FAILURE, 0, nullptr, "10.0.0.9: seq=2 General failure", "general_failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        probe::Outcome outcome = Made(OutcomeKind::Error, V4("10.0.0.9"), c.status);
        outcome.mtu = c.mtu;
        if (c.from != nullptr)
            outcome.from = V4(c.from);
        std::ostringstream text;
        cli::MakeOutput(cli::Format::Text, text)->Outcome(outcome, "10.0.0.9");
        // The whole output is compared, so exactly one line break must follow and nothing may come
        // before the line.
        EXPECT_EQ(text.str(), std::string(c.text) + "\n");

        std::ostringstream json;
        cli::MakeOutput(cli::Format::Json, json)->Outcome(outcome, "10.0.0.9");
        nlohmann::json record = nlohmann::json::parse(json.str());
        EXPECT_EQ(record["reason"], c.reason);
        if (c.mtu != 0) {
            EXPECT_EQ(record["mtu"], c.mtu);
        } else {
            EXPECT_TRUE(record["mtu"].is_null());
        }

        std::ostringstream csv;
        cli::MakeOutput(cli::Format::Csv, csv)->Outcome(outcome, "10.0.0.9");
        std::vector<testcsv::Row> rows = testcsv::Read(csv.str());
        ASSERT_EQ(rows.size(), 2u);
        // Reason and MTU are found by counting from the end, so a column added after them moves
        // both and these two lines must change with it.
        EXPECT_EQ(rows[1].at(rows[1].size() - 2), c.reason);
        EXPECT_EQ(rows[1].back(), c.mtu != 0 ? std::to_string(c.mtu) : "");
    }
}

TEST(CsvField, QuotedAsTheWindowsExportQuotes) {
    // Only a comma, a quote, a carriage return or a line feed brings quotes; a space does not, and
    // an empty field stays bare. Quotes inside are doubled, so a single quote mark becomes four.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"a\rb", "\"a\rb\""},
        {"a\nb", "\"a\nb\""},
    };
    for (const auto& [field, written] : cases)
        EXPECT_EQ(cli::CsvField(field), written) << field;
}

TEST(ExitStatus, NeverAnsweredAndUnresolvedAsFpingGivesThem) {
    probe::TargetSnapshot answered = Summary();
    probe::TargetSnapshot silent = Summary();
    // Only the number of replies is changed; the state still says answering. The difference in
    // exit status must therefore come from that count.
    silent.stats.received = 0;
    probe::TargetSnapshot unresolved = Unresolvable();
    probe::TargetSnapshot resolvedOnce = Summary(); // answered before its name went
    resolvedOnce.resolvable = false;
    struct Case {
        std::vector<probe::TargetSnapshot> targets;
        int status;
    };
    // An unresolved name outweighs a silent host, giving 2 over 1 whatever the order. A target
    // that has answered counts as answered even when its name no longer resolves, so the second
    // case ends with 0.
    const Case cases[] = {
        {{answered}, 0},         {{answered, resolvedOnce}, 0},
        {{answered, silent}, 1}, {{silent, unresolved, answered}, 2},
        {{unresolved}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cli::ExitStatus(c.targets), c.status);
}

TEST(Progress, CountsEndedRequestsNotLateOrDuplicateReplies) {
    cli::Progress progress(false, 10, -1);
    std::vector<probe::Outcome> batch;
    for (const Written& written : Outcomes())
        batch.push_back(written.outcome);
    progress.Count(batch);
    // Of the eight outcomes the late one and the duplicate do not end a request, which leaves six.
    // Three of those are replies; the timeout, the error and the unresolved name end theirs
    // without one.
    EXPECT_EQ(progress.Line(), "6 of 10 requests done, 3 replies");
}

} // namespace
