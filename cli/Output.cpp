#include "cli/Output.h"

#include "cli/Csv.h"
#include "cli/Records.h"

#include <cstdio>
#include <nlohmann/json.hpp>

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

// Both machine formats print numbers alike: the shortest text that reads
// back as the same double.
std::string CsvValue(const Value& value) {
    if (std::holds_alternative<std::monostate>(value))
        return "";
    if (const auto* text = std::get_if<std::string>(&value))
        return CsvField(*text);
    return ToJson(value).dump();
}

class JsonOutput : public Output {
public:
    explicit JsonOutput(std::ostream& stream)
        : stream_(stream) {}
    void Outcome(const probe::Outcome& outcome, const std::string& host) override {
        Write(OutcomeRecord(outcome, host));
    }
    void Summary(const probe::TargetSnapshot& target,
                 std::chrono::system_clock::time_point time) override {
        Write(SummaryRecord(target, time));
    }

private:
    // Bytes that are not UTF-8 (a host file in another encoding) become
    // U+FFFD rather than ending the run.
    void Write(const Record& record) {
        Json object = Json::object();
        for (const Field& field : record)
            object[field.name] = ToJson(field.value);
        stream_ << object.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    }
    std::ostream& stream_;
};

// CR LF after every row, as the window's export ends its lines.
class CsvOutput : public Output {
public:
    explicit CsvOutput(std::ostream& stream)
        : stream_(stream) {
        const auto& columns = CsvColumns();
        for (size_t index = 0; index < columns.size(); ++index)
            stream_ << (index > 0 ? "," : "") << columns[index];
        stream_ << "\r\n";
    }
    void Outcome(const probe::Outcome& outcome, const std::string& host) override {
        Write(OutcomeRecord(outcome, host));
    }
    void Summary(const probe::TargetSnapshot& target,
                 std::chrono::system_clock::time_point time) override {
        Write(SummaryRecord(target, time));
    }

private:
    void Write(const Record& record) {
        const auto& columns = CsvColumns();
        for (size_t index = 0; index < columns.size(); ++index) {
            if (index > 0)
                stream_ << ',';
            for (const Field& field : record)
                if (columns[index] == field.name)
                    stream_ << CsvValue(field.value);
        }
        stream_ << "\r\n";
    }
    std::ostream& stream_;
};

std::string Decimals(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Ms(double micros) {
    return Decimals(micros / 1000.0, 3);
}

// "server (10.77.2.2)"; a literal address is named once.
std::string Who(const std::string& host, const probe::Address& address) {
    std::string text = address.ToString();
    return text.empty() || text == host ? host : host + " (" + text + ")";
}

class TextOutput : public Output {
public:
    explicit TextOutput(std::ostream& stream)
        : stream_(stream) {}

    void Outcome(const probe::Outcome& outcome, const std::string& host) override {
        stream_ << Who(host, outcome.address) << ": seq=" << outcome.sequence << ' '
                << Detail(outcome) << '\n';
    }

    void Summary(const probe::TargetSnapshot& target,
                 std::chrono::system_clock::time_point) override {
        const probe::Statistics& stats = target.stats;
        stream_ << Who(target.host, target.address) << ": " << stats.sent << " sent, "
                << stats.received << " received, "
                << (stats.sent > 0 ? Decimals(stats.LossPercent(), 1) + "%" : std::string("-"))
                << " loss";
        if (stats.received > 0)
            stream_ << ", rtt min/avg/max/stddev " << Ms(double(stats.rttMinMicros)) << '/'
                    << Ms(stats.rttMeanMicros) << '/' << Ms(double(stats.rttMaxMicros)) << '/'
                    << Ms(stats.RttStddevMicros()) << " ms";
        if (stats.duplicates > 0)
            stream_ << ", " << stats.duplicates << " duplicate";
        if (stats.late > 0)
            stream_ << ", " << stats.late << " late";
        if (!target.resolvable)
            stream_ << ", unresolvable";
        stream_ << '\n';
    }

private:
    static std::string Detail(const probe::Outcome& outcome) {
        using probe::OutcomeKind;
        switch (outcome.kind) {
        case OutcomeKind::Reply:
            return Echo(outcome);
        case OutcomeKind::Late:
            return Echo(outcome) + " (late: counted lost)";
        case OutcomeKind::Duplicate:
            return Echo(outcome) + " (duplicate)";
        case OutcomeKind::Error:
            return OutcomeStatusText(outcome) + (outcome.from.family == probe::Family::Any
                                                     ? ""
                                                     : " from " + outcome.from.ToString());
        case OutcomeKind::Timeout:
        case OutcomeKind::Unresolved:
            return OutcomeStatusText(outcome);
        }
        return OutcomeStatusText(outcome);
    }

    static std::string Echo(const probe::Outcome& outcome) {
        return "bytes=" + std::to_string(outcome.bytes) + " ttl=" + std::to_string(outcome.ttl) +
               " rtt=" + Ms(double(outcome.rttMicros)) + " ms";
    }

    std::ostream& stream_;
};

} // namespace

std::unique_ptr<Output> MakeOutput(Format format, std::ostream& stream) {
    switch (format) {
    case Format::Csv:
        return std::make_unique<CsvOutput>(stream);
    case Format::Json:
        return std::make_unique<JsonOutput>(stream);
    case Format::Text:
        break;
    }
    return std::make_unique<TextOutput>(stream);
}

} // namespace cli
