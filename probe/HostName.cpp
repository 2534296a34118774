#include "probe/HostName.h"

namespace probe {
namespace {

constexpr size_t kLongestName = 253;
constexpr size_t kLongestLabel = 63;

bool IsLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool IsLabel(std::string_view label) {
    if (label.empty() || label.size() > kLongestLabel)
        return false;
    if (label.front() == '-' || label.back() == '-')
        return false;
    for (char c : label)
        if (!IsLabelCharacter(c))
            return false;
    return true;
}

} // namespace

bool IsHostName(std::string_view text) {
    if (text.ends_with('.'))
        text.remove_suffix(1); // the root, as in "host.example."
    if (text.empty() || text.size() > kLongestName)
        return false;
    for (;;) {
        size_t dot = text.find('.');
        if (!IsLabel(text.substr(0, dot)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        text.remove_prefix(dot + 1);
    }
}

} // namespace probe
