#include "cli/Visible.h"

#include <algorithm>

namespace cli {
namespace {

bool Printable(char c) {
    return c >= 0x20 && c < 0x7f;
}

} // namespace

void AppendVisible(std::string& line, std::string_view text) {
    // Host names are plain as a rule: copied at once.
    if (std::all_of(text.begin(), text.end(), Printable)) {
        line += text;
        return;
    }
    constexpr char kDigits[] = "0123456789abcdef";
    for (char c : text) {
        if (Printable(c)) {
            line += c;
            continue;
        }
        auto byte = static_cast<unsigned char>(c);
        line += "\\x";
        line += kDigits[byte >> 4];
        line += kDigits[byte & 0x0f];
    }
}

std::string Visible(std::string_view text) {
    std::string line;
    AppendVisible(line, text);
    return line;
}

} // namespace cli
