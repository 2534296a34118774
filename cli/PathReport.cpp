/*
 * Turns traced paths into an aligned table for people, or into one JSON line or CSV row per hop.
 * The constructor fixes the format and, for CSV, writes the header; each Write then sends one path
 * to WriteText or WriteRecords and flushes the stream. Both record formats start from the same
 * HopRecord object, from which CSV picks its cells in the order of kColumns. Missing times become
 * null in JSON and empty in CSV and in the table. The stream is held by reference and has to
 * outlive the report.
 */
#include "cli/PathReport.h"

#include "cli/Csv.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

namespace cli {
namespace {

using Json = nlohmann::ordered_json;

// Control characters and DEL as \xNN, so that a name cannot drive the
// operator's terminal.
std::string Visible(std::string_view text) {
    std::string shown;
    // Unsigned, since a plain char may be negative: the bytes of a UTF-8 name would then compare
    // below 0x20 and be escaped, where now they pass unchanged.
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7f) {
            shown += char(c);
            continue;
        }
        // Four characters and the terminating zero: byte 0x1b becomes \x1b.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        shown += escape;
    }
    return shown;
}

// A negative time stands for none and becomes null; 1234 becomes 1.234.
Json Millis(int64_t micros) {
    return micros < 0 ? Json(nullptr) : Json(double(micros) / 1000.0);
}

// For the mean and the deviation, where the caller's flag and not the sign decides between a
// number and null.
Json Millis(double micros, bool any) {
    return any ? Json(micros / 1000.0) : Json(nullptr);
}

// One hop's fields, in the order of the JSON records and the CSV columns.
Json HopRecord(const TracedPath& path, size_t index, const HopName& name) {
    const probe::HopFigures& hop = path.hops[index];
    bool answered = !hop.answeredBy.empty();
    bool timed = hop.timedAnswers > 0;
    Json others = Json::array();
    // The first address is the record's "from", so the others start at 1; a hop answered by a
    // single address gets an empty array.
    for (size_t i = 1; i < hop.answeredBy.size(); ++i)
        others.push_back(hop.answeredBy[i].first.ToString());
    std::string hopName = answered ? name(hop.answeredBy.front().first) : "";
    Json record;
    record["type"] = "hop";
    record["host"] = path.host;
    record["address"] = path.target.ToString();
    record["family"] = probe::FamilyName(path.target.family);
    record["hop"] = index + 1;
    record["from"] = answered ? Json(hop.answeredBy.front().first.ToString()) : Json(nullptr);
    record["others"] = others;
    record["name"] = hopName.empty() ? Json(nullptr) : Json(hopName);
    record["sent"] = hop.sent;
    record["received"] = hop.received;
    record["loss_percent"] = hop.LossPercent();
    record["rtt_last_ms"] = Millis(hop.rttLastMicros);
    record["rtt_min_ms"] = Millis(hop.rttMinMicros);
    record["rtt_avg_ms"] = Millis(hop.rttMeanMicros, timed);
    record["rtt_max_ms"] = Millis(hop.rttMaxMicros);
    record["rtt_stddev_ms"] = Millis(hop.RttStddevMicros(), timed);
    record["reached"] = hop.reached;
    record["own_icmp_limit"] = hop.ownLimit;
    return record;
}

// Each entry must match a key that HopRecord sets: record[column] on a missing key would add it as
// null and leave the cell empty without an error.
const char* const kColumns[] = {
    "type",       "host",       "address",    "family",        "hop",          "from",
    "others",     "name",       "sent",       "received",      "loss_percent", "rtt_last_ms",
    "rtt_min_ms", "rtt_avg_ms", "rtt_max_ms", "rtt_stddev_ms", "reached",      "own_icmp_limit"};

// Strings and the joined list go through CsvField; numbers and booleans print as in JSON, such as
// 12.5 or true. A list's addresses share one cell, parted by spaces.
std::string CsvValue(const Json& value) {
    if (value.is_null())
        return "";
    if (value.is_string())
        return CsvField(value.get<std::string>());
    if (value.is_array()) {
        std::string joined;
        for (const Json& item : value)
            joined += (joined.empty() ? "" : " ") + item.get<std::string>();
        return CsvField(joined);
    }
    return value.dump();
}

// Two decimals for the table: 1234 microseconds give 1.23, a negative time an empty cell.
std::string Cell(int64_t micros) {
    if (micros < 0)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", double(micros) / 1000.0);
    return text;
}

// Columns as wide as their widest entry, no narrower than their heading.
struct Widths {
    int address = 9; // "no answer"
    int name = 4;
};

