#pragma once

// Reading a text exposition back, as a scraper would, so that tests compare
// values rather than text.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exporter_test {

struct Sample {
    std::string name;
    std::map<std::string, std::string> labels; // values unescaped
    double value = 0;
};

// Every sample line of text (comments skipped); throws std::runtime_error on
// a line that is not one.
std::vector<Sample> ParseExposition(std::string_view text);

// The value of the one sample of name whose labels include all of these;
// none when there is no such sample, or more than one.
std::optional<double> Find(const std::vector<Sample>& samples, const std::string& name,
                           const std::map<std::string, std::string>& labels);

} // namespace exporter_test
