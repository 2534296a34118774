#pragma once

// Text from outside (host names from arguments and host files) on its way
// to a terminal: control characters, DEL and bytes beyond ASCII are written
// as "\x1b", so that no name can drive the terminal.

#include <string>
#include <string_view>

namespace cli {

void AppendVisible(std::string& line, std::string_view text);
std::string Visible(std::string_view text);

} // namespace cli
