/*
 * Turns the text of a metrics page into samples and looks single values up in them.
 * ParseExposition cuts the text into lines and takes the name, hands the braces to ParseLabels,
 * and reads the rest as the value. A malformed line goes to Bad, which throws, so a caller gets
 * the whole page or none of it. Find then works on the parsed vector alone.
 */
#include "tests/cli/exporter/Exposition.h"

#include <cstdlib>
#include <stdexcept>

namespace exporter_test {
namespace {

[[noreturn]] void Bad(std::string_view line) {
    throw std::runtime_error("not a sample line: " + std::string(line));
}

// Reads name="value" pairs after the opening brace up to the closing one;
// returns the position after it.
size_t ParseLabels(std::string_view line, size_t at, std::map<std::string, std::string>& labels) {
    while (at < line.size() && line[at] != '}') {
        size_t equals = line.find('=', at);
        // The length is checked before the character after the equals sign is read, as the line
        // may end there.
        if (equals == std::string_view::npos || equals + 1 >= line.size() ||
            line[equals + 1] != '"')
            Bad(line);
        std::string name(line.substr(at, equals - at));
        std::string value;
        size_t i = equals + 2;
        for (; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] != '\\') {
                value += line[i];
                continue;
            }
            if (++i == line.size())
                Bad(line);
            // An escaped n is a line feed; another escaped character, such as a quote or a
            // backslash, stands for itself.
            value += line[i] == 'n' ? '\n' : line[i];
        }
        if (i == line.size())
            Bad(line);
        labels[name] = value;
        at = i + 1;
        // The comma is optional, so a trailing one before the closing brace is accepted too.
        if (at < line.size() && line[at] == ',')
            ++at;
    }
    if (at == line.size())
        Bad(line);
    return at + 1;
}

} // namespace

std::vector<Sample> ParseExposition(std::string_view text) {
    std::vector<Sample> samples;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed is still parsed; the empty view then ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line[0] == '#')
            continue;
        Sample sample;
        size_t at = line.find_first_of("{ ");
        if (at == std::string_view::npos)
            Bad(line);
        sample.name = line.substr(0, at);
        if (line[at] == '{')
            at = ParseLabels(line, at + 1, sample.labels);
        if (at >= line.size() || line[at] != ' ')
            Bad(line);
        std::string value(line.substr(at + 1));
        char* parsed = nullptr;
        sample.value = std::strtod(value.c_str(), &parsed);
        // The number must fill the rest of the line, so "5 1700" with a timestamp is refused.
        // strtod also reads NaN and +Inf. An empty value needs its own check, because strtod stops
        // at the NUL there as well.
        if (value.empty() || *parsed != '\0')
            Bad(line);
        samples.push_back(std::move(sample));
    }
    return samples;
}

std::optional<double> Find(const std::vector<Sample>& samples, const std::string& name,
                           const std::map<std::string, std::string>& labels) {
    std::optional<double> found;
    for (const Sample& sample : samples) {
        if (sample.name != name)
            continue;
        bool matches = true;
        // Labels the sample has beyond those asked for do not matter, and an empty map matches by
        // name alone.
        for (const auto& [label, value] : labels) {
            auto it = sample.labels.find(label);
            matches = matches && it != sample.labels.end() && it->second == value;
        }
        if (!matches)
            continue;
        if (found)
            return std::nullopt;
        found = sample.value;
    }
    return found;
}

} // namespace exporter_test