// Every address that answered counts, not just the first, since WriteText gives the others lines
// of their own in the same columns. Names are measured after Visible, as they are printed: one
// control byte takes four places.
Widths ColumnWidths(const TracedPath& path, const HopName& name) {
    Widths widths;
    for (const probe::HopFigures& hop : path.hops) {
        for (const auto& [address, count] : hop.answeredBy) {
            widths.address = std::max(widths.address, int(address.ToString().size()));
            widths.name = std::max(widths.name, int(Visible(name(address)).size()));
        }
    }
    return widths;
}

// Without the blanks a missing last column would leave.
std::string Trimmed(const char* line) {
    std::string text(line);
    // For a line of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole text
    // goes and just the newline remains.
    text.erase(text.find_last_not_of(' ') + 1);
    return text + '\n';
}

} // namespace

PathReport::PathReport(Format format, std::ostream& stream)
    : format_(format)
    , stream_(stream) {
    if (format_ != Format::Csv)
        return;
    std::string header;
    for (const char* column : kColumns)
        header += (header.empty() ? "" : ",") + std::string(column);
    stream_ << header << "\r\n";
}

void PathReport::Write(const TracedPath& path, const HopName& name) {
    if (format_ == Format::Text)
        WriteText(path, name);
    else
        WriteRecords(path, name);
    stream_.flush();
}

void PathReport::WriteRecords(const TracedPath& path, const HopName& name) {
    for (size_t i = 0; i < path.hops.size(); ++i) {
        Json record = HopRecord(path, i, name);
        if (format_ == Format::Json) {
            // With replace, bytes that are not valid UTF-8 come out as U+FFFD; the default handler
            // would throw and end the report at that hop.
            stream_ << record.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
            continue;
        }
        std::string row;
        // An empty row marks the first column. This works because "type" is never empty; a first
        // column that could be would lose its comma.
        for (const char* column : kColumns)
            row += (row.empty() ? "" : ",") + CsvValue(record[column]);
        stream_ << row << "\r\n";
    }
}

void PathReport::WriteText(const TracedPath& path, const HopName& name) {
    char line[512];
    Widths widths = ColumnWidths(path, name);
    stream_ << "Path to " << Visible(path.host);
    // The address is left out where none was resolved or where the host was written as that very
    // address.
    if (path.target.family != probe::Family::Any && path.target.ToString() != path.host)
        stream_ << " (" << path.target.ToString() << ")";
    stream_ << '\n';
    // The widths here must agree with those of the rows below, or the headings no longer stand
    // above their figures.
    std::snprintf(line, sizeof line, "%3s  %-*s  %-*s %6s %5s %7s %7s %7s %7s %7s  %s", "Hop",
                  widths.address, "Address", widths.name, "Name", "Loss %", "Sent", "Last", "Avg",
                  "Best", "Worst", "StDev", "Note");
    stream_ << Trimmed(line);
    for (size_t i = 0; i < path.hops.size(); ++i) {
        const probe::HopFigures& hop = path.hops[i];
        if (hop.answeredBy.empty()) {
            std::snprintf(line, sizeof line, "%3zu  %-*s  %-*s %6s %5llu", i + 1, widths.address,
                          "no answer", widths.name, "", "",
                          static_cast<unsigned long long>(hop.sent));
            stream_ << Trimmed(line);
            continue;
        }
        char loss[16];
        std::snprintf(loss, sizeof loss, "%.1f", hop.LossPercent());
        bool timed = hop.timedAnswers > 0;
        // The destination outranks the ICMP limit where a hop has both.
        const char* note = hop.reached ? "destination" : hop.ownLimit ? "own ICMP limit" : "";
        // The strings made by Cell, Visible and ToString live until the end of this statement, so
        // their c_str() pointers hold for the whole call.
        std::snprintf(line, sizeof line, "%3zu  %-*s  %-*s %6s %5llu %7s %7s %7s %7s %7s  %s",
                      i + 1, widths.address, hop.answeredBy.front().first.ToString().c_str(),
                      widths.name, Visible(name(hop.answeredBy.front().first)).c_str(), loss,
                      static_cast<unsigned long long>(hop.sent), Cell(hop.rttLastMicros).c_str(),
                      timed ? Cell(int64_t(hop.rttMeanMicros)).c_str() : "",
                      Cell(hop.rttMinMicros).c_str(), Cell(hop.rttMaxMicros).c_str(),
                      timed ? Cell(int64_t(hop.RttStddevMicros())).c_str() : "", note);
        stream_ << Trimmed(line);
        // Further addresses that answered at this TTL get a name but no figures, as the figures
        // belong to the hop as a whole.
        for (size_t other = 1; other < hop.answeredBy.size(); ++other) {
            std::snprintf(line, sizeof line, "%3s  %-*s  %s", "", widths.address,
                          hop.answeredBy[other].first.ToString().c_str(),
                          Visible(name(hop.answeredBy[other].first)).c_str());
            stream_ << Trimmed(line);
        }
    }
}

} // namespace cli
