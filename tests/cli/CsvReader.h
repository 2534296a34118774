#pragma once

// A small reader of the command's CSV for the tests: rows ended by CR LF,
// fields in double quotes where they hold a comma, a quote, CR or LF.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testcsv {

using Row = std::vector<std::string>;

inline std::vector<Row> Read(std::string_view text) {
    std::vector<Row> rows;
    Row row;
    std::string field;
    bool quoted = false;
    for (size_t index = 0; index < text.size(); ++index) {
        char c = text[index];
        if (quoted) {
            if (c != '"')
                field += c;
            else if (index + 1 < text.size() && text[index + 1] == '"')
                field += text[++index];
            else
                quoted = false;
        } else if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\r' && index + 1 < text.size() && text[index + 1] == '\n') {
            ++index;
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c == '"' || c == '\r' || c == '\n') {
            throw std::runtime_error("stray character at byte " + std::to_string(index));
        } else {
            field += c;
        }
    }
    if (quoted || !row.empty() || !field.empty())
        throw std::runtime_error("the last row is not ended by CR LF");
    return rows;
}

} // namespace testcsv
