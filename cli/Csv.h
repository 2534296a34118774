#pragma once

// CSV fields quoted as the window's export quotes them (ui/ResultExport.cpp
// does the same on Qt strings; the command has no Qt): a field holding a
// comma, a double quote, a CR or an LF goes in double quotes, its quotes
// doubled.

#include <string>
#include <string_view>

namespace cli {

std::string CsvField(std::string_view field);

} // namespace cli
