#include "cli/Output.h"

#include "cli/Csv.h"
#include "cli/Decimals.h"
#include "cli/Records.h"
#include "cli/Visible.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {
namespace {

using Json = nlohmann::ordered_json;

Json ToJson(const Value& value) {
    return std::visit(
        [](const auto& held) -> Json {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>)
                return nullptr;
            else
                return held;
        },
        value);
}

// Integers as printf's "%lld" and "%llu", and as JSON writes them.
template <typename Integer> void AppendNumber(std::string& line, Integer value) {
    char text[24];
    line.append(text,
                static_cast<size_t>(std::to_chars(text, text + sizeof text, value).ptr - text));
}

// Both machine formats print numbers alike: the shortest text that reads
// back as the same double.
void AppendCsvValue(std::string& line, const Value& value) {
    if (std::holds_alternative<std::monostate>(value))
        return;
    if (const auto* text = std::get_if<std::string>(&value))
        line += CsvField(*text);
    else if (const auto* number = std::get_if<int64_t>(&value))
        AppendNumber(line, *number);
    else
        line += ToJson(value).dump();
}

// Text of JSON's own that needs no escaping: printable ASCII but the
// quote and the backslash.
bool Plain(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

// Bytes that are not UTF-8 (a host file in another encoding) become
// U+FFFD rather than ending the run.
void AppendJsonString(std::string& line, std::string_view text) {
    if (!Plain(text)) {
        line += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    line += '"';
    line += text;
    line += '"';
}

void AppendJsonValue(std::string& line, const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        AppendJsonString(line, *text);
    else if (const auto* number = std::get_if<int64_t>(&value))
        AppendNumber(line, *number);
    else
        line += ToJson(value).dump();
}

// The formats for programs: a line holds the fields of one record.
class RecordOutput : public Output {
public:
    void Outcome(const probe::Outcome& outcome, const std::string& host) final {
        Write(OutcomeRecord(outcome, host));
    }
    void Summary(const probe::TargetSnapshot& target,
                 std::chrono::system_clock::time_point time) final {
        Write(SummaryRecord(target, time));
    }

private:
    virtual void Write(const Record& record) = 0;
};

// Each record's line is written field by field into one buffer kept
// between calls: the text an ordered_json object of the fields dumps,
// without making the object.
class JsonOutput : public RecordOutput {
public:
    explicit JsonOutput(std::ostream& stream)
        : stream_(stream) {}

private:
    void Write(const Record& record) override {
        line_ = '{';
        for (const Field& field : record) {
            if (line_.size() > 1)
                line_ += ',';
            AppendJsonString(line_, field.name);
            line_ += ':';
            AppendJsonValue(line_, field.value);
        }
        line_ += "}\n";
        stream_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    }
    std::ostream& stream_;
    std::string line_;
};

// CR LF after every row, as the window's export ends its lines. Each row
// is made in one buffer kept between calls and written at once.
class CsvOutput : public RecordOutput {
public:
    explicit CsvOutput(std::ostream& stream)
        : stream_(stream) {
        const auto& columns = CsvColumns();
        for (size_t index = 0; index < columns.size(); ++index)
            stream_ << (index > 0 ? "," : "") << columns[index];
        stream_ << "\r\n";
    }

private:
    // Records name their fields with the same literals every time, so a
    // name's column is found by its address once it is known.
    size_t Column(const char* name) {
        for (const auto& [known, column] : columnOf_)
            if (known == name)
                return column;
        const auto& columns = CsvColumns();
        auto column =
            static_cast<size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
        columnOf_.emplace_back(name, column);
        return column;
    }

    void Write(const Record& record) override {
        cells_.assign(CsvColumns().size(), nullptr);
        for (const Field& field : record)
            if (size_t column = Column(field.name); column < cells_.size())
                cells_[column] = &field.value;
        line_.clear();
        for (size_t column = 0; column < cells_.size(); ++column) {
            if (column > 0)
                line_ += ',';
            if (cells_[column] != nullptr)
                AppendCsvValue(line_, *cells_[column]);
        }
        line_ += "\r\n";
        stream_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    }

    std::ostream& stream_;
    std::vector<std::pair<const char*, size_t>> columnOf_;
    std::vector<const Value*> cells_;
    std::string line_;
};

// Numbers go straight into the line: a sweep writes many lines, and
// AppendFixed and to_chars give what printf's "%.*f" and "%llu" give,
// without a locale.
void AppendMs(std::string& line, double micros) {
    AppendFixed(line, micros / 1000.0, 3);
}

// "server (10.77.2.2)"; a literal address is named once.
void AppendWho(std::string& line, const std::string& host, const probe::Address& address) {
    std::string text = address.ToString();
    AppendVisible(line, host);
    if (!text.empty() && text != host)
        line.append(" (").append(text).append(")");
}

// "[1704067200.123456] ": seconds since 1970 with microseconds.
void AppendTimestamp(std::string& line, std::chrono::system_clock::time_point time) {
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    line += '[';
    AppendNumber(line, micros / 1'000'000);
    std::string fraction = std::to_string(micros % 1'000'000);
    line.append(".").append(6 - fraction.size(), '0').append(fraction).append("] ");
}

// Each line is made in one buffer kept between calls and written at once.
class TextOutput : public Output {
public:
    TextOutput(std::ostream& stream, bool timestamps)
        : stream_(stream)
        , timestamps_(timestamps) {}

    void Outcome(const probe::Outcome& outcome, const std::string& host) override {
        line_.clear();
        if (timestamps_)
            AppendTimestamp(line_, outcome.time);
        AppendWho(line_, host, outcome.address);
        line_ += ": seq=";
        AppendNumber(line_, outcome.sequence);
        line_ += ' ';
        AppendDetail(outcome);
        Write();
    }

    void Summary(const probe::TargetSnapshot& target,
                 std::chrono::system_clock::time_point) override {
        const probe::Statistics& stats = target.stats;
        line_.clear();
        AppendWho(line_, target.host, target.address);
        // The figures go into room of their own that holds any of them, and
        // into the line at once: a sweep writes a summary a host.
        char figures[6 * kFixedRoom + 256];
        char* at = Put(figures, ": ");
        at = WriteNumber(at, stats.sent);
        at = Put(at, " sent, ");
        at = WriteNumber(at, stats.received);
        at = Put(at, " received, ");
        if (stats.HasLossFigure()) {
            at = WriteFixed(at, stats.LossPercent(), 1);
            *at++ = '%';
        } else {
            *at++ = '-';
        }
        at = Put(at, " loss");
        if (stats.received > 0) {
            at = Put(at, ", rtt min/avg/max/stddev ");
            at = Put(WriteRoundTrips(at, stats), " ms");
        }
        if (stats.duplicates > 0)
            at = Put(WriteNumber(Put(at, ", "), stats.duplicates), " duplicate");
        if (stats.late > 0)
            at = Put(WriteNumber(Put(at, ", "), stats.late), " late");
        if (!target.resolvable)
            at = Put(at, ", unresolvable");
        line_.append(figures, static_cast<size_t>(at - figures));
        Write();
    }

private:
    template <size_t Size> static char* Put(char* at, const char (&text)[Size]) {
        return std::copy_n(text, Size - 1, at);
    }

    static char* WriteNumber(char* at, uint64_t value) {
        return std::to_chars(at, at + 24, value).ptr;
    }

    static char* WriteMs(char* at, double micros) { return WriteFixed(at, micros / 1000.0, 3); }

    // After a sweep's one reply the minimum, mean and maximum are one
    // number, and the deviation none: each is written once.
    static char* WriteRoundTrips(char* at, const probe::Statistics& stats) {
        const double minimum = double(stats.rttMinMicros);
        char* first = at;
        at = WriteMs(at, minimum);
        const auto length = static_cast<size_t>(at - first);
        for (double micros : {stats.rttMeanMicros, double(stats.rttMaxMicros)}) {
            *at++ = '/';
            at = micros == minimum ? std::copy_n(first, length, at) : WriteMs(at, micros);
        }
        *at++ = '/';
        double deviation = stats.RttStddevMicros();
        return deviation == 0 && !std::signbit(deviation) ? Put(at, "0.000")
                                                          : WriteMs(at, deviation);
    }

    void AppendDetail(const probe::Outcome& outcome) {
        using probe::OutcomeKind;
        switch (outcome.kind) {
        case OutcomeKind::Reply:
            AppendEcho(outcome);
            return;
        case OutcomeKind::Late:
            AppendEcho(outcome);
            line_ += " (late: counted lost)";
            return;
        case OutcomeKind::Duplicate:
            AppendEcho(outcome);
            line_ += " (duplicate)";
            return;
        case OutcomeKind::Error:
            line_ += OutcomeStatusText(outcome);
            if (outcome.from.family != probe::Family::Any)
                line_.append(" from ").append(outcome.from.ToString());
            if (outcome.mtu != 0) {
                line_ += " mtu=";
                AppendNumber(line_, outcome.mtu);
            }
            return;
        case OutcomeKind::Timeout:
        case OutcomeKind::Unresolved:
            break;
        }
        line_ += OutcomeStatusText(outcome);
    }

    void AppendEcho(const probe::Outcome& outcome) {
        line_ += "bytes=";
        AppendNumber(line_, outcome.bytes);
        line_ += " ttl=";
        AppendNumber(line_, outcome.ttl);
        line_ += " rtt=";
        AppendMs(line_, double(outcome.rttMicros));
        line_ += " ms";
    }

    void Write() {
        line_ += '\n';
        stream_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    }

    std::ostream& stream_;
    bool timestamps_;
    std::string line_;
};

} // namespace

std::unique_ptr<Output> MakeOutput(Format format, std::ostream& stream, bool timestamps) {
    switch (format) {
    case Format::Csv:
        return std::make_unique<CsvOutput>(stream);
    case Format::Json:
        return std::make_unique<JsonOutput>(stream);
    case Format::Text:
        break;
    }
    return std::make_unique<TextOutput>(stream, timestamps);
}

} // namespace cli
