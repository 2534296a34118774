/*
 * Copies a field unchanged unless it needs quoting: a"b comes out as "a""b", while plain text
 * stays bare.
 */
#include "cli/Csv.h"

namespace cli {

std::string CsvField(std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(field);
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace cli
